// AVX-512 versions of the kernels in SimdKernels.h: the bodies of SimdKernelBodies.h over
// registers of 8 doubles. This file is compiled for AVX-512; it holds nothing but these
// kernels (no shared inline code), so that no AVX-512 instruction reaches code that runs on
// other processors.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#include "filterbank/SimdKernelBodies.h"
#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

// 8 doubles per register. Register block of the weighing: 12 frames x 16 channels (a whole
// tile) = 24 accumulators.
struct Avx512Vector {
  using Reg = __m512d;
  static constexpr std::size_t kLanes = 8;
  static constexpr int kRows = 12;

  // The lanes j < n of a partial register (n < 8).
  static __mmask8 firstLanes(std::size_t n) { return static_cast<__mmask8>((1u << n) - 1u); }

  static Reg zero() { return _mm512_setzero_pd(); }
  static Reg set1(double x) { return _mm512_set1_pd(x); }
  static Reg broadcast(const double* p) { return _mm512_set1_pd(*p); }
  static Reg loadu(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, Reg a) { _mm512_store_pd(p, a); }
  static void storeu(double* p, Reg a) { _mm512_storeu_pd(p, a); }
  static Reg loadFirst(const double* p, std::size_t n, double fill) {
    return _mm512_mask_loadu_pd(_mm512_set1_pd(fill), firstLanes(n), p);
  }
  static void storeFirst(double* p, std::size_t n, Reg a) {
    _mm512_mask_storeu_pd(p, firstLanes(n), a);
  }
  static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
  static Reg div(Reg a, Reg b) { return _mm512_div_pd(a, b); }
  static Reg fmadd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
  static Reg exp(Reg a) { return Sleef_expd8_u10avx512f(a); }
  static Reg log(Reg a) { return Sleef_logd8_u10avx512f(a); }
};

}  // namespace

void weighAvx512(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
                 std::size_t ldMag, std::size_t frames, double scale, double* out,
                 std::size_t ldOut) {
  weighBody<Avx512Vector>(packed, channels, bins, mags, ldMag, frames, scale, out, ldOut);
}

void powerLawAvx512(double* v, std::size_t n, double divisor, double factor, double exponent) {
  powerLawBody<Avx512Vector>(v, n, divisor, factor, exponent);
}

}  // namespace vantrel::simd
