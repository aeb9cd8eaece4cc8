#include "app/DataDirectoryComputation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ArraySource.h"
#include "audio/AudioFileSource.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "base/ShellCommand.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "app/ConsoleProgress.h"
#include "app/FeatureComputation.h"

namespace vantrel {
namespace {

// What became of one utterance.
struct Utterance {
  std::size_t segment = 0;       // index into DataDirectory::segments
  std::string error;             // why it was skipped; empty when it was not
  bool recordingFailed = false;  // the error is its recording's (reported once)
  arma::Mat<double> features;
};

using Deliver = std::function<void(Utterance&&)>;
using Warn = std::function<void(const std::string&)>;

// The work of one worker: what it keeps from recording to recording.
struct Worker {
  explicit Worker(const FeatureExtractor& extractor) : workspace(extractor) {}
  FeatureExtractor::Workspace workspace;
  AudioFileSource file;
  std::vector<double> samples;  // the part of the recording the segments at hand need
};

std::string seconds(unsigned long long samples, int rate) {
  std::ostringstream text;
  text << std::setprecision(10) << static_cast<double>(samples) / rate << " s";
  return text.str();
}

// The analysis of one recording's utterances.
class RecordingAnalysis {
 public:
  RecordingAnalysis(const DataDirectory& data, const FeatureExtractor& extractor, Worker& worker)
      : data_(data), extractor_(extractor), worker_(worker) {}

  // Analyses the utterances `segments` (indices into data.segments) of recording `index` and
  // hands every outcome to `deliver`, warnings to `warn`. A command's outcomes are held until it
  // has ended, unless `undo` is given: they are then delivered as they come, and `undo` takes
  // them back when the command fails.
  void run(std::size_t index, const std::vector<std::size_t>& segments, const Deliver& deliver,
           const Warn& warn, const std::function<void()>& undo = nullptr) {
    const Recording& r = data_.recordings[index];
    std::vector<Utterance> held;
    const Deliver give = r.command && !undo
                             ? Deliver([&held](Utterance&& u) { held.push_back(std::move(u)); })
                             : deliver;
    std::unique_ptr<ShellCommand> command;
    std::string problem;
    bool opened = false;
    try {
      if (r.command) {
        command = std::make_unique<ShellCommand>(r.source);
        opened = worker_.file.openDescriptor(command->output(),
                                             "the output of command '" + r.source + "'", problem);
      } else {
        opened = worker_.file.open(r.source, problem);
      }
    } catch (const Error& e) {
      problem = e.what();
    }
    if (opened) {
      warn(samplingRateWarning(r.command ? "The audio of command '" + r.source + "'" : r.source,
                               worker_.file.sampleRate(),
                               extractor_.options().filterbank.sampleRateHz));
      if (data_.hasSegments) {
        analyseSegments(segments, give);
      } else {
        give(whole(segments.front()));
      }
    }
    worker_.file.close();
    if (command) {
      const int status = command->finish();
      if (status != 0) {
        problem = "command '" + r.source + "' exited with status " + std::to_string(status);
        opened = false;
      } else if (!opened) {
        problem = "the output of command '" + r.source + "': " + problem;
      }
    }
    if (!opened) {
      held.clear();
      if (r.command && undo) undo();
      for (const std::size_t s : segments) {
        Utterance u;
        u.segment = s;
        u.error = problem;
        u.recordingFailed = true;
        deliver(std::move(u));
      }
      return;
    }
    for (Utterance& u : held) deliver(std::move(u));
  }

 private:
  // The recording as one utterance, analysed as its file is by the per-file path.
  Utterance whole(std::size_t segment) {
    Utterance u;
    u.segment = segment;
    try {
      extractor_.features(worker_.file, worker_.workspace, u.features);
    } catch (const std::exception& e) {
      u.error = e.what();
      u.features.reset();
    }
    return u;
  }

  struct Range {
    std::size_t segment;
    unsigned long long start, end;  // samples; end unused when toEnd
    bool toEnd;
  };

  void analyseSegments(const std::vector<std::size_t>& segments, const Deliver& give) {
    const int rate = worker_.file.sampleRate();
    std::vector<Range> ranges;
    for (const std::size_t s : segments) {
      const Segment& g = data_.segments[s];
      ranges.push_back(Range{s, sampleAt(g.startSeconds, rate),
                             g.toEnd() ? 0 : sampleAt(g.endSeconds, rate), g.toEnd()});
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range& a, const Range& b) { return a.start < b.start; });
    // One frame shift in samples: how far a segment may end past the recording.
    const double shift = extractor_.options().filterbank.frameShiftMs / 1000.0 * rate;
    std::vector<double>& buffer = worker_.samples;
    buffer.clear();
    // buffer holds the samples [first_, read_) of the recording.
    first_ = read_ = 0;
    ended_ = false;
    std::size_t k = 0;
    try {
      for (; k < ranges.size(); ++k) {
        const Range& range = ranges[k];
        // Samples before this segment are needed by no later one (they start later).
        if (range.start > first_) {
          const auto drop = static_cast<std::size_t>(
              std::min<unsigned long long>(range.start - first_, buffer.size()));
          buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
          first_ += drop;
        }
        // Samples between the segments read so far and this one are read and dropped a block at
        // a time (the buffer is empty here when there are any).
        while (!ended_ && read_ < range.start) {
          readUpTo(std::min(range.start, read_ + kReadSamples));
          buffer.clear();
          first_ = read_;
        }
        if (range.toEnd) {
          readUpTo(~0ULL);
        } else {
          readUpTo(range.end);
        }
        Utterance u;
        u.segment = range.segment;
        unsigned long long end = range.toEnd ? read_ : range.end;
        if (end > read_) {
          if (static_cast<double>(end - read_) >= shift) {
            u.error = "the segment (" + data_.segmentsName() + ", line " +
                      std::to_string(data_.segments[range.segment].line) + ") ends at " +
                      seconds(end, rate) + ", more than one frame shift (" +
                      std::to_string(extractor_.options().filterbank.frameShiftMs) +
                      " ms) after the end of its recording at " + seconds(read_, rate);
            give(std::move(u));
            continue;
          }
          end = read_;  // less than a frame shift past the end: cut there
        }
        const unsigned long long start = std::min(range.start, end);
        ArraySource samples(buffer.data() + (start - first_),
                            static_cast<std::size_t>(end - start));
        try {
          extractor_.features(samples, worker_.workspace, u.features);
        } catch (const std::exception& e) {
          u.error = e.what();
          u.features.reset();
        }
        give(std::move(u));
      }
    } catch (const std::exception& e) {
      // The recording could not be read on: this utterance and the later ones fail.
      for (; k < ranges.size(); ++k) {
        Utterance u;
        u.segment = ranges[k].segment;
        u.error = e.what();
        give(std::move(u));
      }
    }
    // A long segment's samples are not kept for the next recording.
    if (buffer.capacity() > std::size_t{8} * kReadSamples) std::vector<double>().swap(buffer);
  }

  // Reads on until sample `until` (or the end) is in the buffer.
  void readUpTo(unsigned long long until) {
    std::vector<double>& buffer = worker_.samples;
    // Room for what the segment needs at once where its end is known (up to the recording's
    // announced length), so that the buffer does not grow in doublings past it.
    const auto announced = static_cast<unsigned long long>(worker_.file.frames());
    const unsigned long long target = std::min(until, announced);
    if (target > read_ && target - first_ <= Signal::kTrustedFrames &&
        target - first_ > buffer.capacity()) {
      buffer.reserve(static_cast<std::size_t>(target - first_));
    }
    while (!ended_ && read_ < until) {
      const auto want =
          static_cast<std::size_t>(std::min<unsigned long long>(kReadSamples, until - read_));
      const std::size_t old = buffer.size();
      buffer.resize(old + want);
      const std::size_t got = worker_.file.read(buffer.data() + old, want);
      buffer.resize(old + got);
      read_ += got;
      if (got == 0) ended_ = true;
    }
  }

  const DataDirectory& data_;
  const FeatureExtractor& extractor_;
  Worker& worker_;
  unsigned long long first_ = 0, read_ = 0;
  bool ended_ = false;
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

  void take(Utterance&& u) {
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

  void emit(Utterance& u) {
    const Segment& s = data_.segments[u.segment];
    const Recording& r = data_.recordings[s.recording];
    const std::size_t position = u.segment + 1;
    if (console_.isVerboseMode()) {
      std::cout << "Processing '" << r.id << "' -> " << s.utterance << std::endl;
    } else if (position % step_ == 0) {
      runProgressBar().draw(static_cast<int>(std::floor(
          100.0 * static_cast<double>(position) / static_cast<double>(data_.segments.size()))));
      barOpen_ = progressShown();
    }
    if (u.error.empty()) {
      try {
        writer_.write(s.utterance, u.features);
      } catch (const std::exception& e) {
        u.error = e.what();
      }
      u.features.reset();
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
  std::map<std::size_t, Utterance> waiting_;  // done, waiting for their turn
  std::size_t next_ = 0;                      // the next utterance of the archive
  std::size_t failed_ = 0;
  std::vector<bool> reported_;  // recording failures printed
  std::size_t step_;            // progress every step_ utterances
  bool barOpen_ = false;
};

// A recording's outcome from a worker thread.
struct RecordingOutcome {
  std::string warning, messages;
  std::vector<Utterance> utterances;
  std::optional<ExitRequest> exit;
};

}  // namespace

unsigned long long sampleAt(double seconds, int rate) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  const double x = std::floor(seconds * rate + 0.5);
  if (!(x >= 0.0)) return 0;
  return static_cast<unsigned long long>(std::min(x, kLimit));
}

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
    Worker worker(extractor);
    RecordingAnalysis analysis(data, extractor, worker);
    for (const std::size_t r : order) {
      // A command's utterances go to the archive as they come where they can be taken back.
      const bool undoable = data.recordings[r].command && sink.begin(utterances[r]);
      analysis.run(
          r, utterances[r], [&sink](Utterance&& u) { sink.take(std::move(u)); },
          [&sink](const std::string& text) { sink.warn(text); },
          undoable ? std::function<void()>([&sink] { sink.undo(); }) : nullptr);
      if (undoable) sink.end();
    }
    return sink.failed();
  }
  std::vector<std::unique_ptr<Worker>> states;
  for (unsigned w = 0; w < used; ++w) states.push_back(std::make_unique<Worker>(extractor));
  // Each recording's features are held until its turn: a short window bounds them.
  OrderedPipeline<RecordingOutcome> pipeline(used, 2 * static_cast<std::size_t>(used));
  pipeline.run(
      order.size(),
      [&](std::size_t k, unsigned w) {
        RecordingOutcome o;
        CapturedMessages captured;
        try {
          RecordingAnalysis analysis(data, extractor, *states[w]);
          analysis.run(
              order[k], utterances[order[k]],
              [&o](Utterance&& u) { o.utterances.push_back(std::move(u)); },
              [&o](const std::string& text) { o.warning += text; });
        } catch (const ExitRequest& x) {
          o.exit = x;
        }
        o.messages = captured.take();
        return o;
      },
      [&](std::size_t, RecordingOutcome&& o) {
        sink.warn(o.warning);
        std::cout << o.messages;
        if (o.exit) throw *o.exit;
        for (Utterance& u : o.utterances) sink.take(std::move(u));
      });
  return sink.failed();
}

}  // namespace vantrel
