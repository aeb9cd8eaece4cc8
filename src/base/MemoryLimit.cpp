/*
 * Computes table sizes and the machine's memory in 64-bit arithmetic that clamps instead of
 * wrapping, so that an enormous size cannot pass the limit check as a small one.
 */
#include "base/MemoryLimit.h"

#include <unistd.h>

#include <limits>

#include "base/Errors.h"

namespace vantrel {

uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return saturatingProduct({static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize)});
}

uint64_t saturatingProduct(std::initializer_list<uint64_t> factors) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t product = 1;
  for (const uint64_t f : factors) {
    if (f == 0) return 0;
    // Dividing first finds the overflow before it happens; once clamped, the product stays at the
    // maximum unless a later factor is 0.
    product = product > kMax / f ? kMax : product * f;
  }
  return product;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // kMax - b cannot wrap, while a + b might already have done so.
  return a > kMax - b ? kMax : a + b;
}

void requireMemory(uint64_t bytes, const std::string& what, uint64_t available) {
  if (available == 0 || bytes <= available) return;
  fatal(kExitError, "[ERROR] " + what + " need " + std::to_string(bytes) +
                        " bytes, more than the " + std::to_string(available) +
                        " bytes of physical memory of this machine.\n");
}

}  // namespace vantrel
