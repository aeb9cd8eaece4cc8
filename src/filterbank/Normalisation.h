// The normalisations of the gammatone analysis: of the samples before framing (peak scaling,
// mean removal, unit RMS) and of the TF values after weighting (percentile normalisation and
// power-law compression). The compression and the percentile factor belong to a bank
// (GammatoneFB::compressUnscaled, percentileFactor); these are the parts without one.
#pragma once

#include <armadillo>
#include <cstddef>
#include <vector>

namespace vantrel {

// Percentile normalisation: the frame sums (over the channels) sorted ascending, the one at
// index round(0.95 F) of F is q; TF values v become v / q * 1e15 before the compression. The
// index is intended to reach the largest sum for F <= 30 (and to lie past the end for F <= 10,
// which the analysis refuses).
inline constexpr double kPercentile = 0.95;
inline constexpr double kPercentileTarget = 1e15;

// round(0.95 F), halves away from zero: the sorted index of the percentile of F frame sums.
arma::uword percentileIndex(arma::uword frames);

// sums[i] += channel values of frame i (p[c * ld + i], added in channel order), i < count.
void addFrameSums(const double* p, arma::uword ld, arma::uword count, arma::uword channels,
                  double* sums);

// The percentile q of the frame sums of all frames of a signal (reordered here). Throws
// vantrel::Error for a non-finite sum, naming its frame, or q = 0.
double percentileOf(std::vector<double>& sums);

// The normalisation of the samples a frame reads, in place: x = s / peak * 32768 (the peak
// scaled to the full scale of 16-bit audio, so that the later steps see the same range
// whatever the file format was), then minus `mean` (when zeroMean), then divided by `rms`
// (when rmsNorm). The same IEEE operations in the same order on every instruction set.
void normaliseSamples(double* x, std::size_t n, double peak, double mean, double rms, bool zeroMean,
                      bool rmsNorm);

}  // namespace vantrel
