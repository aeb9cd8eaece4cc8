// The real-to-complex transform against the DFT summed in long double, at the lengths the
// carried plans cover and at lengths they do not (estimated plans).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filterbank/RealFft.h"

namespace vantrel {
namespace {

TEST(RealFft, MatchesTheDftAtEveryLengthAndRepeatsItsBits) {
  std::mt19937 rng(5);
  for (const int n : {256, 512, 1024, 2048, 4096, 8192}) {
    const RealFft fft(n);
    const RealFft again(n);
    double* in = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    auto* out2 = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    // A zero-padded frame, as the filter bank gives it.
    for (int i = 0; i < n; ++i) {
      in[i] = i < n * 5 / 16 ? std::normal_distribution<>(0.0, 1000.0)(rng) : 0.0;
    }
    fft.execute(in, out);
    again.execute(in, out2);
    EXPECT_EQ(std::memcmp(out, out2, sizeof(fftw_complex) * (n / 2 + 1)), 0) << n;
    // 65 bins, both ends among them, against the largest of their magnitudes.
    std::vector<int> bins;
    for (int k = 0; k < n / 2; k += n / 128) bins.push_back(k);
    bins.push_back(n / 2);
    long double norm = 0.0L, worst = 0.0L;
    for (const int k : bins) {
      long double re = 0.0L, im = 0.0L;
      for (int i = 0; i < n; ++i) {
        const long double angle = -2.0L * 3.14159265358979323846264338327950288L *
                                  static_cast<long double>((static_cast<long long>(k) * i) % n) / n;
        re += in[i] * std::cos(angle);
        im += in[i] * std::sin(angle);
      }
      norm = std::max(norm, std::hypot(re, im));
      worst = std::max(worst, std::hypot(re - out[k][0], im - out[k][1]));
    }
    EXPECT_LT(static_cast<double>(worst / norm), 1e-14) << n;
    fftw_free(in);
    fftw_free(out);
    fftw_free(out2);
  }
}

}  // namespace
}  // namespace vantrel
