/*
 * Turns the millisecond settings into a frame geometry and decides whether an analysis can run
 * with them. Window and shift come straight from the settings, the FFT length from the window and
 * the bins from the FFT length, all worked out afresh at each call. problemWith stops at the first
 * setting that fails, so its later tests can rely on the earlier ones, and check turns the reason
 * it returns into the end of the run.
 */
#include "filterbank/FilterbankOptions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "base/Errors.h"

namespace vantrel {

namespace {

// Sample and element counts are whole numbers held in doubles; print them without exponent.
long long count(double value) { return static_cast<long long>(value); }

double millisecondsToSamples(int32_t ms, int32_t sampleRateHz) {
  // Dividing by the double 1000.0 keeps the fraction that integer division would drop: 25 ms at
  // 11025 Hz is 275.625, which becomes 276 samples.
  return std::round(ms / 1000.0 * sampleRateHz);
}

}  // namespace

double FilterbankOptions::windowSamples() const {
  return millisecondsToSamples(windowMs, sampleRateHz);
}

double FilterbankOptions::frameShiftSamples() const {
  return millisecondsToSamples(frameShiftMs, sampleRateHz);
}

double FilterbankOptions::fftLength() const {
  // With the default 20 ms at 16000 Hz, L = 320: log2(640) is about 9.32, rounded up to 10, so N =
  // 1024 and K = 513. The window must be positive for the logarithm to be finite.
  return std::pow(2.0, std::ceil(std::log(2.0 * windowSamples()) / 0.6931471805599453));
}

double FilterbankOptions::bins() const { return fftLength() / 2.0 + 1.0; }

std::string problemWith(const FilterbankOptions& o) {
  std::ostringstream msg;
  msg.precision(15);
  const int32_t fs = o.sampleRateHz;
  if (fs < 1) {
    msg << "IN_SAMPLERATE = " << fs << " is not a sampling rate (at least 1 Hz)";
    return msg.str();
  }
  const double window = o.windowSamples();
  if (window < 2.0) {
    msg << "FB_WINDOWSIZE = " << o.windowMs << " gives a window of " << count(window)
        << " samples at " << fs << " Hz (at least 2 are needed)";
    return msg.str();
  }
  if (window > kMaxWindowSamples) {
    msg << "FB_WINDOWSIZE = " << o.windowMs << " gives a window of " << count(window)
        << " samples at " << fs << " Hz (at most " << count(kMaxWindowSamples) << " are allowed)";
    return msg.str();
  }
  const double shift = o.frameShiftSamples();
  if (shift < 1.0) {
    msg << "FB_TARGETRATE = " << o.frameShiftMs << " gives a frame shift of " << count(shift)
        << " samples at " << fs << " Hz (at least 1 is needed)";
    return msg.str();
  }
  // The GammatoneFB constructor casts the shift to int32_t, which could not hold a larger value.
  if (shift > std::numeric_limits<int32_t>::max()) {
    msg << "FB_TARGETRATE = " << o.frameShiftMs << " gives a frame shift of " << count(shift)
        << " samples at " << fs << " Hz (at most " << std::numeric_limits<int32_t>::max()
        << " are allowed)";
    return msg.str();
  }
  if (o.channels < 2) {
    msg << "FB_NFILTERS = " << o.channels << " is below the minimum of 2 channels";
    return msg.str();
  }
  if (o.freqMinHz < 0) {
    msg << "FB_FREQMIN = " << o.freqMinHz << " is below 0 Hz";
    return msg.str();
  }
  if (o.freqMaxHz > fs / 2.0) {
    msg << "FB_FREQMAX = " << o.freqMaxHz << " is above half the sampling rate (" << fs / 2.0
        << " Hz)";
    return msg.str();
  }
  if (o.freqMinHz >= o.freqMaxHz) {
    msg << "FB_FREQMIN = " << o.freqMinHz << " is not below FB_FREQMAX = " << o.freqMaxHz;
    return msg.str();
  }
  // Written as a negation so that NaN, for which the comparison is false, is refused as well.
  if (!(o.power > 0.0) || !std::isfinite(o.power)) {
    msg << "FB_NONLINEARITY = " << o.power << " is not a positive finite exponent";
    return msg.str();
  }
  if (!std::isfinite(o.preEmphasis)) {
    msg << "FB_PREEMCOEF = " << o.preEmphasis << " is not a finite number";
    return msg.str();
  }
  const double bins = o.bins();
  // The product is formed in doubles and cannot overflow. At the longest window K = 1048577, so
  // 255 channels pass and 256 (268435712 weights) are refused.
  if (o.channels * bins > kMaxWeightElements) {
    msg << "FB_NFILTERS = " << o.channels << " channels of " << count(bins) << " FFT bins need "
        << count(o.channels * bins) << " weights (at most " << count(kMaxWeightElements)
        << " are allowed)";
    return msg.str();
  }
  return std::string();
}

// Returns only when problemWith finds nothing, so code after the call can rely on the ranges
// tested there.
void check(const FilterbankOptions& options) {
  const std::string problem = problemWith(options);
  if (!problem.empty()) fatal(kExitError, "[ERROR] " + problem + "\n");
}

}  // namespace vantrel
