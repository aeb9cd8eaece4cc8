// The kernel versions of the instruction set that runs, and the baseline versions.
#include <cmath>

#include "base/CpuVersions.h"
#include "filterbank/SimdKernels.h"

namespace vantrel::simd {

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
