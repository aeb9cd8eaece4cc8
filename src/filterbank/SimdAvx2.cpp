// AVX2 (with FMA) versions of the kernels in SimdKernels.h: the bodies of SimdKernelBodies.h
// over registers of 4 doubles. This file is compiled for AVX2 and FMA; it holds nothing but
// these kernels (no shared inline code), so that no AVX2 instruction reaches code that runs
// on other processors.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#include "filterbank/SimdKernelBodies.h"
#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

// 4 doubles per register. Register block of the weighing: 6 frames x 8 channels (half a
// tile) = 12 accumulators.
struct Avx2Vector {
  using Reg = __m256d;
  static constexpr std::size_t kLanes = 4;
  static constexpr int kRows = 6;

  static Reg zero() { return _mm256_setzero_pd(); }
  static Reg set1(double x) { return _mm256_set1_pd(x); }
  static Reg broadcast(const double* p) { return _mm256_broadcast_sd(p); }
  static Reg loadu(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Reg a) { _mm256_store_pd(p, a); }
  static void storeu(double* p, Reg a) { _mm256_storeu_pd(p, a); }
  static Reg loadFirst(const double* p, std::size_t n, double fill) {
    alignas(32) double lanes[kLanes] = {fill, fill, fill, fill};
    for (std::size_t j = 0; j < n; ++j) lanes[j] = p[j];
    return _mm256_load_pd(lanes);
  }
  static void storeFirst(double* p, std::size_t n, Reg a) {
    alignas(32) double lanes[kLanes];
    _mm256_store_pd(lanes, a);
    for (std::size_t j = 0; j < n; ++j) p[j] = lanes[j];
  }
  static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
  static Reg div(Reg a, Reg b) { return _mm256_div_pd(a, b); }
  static Reg fmadd(Reg a, Reg b, Reg c) { return _mm256_fmadd_pd(a, b, c); }
  static Reg exp(Reg a) { return Sleef_expd4_u10avx2(a); }
  static Reg log(Reg a) { return Sleef_logd4_u10avx2(a); }
};

}  // namespace

void weighAvx2(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
               std::size_t ldMag, std::size_t frames, double scale, double* out,
               std::size_t ldOut) {
  weighBody<Avx2Vector>(packed, channels, bins, mags, ldMag, frames, scale, out, ldOut);
}

void powerLawAvx2(double* v, std::size_t n, double divisor, double factor, double exponent) {
  powerLawBody<Avx2Vector>(v, n, divisor, factor, exponent);
}

}  // namespace vantrel::simd
