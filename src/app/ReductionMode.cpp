// The reduction mode (-R): class statistics of the listed HTK feature files
// and Kaldi archive entries ("scp:<index>" list entries) (stats/), PCA or
// LDA with optional MLLT on them (reduction/), written as three reduction
// data files that the feature computation mode applies with -m; with -a, the
// class statistics themselves are written instead.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/Configuration.h"
#include "app/IndexedUtterances.h"
#include "app/Modes.h"
#include "base/Errors.h"
#include "base/MemoryLimit.h"
#include "base/ReplacingOutput.h"
#include "htk/FrameLabels.h"
#include "htk/MLF.h"
#include "kaldi/KaldiIndex.h"
#include "reduction/ReductionData.h"
#include "reduction/ReductionEstimation.h"
#include "stats/ClassMoments.h"
#include "stats/ClassStatistics.h"
#include "stats/StatisticsFile.h"

namespace vantrel {

namespace {

using arma::uword;

// The list the entries came from: -i, else -s.
std::string listFileName(const CommandLine& console) {
  const std::string inputs = console.getInputlistFileName();
  return inputs.empty() ? console.getScriptlistFileName() : inputs;
}

// The listed entries, each "scp:<index>" replaced by the lines of its index,
// which `indexed` then holds.
StatisticsInput statisticsInput(const CommandLine& console, const FileList& files,
                                const FilterbankOptions& filterbank, IndexedUtterances& indexed) {
  StatisticsInput input;
  std::vector<std::string> listed;
  for (auto it = files.cbegin(); it != files.cend(); ++it) listed.push_back(files.nextTrimmed(it));
  input.entries = indexed.expand(listed);
  input.store = &indexed;
  input.listName = listFileName(console);
  input.timing.sampleRateHz = filterbank.sampleRateHz;
  input.timing.frameShiftMs = filterbank.frameShiftMs;
  input.timing.windowMs = filterbank.windowMs;
  input.threads = console.getThreads();
  return input;
}

// -a: the class moments of the listed entries go to `name` (written under
// a temporary name and renamed into place) instead of a reduction.
void writeClassStatistics(const StatisticsInput& input, const MLFMap& mlf,
                          const PhonemeMap& phonemes, uword K, uword D, const std::string& name) {
  requireMemory(classStatisticsBytes(K, D), "The class statistics of K = " + std::to_string(K) +
                                                " classes with D = " + std::to_string(D) +
                                                " feature components");
  std::cout << "Gathering class statistics" << std::endl;
  ClassMoments moments(K, D);
  StatisticsInfo info;
  info.files = gatherClassMoments(input, mlf, phonemes, D, moments);
  info.sampleRate = input.timing.sampleRateHz;
  info.frameShift = input.timing.frameShiftMs;
  info.windowSize = input.timing.windowMs;
  info.labels = classLabels(phonemes);
  ReplacingOutput output;
  std::FILE* file = output.open(name);
  if (file == nullptr || !writeStatistics(moments, info, file) || std::fflush(file) != 0 ||
      !output.commit()) {
    fatal(kExitError, "[ERROR] Could not write statistics file " + name + "\n");
  }
  std::cout << "Class statistics of " << moments.totalCount() << " frames written to " << name
            << std::endl;
}

}  // namespace

void declareReductionFiles(const CommandLine& console, const FileList& inputs,
                           OutputGuard& guard) {
  guard.addInput(console.getMLFFilename(), "label file (-M)");
  for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - inputs.cbegin()) + 1;
    const std::string name = inputs.nextTrimmed(it);
    std::string indexName;
    if (!isIndexListEntry(name, indexName)) {
      guard.addInput(name, "feature file of entry " + std::to_string(entry));
      continue;
    }
    // An index stands for its archives, which are read as well.
    guard.addInput(indexName, "Kaldi index of entry " + std::to_string(entry));
    std::set<std::string> archives;
    for (const KaldiIndexEntry& line : readKaldiIndex(indexName)) {
      if (archives.insert(line.archive).second) {
        guard.addInput(line.archive, "Kaldi archive named by " + indexName);
      }
    }
  }
  // With -a the class statistics are the only output.
  const std::string statistics = console.getStatisticsFileName();
  if (!statistics.empty()) {
    guard.addOutput(statistics, "class statistics written by -R (-a)");
    return;
  }
  const std::string base = console.getReductionMatrix();
  for (const char* extension : {".T", ".mean", ".std"}) {
    guard.addOutput(base + extension, "reduction data written by -R (-m)");
  }
}

void runReductionMode(CommandLine& console, FileList& files, const Configuration& configuration) {
  const ReductionOptions& options = configuration.reduction;
  IndexedUtterances indexed;
  const StatisticsInput input =
      statisticsInput(console, files, configuration.features.filterbank, indexed);
  check(input.timing);
  // Known before a single file is read: a misspelt method costs no pass.
  check(options);
  const MLFMap mlf = readMlf(console.getMLFFilename());
  const PhonemeMap phonemes = phonemeMapOf(mlf);

  const uword K = phonemes.size();
  const uword D = featureDimensionOf(input, phonemes);
  if (K < 1) {
    fatal(kExitError, "[ERROR] The MLF " + console.getMLFFilename() +
                          " holds no labels; the reduction needs at least one class.\n");
  }
  const std::string statisticsFile = console.getStatisticsFileName();
  if (!statisticsFile.empty()) {
    writeClassStatistics(input, mlf, phonemes, K, D, statisticsFile);
    return;
  }
  checkTargetDimension(options, D);
  const uint64_t d = static_cast<uint64_t>(options.targetDim);
  // Class statistics, and the projected class covariances of MLLT (K*d x d).
  const uint64_t mlltBytes =
      options.mlltIterations > 0 ? saturatingProduct({uint64_t(K), d, d, sizeof(double)}) : 0;
  requireMemory(saturatingSum(classStatisticsBytes(uint64_t(K), uint64_t(D)), mlltBytes),
                "The class statistics of K = " + std::to_string(K) +
                    " classes with D = " + std::to_string(D) + " feature components" +
                    (mlltBytes > 0 ? " and d = " + std::to_string(d) + " MLLT dimensions" : ""));

  std::cout << "Computing statistics" << std::endl;
  const arma::Col<double> n = framesPerClass(input, mlf, phonemes);
  if (arma::accu(n) == 0.0) {
    fatal(kExitError,
          "[ERROR] No frame of the listed feature files belongs to a class of the MLF " +
              console.getMLFFilename() + ".\n");
  }
  const ClassStatistics stats = classStatistics(input, mlf, phonemes);
  const arma::Mat<double> T = estimateReduction(options, n, stats, classLabels(phonemes));
  saveReductionData(console.getReductionMatrix(), T, stats.mean, stats.deviation);
}

}  // namespace vantrel
