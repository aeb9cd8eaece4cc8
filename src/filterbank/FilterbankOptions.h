// Settings of the filter-bank analysis (configuration keys IN_* and FB_*), the frame geometry
// derived from them, and their one validation.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// Largest analysis window in samples: keeps the FFT length at 2^21 at most.
inline constexpr double kMaxWindowSamples = 1048576.0;
// Largest gammatone weight matrix in elements (2 GiB of doubles).
inline constexpr double kMaxWeightElements = 268435456.0;

struct FilterbankOptions {
  int32_t sampleRateHz = 16000;  // IN_SAMPLERATE: the rate the frame geometry assumes
  bool zeroMeanSource = true;    // IN_ZMEANSOURCE: remove the signal's mean
  bool rmsNorm = true;           // IN_RMSNORM: scale the signal to unit RMS
  int32_t frameShiftMs = 10;     // FB_TARGETRATE: frame shift (also the HTK sample period)
  int32_t windowMs = 20;         // FB_WINDOWSIZE: analysis window
  double preEmphasis = 0.97;     // FB_PREEMCOEF: pre-emphasis coefficient a of (1, -a); 0 = off
  int32_t freqMinHz = 40;        // FB_FREQMIN: lowest centre frequency
  int32_t freqMaxHz = 8000;      // FB_FREQMAX: highest centre frequency
  int32_t channels = 110;        // FB_NFILTERS: gammatone channels
  bool percentileNorm = true;    // FB_PERCNORM: percentile normalisation of the frame sums
  double power = 0.1;            // FB_NONLINEARITY: power-law compression exponent

  // The frame geometry, every size a whole number held in a double so that settings far out
  // of range can be judged without overflow (see problemWith):
  // window L = round(windowMs / 1000.0 * fs) samples, halves away from zero; the division
  // comes before the multiplication.
  double windowSamples() const;
  // Shift S = round(frameShiftMs / 1000.0 * fs) samples, rounded as the window.
  double frameShiftSamples() const;
  // FFT length N = 2^ceil(ln(2L) / ln 2), the smallest power of two that is at least 2L (exact
  // for every L up to kMaxWindowSamples): every frame is zero-padded to at least twice its
  // length.
  double fftLength() const;
  // Bins of the one-sided spectrum, K = N / 2 + 1.
  double bins() const;
};

// Empty when an analysis is possible with these settings; otherwise the reason, beginning with
// the configuration key and its value, without "[ERROR] " and line end. The settings are
// judged in this order: sampling rate (at least 1 Hz), window (2 ... kMaxWindowSamples
// samples), frame shift (1 ... 2^31 - 1 samples), channels (at least 2), frequency limits
// (0 <= FB_FREQMIN < FB_FREQMAX <= fs / 2), compression exponent (positive, finite),
// pre-emphasis coefficient (finite), weight matrix size (channels x K up to
// kMaxWeightElements).
std::string problemWith(const FilterbankOptions& options);

// Refuses filter-bank settings for which no analysis is possible (problemWith): prints
// "[ERROR] <KEY> = <value> ..." and ends the run with status 10. Called before any audio is
// read.
void check(const FilterbankOptions& options);

}  // namespace vantrel
