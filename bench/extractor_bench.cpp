// FeatureExtractor from C++: the features of a 3-second utterance (the first
// 48000 samples of examples/audio/utt07.wav, defaults, the example's 30 IIFs)
// with a reused workspace, best of many calls; and the throughput of two
// threads sharing one extractor against one thread, on the twelve example
// utterances. The first figure is the baseline of the Python binding's
// overhead, the second shows what two threads can reach on the machine at the
// time; bench/python_bench.py runs this program with --ms or --threads, which
// print only the one figure (milliseconds, or the throughput ratio).
#include <algorithm>
#include <armadillo>
#include <cstring>
#include <iomanip>
#include <thread>

#include "BenchSupport.h"
#include "app/Configuration.h"
#include "audio/Signal.h"
#include "iif/IifDefinitionFile.h"
#include "extract/FeatureExtractor.h"

namespace {

using namespace vantrel;

arma::Col<double> loadSamples(const std::string& path) {
  Signal signal;
  bench::Silence quiet;
  signal.loadFile(path);
  return *signal.getData();
}

// Best time of `repeats` passes over `signals`, split over `threads` threads
// (thread t takes signals t, t + threads, ...), each with its own workspace.
double bestPass(const FeatureExtractor& extractor, const std::vector<arma::Col<double>>& signals,
                int threads, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        FeatureExtractor::Workspace ws(extractor);
        arma::Mat<double> out;
        for (std::size_t k = static_cast<std::size_t>(t); k < signals.size();
             k += static_cast<std::size_t>(threads)) {
          extractor.features(signals[k], ws, out);
        }
      });
    }
    for (auto& w : workers) w.join();
    best = std::min(best, bench::secondsSince(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ensureSingleThread(argv);
  const bool msOnly = argc > 1 && std::strcmp(argv[1], "--ms") == 0;
  const bool threadsOnly = argc > 1 && std::strcmp(argv[1], "--threads") == 0;
  const std::string examples = std::string(VANTREL_SOURCE_DIR) + "/examples";
  const inputparmstruct parms;
  const IifSetData iifs = readIifDefinitionFile(examples + "/iifs.def");
  const FeatureExtractor extractor(configurationOf(parms).features, iifs.iifs(), "iifs.def",
                                   nullptr);

  // The 3-second utterance, best of many calls with one workspace.
  const arma::Col<double> utterance = loadSamples(examples + "/audio/utt07.wav").head(48000);
  FeatureExtractor::Workspace ws(extractor);
  arma::Mat<double> out;
  extractor.features(utterance, ws, out);
  double best = 1e30;
  for (int r = 0; r < 40 && !threadsOnly; ++r) {
    const auto start = std::chrono::steady_clock::now();
    extractor.features(utterance, ws, out);
    best = std::min(best, bench::secondsSince(start));
  }
  if (msOnly) {
    std::cout << std::setprecision(6) << best * 1000.0 << "\n";
    return 0;
  }

  std::vector<arma::Col<double>> signals;
  double seconds = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 1; k <= 12; ++k) {
      signals.push_back(loadSamples(examples + "/audio/utt" + (k < 10 ? "0" : "") +
                                    std::to_string(k) + ".wav"));
      seconds += static_cast<double>(signals.back().n_elem) / parms.in_samplerate;
    }
  }
  // Alternating, so that both see the same state of a shared machine.
  double one = 1e30, two = 1e30;
  for (int round = 0; round < 3; ++round) {
    one = std::min(one, bestPass(extractor, signals, 1, 2));
    two = std::min(two, bestPass(extractor, signals, 2, 2));
  }

  if (threadsOnly) {
    std::cout << std::setprecision(6) << one / two << "\n";
    return 0;
  }
  std::cout << std::fixed << std::setprecision(2);
  std::cout << "features of a 3 s utterance: " << best * 1000.0 << " ms (best of 40)\n";
  std::cout << "one extractor, " << signals.size() << " utterances (" << std::setprecision(1)
            << seconds << " s): 1 thread " << std::setprecision(3) << one << " s, 2 threads "
            << two << " s: " << std::setprecision(2) << one / two << " x the throughput\n";
  return 0;
}
