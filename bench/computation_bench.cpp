// Real-time factor of the whole feature computation (-C): read, analyse,
// IIFs, mean normalisation, deltas, HTK write, with the default configuration
// and the example's 30-IIF set, on at least ten minutes of audio, one thread.
// Also the IIF stage alone on the same TF matrices. Target: 300 x real time.
#include <armadillo>
#include <filesystem>
#include <iomanip>

#include "BenchSupport.h"
#include "audio/Signal.h"
#include "app/CommandLine.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "app/Configuration.h"
#include "filterbank/GammatoneFB.h"
#include "htk/HTKIO.h"
#include "iif/IifDefinitionFile.h"
#include "iif/IifEvaluator.h"
#include "app/Modes.h"

int main(int, char** argv) {
  using namespace vantrel;
  bench::ensureSingleThread(argv);
  const bench::Corpus corpus(600.0);
  const std::string iifdef = std::string(VANTREL_SOURCE_DIR) + "/examples/iifs.def";

  std::vector<std::string> outputs;
  for (const auto& w : corpus.wavs) outputs.push_back(w.substr(0, w.size() - 4) + ".htk");
  const std::string inList = corpus.writeList("in.list", corpus.wavs);
  const std::string outList = corpus.writeList("out.list", outputs);
  const std::string cfg = corpus.writeList("c.cfg", {});

  const char* args[] = {"vantrel", "-C", "-c", cfg.c_str(), "-d", iifdef.c_str(),
                        "-i",      inList.c_str(), "-o", outList.c_str()};
  inputparmstruct parms;
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    // Every run writes new files, as the first run over a corpus does (replacing files costs
    // the file system more than writing new ones, which has nothing to do with the features).
    for (const auto& o : outputs) std::filesystem::remove(o);
    CommandLine console;
    FileList inputs, outs;
    HTKIO htk;
    const auto start = std::chrono::steady_clock::now();
    {
      bench::Silence quiet;
      console.readConsoleParameters(10, args);
      inputs = FileList(inList);
      outs = FileList(outList);
      runFeatureComputationMode(htk, console, inputs, outs, configurationOf(parms));
    }
    best = std::min(best, bench::secondsSince(start));
  }

  // The IIF stage alone, on the TF matrices of the same files.
  GammatoneFB fb(configurationOf(parms).features.filterbank);
  std::vector<arma::Mat<double>> tfs;
  IifSetData iifSet;
  {
    bench::Silence quiet;
    iifSet = readIifDefinitionFile(iifdef);
    for (std::size_t i = 0; i < corpus.wavs.size(); i += 12) {  // one copy of each recording
      Signal s;
      s.loadFile(corpus.wavs[i]);
      tfs.emplace_back();
      fb.analyse(*s.getData(), tfs.back());
    }
  }
  double frames = 0;
  for (const auto& tf : tfs) frames += tf.n_rows;
  const IifEvaluator iifs(iifSet, IifOptions{parms.iif_zeropadch});
  arma::Mat<double> features;
  double iifBest = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& tf : tfs) iifs.compute(tf, features);
    iifBest = std::min(iifBest, bench::secondsSince(start));
  }
  const double iifAudioSeconds = frames * parms.fb_targetrate / 1000.0;

  std::cout << std::fixed << std::setprecision(1);
  std::cout << "whole -C run: " << corpus.wavs.size() << " files, " << corpus.seconds
            << " s of audio in " << std::setprecision(3) << best << " s: " << std::setprecision(0)
            << corpus.seconds / best << " x real time (target 300)\n";
  std::cout << "IIF stage alone (30 IIFs): " << std::setprecision(0) << iifAudioSeconds / iifBest
            << " x real time\n";
  return 0;
}
