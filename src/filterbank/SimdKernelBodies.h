// The vector kernels of SimdKernels.h written once, over a vector type V of one instruction
// set: weighing (weighBody) and the power law (powerLawBody). SimdAvx2.cpp and SimdAvx512.cpp
// each define their V and instantiate these bodies under their own compiler flags; the AVX2
// and AVX-512 kernels are then the same IEEE operations in the same order, four or eight
// lanes at a time, and give the same bits.
//
// V holds doubles in a register `Reg` of V::kLanes lanes and offers:
//   kLanes, kRows              lanes per register; frames per register block of the weighing
//   zero(), set1(x)            all lanes 0, all lanes x
//   broadcast(p)               all lanes *p
//   store(p, a)                kLanes doubles to p, aligned to sizeof(Reg)
//   loadu(p), storeu(p, a)     kLanes doubles at p, unaligned
//   loadFirst(p, n, fill)      p[0..n-1] in the first n < kLanes lanes, `fill` in the others
//   storeFirst(p, n, a)        the first n < kLanes lanes of a to p[0..n-1], nothing beyond
//   mul(a, b), div(a, b)       a * b, a / b, lane by lane, rounded once
//   fmadd(a, b, c)             a * b + c, lane by lane, rounded once
//   exp(a), log(a)             e^a and ln a within 1 ulp, lane by lane (SLEEF)
//
// Include this file only in a file compiled for one instruction set, with a V defined in that
// file's anonymous namespace: every instantiation then has internal linkage and none of its
// code can be shared with (or picked by the linker for) a file compiled for other processors.
// For the same reason nothing here is a non-template inline function, and std::min and the
// like are left out.
#pragma once

#include <cstddef>
#include <utility>

#include "filterbank/SimdKernels.h"

namespace vantrel::simd {

// A register block of the weighing: rows r < R, i.e. frames f0 + r, of the 2 * V::kLanes
// channels whose weights start at w (w[16 k + j] is the weight of the block's channel j at
// bin k, in a tile as packed). Each of the R x 2 accumulators sums its products over
// ascending k with one fused multiply-add per term, from 0; it writes
// out[j * ldOut + r] = scale * sum for the block's first `width` channels j.
template <class V, int R>
void weighBlockBody(const double* w, std::size_t bins, const double* mags, std::size_t ldMag,
                    double scale, double* out, std::size_t ldOut, std::size_t width) {
  using Reg = typename V::Reg;
  Reg lo[R], hi[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = V::zero();
  for (std::size_t k = 0; k < bins; ++k) {
    const Reg w0 = V::loadu(w + kTileChannels * k);
    const Reg w1 = V::loadu(w + kTileChannels * k + V::kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const Reg m = V::broadcast(mags + r * ldMag + k);
      lo[r] = V::fmadd(m, w0, lo[r]);
      hi[r] = V::fmadd(m, w1, hi[r]);
    }
  }
  const Reg s = V::set1(scale);
  alignas(sizeof(Reg)) double row[2 * V::kLanes];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    V::store(row, V::mul(s, lo[r]));
    V::store(row + V::kLanes, V::mul(s, hi[r]));
    for (std::size_t j = 0; j < width; ++j) out[j * ldOut + r] = row[j];
  }
}

using WeighBlockFunction = void (*)(const double*, std::size_t, const double*, std::size_t, double,
                                    double*, std::size_t, std::size_t);

// kBlocks[R] is weighBlockBody<V, R> for 1 <= R <= V::kRows (kBlocks[0] is unused).
template <class V, class Rows>
struct WeighBlockTable;

template <class V, int... R>
struct WeighBlockTable<V, std::integer_sequence<int, R...>> {
  static constexpr WeighBlockFunction kBlocks[] = {nullptr, &weighBlockBody<V, R + 1>...};
};

// weighAvx2 / weighAvx512 of SimdKernels.h: blocks of V::kRows frames by 2 * V::kLanes
// channels (a whole tile of 16 channels, or half of one), the last ones narrower or shorter.
template <class V>
void weighBody(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
               std::size_t ldMag, std::size_t frames, double scale, double* out,
               std::size_t ldOut) {
  constexpr std::size_t kRows = V::kRows;
  constexpr std::size_t kBlockChannels = 2 * V::kLanes;
  constexpr std::size_t kBlocksPerTile = kTileChannels / kBlockChannels;
  static_assert(kBlocksPerTile * kBlockChannels == kTileChannels,
                "a tile holds a whole number of register blocks");
  const auto& blockFunctions =
      WeighBlockTable<V, std::make_integer_sequence<int, V::kRows>>::kBlocks;
  const std::size_t blocks = (channels + kBlockChannels - 1) / kBlockChannels;
  for (std::size_t f = 0; f < frames; f += kRows) {
    const std::size_t rows = frames - f < kRows ? frames - f : kRows;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t c0 = b * kBlockChannels;
      const std::size_t width = channels - c0 < kBlockChannels ? channels - c0 : kBlockChannels;
      const double* w = packed + (b / kBlocksPerTile) * bins * kTileChannels +
                        (b % kBlocksPerTile) * kBlockChannels;
      blockFunctions[rows](w, bins, mags + f * ldMag, ldMag, scale, out + c0 * ldOut + f, ldOut,
                           width);
    }
  }
}

// powerLawAvx2 / powerLawAvx512 of SimdKernels.h: v[i] = exp(exponent * ln(v[i] / divisor *
// factor)), V::kLanes values at a time; the lanes beyond the last value of a partial
// register hold 1 (a finite logarithm) and are not stored.
template <class V>
void powerLawBody(double* v, std::size_t n, double divisor, double factor, double exponent) {
  using Reg = typename V::Reg;
  const Reg d = V::set1(divisor);
  const Reg f = V::set1(factor);
  const Reg p = V::set1(exponent);
  std::size_t i = 0;
  for (; i + V::kLanes <= n; i += V::kLanes) {
    const Reg x = V::mul(V::div(V::loadu(v + i), d), f);
    V::storeu(v + i, V::exp(V::mul(p, V::log(x))));
  }
  if (i < n) {
    const Reg x = V::mul(V::div(V::loadFirst(v + i, n - i, 1.0), d), f);
    V::storeFirst(v + i, n - i, V::exp(V::mul(p, V::log(x))));
  }
}

}  // namespace vantrel::simd
