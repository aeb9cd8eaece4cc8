// Throughput of the gammatone analysis at the default configuration, one thread.
//
// Analyses a 60 s synthetic signal at 16 kHz repeatedly with one filter bank and one output
// matrix (as the modes do across files) and reports the real-time factor: seconds of audio
// analysed per second of computation. Target: at least 800.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include "app/Parameters.h"
#include "app/Configuration.h"
#include "filterbank/GammatoneFB.h"

namespace {

// The BLAS library reads its thread count when it is loaded: restart once with one thread.
void ensureSingleThread(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  setenv("OMP_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", argv);
  std::cout << "(could not restart with one BLAS thread; timing as is)\n";
}

arma::Col<double> speechLikeSignal(double seconds, double sampleRate) {
  const arma::uword n = static_cast<arma::uword>(seconds * sampleRate);
  arma::arma_rng::set_seed(1);
  arma::Col<double> x = 0.05 * arma::Col<double>(n, arma::fill::randn);
  for (arma::uword t = 0; t < n; ++t) {
    const double time = t / sampleRate;
    const double pitch = 120.0 + 30.0 * std::sin(2 * M_PI * 0.5 * time);
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * time);
    for (int h = 1; h <= 8; ++h) x[t] += envelope / h * std::sin(2 * M_PI * pitch * h * time);
  }
  return x;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the process: with one BLAS thread the analysis runs on this thread only, and the
// figure is not inflated when other programs share the cores.
double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

struct Timing {
  double wallMedian, wallBest, cpuMedian;
};

template <class Fn>
Timing timeRuns(int runs, Fn&& fn) {
  std::vector<double> wall, cpu;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    fn();
    cpu.push_back(cpuSeconds() - cpuStart);
    wall.push_back(secondsSince(start));
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], wall.front(), cpu[cpu.size() / 2]};
}

void report(const char* what, double seconds, const Timing& t) {
  std::cout << what << ": median " << t.wallMedian * 1e3 << " ms (best " << t.wallBest * 1e3
            << " ms, CPU " << t.cpuMedian * 1e3 << " ms); real-time factor "
            << seconds / t.wallMedian << " (best " << seconds / t.wallBest << ", by CPU time "
            << seconds / t.cpuMedian << ")\n";
}

}  // namespace

int main(int, char** argv) {
  ensureSingleThread(argv);
  vantrel::inputparmstruct p;  // the default configuration
  const double seconds = 60.0;
  arma::Col<double> signal = speechLikeSignal(seconds, p.in_samplerate);

  auto start = std::chrono::steady_clock::now();
  vantrel::GammatoneFB fb(vantrel::configurationOf(p).features.filterbank);
  const double setup = secondsSince(start);

  arma::Mat<double> tf;
  fb.analyse(signal, tf);  // warm-up: buffers reach their size
  const int runs = 15;
  const Timing reused = timeRuns(runs, [&] { fb.analyse(signal, tf); });
  // As a mode that declares a new TF matrix for every file: the output is new memory.
  const Timing fresh = timeRuns(runs, [&] {
    arma::Mat<double> newTf;
    fb.analyse(signal, newTf);
  });

  std::cout << "filter bank set-up (" << fb.getNumFilters() << " channels, "
            << fb.getFFTSize() / 2 + 1 << " bins): " << setup * 1e3 << " ms\n";
  std::cout << "analysis of " << seconds << " s at " << p.in_samplerate << " Hz (" << tf.n_rows
            << " frames x " << tf.n_cols << " channels), " << runs
            << " runs each; target real-time factor >= 800\n";
  report("  output matrix reused", seconds, reused);
  report("  new output matrix   ", seconds, fresh);
  return 0;
}
