/*
 * Turns the recordings of a data directory into one outcome per requested utterance, reading each
 * recording forwards once. Control goes from opening a file or command, through cutting segments
 * out of a sliding sample buffer, to the analysis object, and the results leave through a
 * callback. The buffer, its two positions and the end flag are shared state that is reset for each
 * recording, so one reader serves one recording at a time. The pipeline function at the end runs
 * several such readers in parallel and passes their results on in the requested order.
 */
#include "app/RecordingReader.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ArraySource.h"
#include "audio/UtteranceAudio.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "base/ShellCommand.h"

namespace vantrel {
namespace {

std::string seconds(unsigned long long samples, int rate) {
  std::ostringstream text;
  text << std::setprecision(10) << static_cast<double>(samples) / rate << " s";
  return text.str();
}

// A segment in samples of its recording.
struct Range {
  // Index into the directory's segment list, carried along because sorting by start loses the
  // original position.
  std::size_t segment;
  unsigned long long start, end;  // samples; end unused when toEnd
  bool toEnd;
};

}  // namespace

unsigned long long sampleAt(double seconds, int rate) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  const double x = std::floor(seconds * rate + 0.5);
  // The negated comparison also catches NaN, and the cap below keeps the conversion to an integer
  // in range. For example, 1.00003 s at 16000 Hz is 16000.48, plus 0.5 and floored gives sample
  // 16000.
  if (!(x >= 0.0)) return 0;
  return static_cast<unsigned long long>(std::min(x, kLimit));
}

RecordingReader::RecordingReader(const DataDirectory& data, const FilterbankOptions& options,
                                 UtteranceAnalysis& analysis)
    : data_(data), options_(options), analysis_(analysis) {}

void RecordingReader::run(std::size_t index, const std::vector<std::size_t>& segments,
                          const Deliver& deliver, const Warn& warn,
                          const std::function<void()>& undo) {
  const Recording& r = data_.recordings[index];
  std::vector<UtteranceOutcome> held;
  // A command's exit status is known only after its audio has been read, so results that look good
  // may still have to be discarded. Without an undo callback they wait in the local list;
  // otherwise they go straight out.
  const Deliver give =
      r.command && !undo ? Deliver([&held](UtteranceOutcome&& u) { held.push_back(std::move(u)); })
                         : deliver;
  std::unique_ptr<ShellCommand> command;
  std::string problem;
  bool opened = false;
  try {
    if (r.command) {
      command = std::make_unique<ShellCommand>(r.source);
      opened = file_.openDescriptor(command->output(), "the output of command '" + r.source + "'",
                                    problem);
    } else {
      opened = file_.open(r.source, problem);
    }
  } catch (const Error& e) {
    problem = e.what();
  }
  if (opened) {
    warn(samplingRateWarning(r.command ? "The audio of command '" + r.source + "'" : r.source,
                             file_.sampleRate(), options_.sampleRateHz));
    if (data_.hasSegments) {
      analyseSegments(segments, give);
    } else {
      // Without a segments file the recording is a single utterance, so the index list must not be
      // empty here.
      give(whole(segments.front()));
    }
  }
  file_.close();
  if (command) {
    const int status = command->finish();
    // A non-zero status fails the recording even if its audio was opened and analysed, and its
    // message replaces an earlier opening error.
    if (status != 0) {
      problem = "command '" + r.source + "' exited with status " + std::to_string(status);
      opened = false;
    } else if (!opened) {
      problem = "the output of command '" + r.source + "': " + problem;
    }
  }
  if (!opened) {
    held.clear();
    // Undo is needed for commands only: a plain file gets here only when opening it failed, before
    // anything was delivered.
    if (r.command && undo) undo();
    for (const std::size_t s : segments) {
      UtteranceOutcome u;
      u.segment = s;
      u.error = problem;
      u.recordingFailed = true;
      deliver(std::move(u));
    }
    return;
  }
  for (UtteranceOutcome& u : held) deliver(std::move(u));
}

UtteranceOutcome RecordingReader::whole(std::size_t segment) {
  UtteranceOutcome u;
  u.segment = segment;
  try {
    analysis_.whole(file_, u.values);
  } catch (const std::exception& e) {
    // A failed analysis leaves an error text and an empty matrix, never a partly filled one.
    u.error = e.what();
    u.values.reset();
  }
  return u;
}

void RecordingReader::analyseSegments(const std::vector<std::size_t>& segments,
                                      const Deliver& give) {
  const int rate = file_.sampleRate();
  std::vector<Range> ranges;
  for (const std::size_t s : segments) {
    const Segment& g = data_.segments[s];
    ranges.push_back(Range{s, sampleAt(g.startSeconds, rate),
                           g.toEnd() ? 0 : sampleAt(g.endSeconds, rate), g.toEnd()});
  }
  // Ordering by start is what allows a single forward pass, since dropped samples cannot be read
  // again. Segments with equal starts keep their given order.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.start < b.start; });
  // One frame shift in samples: how far a segment may end past the recording.
  const double shift = options_.frameShiftMs / 1000.0 * rate;
  std::vector<double>& buffer = buffer_;  // the samples [first_, read_) of the recording
  buffer.clear();
  first_ = read_ = 0;
  ended_ = false;
  std::size_t k = 0;
  try {
    for (; k < ranges.size(); ++k) {
      const Range& range = ranges[k];
      // Samples before this segment are needed by no later one (they start later).
      if (range.start > first_) {
        // The drop is limited to what is buffered. With samples 0 to 999 held, a start of 400
        // drops 400 of them, while a start of 5000 drops all 1000 and leaves the gap to the loop
        // below.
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
      UtteranceOutcome u;
      u.segment = range.segment;
      unsigned long long end = range.toEnd ? read_ : range.end;
      if (end > read_) {
        // At 16000 Hz and a 10 ms shift the limit is 160 samples: an overrun of 159 is cut, one of
        // 160 is an error.
        if (static_cast<double>(end - read_) >= shift) {
          u.error = "the segment (" + data_.segmentsName() + ", line " +
                    std::to_string(data_.segments[range.segment].line) + ") ends at " +
                    seconds(end, rate) + ", more than one frame shift (" +
                    std::to_string(options_.frameShiftMs) +
                    " ms) after the end of its recording at " + seconds(read_, rate);
          give(std::move(u));
          continue;
        }
        end = read_;  // less than a frame shift past the end: cut there
      }
      // A segment starting beyond the recording's end becomes an empty source here, instead of an
      // offset outside the buffer.
      const unsigned long long start = std::min(range.start, end);
      ArraySource samples(buffer.data() + (start - first_), static_cast<std::size_t>(end - start));
      // An analysis error costs this utterance alone; the outer handler, by contrast, gives up on
      // the rest of the recording.
      try {
        analysis_.segment(samples, u.values);
      } catch (const std::exception& e) {
        u.error = e.what();
        u.values.reset();
      }
      give(std::move(u));
    }
  } catch (const std::exception& e) {
    // The recording could not be read on: this utterance and the later ones fail.
    for (; k < ranges.size(); ++k) {
      // recordingFailed stays false, as utterances delivered before the read error keep their own
      // results.
      UtteranceOutcome u;
      u.segment = ranges[k].segment;
      u.error = e.what();
      give(std::move(u));
    }
  }
  // A long segment's samples are not kept for the next recording.
  if (buffer.capacity() > std::size_t{8} * kReadSamples) std::vector<double>().swap(buffer);
}

// Keeps first_ plus the buffer size equal to read_, which the offsets in analyseSegments rely on.
void RecordingReader::readUpTo(unsigned long long until) {
  std::vector<double>& buffer = buffer_;
  // Room for what the segment needs at once where its end is known (up to the recording's
  // announced length), so that the buffer does not grow in doublings past it.
  const auto announced = static_cast<unsigned long long>(file_.frames());
  const unsigned long long target = std::min(until, announced);
  // An announced length is reserved in advance only up to kTrustedFrames; beyond that the buffer
  // grows with the samples that really arrive.
  if (target > read_ && target - first_ <= Signal::kTrustedFrames &&
      target - first_ > buffer.capacity()) {
    buffer.reserve(static_cast<std::size_t>(target - first_));
  }
  while (!ended_ && read_ < until) {
    const auto want =
        static_cast<std::size_t>(std::min<unsigned long long>(kReadSamples, until - read_));
    const std::size_t old = buffer.size();
    buffer.resize(old + want);
    const std::size_t got = file_.read(buffer.data() + old, want);
    buffer.resize(old + got);
    read_ += got;
    // A short read is not the end; only a read of zero samples is. Reading up to 100000 from 0
    // asks for 65536 samples, then 34464 if the first read was full.
    if (got == 0) ended_ = true;
  }
}

void readRecordingsInOrder(const std::vector<RecordingReader*>& readers,
                           const std::vector<std::size_t>& order,
                           const std::vector<std::vector<std::size_t>>& utterances,
                           const RecordingReader::Warn& warn,
                           const RecordingReader::Deliver& deliver) {
  // A recording's outcome from a worker thread.
  struct RecordingOutcome {
    std::string warning, messages;
    std::vector<UtteranceOutcome> utterances;
    std::optional<ExitRequest> exit;
  };
  const auto workers = static_cast<unsigned>(readers.size());
  OrderedPipeline<RecordingOutcome> pipeline(workers, 2 * static_cast<std::size_t>(workers));
  pipeline.run(
      order.size(),
      [&](std::size_t k, unsigned w) {
        RecordingOutcome o;
        CapturedMessages captured;
        try {
          // No undo callback is passed, so a command's outcomes reach this list only after the
          // command has succeeded.
          readers[w]->run(
              order[k], utterances[order[k]],
              [&o](UtteranceOutcome&& u) { o.utterances.push_back(std::move(u)); },
              [&o](const std::string& text) { o.warning += text; });
        } catch (const ExitRequest& x) {
          // Stored rather than thrown on, so that earlier recordings are still delivered before
          // the run ends.
          o.exit = x;
        }
        o.messages = captured.take();
        return o;
      },
      [&](std::size_t, RecordingOutcome&& o) {
        warn(o.warning);
        std::cout << o.messages;
        // Thrown after the warning and messages are out, but before any of this recording's
        // outcomes are delivered.
        if (o.exit) throw *o.exit;
        for (UtteranceOutcome& u : o.utterances) deliver(std::move(u));
      });
}

}  // namespace vantrel
