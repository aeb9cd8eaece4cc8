#include "app/DataDirectoryTraining.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "app/RecordingReader.h"
#include "audio/ArraySource.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "filterbank/AnalysisWorkspace.h"
#include "filterbank/GammatoneFB.h"

namespace vantrel {
namespace {

// The TF matrix of an utterance's samples by `bank` (the plain one of the
// extractor or a warped copy), with the worker's workspace.
class TfAnalysis : public UtteranceAnalysis {
 public:
  explicit TfAnalysis(const GammatoneFB& bank) : bank_(bank) {}
  void segment(SampleSource& samples, arma::Mat<double>& out) override {
    bank_.analyse(samples, out, workspace_);
  }
  // Read whole (training data are held whole anyway; a command cannot be read twice).
  void whole(AudioFileSource& file, arma::Mat<double>& out) override {
    samples_.clear();
    for (std::size_t got = 1; got > 0;) {
      const std::size_t old = samples_.size();
      samples_.resize(old + kReadSamples);
      got = file.read(samples_.data() + old, kReadSamples);
      samples_.resize(old + got);
    }
    ArraySource source(samples_.data(), samples_.size());
    bank_.analyse(source, out, workspace_);
  }

 private:
  const GammatoneFB& bank_;
  AnalysisWorkspace workspace_;
  std::vector<double> samples_;
};

struct Worker {
  Worker(const DataDirectory& data, const FilterbankOptions& options, const GammatoneFB& bank)
      : analysis(bank), reader(data, options, analysis) {}
  TfAnalysis analysis;
  RecordingReader reader;
};

}  // namespace

DataDirectoryTraining::DataDirectoryTraining(const DataDirectory& data,
                                             const FeatureOptions& options)
    : data_(data), extractor_(options, {}, "", nullptr) {}

std::string DataDirectoryTraining::describe(std::size_t u) const {
  const Segment& s = data_.segments[u];
  return "utterance " + s.utterance + " (" +
         (data_.hasSegments ? data_.segmentsName() + ", line " + std::to_string(s.line)
                            : data_.wavScpName() + ", line " +
                                  std::to_string(data_.recordings[s.recording].line)) +
         ")";
}

void DataDirectoryTraining::analyse(
    const std::vector<std::size_t>& chosen, unsigned workers,
    const std::function<void(std::size_t, arma::Mat<double>&)>& take,
    const std::function<void(const std::string&)>& warn, double scale) {
  // The selection checks its options (and so the filter bank) before it asks
  // for analyses; -T refuses ONLINE_WINDOW, so the bank's analysis is the
  // extractor's TF matrix. A warped copy has a bank of its own, shared by the
  // workers (analyse() with a workspace changes nothing in it).
  const FilterbankOptions& fb = extractor_.options().filterbank;
  std::optional<GammatoneFB> warped;
  if (scale != 1.0) warped.emplace(fb, scale);
  const GammatoneFB& bank = warped ? *warped : extractor_.filterbank();
  // Place of each chosen utterance in `chosen`, and the recordings to read with theirs.
  std::vector<std::size_t> place(data_.segments.size(), chosen.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) place[chosen[k]] = k;
  std::vector<std::size_t> order;
  std::vector<std::vector<std::size_t>> utterances(data_.recordings.size());
  for (std::size_t s = 0; s < data_.segments.size(); ++s) {
    if (place[s] == chosen.size()) continue;
    const std::size_t r = data_.segments[s].recording;
    if (utterances[r].empty()) order.push_back(r);
    utterances[r].push_back(s);
  }
  const auto use = [&](UtteranceOutcome& u) {
    const Segment& s = data_.segments[u.segment];
    const Recording& r = data_.recordings[s.recording];
    if (u.recordingFailed) {
      fatal(kExitError, "\n[ERROR] Cannot use training recording '" + r.id + "'" +
                            (r.command ? "" : " ('" + r.source + "')") + ": " + u.error + "\n");
    }
    if (!u.error.empty()) {
      fatal(kExitError, "\n[ERROR] Cannot use training utterance '" + s.utterance +
                            "' (recording '" + r.id + "'): " + u.error + "\n");
    }
    take(place[u.segment], u.values);
  };
  const auto used = static_cast<unsigned>(std::min<std::size_t>(workers, order.size()));
  std::vector<std::unique_ptr<Worker>> states;
  for (unsigned w = 0; w < std::max(1u, used); ++w) {
    states.push_back(std::make_unique<Worker>(data_, fb, bank));
  }
  if (used <= 1) {
    for (const std::size_t r : order) {
      states[0]->reader.run(
          r, utterances[r], [&use](UtteranceOutcome&& u) { use(u); }, warn);
    }
    return;
  }
  // Each recording's TF matrices are held until its turn: a short window bounds them.
  std::vector<RecordingReader*> readers;
  for (const auto& state : states) readers.push_back(&state->reader);
  readRecordingsInOrder(readers, order, utterances, warn, [&use](UtteranceOutcome&& u) { use(u); });
}

}  // namespace vantrel
