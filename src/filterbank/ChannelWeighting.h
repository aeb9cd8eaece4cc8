// The gammatone weighting of magnitude spectra, the largest single cost of the analysis:
//
//   e(f, c) = scale * sum_{k=0}^{K-1} W(c, k) m_f[k]
//
// for the magnitude spectra m_f of a block of frames (K bins each) and the weights W
// (channels x K). On processors with AVX2 or AVX-512 a kernel of this file's own computes
// it from weights packed once, at set-up, in tiles of 16 channels (SimdKernels.h): every value
// is the sum over ascending k with one fused multiply-add per term, the same bits with AVX2
// and AVX-512. Elsewhere it is one BLAS matrix product (another summation order; the values
// agree to about 1e-15 relative, since all terms are non-negative).
#pragma once

#include <armadillo>
#include <cstddef>
#include <vector>

namespace vantrel {

class ChannelWeighting {
 public:
  ChannelWeighting();
  // weights: channels x bins (taken over, not copied, when moved in).
  explicit ChannelWeighting(arma::Mat<double> weights);

  std::size_t channels() const { return weights_.n_rows; }
  std::size_t bins() const { return weights_.n_cols; }
  const arma::Mat<double>& weights() const { return weights_; }

  // out[c * ldOut + f] = scale * sum_k mags[f * ldMag + k] W(c, k) for f < frames and every
  // channel c: frame f's spectrum is mags[f * ldMag ... f * ldMag + bins - 1], and the result
  // is written in the column-major layout of a frames x channels matrix with leading
  // dimension ldOut.
  void apply(const double* mags, std::size_t ldMag, std::size_t frames, double scale, double* out,
             std::size_t ldOut) const;

 private:
  arma::Mat<double> weights_;
  std::vector<double> packed_;  // tiles of 16 channels, see SimdKernels.h
};

}  // namespace vantrel
