// AVX-512 versions of the kernels in SimdKernels.h. This file is compiled for AVX-512; it
// holds nothing but these kernels (no shared inline code), so that no AVX-512 instruction
// reaches code that runs on other processors.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

// Frames per register block: 12 frames x 16 channels = 24 accumulators.
constexpr int kRows = 12;

// Rows r < R of one tile: out[(c0 + j) * ldOut + r] for the tile's channels j.
template <int R>
void weighTile(const double* w, std::size_t bins, const double* mags, std::size_t ldMag,
               double scale, double* out, std::size_t ldOut, std::size_t width) {
  __m512d lo[R], hi[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm512_setzero_pd();
  for (std::size_t k = 0; k < bins; ++k) {
    const __m512d w0 = _mm512_loadu_pd(w + 16 * k);
    const __m512d w1 = _mm512_loadu_pd(w + 16 * k + 8);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m512d m = _mm512_set1_pd(mags[r * ldMag + k]);
      lo[r] = _mm512_fmadd_pd(m, w0, lo[r]);
      hi[r] = _mm512_fmadd_pd(m, w1, hi[r]);
    }
  }
  const __m512d s = _mm512_set1_pd(scale);
  alignas(64) double row[16];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    _mm512_store_pd(row, _mm512_mul_pd(s, lo[r]));
    _mm512_store_pd(row + 8, _mm512_mul_pd(s, hi[r]));
    for (std::size_t j = 0; j < width; ++j) out[j * ldOut + r] = row[j];
  }
}

using TileFunction = void (*)(const double*, std::size_t, const double*, std::size_t, double,
                              double*, std::size_t, std::size_t);

const TileFunction kTiles[kRows + 1] = {nullptr,      weighTile<1>, weighTile<2>,  weighTile<3>,
                                        weighTile<4>, weighTile<5>, weighTile<6>,  weighTile<7>,
                                        weighTile<8>, weighTile<9>, weighTile<10>, weighTile<11>,
                                        weighTile<12>};

}  // namespace

void weighAvx512(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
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

void powerLawAvx512(double* v, std::size_t n, double divisor, double factor, double exponent) {
  const __m512d d = _mm512_set1_pd(divisor);
  const __m512d f = _mm512_set1_pd(factor);
  const __m512d p = _mm512_set1_pd(exponent);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_mul_pd(_mm512_div_pd(_mm512_loadu_pd(v + i), d), f);
    _mm512_storeu_pd(v + i, Sleef_expd8_u10avx512f(_mm512_mul_pd(p, Sleef_logd8_u10avx512f(x))));
  }
  if (i < n) {
    const __mmask8 lanes = static_cast<__mmask8>((1u << (n - i)) - 1u);
    const __m512d x =
        _mm512_mul_pd(_mm512_div_pd(_mm512_mask_loadu_pd(_mm512_set1_pd(1.0), lanes, v + i), d), f);
    _mm512_mask_storeu_pd(v + i, lanes,
                          Sleef_expd8_u10avx512f(_mm512_mul_pd(p, Sleef_logd8_u10avx512f(x))));
  }
}

}  // namespace vantrel::simd
