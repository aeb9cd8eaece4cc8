// The feature selection mode (-T): the training data of the listed audio
// files (or of the utterances of a data directory, -D) and their labels, the
// selection loop (selection/), and the selected IIF set written to the file
// of -F.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "app/Configuration.h"
#include "app/ConsoleProgress.h"
#include "app/DataDirectoryTraining.h"
#include "app/Modes.h"
#include "base/Errors.h"
#include "iif/IifDefinitionFile.h"
#include "selection/FeatureSelection.h"

namespace vantrel {

namespace {

// The percent bar of the selection, drawn on the run's bar (runProgressBar):
// after step i (from 0) of N, the percentage 100 i / N (in single precision)
// is drawn at the steps the style picks, and end() wipes the line.
//  kTrainingFiles: every step when N <= 99, else every trunc(N / 100) steps;
//    the percentage rounded; a wipe of 32 blanks.
//  kSelectionSteps: steps 0 .. 99 and every floor(N / 100) steps; the
//    percentage rounded down; a wipe of 35 blanks.
// Warnings start a line of their own when a bar is on the console.
class SelectionBar : public TrainingProgress {
 public:
  enum class Style { kTrainingFiles, kSelectionSteps };

  explicit SelectionBar(Style style) : style_(style) {}

  void begin(int64_t total) override { total_ = static_cast<std::size_t>(total); }

  void advance(int64_t done) override {
    const auto i = static_cast<std::size_t>(done - 1);
    const float q = static_cast<float>(i) / static_cast<float>(total_) * 100.0f;
    if (style_ == Style::kTrainingFiles) {
      if (!due(i)) return;
      runProgressBar().draw(static_cast<int>(std::round(static_cast<double>(q))));
      lineOpen_ = progressShown();
    } else {
      const auto step = static_cast<std::size_t>(std::floor(static_cast<float>(total_) / 100.0));
      if (i <= 99 || (step > 0 && i % step == 0)) {
        runProgressBar().draw(static_cast<int>(std::floor(q)));
      }
    }
  }

  void end() override {
    if (!progressShown()) return;
    std::cout << (style_ == Style::kTrainingFiles ? "\r                                \r"
                                                  : "\r                                   \r");
  }

  void warn(const std::string& text) override {
    std::cout << (lineOpen_ ? "\n" : "") << text << std::flush;
    lineOpen_ = false;
  }

 private:
  // Every item up to 99 items, otherwise every trunc(total / 100) items.
  bool due(std::size_t i) const {
    if (total_ <= 99) return true;
    const auto step = static_cast<std::size_t>(static_cast<float>(total_) / 100.0);
    return step == 0 || i % step == 0;
  }

  Style style_;
  std::size_t total_ = 0;
  bool lineOpen_ = false;  // a bar without line end is on the console
};

}  // namespace

void declareFeatureSelectionFiles(const CommandLine& console, const FileList& inputs,
                                  OutputGuard& guard) {
  guard.addInput(console.getIifdefFileName(), "start set of the selection (-d)");
  guard.addInput(console.getMLFFilename(), "label file (-M)");
  for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - inputs.cbegin()) + 1;
    guard.addInput(inputs.nextTrimmed(it), "training file of entry " + std::to_string(entry));
  }
  guard.addOutput(console.getOutputParamsFileName(), "IIF set written by the selection (-F)");
}

void runFeatureSelectionMode(CommandLine& console, FileList& inputs,
                             const Configuration& configuration, const DataDirectory* directory) {
  if (directory != nullptr) {
    check(configuration.selection, configuration.features, directory->segments.size(),
          directory->path);
  } else {
    check(configuration.selection, configuration.features, inputs.size());
  }
  // The selection analyses whole recordings; an IIF set chosen on other TF values than the
  // features will see would be chosen for the wrong values.
  const int32_t window = configuration.features.normalisation.onlineWindowFrames;
  if (window != 0) {
    fatal(kExitError, "[ERROR] ONLINE_WINDOW = " + std::to_string(window) +
                          " is not supported by the IIF selection (-T): select with "
                          "ONLINE_WINDOW = 0\n");
  }

  TrainingInputs training;
  std::optional<DataDirectoryTraining> utterances;
  if (directory != nullptr) {
    utterances.emplace(*directory, configuration.features);
    training.utterances = &*utterances;
  }
  for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
    training.files.push_back(inputs.nextTrimmed(it));
  }
  training.mlfFile = console.getMLFFilename();
  training.startSetFile = console.getIifdefFileName();
  training.threads = console.getThreads();

  TrainingData data;
  SelectionBar filesBar(SelectionBar::Style::kTrainingFiles);
  ConsoleChunkProgress iifBar;
  collectTrainingData(training, configuration.selection, configuration.features, &filesBar, &iifBar,
                      data);
  SelectionBar stepsBar(SelectionBar::Style::kSelectionSteps);
  const arma::uvec kept = selectIifs(configuration.selection, data, &stepsBar);

  const std::string outName = console.getOutputParamsFileName();
  const arma::Col<arma::u32> order = arma::conv_to<arma::Col<arma::u32>>::from(kept);
  writeIifDefinitionFile(outName, data.iifs, order);
  console.setIifdefFileName(outName);
  std::cout << "done." << std::endl;
}

}  // namespace vantrel
