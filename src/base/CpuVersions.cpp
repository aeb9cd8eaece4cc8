/*
 * Settles once per process which instruction set the kernels run with, and lets useIsa change it
 * later. The processor probe and the VANTREL_ISA reading are each cached in a function-local
 * static, while the current choice lives in the atomic chosenIsa. The first activeIsa() finds -1
 * there and goes through chooseIsa(), which takes the level from setting().
 */
#include "base/CpuVersions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vantrel::simd {
namespace {

Isa probe() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  // Widest first: a processor with avx512f usually reports avx2 and fma too, so the reverse order
  // would stop at AVX2.
  if (__builtin_cpu_supports("avx512f")) return Isa::kAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Isa::kAvx2;
#endif
  return Isa::kBaseline;
}

const char* settingName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512:
      return "avx512";
    case Isa::kAvx2:
      return "avx2";
    default:
      return "baseline";
  }
}

// VANTREL_ISA, read once: the level it forces (detectedIsa() when it is unset, empty or
// refused) and the refusal.
struct Setting {
  Isa isa = Isa::kBaseline;
  std::string problem;
};

const Setting& setting() {
  static const Setting read = [] {
    Setting s;
    s.isa = detectedIsa();
    const char* value = std::getenv("VANTREL_ISA");
    if (value == nullptr || *value == '\0') return s;
    for (const Isa isa : {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512}) {
      if (std::strcmp(value, settingName(isa)) != 0) continue;
      // Relies on the enumerators rising with width. With avx512 (2) requested and AVX2 (1)
      // detected, the problem is recorded and isa stays kAvx2.
      if (isa > detectedIsa()) {
        s.problem = std::string("[ERROR] VANTREL_ISA = ") + value +
                    " cannot run on this processor: it offers " + isaName(detectedIsa()) +
                    " at most (use " + settingName(detectedIsa()) + " or a narrower level)";
      } else {
        s.isa = isa;
      }
      return s;
    }
    s.problem = std::string("[ERROR] VANTREL_ISA = ") + value +
                " is not an instruction set: use baseline, avx2 or avx512 (or leave it unset "
                "for the widest this processor runs)";
    return s;
  }();
  return read;
}

}  // namespace

namespace detail {
std::atomic<int> chosenIsa{-1};

int chooseIsa() {
  // The first use: VANTREL_ISA's choice, unless useIsa came first.
  int expected = -1;
  // Stores only while the value is still -1; if another thread has stored a choice meanwhile, that
  // one stays and the load below returns it.
  chosenIsa.compare_exchange_strong(expected, static_cast<int>(setting().isa));
  return chosenIsa.load(std::memory_order_relaxed);
}
}  // namespace detail

Isa detectedIsa() {
  static const Isa isa = probe();
  return isa;
}

Isa useIsa(Isa isa) {
  const Isa previous = activeIsa();
  // The smaller number is the narrower level: kAvx512 (2) on an AVX2 processor (1) stores 1.
  const int wanted = std::min(static_cast<int>(isa), static_cast<int>(detectedIsa()));
  detail::chosenIsa.store(wanted, std::memory_order_relaxed);
  return previous;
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

const std::string& isaSettingProblem() { return setting().problem; }

}  // namespace vantrel::simd
