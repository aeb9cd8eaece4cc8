// The engine behind OnlineExtractor: samples in, frames out as they become
// final. OnlineExtractor keeps the bookkeeping (sampling rate, end of input,
// popped frames, index checks); an engine only computes and holds frames.
// Frame indices count from the recording's first frame.
#pragma once

#include <cstddef>
#include <memory>

#include "api/ExtractionCore.h"

namespace vantrel::api {

class OnlineEngine {
 public:
  virtual ~OnlineEngine() = default;

  // n samples at the configuration's rate, after all given before.
  virtual void accept(const double* samples, std::size_t n) = 0;
  // No more samples: every remaining frame becomes ready. Throws Error for a
  // recording that cannot be analysed.
  virtual void finish() = 0;
  // Frames ready since the start of the recording.
  virtual std::size_t framesReady() const = 0;
  // Copies ready frame i (not released) to out.
  virtual void frame(std::size_t i, double* out) const = 0;
  // Frames before `first` are no longer needed.
  virtual void release(std::size_t first) = 0;
  // Frames that must follow a frame before it is final; -1: none is final
  // before finish().
  virtual int lookahead() const = 0;
};

// The engine for the configuration. With ONLINE_WINDOW = 0 every
// normalisation spans the whole recording: the samples are buffered and every
// frame computed with the batch path at finish() (WholeRecordingEngine.cpp).
// With ONLINE_WINDOW > 0 the normalisations are causal: a StreamingExtractor
// makes each frame ready as soon as it is final (StreamingEngine.cpp). Either
// way the frames are those of Extractor::features() bit for bit.
std::unique_ptr<OnlineEngine> makeOnlineEngine(std::shared_ptr<const ExtractionCore> core);

std::unique_ptr<OnlineEngine> makeWholeRecordingEngine(std::shared_ptr<const ExtractionCore> core);
std::unique_ptr<OnlineEngine> makeStreamingEngine(std::shared_ptr<const ExtractionCore> core);

}  // namespace vantrel::api
