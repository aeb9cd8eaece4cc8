/*
 * Judges filter-bank settings passed as plain values and yields the reason for the first one that
 * fails. The window in samples is computed once, bounded, and then reused to get the FFT length
 * and with it the size of the weight matrix. The tests therefore depend on their order: the
 * sampling rate comes first because window, shift and upper frequency limit are all measured
 * against it. checkFilterbankSettings feeds the run's parameters through the same tests and ends
 * the run on a non-empty reason.
 */
#include "filterbank/FilterbankSettings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "base/Errors.h"
#include "filterbank/GammatoneFB.h"

namespace vantrel {

namespace {

// Sample and element counts are whole numbers held in doubles; print them without exponent.
long long count(double value) { return static_cast<long long>(value); }

}  // namespace

double millisecondsToSamples(int ms, int sampleRate) {
  // A half counts up: 10 ms at 22050 Hz is 220.5, which becomes 221 samples.
  return std::round(ms / 1000.0 * sampleRate);
}

double fftLengthFor(double windowSamples) {
  // A window of 512 samples gives exactly 10 as exponent and a length of 1024; one sample more
  // already needs 2048.
  return std::pow(2.0, std::ceil(std::log(2.0 * windowSamples) / 0.6931471805599453));
}

std::string filterbankSettingsProblem(int sampleRate, int targetRateMs, int windowSizeMs,
                                      double preEmphCoef, int freqMin, int freqMax, int numFilters,
                                      double nonLinearity) {
  std::ostringstream msg;
  msg.precision(15);
  if (sampleRate < 1) {
    msg << "IN_SAMPLERATE = " << sampleRate << " is not a sampling rate (at least 1 Hz)";
    return msg.str();
  }
  const double window = millisecondsToSamples(windowSizeMs, sampleRate);
  // A single sample would make the divisor L - 1 of the Hamming window zero. Zero and negative
  // window sizes end here too.
  if (window < 2.0) {
    msg << "FB_WINDOWSIZE = " << windowSizeMs << " gives a window of " << count(window)
        << " samples at " << sampleRate << " Hz (at least 2 are needed)";
    return msg.str();
  }
  if (window > kMaxWindowSamples) {
    msg << "FB_WINDOWSIZE = " << windowSizeMs << " gives a window of " << count(window)
        << " samples at " << sampleRate << " Hz (at most " << count(kMaxWindowSamples)
        << " are allowed)";
    return msg.str();
  }
  const double shift = millisecondsToSamples(targetRateMs, sampleRate);
  if (shift < 1.0) {
    msg << "FB_TARGETRATE = " << targetRateMs << " gives a frame shift of " << count(shift)
        << " samples at " << sampleRate << " Hz (at least 1 is needed)";
    return msg.str();
  }
  if (shift > std::numeric_limits<int32_t>::max()) {
    msg << "FB_TARGETRATE = " << targetRateMs << " gives a frame shift of " << count(shift)
        << " samples at " << sampleRate << " Hz (at most " << std::numeric_limits<int32_t>::max()
        << " are allowed)";
    return msg.str();
  }
  // The spacing of the centre frequencies divides by the number of channels less one, so one
  // channel has no spacing.
  if (numFilters < 2) {
    msg << "FB_NFILTERS = " << numFilters << " is below the minimum of 2 channels";
    return msg.str();
  }
  if (freqMin < 0) {
    msg << "FB_FREQMIN = " << freqMin << " is below 0 Hz";
    return msg.str();
  }
  // Halving as a double keeps the half of an odd rate: at 11025 Hz the limit is 5512.5, so 5512
  // passes and 5513 does not.
  if (freqMax > sampleRate / 2.0) {
    msg << "FB_FREQMAX = " << freqMax << " is above half the sampling rate (" << sampleRate / 2.0
        << " Hz)";
    return msg.str();
  }
  // Also catches a negative upper limit, which passes the test above, because freqMin is known to
  // be at least 0 by now.
  if (freqMin >= freqMax) {
    msg << "FB_FREQMIN = " << freqMin << " is not below FB_FREQMAX = " << freqMax;
    return msg.str();
  }
  if (!(nonLinearity > 0.0) || !std::isfinite(nonLinearity)) {
    msg << "FB_NONLINEARITY = " << nonLinearity << " is not a positive finite exponent";
    return msg.str();
  }
  if (!std::isfinite(preEmphCoef)) {
    msg << "FB_PREEMCOEF = " << preEmphCoef << " is not a finite number";
    return msg.str();
  }
  // Must stay below the window tests, since fftLengthFor takes the logarithm of the window.
  const double bins = fftLengthFor(window) / 2.0 + 1.0;
  if (numFilters * bins > kMaxWeightElements) {
    msg << "FB_NFILTERS = " << numFilters << " channels of " << count(bins) << " FFT bins need "
        << count(numFilters * bins) << " weights (at most " << count(kMaxWeightElements)
        << " are allowed)";
    return msg.str();
  }
  return std::string();
}

void checkFilterbankSettings(const inputparmstruct& parms) {
  // The frame shift goes before the window here although the window is judged first; both are
  // integers, so swapping them would still compile.
  const std::string problem = filterbankSettingsProblem(
      parms.in_samplerate, parms.fb_targetrate, parms.fb_windowsize, parms.fb_preemcoef,
      parms.fb_freqmin, parms.fb_freqmax, parms.fb_nfilters, parms.fb_nonlinearity);
  if (!problem.empty()) fatal(kExitError, "[ERROR] " + problem + "\n");
}

}  // namespace vantrel
