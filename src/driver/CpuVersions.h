// Functions compiled once per instruction set (GCC's target_clones): the
// loader picks, at start-up, the version the processor runs. Only GCC on
// x86-64 makes them. ThreadSanitizer builds keep the one baseline version:
// the loader calls the version resolvers before the sanitizer's run time is
// set up, and the instrumented resolvers crash.
//
// The versions are named by instruction-set features, which the resolver tests
// with __builtin_cpu_supports; an "arch=" version would be picked only on
// processors of that model, the baseline everywhere else.
//
// Put the macro in front of a function definition; add flatten
// (__attribute__((flatten))) where the vector versions should also cover the
// functions it calls.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// AVX-512, AVX2 and the x86-64 baseline.
#define VANTREL_CPU_VERSIONS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_CPU_VERSIONS
#endif
