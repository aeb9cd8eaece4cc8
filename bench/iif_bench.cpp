// Timing of the IIF computation of one utterance: IifEvaluator::compute on a 60 s TF
// matrix (6000 frames at 100 frames/s, 110 channels, random positive values)
// with a 30-IIF set of orders 1 and 2, W spread over 1..80 (fixed seed), then
// appendDeltas; both channel edge modes. Also one selection step's column
// recomputation over 60,000 frames and the relevance refit of 31 features.
// Prints seconds and the real-time factor (audio seconds / compute seconds).
#include <sys/time.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "iif/Deltas.h"
#include "iif/IifEvaluator.h"
#include "iif/LinearRelevance.h"
#include "iif/RandomIifGenerator.h"

namespace {

double now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Best of `repeats` runs of fn, in seconds.
template <class Fn>
double bestOf(int repeats, Fn fn) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double start = now();
    fn();
    best = std::min(best, now() - start);
  }
  return best;
}

}  // namespace

int main() {
  using namespace vantrel;
  const double audioSeconds = 60.0;
  const int frames = 6000, channels = 110, numIIFs = 30;
  arma::arma_rng::set_seed(42);
  const arma::Mat<double> tf = arma::randu<arma::mat>(frames, channels) + 0.05;

  // 30 random IIFs of orders 1 and 2 over W = 1..80, offsets -3..3, seeded.
  const arma::Col<double> orders{1.0, 2.0};
  const arma::Col<double> windows = arma::linspace<arma::vec>(1, 80, 80);
  const arma::Col<double> offsets{-3, -2, -1, 0, 1, 2, 3};
  const RandomIifGenerator generator(RandomIifRanges{orders, channels, windows, offsets});

  for (const bool zeroPad : {true, false}) {
    RandomIifGenerator::seed(1234);
    const IifEvaluator iifs(IifSetData(generator.draw(numIIFs)), IifOptions{zeroPad});
    arma::Mat<double> features;
    const double tIIF = bestOf(10, [&] { iifs.compute(tf, features); });
    const double tDeltas = bestOf(5, [&] {
      arma::Mat<double> f = features;
      appendDeltas(f);
    });
    std::printf("IIF values  (%s): %6.4f s  %7.0fx real time\n",
                zeroPad ? "zero-padded channels" : "limited channels    ", tIIF,
                audioSeconds / tIIF);
    std::printf("appendDeltas                      : %6.4f s  %7.0fx real time\n", tDeltas,
                audioSeconds / tDeltas);
    std::printf("  both                            : %6.4f s  %7.0fx real time\n", tIIF + tDeltas,
                audioSeconds / (tIIF + tDeltas));
  }

  // One selection step: a new IIF over 60,000 frames, the incremental update
  // and the refit of 31 features on 40 classes.
  const int trainFrames = 60000, classes = 40;
  const arma::Mat<double> trainTF = arma::randu<arma::mat>(trainFrames, channels) + 0.05;
  RandomIifGenerator::seed(99);
  const IifOptions zeroPad{true};
  IifSetData set(generator.draw(numIIFs + 1));
  arma::Mat<double> values;
  IifEvaluator(set, zeroPad).compute(trainTF, values);
  arma::Mat<double> Y(trainFrames, classes, arma::fill::zeros);
  for (int i = 0; i < trainFrames; ++i) Y(i, (i / 37) % classes) = 1.0;
  LinearRelevance relevance(values, Y);
  arma::Col<double> R;
  double s = 0.0;
  arma::Mat<double> column;
  int q = 0;
  const double tStep = bestOf(20, [&] {
    set.replace(q, generator.draw());
    computeIifValues(trainTF, set[static_cast<std::size_t>(q)], zeroPad, column);
    relevance.replaceColumn(q, column.col(0));
    relevance.compute(R, s);
    q = (q + 7) % (numIIFs + 1);
  });
  std::printf("selection step (60000 frames, 31 IIFs, 40 classes): %6.4f s (1500 steps: %5.1f s)\n",
              tStep, 1500 * tStep);
  return 0;
}
