// Choice of the kernel versions, and the baseline versions.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "filterbank/SimdKernels.h"

namespace vantrel::simd {
namespace {

Isa probe() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Isa::kAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Isa::kAvx2;
#endif
  return Isa::kBaseline;
}

std::atomic<int>& chosen() {
  static std::atomic<int> isa{static_cast<int>(detectedIsa())};
  return isa;
}

}  // namespace

Isa detectedIsa() {
  static const Isa isa = probe();
  return isa;
}

Isa activeIsa() { return static_cast<Isa>(chosen().load(std::memory_order_relaxed)); }

Isa useIsa(Isa isa) {
  const int wanted = std::min(static_cast<int>(isa), static_cast<int>(detectedIsa()));
  return static_cast<Isa>(chosen().exchange(wanted));
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512:
      return "AVX-512";
    case Isa::kAvx2:
      return "AVX2";
    default:
      return "baseline";
  }
}

void powerLaw(double* v, std::size_t n, double divisor, double factor, double exponent) {
  switch (activeIsa()) {
    case Isa::kAvx512:
      return powerLawAvx512(v, n, divisor, factor, exponent);
    case Isa::kAvx2:
      return powerLawAvx2(v, n, divisor, factor, exponent);
    default:
      for (std::size_t i = 0; i < n; ++i) v[i] = std::pow(v[i] / divisor * factor, exponent);
  }
}

}  // namespace vantrel::simd
