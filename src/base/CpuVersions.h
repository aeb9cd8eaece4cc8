// The instruction set the program's kernels run with, and functions compiled
// once per instruction set.
//
// Three levels: the x86-64 baseline, AVX2 (with FMA) and AVX-512. By default
// the widest one the processor offers runs; the environment variable
// VANTREL_ISA=baseline|avx2|avx512, read once at the first use, forces one
// (an unknown value, or one the processor cannot run, is refused by the
// program and the Python module before anything runs: isaSettingProblem()).
// Every kernel that has versions follows this one choice: the filter-bank
// kernels (SimdKernels.h), the class-moment merge and the functions defined
// with VANTREL_CPU_DISPATCH below.
//
// VANTREL_CPU_DISPATCH replaces GCC's target_clones, whose version is picked
// by an ifunc resolver when the program is loaded, before anything could be
// forced: each function is compiled once per instruction set from one
// always-inline body, and a call runs the version activeIsa() names (one
// relaxed atomic load and a direct call, about what the indirect call of an
// ifunc costs). Versions are named by instruction-set features, not by
// processor model, so that every processor with the features runs them.
#pragma once

#include <atomic>
#include <string>

namespace vantrel::simd {

enum class Isa { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The widest instruction set of this processor (and operating system) that has kernels here:
// AVX-512 needs avx512f, AVX2 needs avx2 and fma.
Isa detectedIsa();

namespace detail {
// The chosen Isa as an int, -1 before the first use.
extern std::atomic<int> chosenIsa;
int chooseIsa();
}  // namespace detail

// The instruction set whose kernels run: VANTREL_ISA's when it is set (and
// valid), else detectedIsa(), unless useIsa chose another since.
inline Isa activeIsa() {
  const int isa = detail::chosenIsa.load(std::memory_order_relaxed);
  return static_cast<Isa>(isa >= 0 ? isa : detail::chooseIsa());
}

// Runs the kernels of `isa` from now on (at most detectedIsa(); a wider request gets
// detectedIsa()). For tests that compare the versions; returns the previous choice.
Isa useIsa(Isa isa);

// "baseline", "AVX2" or "AVX-512".
const char* isaName(Isa isa);

// Empty when VANTREL_ISA is unset, empty or names a level this processor
// runs; else the "[ERROR] ..." line (without line end) that refuses it. Its
// value is read once, at the first call of this or activeIsa().
const std::string& isaSettingProblem();

}  // namespace vantrel::simd

// Body attribute of a function with versions: `VANTREL_CPU_BODY void fBody(...)`.
#define VANTREL_CPU_BODY inline __attribute__((always_inline))

#if defined(__x86_64__) && defined(__GNUC__)
// Defines, from the always-inline function name##Body, the versions
// name##Avx512, name##Avx2 and name##Baseline (each with `attributes`, for
// example __attribute__((flatten)) so that the versions also cover what the
// body calls) and `name` itself, which runs the version of activeIsa().
// `params` is the parenthesised parameter list, `args` the parenthesised
// argument names.
#define VANTREL_CPU_DISPATCH_WITH(attributes, ret, name, params, args)                         \
  attributes __attribute__((target("avx512f"))) ret name##Avx512 params {                      \
    return name##Body args;                                                                    \
  }                                                                                            \
  attributes __attribute__((target("avx2"))) ret name##Avx2 params { return name##Body args; } \
  attributes ret name##Baseline params { return name##Body args; }                             \
  ret name params {                                                                            \
    switch (::vantrel::simd::activeIsa()) {                                                    \
      case ::vantrel::simd::Isa::kAvx512:                                                      \
        return name##Avx512 args;                                                              \
      case ::vantrel::simd::Isa::kAvx2:                                                        \
        return name##Avx2 args;                                                                \
      default:                                                                                 \
        return name##Baseline args;                                                            \
    }                                                                                          \
  }
#else
#define VANTREL_CPU_DISPATCH_WITH(attributes, ret, name, params, args) \
  attributes ret name params { return name##Body args; }
#endif

#define VANTREL_CPU_DISPATCH(ret, name, params, args) \
  VANTREL_CPU_DISPATCH_WITH(, ret, name, params, args)
