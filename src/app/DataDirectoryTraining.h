// The utterances of a Kaldi data directory as training data of the selection (-T -D DIR): each
// utterance's samples are cut from its recording and analysed exactly as a file of them would
// be (RecordingReader.h), and its labels are those of its utterance id (ID.lab in the MLF).
//
// Training data must be complete: an utterance that cannot be analysed ends the selection with
// "[ERROR] Cannot use training utterance '<id>' (recording '<id>'): <reason>", a recording that
// cannot be read (a file that cannot be opened, a command that fails) with "[ERROR] Cannot use
// training recording '<id>'[ ('<file>')]: <reason>", status 10, as an unreadable training file
// does. A command's utterances are used only once it has ended with status 0.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "extract/FeatureExtractor.h"
#include "extract/FeatureOptions.h"
#include "kaldi/DataDirectory.h"
#include "selection/FeatureSelection.h"

namespace vantrel {

class DataDirectoryTraining : public TrainingUtterances {
 public:
  // Keeps a reference to `data`.
  DataDirectoryTraining(const DataDirectory& data, const FeatureOptions& options);

  std::size_t size() const override { return data_.segments.size(); }
  const std::string& id(std::size_t u) const override { return data_.segments[u].utterance; }
  // "utterance <id> (<dir>/segments, line <n>)", or its wav.scp line without a segments file.
  std::string describe(std::size_t u) const override;
  // Recordings in the order their first chosen utterance has in the data directory, each read
  // once for all its chosen utterances; with several workers, recordings are spread over them
  // and taken in that order. With scale != 1 the bank is GammatoneFB(options, scale).
  void analyse(const std::vector<std::size_t>& chosen, unsigned workers,
               const std::function<void(std::size_t, arma::Mat<double>&)>& take,
               const std::function<void(const std::string&)>& warn, double scale) override;

 private:
  const DataDirectory& data_;
  FeatureExtractor extractor_;  // the filter bank alone (no IIFs)
};

}  // namespace vantrel
