// The vectorised kernels of the analysis against their plain formulas, for every instruction
// set this processor offers, over random sizes and values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/CpuVersions.h"
#include "filterbank/ChannelWeighting.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {
namespace {

using simd::Isa;

std::vector<Isa> availableIsas() {
  std::vector<Isa> isas = {Isa::kBaseline};
  if (simd::detectedIsa() >= Isa::kAvx2) isas.push_back(Isa::kAvx2);
  if (simd::detectedIsa() >= Isa::kAvx512) isas.push_back(Isa::kAvx512);
  return isas;
}

// Restores the processor's own choice of kernels at the end of a test.
class IsaGuard {
 public:
  IsaGuard() : saved_(simd::activeIsa()) {}
  ~IsaGuard() { simd::useIsa(saved_); }

 private:
  Isa saved_;
};

TEST(SimdKernels, WeightingMatchesThePlainSumForManySizes) {
  // Channel counts around the tile width of 16, frame counts around the register blocks, bin
  // counts from 1 up; magnitudes spaced apart in memory (ldMag > bins) and an output with a
  // leading dimension above the frame count, as in the analysis.
  struct Case {
    arma::uword channels, bins, frames;
  };
  const Case cases[] = {{1, 1, 1},    {2, 7, 5},       {15, 33, 12},  {16, 64, 13},  {17, 9, 24},
                        {31, 257, 3}, {110, 513, 128}, {40, 129, 37}, {64, 1025, 11}};
  IsaGuard guard;
  arma::arma_rng::set_seed(5);
  for (const Case& c : cases) {
    const arma::Mat<double> W = arma::randu<arma::mat>(c.channels, c.bins);
    const arma::uword ldMag = c.bins + 3;
    const arma::Mat<double> mags = 100.0 * arma::randu<arma::mat>(ldMag, c.frames);
    const arma::uword ldOut = c.frames + 2;
    const double scale = 1.0 / 1024;
    arma::Mat<double> expected(c.frames, c.channels);
    for (arma::uword f = 0; f < c.frames; ++f) {
      for (arma::uword ch = 0; ch < c.channels; ++ch) {
        double sum = 0.0;
        for (arma::uword k = 0; k < c.bins; ++k) sum += mags(k, f) * W(ch, k);
        expected(f, ch) = scale * sum;
      }
    }
    const ChannelWeighting weighting(W);
    arma::Mat<double> previous;
    for (const Isa isa : availableIsas()) {
      simd::useIsa(isa);
      arma::Mat<double> out(ldOut, c.channels, arma::fill::value(-1.0));
      weighting.apply(mags.memptr(), ldMag, c.frames, scale, out.memptr(), ldOut);
      const arma::Mat<double> result = out.rows(0, c.frames - 1);
      // All terms are positive: the summation orders agree to a few units of 1e-16.
      const double error = arma::abs(result - expected).max() / arma::abs(expected).max();
      EXPECT_LT(error, 1e-14) << simd::isaName(isa) << " " << c.channels << "x" << c.bins << ", "
                              << c.frames << " frames";
      EXPECT_TRUE(arma::all(arma::vectorise(out.rows(c.frames, ldOut - 1)) == -1.0))
          << simd::isaName(isa) << ": wrote beyond the frames";
      if (isa == Isa::kAvx512) {
        // The AVX2 and AVX-512 kernels sum in the same order: the same bits.
        EXPECT_TRUE(arma::approx_equal(result, previous, "absdiff", 0.0)) << c.channels;
      }
      previous = result;
    }
  }
}

TEST(SimdKernels, PowerLawMatchesPowOverManyDecades) {
  IsaGuard guard;
  arma::arma_rng::set_seed(9);
  // Values from 1e-300 to 1e300 and the edges: 0, the smallest subnormal, 1.
  arma::Col<double> values = arma::exp(arma::randu<arma::vec>(1001) * 1380.0 - 690.0);
  values[0] = 0.0;
  values[1] = std::numeric_limits<double>::denorm_min();
  values[2] = 1.0;
  struct Case {
    double divisor, factor, exponent;
  };
  const Case cases[] = {{1.0, 1.0, 0.1},  {3.7e4, 1e15, 0.1}, {1.0, 1.0, 1.0},
                        {0.5, 2.0, 0.33}, {2e-3, 1e15, 0.07}, {1.0, 1.0, 0.5}};
  for (const Case& c : cases) {
    arma::Col<double> previous;
    for (const Isa isa : availableIsas()) {
      simd::useIsa(isa);
      for (const arma::uword n : {arma::uword{1}, arma::uword{7}, values.n_elem}) {
        arma::Col<double> v = values.head(n);
        simd::powerLaw(v.memptr(), n, c.divisor, c.factor, c.exponent);
        for (arma::uword i = 0; i < n; ++i) {
          const double expected = std::pow(values[i] / c.divisor * c.factor, c.exponent);
          if (!std::isfinite(expected) || expected < 1e-290) continue;
          EXPECT_LE(std::abs(v[i] - expected), 1e-13 * expected)
              << simd::isaName(isa) << ": x = " << values[i] << ", p = " << c.exponent;
        }
        EXPECT_EQ(v[0], 0.0) << simd::isaName(isa);
        if (n == values.n_elem) {
          if (isa == Isa::kAvx512) {
            EXPECT_TRUE(arma::approx_equal(v, previous, "absdiff", 0.0)) << c.exponent;
          }
          previous = v;
        }
      }
    }
  }
}

TEST(SimdKernels, PowerLawPartialRegistersTouchNothingBeyondTheEnd) {
  // Every length up to two AVX-512 registers and one more: every partial register of both
  // widths. The values beyond the end are negative (their logarithm is NaN): one of them
  // changed means a lane beyond the end was stored.
  IsaGuard guard;
  const double beyond = -7.0;
  for (arma::uword n = 0; n <= 17; ++n) {
    arma::Col<double> previous;
    for (const Isa isa : availableIsas()) {
      simd::useIsa(isa);
      arma::Col<double> v(n + 8, arma::fill::value(beyond));
      for (arma::uword i = 0; i < n; ++i) v[i] = 0.25 + i;
      simd::powerLaw(v.memptr(), n, 3.0, 1e3, 0.1);
      EXPECT_TRUE(arma::all(v.tail(8) == beyond)) << simd::isaName(isa) << ", n = " << n;
      if (isa == Isa::kAvx512) {
        EXPECT_TRUE(arma::approx_equal(v, previous, "absdiff", 0.0)) << "n = " << n;
      }
      previous = v;
    }
  }
}

}  // namespace
}  // namespace vantrel
