// Features of a stream: samples in chunks of any sizes, frames out as soon as they are final,
// the same values, bit for bit, as FeatureExtractor::features() on the whole signal.
//
// With ONLINE_WINDOW = N > 0 every normalisation is causal (OnlineAnalysis.h for the samples
// and the percentile); the IIF mean normalisation of frame t subtracts the mean of the IIF
// values of frames max(0, t - N + 1) .. t, added in ascending frame order and divided by
// their count. The stages hold only what the next frames read:
//
//   OnlineAnalysis (one window of samples, N blocks, N frame sums)
//   -> TF rows t + lowestOffset .. t + highestOffset of the IIF set
//   -> the last N IIF values (mean normalisation)
//   -> the last 11 normalised values (deltas and accelerations, +-3 and +-5 frames)
//   -> reduction ((x - M) ./ S) T, the sum over ascending components per output
//   -> frames ready, until popped
//
// so that an endless stream whose frames are popped holds a bounded memory. Frame t is final
// once frames up to t + lookahead() are analysed (or the input is finished): lookahead() =
// max(0, highestOffset) + 5 with deltas, max(0, highestOffset) without. The batch path with
// N > 0 is this engine fed the whole signal at once, so the two cannot drift apart.
//
// With N = 0 the normalisations need the whole recording: the samples are kept and the
// features computed by the batch path when the input is finished; no frame is ready before.
//
// Errors (non-finite samples or features, a signal shorter than one window, a sampling rate
// other than IN_SAMPLERATE) throw vantrel::Error; the extractor is then of no further use.
#pragma once

#include <armadillo>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/RowRing.h"
#include "extract/FeatureExtractor.h"
#include "filterbank/OnlineAnalysis.h"
#include "iif/IifEvaluator.h"

namespace vantrel {

class StreamingExtractor {
 public:
  // The extractor (settings, bank, IIF set, reduction) must outlive the stream.
  explicit StreamingExtractor(const FeatureExtractor& extractor);

  // The next n samples at `sampleRate` Hz, which must be the configuration's IN_SAMPLERATE.
  void acceptWaveform(double sampleRate, const float* samples, std::size_t n);
  void acceptWaveform(double sampleRate, const double* samples, std::size_t n);
  // No more samples: the last frames become ready.
  void inputFinished();

  // Frames ready so far, counted from the first of the stream (popped ones included).
  int64_t numFramesReady() const { return framesReady_; }
  // True for the last frame of a finished input.
  bool isLastFrame(int64_t i) const { return finished_ && i == framesReady_ - 1; }
  // Frame i (framesPopped() <= i < numFramesReady()) to out[0 .. dim() - 1].
  void getFrame(int64_t i, double* out) const;
  // Lets go of the n oldest frames still held.
  void popFrames(int64_t n);
  int64_t framesPopped() const { return framesPopped_; }

  // Components per frame.
  std::size_t dim() const { return dim_; }
  // Frames a frame waits for past its own analysis before it is final (see above).
  int64_t lookahead() const;

 private:
  void checkRate(double sampleRate) const;
  void acceptDoubles(const double* samples, std::size_t n);
  // Passes the TF rows in tfNew_ through the stages; at the input's end, every frame.
  void advance(bool atEnd);
  void computeIifValues(bool atEnd);
  void normaliseAndDelta(const double* values, bool atEnd);
  void emitDeltaFrames(bool atEnd);
  void emit(const double* features);

  const FeatureExtractor& extractor_;
  const int64_t window_;  // N
  const std::size_t iifCount_;
  const std::size_t featureDim_;
  const std::size_t dim_;
  const bool withDeltas_;
  const int64_t lowOffset_, highOffset_;  // min(0, lowest), max(0, highest)
  bool finished_ = false;

  // N = 0: the whole signal, kept until the end.
  std::vector<double> signal_;

  std::unique_ptr<OnlineAnalysis> analysis_;
  std::vector<double> tfNew_;  // rows the analysis produced, frame after frame
  // TF rows tfFirst_ .. tfFirst_ + tfRows_ - 1, channel c of frame t at
  // tf_[c * tfCapacity_ + t - tfFirst_].
  std::vector<double> tf_;
  std::size_t tfCapacity_ = 0;
  int64_t tfFirst_ = 0, tfRows_ = 0;
  int64_t nextIif_ = 0;  // the first frame without IIF values
  IifScratch scratch_;
  std::vector<double> valuesBlock_;  // IIF values of a range of frames, column by column
  std::vector<double> normalised_;   // one frame's normalised IIF values

  RowRing<double> recentValues_;  // the last N IIF values (mean normalisation)
  RowRing<double> recentNorm_;    // normalised values of frames normFirst_ .. (deltas)
  int64_t normFirst_ = 0, normCount_ = 0;
  int64_t nextDelta_ = 0;
  std::vector<double> featureRow_, reducedRow_, edge_;

  RowRing<double> ready_;  // frames framesPopped_ .. framesReady_ - 1
  int64_t framesReady_ = 0, framesPopped_ = 0;
};

}  // namespace vantrel
