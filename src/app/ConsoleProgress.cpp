#include "app/ConsoleProgress.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <vector>

namespace vantrel {
namespace {

double wallClockSeconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Index of the spinner character, shared by every progress bar of the run
// (the IIF computation draws one of its own in long runs). Only the thread
// that owns the console draws; atomic so that no other use can race.
std::atomic<int> spinnerIndex{0};
constexpr char kSpinner[4] = {'\\', '-', '/', '|'};
constexpr int kRingSize = 10;

}  // namespace

ConsoleProgressBar::ConsoleProgressBar()
    : ring_(kRingSize, arma::fill::zeros), clock_(wallClockSeconds) {}

ConsoleProgressBar& runProgressBar() {
  static ConsoleProgressBar bar;
  return bar;
}

void ConsoleProgressBar::draw(int percent) {
  if (!progressShown()) return;
  std::cout << '\r' << ' ' << kSpinner[spinnerIndex.load()] << ' ' << percent << " %";

  if (percent != 1 && timerStarted_) {
    stopSeconds_ = clock_();
    const double interval = stopSeconds_ - startSeconds_;
    if (interval != 0.0) {
      ring_(ringIndex_) = interval;
      ringIndex_ = (ringIndex_ + 1) % kRingSize;

      // Median of the intervals measured so far (entries never written are 0).
      std::vector<double> seen;
      for (double v : ring_) {
        if (v != 0.0) seen.push_back(v);
      }
      std::sort(seen.begin(), seen.end());
      const std::size_t k = seen.size();
      const double median =
          k % 2 == 1 ? seen[k / 2] : seen[k / 2 - 1] + (seen[k / 2] - seen[k / 2 - 1]) * 0.5;

      // Each call stands for one percent: minutes left = percent left * s/call / 60.
      const double estimate = (100 - percent) * median / 60.0;
      // Two significant digits, like printf's %6.2g; the precision stays set.
      std::cout << " [ETA " << std::setprecision(2) << std::setw(6) << estimate << "min]";
    }
  }

  startSeconds_ = clock_();
  timerStarted_ = true;
  std::cout.flush();
  spinnerIndex.store((spinnerIndex.load() + 1) % 4);
}

ChunkProgress::ChunkProgress(bool shown, int64_t chunks)
    : shown_(shown && progressShown()), chunks_(static_cast<double>(chunks)), start_(wallClockSeconds()) {}

ChunkProgress::~ChunkProgress() {
  if (bar_) std::cout << "\r                                                   \r" << std::flush;
}

void ChunkProgress::done(std::size_t chunk) {
  if (!shown_) return;
  const double done = static_cast<double>(chunk + 1);
  const double remaining = (wallClockSeconds() - start_) / done * (chunks_ - done);
  if (remaining > 30.0 || bar_) {
    if (!bar_) bar_ = std::make_unique<ConsoleProgressBar>();
    bar_->draw(static_cast<int>(std::floor(done / chunks_ * 100)));
  }
}

}  // namespace vantrel
