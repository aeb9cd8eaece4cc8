// Time of the feature selection (-T) with the default 1500 steps and 31-IIF
// working set on at least ten minutes of labelled speech, one thread, split
// into IIF recomputation, cross-product update and the refits (pseudo-
// inverses). Target: under 20 s for the loop.
#include <armadillo>
#include <iomanip>

#include "BenchSupport.h"
#include "app/Configuration.h"
#include "app/CommandLine.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "iif/ChannelPrefixSums.h"
#include "iif/IifEvaluator.h"
#include "iif/RandomIifGenerator.h"
#include "iif/LinearRelevance.h"
#include "selection/FeatureSelection.h"
#include "app/Modes.h"

// Times the selection loop in three parts, then the whole mode, on one generated corpus. The
// collection step fills one TrainingData, and the loop works on references into it, so each step
// changes the same IIF set and value matrix. Every step ranks the IIFs, draws a replacement for
// the least relevant one, computes its values and feeds them back into the relevance object, which
// the next step's ranking reads. The loop repeats the mode's operations by hand, so a change to
// the mode has to be repeated here for the split to stay meaningful.
int main(int, char** argv) {
  using namespace vantrel;
  using Clock = std::chrono::steady_clock;
  bench::ensureSingleThread(argv);
  const bench::Corpus corpus(600.0);
  const std::string inList = corpus.writeList("in.list", corpus.wavs);
  const std::string cfg = corpus.writeList("c.cfg", {"IIFSEL_SEED = 1"});
  const std::string out = (corpus.dir / "selected.def").string();
  const char* args[] = {"vantrel", "-T", "-c", cfg.c_str(), "-i", inList.c_str(), "-o",
                        inList.c_str(), "-M", corpus.mlf.c_str(), "-F", out.c_str()};

  inputparmstruct parms;
  parms.iifsel_seed = "1";
  CommandLine console;
  FileList inputs;
  TrainingData data;
  arma::Mat<double>& tf = data.tfValues;
  arma::Mat<double>& F = data.iifValues;
  arma::Col<double>& labels = data.frameLabels;
  IifSetData& iifs = data.iifs;
  PhonemeMap& phonemes = data.phonemes;

  // Collection: TF matrices of all files, labels, the initial values.
  auto start = Clock::now();
  {
    bench::Silence quiet;
    // The 12 is the number of entries in args, so an option added there has to raise it too.
    console.readConsoleParameters(12, args);
    inputs = FileList(inList);
    const Configuration configuration = configurationOf(parms);
    check(configuration.selection, configuration.features, inputs.size());
    TrainingInputs training;
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
      training.files.push_back(inputs.nextTrimmed(it));
    }
    training.mlfFile = console.getMLFFilename();
    training.startSetFile = console.getIifdefFileName();
    training.threads = console.getThreads();
    collectTrainingData(training, configuration.selection, configuration.features, nullptr,
                        nullptr, data);
  }
  const double collect = bench::secondsSince(start);

  // The loop, with the same operations as the mode, timed part by part.
  const arma::uvec used = arma::find(labels >= 0.0);
  // Y has one row per labelled frame and one column per class, with a single 1 in the column of
  // the frame's label. If the third labelled frame has label 5, Y(2, 5) is 1. Frames with a
  // negative label are not in used, so the cast to an unsigned index never sees one.
  arma::Mat<double> Y(used.n_elem, phonemes.size(), arma::fill::zeros);
  for (arma::uword r = 0; r < used.n_elem; ++r) Y(r, static_cast<arma::uword>(labels(used(r)))) = 1;
  double tIIF = 0, tUpdate = 0, tFit = 0;
  start = Clock::now();
  // Row r stands for frame used(r), not for frame r of F. Each column handed over later has to be
  // cut down with the same index vector.
  LinearRelevance relevance(F.rows(used), Y);
  const double tSetup = bench::secondsSince(start);
  arma::Col<double> R;
  double s = 0;
  arma::Mat<double> column;
  const IifOptions iifOptions{parms.iif_zeropadch};
  const RandomIifGenerator generator(RandomIifRanges{
      parms.iifsel_orders, parms.fb_nfilters,
      arma::regspace<arma::Col<double>>(parms.iifsel_intradius_min, parms.iifsel_intradius_max),
      parms.iifsel_tempoffsets});
  ChannelPrefixSums windowSums;  // made at the first IIF of one component, as the mode does
  for (int it = 0; it < parms.iifsel_seliters; ++it) {
    auto t0 = Clock::now();
    relevance.compute(R, s);
    // Ascending order puts the smallest relevance first, so ranking(0) is the IIF to give up. The
    // sort is counted with the refit.
    const arma::uvec ranking = arma::sort_index(R, "ascend");
    const arma::uword q = ranking(0);
    tFit += bench::secondsSince(t0);
    t0 = Clock::now();
    iifs.replace(static_cast<int>(q), generator.draw());
    // Read back after replace(), so the values below belong to the IIF now stored at q.
    const Iif drawn = iifs[q];
    // Built at most once as long as the result is not empty, since tf does not change in the loop.
    // The cost of building falls into the IIF recomputation time of that step.
    if (ChannelPrefixSums::covers(drawn) && windowSums.empty()) windowSums = ChannelPrefixSums(tf);
    // The general evaluator fills column when the prefix sums do not cover the IIF or when
    // evaluate() returns false.
    if (!ChannelPrefixSums::covers(drawn) || !windowSums.evaluate(drawn, iifOptions, column)) {
      computeIifValues(tf, drawn, iifOptions, column);
    }
    F.col(q) = column.col(0);
    tIIF += bench::secondsSince(t0);
    t0 = Clock::now();
    // F keeps the values of all frames, while relevance takes only the labelled ones.
    relevance.replaceColumn(q, column.col(0).eval().elem(used));
    tUpdate += bench::secondsSince(t0);
  }

  // The whole mode as the program runs it.
  start = Clock::now();
  {
    bench::Silence quiet;
    FileList again(inList);
    runFeatureSelectionMode(console, again, configurationOf(parms));
  }
  const double whole = bench::secondsSince(start);

  std::cout << std::fixed << std::setprecision(2);
  // The setup time is added to the update line as well as to the loop total, so the three parts
  // add up to it: setup 1, IIF 3, update 2 and fit 4 give a loop of 10, shown as 3, 3 and 4.
  std::cout << "corpus: " << corpus.wavs.size() << " files, " << std::setprecision(1)
            << corpus.seconds << " s of audio, " << F.n_rows << " frames (" << used.n_elem
            << " labelled), " << phonemes.size() << " classes\n"
            << std::setprecision(2) << "collection (audio, TF, initial IIFs): " << collect
            << " s\n"
            << "loop of " << parms.iifsel_seliters << " steps: " << tSetup + tIIF + tUpdate + tFit
            << " s (target 20)\n"
            << "  IIF recomputation:        " << tIIF << " s\n"
            << "  cross-product update:     " << tUpdate + tSetup << " s (initial products "
            << tSetup << " s)\n"
            << "  refits (pseudo-inverses): " << tFit << " s\n"
            << "whole -T mode: " << whole << " s\n";
  return 0;
}
