// vantrel::OnlineExtractor: features of a recording that arrives in pieces.
//
//   OnlineExtractor online(config, iifs);
//   while (more audio) {
//     online.acceptWaveform(16000, piece, n);
//     for (; next < online.numFramesReady(); ++next) online.getFrame(next, row);
//   }
//   online.inputFinished();
//   for (; next < online.numFramesReady(); ++next) online.getFrame(next, row);
//
// Frame indices count from the first frame of the recording, whatever has
// been popped. A frame, once ready, never changes, and the frames are those
// Extractor::features() gives for all the samples at once, bit for bit.
//
// The normalisations of the configuration (the percentile normalisation of
// the filter bank, the signal's mean and RMS, the IIF means) are taken over
// the whole recording, so no frame is final before the input ends: frames
// become ready at inputFinished(), and lookahead() says so (kUnbounded).
#pragma once

#include <cstddef>
#include <memory>

#include "vantrel/Config.h"
#include "vantrel/Error.h"
#include "vantrel/Export.h"
#include "vantrel/IifSet.h"
#include "vantrel/Reduction.h"

namespace vantrel {

struct ApiAccess;

class VANTREL_API OnlineExtractor {
 public:
  // lookahead() when no frame is final before the input ends.
  static constexpr int kUnbounded = -1;

  // Checks as Extractor's constructor does.
  OnlineExtractor(const Config& config, const IifSet& iifs, const Reduction* reduction = nullptr);
  OnlineExtractor(OnlineExtractor&& other) noexcept;
  OnlineExtractor& operator=(OnlineExtractor&& other) noexcept;
  ~OnlineExtractor();

  // Appends n mono samples. Throws Error (kind kValue) when sampleRate is not
  // the configuration's IN_SAMPLERATE (so it is the same in every call) and
  // after inputFinished(); nothing is appended then.
  void acceptWaveform(int sampleRate, const float* samples, std::size_t n);
  void acceptWaveform(int sampleRate, const double* samples, std::size_t n);
  // The recording is complete: every remaining frame becomes ready. Throws
  // Error as Extractor::features() does for a signal that cannot be analysed
  // (no frame becomes ready then). A second call does nothing.
  void inputFinished();

  // Frames ready so far, popped ones included.
  std::size_t numFramesReady() const;
  // True for the recording's last frame (known once the input is finished).
  bool isLastFrame(std::size_t i) const;
  // Copies the dim() values of ready frame i to out. Throws Error for a frame
  // not ready or already popped.
  void getFrame(std::size_t i, double* out) const;
  // Releases the n oldest frames still held (they must be ready); their
  // indices stay counted, the next frame keeps its index.
  void popFrames(std::size_t n);
  // Frames released by popFrames so far: the first frame still held.
  std::size_t numFramesPopped() const;

  // Components per frame.
  int dim() const;
  // The frames that must follow a frame before it is final; kUnbounded when
  // no frame is final before inputFinished().
  int lookahead() const;

 private:
  friend struct ApiAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
