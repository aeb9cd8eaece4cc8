// FFTW's planner keeps process-wide state: creating and destroying plans is
// not thread-safe, executing a plan is. Every plan of the program is created
// and destroyed while holding this one lock, so that filter banks on several
// threads (one per analysis) can plan at the same time.
#pragma once

#include <mutex>

namespace vantrel {

inline std::mutex& fftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace vantrel
