// AVX2 (with FMA) versions of the kernels in SimdKernels.h. This file is compiled for AVX2
// and FMA; it holds nothing but these kernels (no shared inline code), so that no AVX2
// instruction reaches code that runs on other processors.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

// Frames per register block: 3 frames x 16 channels = 12 accumulators.
constexpr int kRows = 3;

template <int R>
void weighTile(const double* w, std::size_t bins, const double* mags, std::size_t ldMag,
               double scale, double* out, std::size_t ldOut, std::size_t width) {
  __m256d acc[R][4];
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < 4; ++q) acc[r][q] = _mm256_setzero_pd();
  for (std::size_t k = 0; k < bins; ++k) {
    for (int r = 0; r < R; ++r) {
      const __m256d m = _mm256_broadcast_sd(mags + r * ldMag + k);
      for (int q = 0; q < 4; ++q) {
        acc[r][q] = _mm256_fmadd_pd(m, _mm256_loadu_pd(w + 16 * k + 4 * q), acc[r][q]);
      }
    }
  }
  const __m256d s = _mm256_set1_pd(scale);
  alignas(32) double row[16];
  for (int r = 0; r < R; ++r) {
    for (int q = 0; q < 4; ++q) _mm256_store_pd(row + 4 * q, _mm256_mul_pd(s, acc[r][q]));
    for (std::size_t j = 0; j < width; ++j) out[j * ldOut + r] = row[j];
  }
}

using TileFunction = void (*)(const double*, std::size_t, const double*, std::size_t, double,
                              double*, std::size_t, std::size_t);

const TileFunction kTiles[kRows + 1] = {nullptr, weighTile<1>, weighTile<2>, weighTile<3>};

}  // namespace

void weighAvx2(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
               std::size_t ldMag, std::size_t frames, double scale, double* out,
               std::size_t ldOut) {
  const std::size_t tiles = (channels + kTileChannels - 1) / kTileChannels;
  for (std::size_t f = 0; f < frames; f += kRows) {
    const std::size_t rows = frames - f < kRows ? frames - f : kRows;
    for (std::size_t t = 0; t < tiles; ++t) {
      const std::size_t c0 = t * kTileChannels;
      const std::size_t width = channels - c0 < kTileChannels ? channels - c0 : kTileChannels;
      kTiles[rows](packed + t * bins * kTileChannels, bins, mags + f * ldMag, ldMag, scale,
                   out + c0 * ldOut + f, ldOut, width);
    }
  }
}

void powerLawAvx2(double* v, std::size_t n, double divisor, double factor, double exponent) {
  const __m256d d = _mm256_set1_pd(divisor);
  const __m256d f = _mm256_set1_pd(factor);
  const __m256d p = _mm256_set1_pd(exponent);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_mul_pd(_mm256_div_pd(_mm256_loadu_pd(v + i), d), f);
    _mm256_storeu_pd(v + i, Sleef_expd4_u10avx2(_mm256_mul_pd(p, Sleef_logd4_u10avx2(x))));
  }
  if (i < n) {
    alignas(32) double tail[4] = {1.0, 1.0, 1.0, 1.0};
    for (std::size_t j = i; j < n; ++j) tail[j - i] = v[j];
    const __m256d x = _mm256_mul_pd(_mm256_div_pd(_mm256_load_pd(tail), d), f);
    _mm256_store_pd(tail, Sleef_expd4_u10avx2(_mm256_mul_pd(p, Sleef_logd4_u10avx2(x))));
    for (std::size_t j = i; j < n; ++j) v[j] = tail[j - i];
  }
}

}  // namespace vantrel::simd
