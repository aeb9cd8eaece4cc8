// The console display of progress: the percent bar with its spinner and
// time estimate, and the bar of long computations over chunks.
#pragma once

#include <armadillo>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Progress.h"

namespace vantrel {

// A percent bar on the console, drawn in place (no line end).
class ConsoleProgressBar {
 public:
  // Wall-clock source for the time estimate, in seconds; replaceable so
  // tests can drive the estimate deterministically.
  using Clock = std::function<double()>;

  ConsoleProgressBar();

  // Redraws the progress line: "\r <spinner> <percent> %" and, from the
  // second timed call on, " [ETA <%6.2g>min]" from the median of the last ten
  // intervals between calls (each call stands for one percent). No line end.
  // Draws nothing when progress is not shown (-q).
  void draw(int percent);

  void setClock(Clock clock) { clock_ = std::move(clock); }

 private:
  bool timerStarted_ = false;
  double startSeconds_ = 0.0, stopSeconds_ = 0.0;
  arma::Col<double> ring_;
  uint32_t ringIndex_ = 0;
  Clock clock_;
};

// The bar the modes of a run draw one after the other (-T, then -C): one
// history of intervals for the whole run, as on one console.
ConsoleProgressBar& runProgressBar();

// The console progress bar of a computation over chunks: it appears only
// for long runs (the chunks still to come would take over 30 s at the rate
// so far) and is wiped at the end.
class ChunkProgress {
 public:
  ChunkProgress(bool shown, int64_t chunks);
  ~ChunkProgress();
  ChunkProgress(const ChunkProgress&) = delete;
  ChunkProgress& operator=(const ChunkProgress&) = delete;

  // Chunk `chunk` (from 0) is done.
  void done(std::size_t chunk);

 private:
  bool shown_;
  double chunks_, start_;
  std::unique_ptr<ConsoleProgressBar> bar_;  // drawing, once the bar has appeared
};

// The bar of ChunkProgress behind the Progress interface, for numeric code:
// begin(total) starts a bar of `total` chunks, advance(done) reports chunk
// done - 1 as done, end() wipes it. One computation at a time.
class ConsoleChunkProgress : public Progress {
 public:
  void begin(int64_t total) override { bar_ = std::make_unique<ChunkProgress>(true, total); }
  void advance(int64_t done) override {
    if (bar_) bar_->done(static_cast<std::size_t>(done - 1));
  }
  void end() override { bar_.reset(); }

 private:
  std::unique_ptr<ChunkProgress> bar_;
};

}  // namespace vantrel
