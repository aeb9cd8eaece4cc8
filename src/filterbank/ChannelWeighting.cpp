/*
 * Holds the weights in two layouts, the plain matrix for BLAS and interleaved tiles for the SIMD
 * kernels; apply() picks between them on each call by the active instruction set.
 */
#include "filterbank/ChannelWeighting.h"

#include <utility>

#include "base/CpuVersions.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {

ChannelWeighting::ChannelWeighting() = default;

ChannelWeighting::ChannelWeighting(arma::Mat<double> weights) : weights_(std::move(weights)) {
  // W(16 t + j, k) at packed_[(t * K + k) * 16 + j]; lanes beyond the last channel stay 0.
  const std::size_t M = weights_.n_rows;
  const std::size_t K = weights_.n_cols;
  // Rounds up: 40 channels take 3 tiles, the last with 8 lanes in use.
  const std::size_t tiles = (M + simd::kTileChannels - 1) / simd::kTileChannels;
  packed_.assign(tiles * K * simd::kTileChannels, 0.0);
  for (std::size_t c = 0; c < M; ++c) {
    const std::size_t t = c / simd::kTileChannels;
    const std::size_t j = c % simd::kTileChannels;
    for (std::size_t k = 0; k < K; ++k) {
      // With K = 257, channel 35 at bin 2 has t = 2 and j = 3 and lands at (2 * 257 + 2) * 16 + 3
      // = 8259.
      packed_[(t * K + k) * simd::kTileChannels + j] = weights_.at(c, k);
    }
  }
}

void ChannelWeighting::apply(const double* mags, std::size_t ldMag, std::size_t frames,
                             double scale, double* out, std::size_t ldOut) const {
  // Leaves out untouched; a default-constructed object, which has no channels, ends here too.
  if (frames == 0 || channels() == 0) return;
  switch (simd::activeIsa()) {
    case simd::Isa::kAvx512:
      return simd::weighAvx512(packed_.data(), channels(), bins(), mags, ldMag, frames, scale, out,
                               ldOut);
    case simd::Isa::kAvx2:
      return simd::weighAvx2(packed_.data(), channels(), bins(), mags, ldMag, frames, scale, out,
                             ldOut);
    default:
      break;
  }
  // out (frames x channels) = scale * mags^T W^T, with mags as a bins x frames matrix.
  const char trans = 'T';
  const auto rows = static_cast<arma::blas_int>(frames);
  const auto numChannels = static_cast<arma::blas_int>(channels());
  const auto numBins = static_cast<arma::blas_int>(bins());
  const auto ldA = static_cast<arma::blas_int>(ldMag);
  const auto ldC = static_cast<arma::blas_int>(ldOut);
  const double beta = 0.0;
  // numChannels is passed twice: as the column count of the result and as the leading dimension of
  // W, whose columns are stored without gaps. With beta = 0, out is overwritten and its old
  // contents are not read.
  arma::blas::gemm(&trans, &trans, &rows, &numChannels, &numBins, &scale, mags, &ldA,
                   weights_.memptr(), &numChannels, &beta, out, &ldC);
}

}  // namespace vantrel
