// Validation of the filter-bank settings, shared by checkFilterbankSettings (which ends the run)
// and the GammatoneFB constructor (which throws).
#pragma once

#include <string>

namespace vantrel {

// Largest analysis window in samples: keeps the FFT length at 2^21 at most.
inline constexpr double kMaxWindowSamples = 1048576.0;
// Largest gammatone weight matrix in elements (2 GiB of doubles).
inline constexpr double kMaxWeightElements = 268435456.0;

// Window or shift in samples: round(ms / 1000.0 * fs), halves away from zero; the division
// comes before the multiplication.
double millisecondsToSamples(int ms, int sampleRate);

// FFT length for a window of L samples: 2^ceil(ln(2L) / ln 2), the smallest power of two that
// is at least 2L (exact for every L up to kMaxWindowSamples).
double fftLengthFor(double windowSamples);

// Empty when an analysis is possible with these settings; otherwise the reason, beginning with
// the configuration key and its value, without "[ERROR] " and line end.
std::string filterbankSettingsProblem(int sampleRate, int targetRateMs, int windowSizeMs,
                                      double preEmphCoef, int freqMin, int freqMax, int numFilters,
                                      double nonLinearity);

}  // namespace vantrel
