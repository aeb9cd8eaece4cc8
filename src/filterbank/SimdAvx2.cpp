// AVX2 (with FMA) versions of the kernels in SimdKernels.h. This file is compiled for AVX2
// and FMA; it holds nothing but these kernels (no shared inline code), so that no AVX2
// instruction reaches code that runs on other processors.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

// Frames per register block: 6 frames x 8 channels (half a tile) = 12 accumulators.
constexpr int kRows = 6;
constexpr std::size_t kHalf = 8;

// Rows r < R of the half tile whose first weight is w[0]: out[j * ldOut + r], j < width.
template <int R>
void weighHalfTile(const double* w, std::size_t bins, const double* mags, std::size_t ldMag,
                   double scale, double* out, std::size_t ldOut, std::size_t width) {
  __m256d lo[R], hi[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm256_setzero_pd();
  for (std::size_t k = 0; k < bins; ++k) {
    const __m256d w0 = _mm256_loadu_pd(w + 16 * k);
    const __m256d w1 = _mm256_loadu_pd(w + 16 * k + 4);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m256d m = _mm256_broadcast_sd(mags + r * ldMag + k);
      lo[r] = _mm256_fmadd_pd(m, w0, lo[r]);
      hi[r] = _mm256_fmadd_pd(m, w1, hi[r]);
    }
  }
  const __m256d s = _mm256_set1_pd(scale);
  alignas(32) double row[8];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    _mm256_store_pd(row, _mm256_mul_pd(s, lo[r]));
    _mm256_store_pd(row + 4, _mm256_mul_pd(s, hi[r]));
    for (std::size_t j = 0; j < width; ++j) out[j * ldOut + r] = row[j];
  }
}

using TileFunction = void (*)(const double*, std::size_t, const double*, std::size_t, double,
                              double*, std::size_t, std::size_t);

const TileFunction kTiles[kRows + 1] = {nullptr,          weighHalfTile<1>, weighHalfTile<2>,
                                        weighHalfTile<3>, weighHalfTile<4>, weighHalfTile<5>,
                                        weighHalfTile<6>};

}  // namespace

void weighAvx2(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
               std::size_t ldMag, std::size_t frames, double scale, double* out,
               std::size_t ldOut) {
  // Tiles of 16 channels as packed, each taken in two halves of 8.
  const std::size_t halves = (channels + kHalf - 1) / kHalf;
  for (std::size_t f = 0; f < frames; f += kRows) {
    const std::size_t rows = frames - f < kRows ? frames - f : kRows;
    for (std::size_t h = 0; h < halves; ++h) {
      const std::size_t c0 = h * kHalf;
      const std::size_t width = channels - c0 < kHalf ? channels - c0 : kHalf;
      const double* w = packed + (h / 2) * bins * kTileChannels + (h % 2) * kHalf;
      kTiles[rows](w, bins, mags + f * ldMag, ldMag, scale, out + c0 * ldOut + f, ldOut, width);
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
