// Progress of a long computation. Numeric code reports its steps through this
// interface and never draws anything itself; the application decides whether
// and how progress is shown (the console bars of app/ConsoleProgress.h,
// or nothing).
#pragma once

#include <cstdint>

namespace vantrel {

class Progress {
 public:
  virtual ~Progress() = default;
  // A computation of `total` steps starts.
  virtual void begin(int64_t total) = 0;
  // `done` of its steps are finished (1 <= done <= total, increasing). Called
  // by the thread that called begin().
  virtual void advance(int64_t done) = 0;
  // The computation is over, finished or ended by an error: whatever was
  // drawn is wiped.
  virtual void end() = 0;
};

// begin() on construction and end() on destruction, so that an exception
// passing through still ends the report; a null Progress reports nothing.
class ProgressScope {
 public:
  ProgressScope(Progress* progress, int64_t total) : progress_(progress) {
    if (progress_) progress_->begin(total);
  }
  ~ProgressScope() {
    if (progress_) progress_->end();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  void advance(int64_t done) {
    if (progress_) progress_->advance(done);
  }

 private:
  Progress* progress_;
};

// Whether progress is shown at all: false for runs started with -q, whose
// logs then hold only headings, messages and summaries. Process-wide; set once
// by the program before any computation. Code that writes its own progress
// records (the minimiser's line searches) asks this.
void setProgressShown(bool shown);
bool progressShown();

}  // namespace vantrel
