// Vectorised kernels of the analysis, one version per instruction set: the x86-64 baseline,
// AVX2 with FMA and AVX-512, chosen at run time by what the processor offers (or VANTREL_ISA).
//
// The AVX2 and AVX-512 versions of a kernel are one body over the vector width
// (SimdKernelBodies.h): the same IEEE operations in the same order, so they give the same
// results bit for bit; the baseline versions use the plain library calls (pow, BLAS), whose
// results differ from them in the last bits only.
#pragma once

#include <cstddef>

// The instruction set is chosen in driver/CpuVersions.h, which this header leaves out: the
// AVX2 and AVX-512 files include it, and no inline code of theirs may reach other processors.
namespace vantrel::simd {

// Power-law compression in place: v[i] = (v[i] / divisor * factor)^exponent for v[i] >= 0,
// exponent > 0. The vector versions compute exp(exponent * ln x) with the 1-ulp exp and log
// of SLEEF: the relative difference to pow(x, exponent) is at most about
// (2 + |exponent ln x|) * 2^-53, below 1e-13 for every finite result.
void powerLaw(double* v, std::size_t n, double divisor, double factor, double exponent);

// Channels per tile of packed weights (see ChannelWeighting).
inline constexpr std::size_t kTileChannels = 16;

// out[c * ldOut + f] = scale * sum_{k=0}^{bins-1} mags[f * ldMag + k] * W(c, k) for f < frames,
// c < channels, the sum taken in ascending k with one fused multiply-add per term, starting
// from 0. W is packed in tiles of kTileChannels channels: W(16 t + j, k) at
// packed[(t * bins + k) * 16 + j], zeros beyond the last channel. Only for a processor with
// the instruction set of the name.
void weighAvx2(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
               std::size_t ldMag, std::size_t frames, double scale, double* out, std::size_t ldOut);
void weighAvx512(const double* packed, std::size_t channels, std::size_t bins, const double* mags,
                 std::size_t ldMag, std::size_t frames, double scale, double* out,
                 std::size_t ldOut);
void powerLawAvx2(double* v, std::size_t n, double divisor, double factor, double exponent);
void powerLawAvx512(double* v, std::size_t n, double divisor, double factor, double exponent);

}  // namespace vantrel::simd
