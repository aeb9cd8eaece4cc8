// The gammatone analysis of a stream: samples in pieces of any length, TF rows out as soon as
// their window has arrived, every normalisation taken over the last N frames up to the
// current one (ONLINE_WINDOW = N > 0) instead of the whole recording.
//
// With S the frame shift and L the window in samples, frame f reads samples fS - 1 (with
// pre-emphasis) .. fS + L - 1, and its normalisation the span
//   a_f = max(0, (f - N + 1) S)  ..  b_f - 1,   b_f = min(n, fS + L)
// (the samples from the start of frame f - N + 1, or of the signal, to the end of frame f).
// Over that span, with P_f = max |s|, x = s / P_f * 32768:
//   mean_f = mean of x,  rms_f = sqrt(mean (x - mean_f)^2)  (IN_ZMEANSOURCE = T)
//                        rms_f = sqrt(mean x^2)             (IN_ZMEANSOURCE = F)
// and frame f's samples become (s / P_f * 32768 - mean_f) / rms_f, exactly as the whole
// signal's are with ONLINE_WINDOW = 0, before pre-emphasis, window, FFT and weighting.
// A silent span (P_f = 0) gives zero samples; a constant span with mean removal gives zero
// samples; an RMS of 0 divides by 1. So a stream with stretches of silence never fails.
//
// The span's moments are merged from per-shift blocks (samples kS .. kS + S - 1, each with
// its count, peak, mean and centred sum of squares, scaled by the power of two of its own
// peak) in ascending order, plus the partial block at the span's end computed from the
// samples: the same operations in the same order however the samples arrived.
//
// Percentile normalisation (FB_PERCNORM): with e_g the frame sums (over the channels) of
// frames g = max(0, f - N + 1) .. f, sorted ascending, W of them, q_f is the one at index
// min(round(0.95 W), W - 1) (the largest while W <= 10); a q_f of 0 takes the largest sum
// instead, and 1 when all are 0 (the frame is then zero). The TF row is
// (v / q_f * 1e15)^p; without FB_PERCNORM it is v^p.
#pragma once

#include <armadillo>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/RowRing.h"
#include "filterbank/AnalysisWorkspace.h"
#include "filterbank/GammatoneFB.h"

namespace vantrel {

class OnlineAnalysis {
 public:
  // `windowFrames` = N >= 1. The bank must outlive the analysis.
  OnlineAnalysis(const GammatoneFB& bank, int64_t windowFrames);

  // The next samples; appends the rows of the frames they complete to `rows` (channels
  // values per frame, frame after frame). Throws vantrel::Error for a non-finite sample,
  // naming its position in the stream.
  void accept(const double* samples, std::size_t n, std::vector<double>& rows);
  // The end of the signal: appends the rows of the remaining frames (the last one may read
  // the sample pre-emphasis adds past the end). Throws vantrel::Error for a signal without
  // samples or shorter than one window, with the messages of the whole-signal analysis.
  void finish(std::vector<double>& rows);

  int64_t framesDone() const { return framesDone_; }
  std::size_t channels() const { return channels_; }
  // Samples a frame needs past its own start before it is computed: L, the window.
  std::size_t windowSamples() const { return L_; }

 private:
  // Moments of a stretch of samples in the scale 2^-e of its own peak.
  struct Moments {
    double n = 0.0;
    int e = 0;
    double peak = 0.0;
    double mean = 0.0;  // of s 2^-e
    double m2 = 0.0;    // sum of (s 2^-e - mean)^2
    bool constant = true;
    double value = 0.0;  // the first sample
  };
  static Moments momentsOf(const double* s, std::size_t n);
  // Computes frame framesDone_ from the samples up to `end` (the signal's length so far).
  void computeFrame(std::size_t end, std::vector<double>& rows);
  // Drops samples no frame or block still needs.
  void trim();

  const GammatoneFB& bank_;
  const std::size_t N_;
  const std::size_t S_, L_, channels_;
  const bool preEmphasis_;
  AnalysisWorkspace work_;

  std::vector<double> samples_;  // samples base_ .. base_ + samples_.size() - 1
  std::size_t base_ = 0;
  std::size_t received_ = 0;
  RowRing<Moments> blocks_;      // blocks firstBlock_ .. nextBlock_ - 1
  std::size_t firstBlock_ = 0;
  std::size_t nextBlock_ = 0;
  int64_t framesDone_ = 0;
  RowRing<double> frameSums_;    // of the last N frames
  std::vector<double> scratch_;  // a frame's normalised samples
  std::vector<double> sorted_;   // the sums being ordered
  bool finished_ = false;
};

}  // namespace vantrel
