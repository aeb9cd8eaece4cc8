#include "filterbank/Normalisation.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "filterbank/GammatoneFB.h"
#include "filterbank/SignalStatistics.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {

namespace {

// Peak value the signal is scaled to before anything else.
constexpr double kPeakScale = SignalStatistics::kScaledPeak;

VANTREL_CPU_BODY void normaliseSamplesBody(double* x, std::size_t n, double peak, double mean,
                                           double rms, bool zeroMean, bool rmsNorm) {
  for (std::size_t i = 0; i < n; ++i) {
    double v = x[i] / peak * kPeakScale;
    if (zeroMean) v -= mean;
    if (rmsNorm) v = v / rms;
    x[i] = v;
  }
}

}  // namespace

// Loops compiled for AVX-512, AVX2 and the baseline, the version picked at run time by the
// processor or VANTREL_ISA (base/CpuVersions.h); compiled without contraction into fused
// multiply-adds, so that every version gives identical results.
VANTREL_CPU_DISPATCH(void, normaliseSamples,
                     (double* x, std::size_t n, double peak, double mean, double rms, bool zeroMean,
                      bool rmsNorm),
                     (x, n, peak, mean, rms, zeroMean, rmsNorm))

arma::uword percentileIndex(arma::uword frames) {
  return static_cast<arma::uword>(std::round(kPercentile * frames));
}

void addFrameSums(const double* p, arma::uword ld, arma::uword count, arma::uword channels,
                  double* sums) {
  for (arma::uword c = 0; c < channels; ++c) {
    const double* column = p + c * ld;
    for (arma::uword f = 0; f < count; ++f) sums[f] += column[f];
  }
}

double percentileOf(std::vector<double>& sums) {
  const arma::uword F = sums.size();
  for (arma::uword f = 0; f < F; ++f) {
    if (!std::isfinite(sums[f])) {
      std::ostringstream msg;
      msg << "analysis gave a non-finite frame sum in frame " << f;
      throw Error(msg.str());
    }
  }
  const arma::uword index = percentileIndex(F);
  std::nth_element(sums.begin(), sums.begin() + index, sums.end());
  const double q = sums[index];
  if (!(q > 0.0)) {
    std::ostringstream msg;
    msg << "percentile normalisation impossible: the frame sum at sorted index " << index << " of "
        << F << " is zero";
    throw Error(msg.str());
  }
  return q;
}

void GammatoneFB::compressUnscaled(double* v, std::size_t n) const {
  simd::powerLaw(v, n, 1.0, 1.0, options_.power);
}

double GammatoneFB::percentileFactor(double q) const {
  double factor = 1.0;
  if (options_.percentileNorm) simd::powerLaw(&factor, 1, q, kPercentileTarget, options_.power);
  return factor;
}

void GammatoneFB::normaliseAndCompress(arma::Mat<double>& out, AnalysisWorkspace& work) const {
  const arma::uword F = out.n_rows;
  const arma::uword M = out.n_cols;
  const bool percentileNorm = options_.percentileNorm;
  double q = 1.0;
  if (percentileNorm) {
    // Frame sums over the channels, added in channel order.
    std::vector<double>& rowSums = work.frameSums();
    rowSums.assign(F, 0.0);
    addFrameSums(out.memptr(), F, F, M, rowSums.data());
    q = percentileOf(rowSums);
  }

  // v = (v / q * 1e15)^p with percentile normalisation, else v^p (v / 1 * 1 is v exactly).
  simd::powerLaw(out.memptr(), out.n_elem, q, percentileNorm ? kPercentileTarget : 1.0,
                 options_.power);
  if (!out.is_finite()) {
    throw Error("analysis gave values too large to represent (non-finite TF values)");
  }
}

}  // namespace vantrel
