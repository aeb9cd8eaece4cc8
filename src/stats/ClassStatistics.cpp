#include "stats/ClassStatistics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "base/Errors.h"
#include "base/OrderedPipeline.h"
#include "base/Threads.h"
#include "htk/FeatureFileReader.h"
#include "htk/FrameLabels.h"
#include "htk/MLFIndex.h"
#include "base/MemoryLimit.h"
#include "stats/StatisticsFile.h"

namespace vantrel {

namespace {

using arma::uword;

void requireNonEmpty(const StatisticsInput& input) {
  if (input.entries.empty()) {
    const std::string& name = input.listName;
    fatal(kExitError, "[ERROR] The input list " + (name.empty() ? "" : name + " ") +
                          "names no feature files.\n");
  }
}

// Reads the listed feature files and their frame labels for the passes.
class UtteranceReader {
 public:
  // The index is shared by every reader of a run (lookups only read it).
  UtteranceReader(const LabelTiming& timing, const MLFIndex& index, const PhonemeMap& phonemes,
                  uword D)
      : timing_(timing),
        index_(index),
        phonemes_(phonemes),
        K_(static_cast<int32_t>(phonemes.size())),
        D_(D) {}

  // Labels of a file with `frames` frames: a label vector longer than the
  // file is refused before it is built, so an MLF entry claiming a huge
  // duration costs no memory.
  // `holder` is "the file" or "the entry" for the message.
  void labels(const std::vector<MLFEntry>& entries, const std::string& subject,
              const char* holder, uword frames, std::vector<int32_t>& classes) {
    const auto n =
        static_cast<uword>(getNumFrames(entries, timing_.frameShiftMs, timing_.windowMs));
    if (n > frames) {
      fatal(kExitError, "[ERROR] The MLF entry of " + subject + " labels " + std::to_string(n) +
                            " frames, but " + holder + " holds only " + std::to_string(frames) +
                            ".\n");
    }
    storeLabels(getFrameLabels(entries, phonemes_, timing_.frameShiftMs, timing_.windowMs),
                classes);
  }

  // The MLF entries of list entry i: a feature file's by its name, a stored
  // utterance's by its id.
  const std::vector<MLFEntry>& mlfEntries(const StatisticsInput& input, size_t i) const {
    if (input.store != nullptr && input.store->holds(i)) {
      return index_.requireUtterance(input.store->utteranceId(i), input.store->describe(i),
                                     timing_.frameShiftMs, timing_.windowMs);
    }
    return index_.require(input.entries[i], timing_.frameShiftMs, timing_.windowMs);
  }

  // Adds the frames of each class of list entry i to counts, without
  // holding its label vector (whose length only the MLF entry claims).
  void countLabels(const StatisticsInput& input, size_t i, arma::Col<double>& counts) {
    const std::vector<MLFEntry>& entries = mlfEntries(input, i);
    const auto n =
        static_cast<uword>(getNumFrames(entries, timing_.frameShiftMs, timing_.windowMs));
    reportInternalErrors("getFrameLabels", [&] {
      countFrameLabels(entries, phonemes_, timing_.frameShiftMs, timing_.windowMs, n, counts);
    });
  }

  void storeLabels(const arma::Col<double>& frameLabels, std::vector<int32_t>& classes) {
    classes.resize(frameLabels.n_elem);
    for (uword k = 0; k < frameLabels.n_elem; ++k) {
      const double label = frameLabels(k);
      if (!(label >= -1.0 && label < K_)) {
        throw Error("frame label " + std::to_string(label) + " out of range", Error::kInternal);
      }
      classes[k] = static_cast<int32_t>(label);
    }
  }

  // The frames and labels of list entry i (a feature file or a stored
  // utterance): frames() frames of components() values, frame after frame,
  // held by the reader until the next read.
  const float* read(const StatisticsInput& input, size_t i, std::vector<int32_t>& classes) {
    const std::string& name = input.entries[i];
    const bool stored = input.store != nullptr && input.store->holds(i);
    const float* values = nullptr;
    std::string subject;
    if (stored) {
      input.store->read(i, stored_, frames_, components_);
      values = stored_.data();
      subject = input.store->describe(i);
    } else {
      features_.read(name);
      frames_ = features_.frames();
      components_ = features_.components();
      values = features_.frame(0);
      subject = "feature file " + name;
    }
    if (components_ != D_) {
      std::string who = stored ? subject : "Feature file " + name;
      who[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(who[0])));
      fatal(kExitError, "[ERROR] " + who + " has " +
                            std::to_string(components_) +
                            " components per frame, but the first listed file has " +
                            std::to_string(D_) + ".\n");
    }
    labels(mlfEntries(input, i), subject, stored ? "the entry" : "the file", frames_, classes);
    return values;
  }
  size_t frames() const { return frames_; }

 private:
  const LabelTiming& timing_;
  const MLFIndex& index_;
  const PhonemeMap& phonemes_;
  int32_t K_;
  uword D_;
  FeatureFileReader features_;
  std::vector<float> stored_;  // a stored utterance's values
  size_t frames_ = 0, components_ = 0;
};

// Doubles per class in classStatisticsBytes besides the D x D blocks: the
// scatter of one file's class gathered in blocks of 64 frames (D x 64) and
// three K x D tables of class sums and means.
constexpr uint64_t kBlockFrames = 64;

// The moments of one listed entry: a feature file's frames, or a statistics
// file's content.
// Consecutive list entries whose moments a worker merges before the main
// thread merges the parts in list order. The parts do not depend on the
// number of workers, so neither do the sums; the main thread's share of the
// merging is one part in this many entries.
constexpr size_t kEntriesPerPart = 16;

// What a worker hands over for one part of the list: the merged moments of
// its entries and the number of feature files behind them (those listed and
// those a listed statistics file was gathered from).
struct PartMoments {
  ClassMoments moments;
  uint64_t featureFiles = 0;
};

// Reads a statistics file named in the list of a reduction and checks that
// it fits the run: the same D as the first listed file, the class labels of
// the MLF in the same order, the same frame timing settings. `files`, when
// given, receives the number of feature files the statistics were gathered from.
ClassMoments loadStatistics(const std::string& name, const LabelTiming& timing,
                            const PhonemeMap& phonemes, uword D, uint64_t* files = nullptr) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  if (!in || !(bytes << in.rdbuf())) {
    fatal(kExitError, "[ERROR] Cannot read statistics file " + name + "\n");
  }
  ClassMoments moments;
  StatisticsInfo info;
  try {
    decodeStatistics(bytes.str(), moments, info);
  } catch (const Error& e) {
    fatal(kExitError, "[ERROR] Statistics file " + name + " cannot be used: " + e.what() + ".\n");
  }
  auto refuse = [&name](const std::string& what) {
    fatal(kExitError, "[ERROR] Statistics file " + name + " does not fit this run: " + what +
                          ".\n");
  };
  if (D > 0 && moments.dimension() != D) {
    refuse("it holds D = " + std::to_string(moments.dimension()) +
           " components per frame, but the first listed file has " + std::to_string(D));
  }
  const std::vector<std::string> labels = classLabels(phonemes);
  if (info.labels != labels) {
    std::string detail = "its " + std::to_string(info.labels.size()) +
                         " class labels differ from the " + std::to_string(labels.size()) +
                         " labels of the MLF";
    for (size_t c = 0; c < std::min(labels.size(), info.labels.size()); ++c) {
      if (labels[c] != info.labels[c]) {
        detail += " (class " + std::to_string(c) + " is " + info.labels[c] + " there, " +
                  labels[c] + " here)";
        break;
      }
    }
    refuse(detail);
  }
  auto compare = [&refuse](const char* key, int32_t file, int32_t run) {
    if (file != run) {
      refuse(std::string(key) + " was " + std::to_string(file) + " for it, but is " +
             std::to_string(run) + " now");
    }
  };
  compare("IN_SAMPLERATE", info.sampleRate, timing.sampleRateHz);
  compare("FB_TARGETRATE", info.frameShift, timing.frameShiftMs);
  compare("FB_WINDOWSIZE", info.windowSize, timing.windowMs);
  if (files != nullptr) *files = info.files;
  return moments;
}

}  // namespace

std::vector<std::string> classLabels(const PhonemeMap& phonemes) {
  std::vector<std::string> labels(phonemes.size());
  for (size_t c = 0; c < labels.size(); ++c) labels[c] = std::to_string(c);
  for (const auto& item : phonemes) {
    if (item.second >= 0 && static_cast<size_t>(item.second) < labels.size()) {
      labels[static_cast<size_t>(item.second)] = item.first;
    }
  }
  return labels;
}

uint64_t gatherClassMoments(const StatisticsInput& input, const MLFMap& mlf,
                            const PhonemeMap& phonemes, uword D, ClassMoments& moments) {
  const unsigned workers = workerThreads(input.threads);
  const uword K = moments.classes();
  const std::vector<std::string>& names = input.entries;

  // Each worker reads with its own file buffer; the label index is built
  // once for all of them.
  const MLFIndex index(mlf);
  std::vector<std::unique_ptr<UtteranceReader>> readers;
  for (unsigned w = 0; w < workers; ++w) {
    readers.push_back(std::make_unique<UtteranceReader>(input.timing, index, phonemes, D));
  }
  // Memory that serves file after file and part after part: each worker's
  // utterance scratch and label buffer, and the parts' moments, which the
  // main thread hands back once it has merged them (a part's moments are
  // megabytes when K and D are large; fresh ones for every part would cost
  // a page fault per page each time).
  std::vector<UtteranceScratch> utterances(workers);
  std::vector<std::vector<int32_t>> labelBuffers(workers);
  std::mutex spareMutex;
  std::vector<ClassMoments> spare;
  uint64_t featureFiles = 0;
  const size_t parts = (names.size() + kEntriesPerPart - 1) / kEntriesPerPart;
  OrderedPipeline<PartMoments> pipeline(workers, static_cast<size_t>(workers));
  pipeline.run(
      parts,
      [&](size_t part, unsigned w) {
        PartMoments result;
        {
          const std::lock_guard<std::mutex> lock(spareMutex);
          if (!spare.empty()) {
            result.moments = std::move(spare.back());
            spare.pop_back();
          }
        }
        if (result.moments.classes() != K) result.moments = ClassMoments(K, D);
        result.moments.clear();
        const size_t end = std::min(names.size(), (part + 1) * kEntriesPerPart);
        for (size_t i = part * kEntriesPerPart; i < end; ++i) {
          const bool stored = input.store != nullptr && input.store->holds(i);
          if (!stored && isStatisticsFile(names[i])) {
            uint64_t files = 0;
            result.moments.merge(loadStatistics(names[i], input.timing, phonemes, D, &files));
            result.featureFiles += files;
            continue;
          }
          std::vector<int32_t>& classes = labelBuffers[w];
          const float* frames = readers[w]->read(input, i, classes);
          result.moments.addUtterance(frames, readers[w]->frames(), classes.data(), classes.size(),
                                      utterances[w]);
          ++result.featureFiles;
        }
        return result;
      },
      // Added in list order: the result does not depend on the workers.
      [&](size_t, PartMoments&& part) {
        moments.merge(part.moments);
        featureFiles += part.featureFiles;
        const std::lock_guard<std::mutex> lock(spareMutex);
        spare.push_back(std::move(part.moments));
      });
  return featureFiles;
}

uint64_t classStatisticsBytes(uint64_t K, uint64_t D) {
  // The merged scatter and means in double-double precision (16 bytes a value),
  // the standardised covariances, one file's scatter, blocks and tables in
  // doubles: 3 D + 70 doubles per class and component bound them all.
  const uint64_t perClass = saturatingSum(saturatingSum(saturatingProduct({D, 3}), kBlockFrames),
                                          6);  // doubles per D
  return saturatingProduct({K, D, perClass, sizeof(double)});
}

void scatterMatrices(const arma::Col<double>& n, const arma::Mat<double>& classMeans,
                     const arma::Mat<double>& classCovariances, arma::Mat<double>& Sw,
                     arma::Mat<double>& Sb) {
  const uword K = n.n_elem, D = classMeans.n_cols;
  Sw.zeros(D, D);
  arma::Mat<double> between(D, D, arma::fill::zeros);
  arma::Col<double> u(D, arma::fill::zeros);
  double N = 0.0;
  for (uword c = 0; c < K; ++c) {
    if (n(c) == 0.0) continue;  // no frames: NaN statistics
    const arma::Col<double> m = classMeans.row(c).t();
    Sw += n(c) * classCovariances.rows(c * D, c * D + D - 1);
    between += n(c) * (m * m.t());
    u += n(c) * m;
    N += n(c);
  }
  Sw /= N;
  Sb = between / N - (u * u.t()) / (N * N);
}

void check(const LabelTiming& timing) {
  if (timing.frameShiftMs < 1) {
    fatal(kExitError, "[ERROR] FB_TARGETRATE = " + std::to_string(timing.frameShiftMs) +
                          " ms: the frame shift must be at least 1 ms.\n");
  }
  if (timing.windowMs < 1) {
    fatal(kExitError, "[ERROR] FB_WINDOWSIZE = " + std::to_string(timing.windowMs) +
                          " ms: the window must be at least 1 ms.\n");
  }
}

uword featureDimensionOf(const StatisticsInput& input, const PhonemeMap& phonemes) {
  requireNonEmpty(input);
  const std::string& name = input.entries.front();
  if (input.store != nullptr && input.store->holds(0)) {
    std::vector<float> values;
    size_t frames = 0, components = 0;
    input.store->read(0, values, frames, components);
    return components;
  }
  if (isStatisticsFile(name)) return loadStatistics(name, input.timing, phonemes, 0).dimension();
  FeatureFileReader features;
  features.read(name);
  return features.components();
}

arma::Col<double> framesPerClass(const StatisticsInput& input, const MLFMap& mlf,
                                 const PhonemeMap& phonemes) {
  const uword D = 0;  // no feature file is read here
  const MLFIndex index(mlf);
  UtteranceReader reader(input.timing, index, phonemes, D);
  arma::Col<double> counts(phonemes.size(), arma::fill::zeros);
  for (size_t i = 0; i < input.entries.size(); ++i) {
    const std::string& name = input.entries[i];
    const bool stored = input.store != nullptr && input.store->holds(i);
    if (!stored && isStatisticsFile(name)) {
      const ClassMoments m = loadStatistics(name, input.timing, phonemes, 0);
      for (uword c = 0; c < counts.n_elem; ++c) counts(c) += static_cast<double>(m.count(c));
    } else {
      reader.countLabels(input, i, counts);
    }
  }
  return counts;
}

ClassStatistics classStatistics(const StatisticsInput& input, const MLFMap& mlf,
                                const PhonemeMap& phonemes) {
  const uword K = phonemes.size();
  const uword D = featureDimensionOf(input, phonemes);
  requireMemory(classStatisticsBytes(K, D), "The class statistics of K = " + std::to_string(K) +
                                                " classes with D = " + std::to_string(D) +
                                                " feature components");

  ClassMoments moments(K, D);
  gatherClassMoments(input, mlf, phonemes, D, moments);
  ClassStatistics stats;
  moments.standardised(stats.mean, stats.deviation, stats.classMeans, stats.classCovariances);

  std::cout << " - total mean" << std::endl;
  if (moments.totalCount() == 0) {
    fatal(kExitError, "[ERROR] The feature files of the input list " + input.listName +
                          " hold no labelled frame: every frame lies in a gap of its MLF entry.\n");
  }

  std::cout << " - total standard deviation" << std::endl;
  for (uword j = 0; j < D; ++j) {
    const std::string component =
        "Feature component " + std::to_string(j + 1) + " of " + std::to_string(D);
    if (!std::isfinite(stats.mean(j)) || !std::isfinite(stats.deviation(j))) {
      fatal(kExitError, "[ERROR] " + component +
                            " has a non-finite mean or standard deviation over the files of "
                            "the input list " +
                            input.listName + ".\n");
    }
    if (stats.deviation(j) == 0.0) {
      fatal(kExitError,
            "[ERROR] " + component + " is constant over the labelled frames of the input list " +
                input.listName + " (standard deviation 0); it cannot be standardised.\n");
    }
  }

  std::cout << " - class means" << std::endl;
  std::cout << " - class covariances" << std::endl;
  return stats;
}

}  // namespace vantrel
