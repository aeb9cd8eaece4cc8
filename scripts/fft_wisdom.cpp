// Measures FFTW plans for the real-to-complex transforms of the filter bank and prints them as
// FFTW wisdom, the text src/filterbank/FftWisdom.h holds (run it through scripts/fft-wisdom.sh).
//
// The filter bank transforms one frame into N = 2^k points, the power of two at or above twice
// the window length: 512 to 4096 points for the usual sampling rates and windows. FFTW's
// estimated plans run these about a fifth slower than measured ones, but a measured plan
// depends on the timings of the moment, so that two runs could choose different plans and
// round differently. Measured once and given to every run as wisdom, one plan holds for every
// run, thread and process on processors with the same vector instructions.
//
// Each trial forgets all wisdom and plans every length with FFTW_MEASURE, in ascending order (a
// longer transform may build on the plans of shorter ones); each plan is then timed on its own.
// The wisdom of the trial with the least time per point, summed over the lengths, is printed.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kLengths[] = {512, 1024, 2048, 4096};

// Microseconds per transform: the best of 7 timings of `reps` transforms.
double timePlan(fftw_plan plan, double* in, fftw_complex* out, int reps) {
  double best = 1e30;
  for (int t = 0; t < 7; ++t) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) fftw_execute_dft_r2c(plan, in, out);
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(stop - start).count() / reps);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 8;
  std::string bestWisdom;
  double bestTotal = 1e30;
  for (int trial = 0; trial < trials; ++trial) {
    fftw_forget_wisdom();
    double total = 0.0;
    for (const int n : kLengths) {
      double* in = static_cast<double*>(fftw_malloc(sizeof(double) * n));
      auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
      fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
      for (int i = 0; i < n; ++i) in[i] = i < n / 3 ? std::sin(0.1 * i) : 0.0;
      const double us = timePlan(plan, in, out, 20000 * 1024 / n);
      std::fprintf(stderr, "trial %d: N = %d, %.3f us\n", trial + 1, n, us);
      total += us / n;
      fftw_destroy_plan(plan);
      fftw_free(in);
      fftw_free(out);
    }
    if (total < bestTotal) {
      bestTotal = total;
      char* text = fftw_export_wisdom_to_string();
      bestWisdom = text;
      std::free(text);
    }
  }
  std::fputs(bestWisdom.c_str(), stdout);
  return 0;
}
