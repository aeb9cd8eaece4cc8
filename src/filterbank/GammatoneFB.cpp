#include "filterbank/GammatoneFB.h"

#include <cmath>
#include <string>
#include <utility>

#include "audio/ArraySource.h"
#include "base/Errors.h"
#include "filterbank/FilterDesign.h"

namespace vantrel {

namespace {

// The name under which internal errors of an analysis are reported
// ("[INTERNAL ERROR] Error in performGTAnalysis").
constexpr const char* kAnalysisName = "performGTAnalysis";

}  // namespace

GammatoneFB::GammatoneFB() {
  // An empty bank has neither a sampling rate nor channels.
  options_.sampleRateHz = 0;
  options_.channels = 0;
}

GammatoneFB::GammatoneFB(const FilterbankOptions& options) : options_(options) {
  // Settings without a meaningful geometry would give a division by zero in the window, an FFT
  // of length 0 or not-a-number weights: refuse them instead.
  const std::string problem = problemWith(options_);
  if (!problem.empty()) throw Error(problem);

  windowSamples_ = static_cast<int32_t>(options_.windowSamples());
  frameShiftSamples_ = static_cast<int32_t>(options_.frameShiftSamples());
  fftLength_ = static_cast<int32_t>(options_.fftLength());
  centreFrequenciesHz_ =
      centreFrequencies(options_.freqMinHz, options_.freqMaxHz, options_.channels);
  weighting_ =
      ChannelWeighting(gammatoneWeights(centreFrequenciesHz_, options_.sampleRateHz, fftLength_));
  window_ = hammingWindow(windowSamples_);
  preEmphasisTaps_ = preEmphasisFilter(options_.preEmphasis);
  // One plan for the life of the bank (and its copies); each analysis executes it on the
  // buffers of its workspace.
  fft_ = std::make_shared<const RealFft>(fftLength_);
}

GammatoneFB::GammatoneFB(const FilterbankOptions& options, double scale)
    : GammatoneFB(options) {
  if (!(scale > 0.0) || !std::isfinite(scale)) {
    throw Error("the frequency scale of a filter bank must be positive and finite",
                Error::kInternal);
  }
  const arma::Col<double> erbs = scale * equivalentRectangularBandwidths(centreFrequenciesHz_);
  centreFrequenciesHz_ =
      arma::clamp(scale * centreFrequenciesHz_, 0.0, 0.5 * options_.sampleRateHz);
  weighting_ = ChannelWeighting(
      gammatoneWeights(centreFrequenciesHz_, options_.sampleRateHz, fftLength_, &erbs));
}

GammatoneFB::GammatoneFB(const GammatoneFB& other) { *this = other; }

GammatoneFB::GammatoneFB(GammatoneFB&& other) { *this = std::move(other); }

GammatoneFB& GammatoneFB::operator=(const GammatoneFB& other) {
  if (this == &other) return *this;
  options_ = other.options_;
  frameShiftSamples_ = other.frameShiftSamples_;
  windowSamples_ = other.windowSamples_;
  fftLength_ = other.fftLength_;
  window_ = other.window_;
  centreFrequenciesHz_ = other.centreFrequenciesHz_;
  preEmphasisTaps_ = other.preEmphasisTaps_;
  fft_ = other.fft_;
  weighting_ = other.weighting_;
  // The workspace is not part of the bank's state; each object grows its own.
  return *this;
}

GammatoneFB& GammatoneFB::operator=(GammatoneFB&& other) {
  if (this == &other) return *this;
  options_ = other.options_;
  frameShiftSamples_ = other.frameShiftSamples_;
  windowSamples_ = other.windowSamples_;
  fftLength_ = other.fftLength_;
  window_ = std::move(other.window_);
  centreFrequenciesHz_ = std::move(other.centreFrequenciesHz_);
  preEmphasisTaps_ = std::move(other.preEmphasisTaps_);
  fft_ = std::move(other.fft_);
  weighting_ = std::move(other.weighting_);
  return *this;
}

GammatoneFB::~GammatoneFB() = default;

void GammatoneFB::analyse(const arma::Col<double>& signal, arma::Mat<double>& out) {
  reportInternalErrors(kAnalysisName, [&]() {
    ArraySource source(signal.memptr(), signal.n_elem);
    analyseUnguarded(source, out, ownWorkspace_);
  });
}

void GammatoneFB::analyse(const arma::Col<double>& signal, arma::Mat<double>& out,
                          AnalysisWorkspace& workspace) const {
  reportInternalErrors(kAnalysisName, [&]() {
    ArraySource source(signal.memptr(), signal.n_elem);
    analyseUnguarded(source, out, workspace);
  });
}

void GammatoneFB::analyse(SampleSource& source, arma::Mat<double>& out,
                          AnalysisWorkspace& workspace) const {
  reportInternalErrors(kAnalysisName, [&]() { analyseUnguarded(source, out, workspace); });
}

arma::uword GammatoneFB::framesFor(arma::uword samples) const {
  // Full convolution with the two-tap filter makes the signal one sample longer.
  const arma::uword len = options_.preEmphasis != 0.0 ? samples + 1 : samples;
  const auto L = static_cast<arma::uword>(windowSamples_);
  if (frameShiftSamples_ < 1 || len < L) return 0;
  return 1 +
         static_cast<arma::uword>(std::floor(static_cast<double>(len - L) / frameShiftSamples_));
}

}  // namespace vantrel
