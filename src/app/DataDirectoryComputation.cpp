#include "app/DataDirectoryComputation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioFileSource.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "app/ConsoleProgress.h"
#include "app/RecordingReader.h"

namespace vantrel {
namespace {

// Features of an utterance's samples, with the worker's workspace.
class FeatureAnalysis : public UtteranceAnalysis {
 public:
  explicit FeatureAnalysis(const FeatureExtractor& extractor)
      : extractor_(extractor), workspace_(extractor) {}
  void segment(SampleSource& samples, arma::Mat<double>& out) override {
    extractor_.features(samples, workspace_, out);
  }
  void whole(AudioFileSource& file, arma::Mat<double>& out) override {
    extractor_.features(file, workspace_, out);
  }

 private:
  const FeatureExtractor& extractor_;
  FeatureExtractor::Workspace workspace_;
};

// The work of one worker: what it keeps from recording to recording.
struct Worker {
  Worker(const DataDirectory& data, const FeatureExtractor& extractor)
      : analysis(extractor), reader(data, extractor.options().filterbank, analysis) {}
  FeatureAnalysis analysis;
  RecordingReader reader;
};

// Writes the utterances in archive order and reports the failures, on the calling thread.
class ArchiveSink {
 public:
  ArchiveSink(const DataDirectory& data, FeatureWriter& writer, CommandLine& console)
      : data_(data),
        writer_(writer),
        archive_(dynamic_cast<KaldiArchiveWriter*>(&writer)),
        console_(console),
        reported_(data.recordings.size()),
        step_(std::max<std::size_t>(1, data.segments.size() / 100)) {}

  void warn(const std::string& text) {
    if (text.empty()) return;
    std::cout << (barOpen_ ? "\n" : "") << text << std::flush;
    barOpen_ = false;
  }

  void take(UtteranceOutcome&& u) {
    const std::size_t at = u.segment;
    waiting_.emplace(at, std::move(u));
    flush();
  }

  std::size_t failed() const { return failed_; }

  // Before the utterances `segments` (ascending) of a command's recording: true when they can
  // be written as they come and taken back with undo() should the command fail, because they
  // are next in the archive, one after the other, and the archive can be cut back. Until end(),
  // nothing after them is written.
  bool begin(const std::vector<std::size_t>& segments) {
    if (archive_ == nullptr || !archive_->canRollBack() || segments.front() != next_ ||
        segments.back() - segments.front() + 1 != segments.size()) {
      return false;
    }
    mark_ = archive_->mark();
    markNext_ = next_;
    markFailed_ = failed_;
    limit_ = segments.back() + 1;
    return true;
  }
  // Takes back what was written and counted since begin().
  void undo() {
    archive_->rollBack(mark_);
    next_ = markNext_;
    failed_ = markFailed_;
  }
  // After the recording of begin(): what waits behind it may go.
  void end() {
    limit_ = kNoLimit;
    flush();
  }

 private:
  void flush() {
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_ && next_ < limit_;
         it = waiting_.erase(it), ++next_) {
      emit(it->second);
    }
  }

  void emit(UtteranceOutcome& u) {
    const Segment& s = data_.segments[u.segment];
    const Recording& r = data_.recordings[s.recording];
    const std::size_t position = u.segment + 1;
    if (console_.isVerboseMode()) {
      // An utterance taken back by undo() comes here again: its line is printed once.
      if (u.segment >= shown_) {
        std::cout << "Processing '" << r.id << "' -> " << s.utterance << std::endl;
        shown_ = u.segment + 1;
      }
    } else if (position % step_ == 0) {
      runProgressBar().draw(static_cast<int>(std::floor(
          100.0 * static_cast<double>(position) / static_cast<double>(data_.segments.size()))));
      barOpen_ = progressShown();
    }
    if (u.error.empty()) {
      try {
        writer_.write(s.utterance, u.values);
      } catch (const std::exception& e) {
        u.error = e.what();
      }
      u.values.reset();
    }
    if (u.error.empty()) return;
    ++failed_;
    if (u.recordingFailed && reported_[s.recording]) return;
    std::cout << (console_.isVerboseMode() || !progressShown() ? "" : "\n");
    if (u.recordingFailed) {
      reported_[s.recording] = true;
      std::cout << "[ERROR] Skipped recording '" << r.id << "'"
                << (r.command ? "" : " ('" + r.source + "')") << ": " << u.error << std::endl;
    } else {
      std::cout << "[ERROR] Skipped utterance '" << s.utterance << "' (recording '" << r.id
                << "'): " << u.error << std::endl;
    }
    barOpen_ = false;
  }

  const DataDirectory& data_;
  FeatureWriter& writer_;
  KaldiArchiveWriter* archive_;  // the writer, when it is an archive that can be cut back
  CommandLine& console_;
  KaldiArchiveWriter::Mark mark_;  // of begin()
  std::size_t markNext_ = 0, markFailed_ = 0;
  static constexpr std::size_t kNoLimit = ~std::size_t{0};
  std::size_t limit_ = kNoLimit;              // utterances from here on wait (see begin())
  std::map<std::size_t, UtteranceOutcome> waiting_;  // done, waiting for their turn
  std::size_t next_ = 0;                      // the next utterance of the archive
  std::size_t shown_ = 0;                     // utterances before it have had their -v line
  std::size_t failed_ = 0;
  std::vector<bool> reported_;  // recording failures printed
  std::size_t step_;            // progress every step_ utterances
  bool barOpen_ = false;
};

}  // namespace

std::size_t computeDataDirectory(const DataDirectory& data, const FeatureExtractor& extractor,
                                 FeatureWriter& writer, CommandLine& console, unsigned workers) {
  // The recordings in the order their first utterance comes in the archive, each with its
  // utterances; a recording no segment names is not read.
  std::vector<std::size_t> order;
  std::vector<std::vector<std::size_t>> utterances(data.recordings.size());
  for (std::size_t s = 0; s < data.segments.size(); ++s) {
    const std::size_t r = data.segments[s].recording;
    if (utterances[r].empty()) order.push_back(r);
    utterances[r].push_back(s);
  }
  std::cout << "Processing " << data.segments.size() << " utterances of " << order.size()
            << " recordings ..." << std::endl;
  ArchiveSink sink(data, writer, console);
  const auto used = static_cast<unsigned>(std::min<std::size_t>(workers, order.size()));
  if (used <= 1) {
    Worker worker(data, extractor);
    for (const std::size_t r : order) {
      // A command's utterances go to the archive as they come where they can be taken back.
      const bool undoable = data.recordings[r].command && sink.begin(utterances[r]);
      worker.reader.run(
          r, utterances[r], [&sink](UtteranceOutcome&& u) { sink.take(std::move(u)); },
          [&sink](const std::string& text) { sink.warn(text); },
          undoable ? std::function<void()>([&sink] { sink.undo(); }) : nullptr);
      if (undoable) sink.end();
    }
    return sink.failed();
  }
  std::vector<std::unique_ptr<Worker>> states;
  for (unsigned w = 0; w < used; ++w) states.push_back(std::make_unique<Worker>(data, extractor));
  // Each recording's features are held until its turn: a short window bounds them.
  std::vector<RecordingReader*> readers;
  for (const auto& state : states) readers.push_back(&state->reader);
  readRecordingsInOrder(
      readers, order, utterances, [&sink](const std::string& text) { sink.warn(text); },
      [&sink](UtteranceOutcome&& u) { sink.take(std::move(u)); });
  return sink.failed();
}

}  // namespace vantrel
