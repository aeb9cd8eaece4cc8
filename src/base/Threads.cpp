/*
 * Turns the text of a -j option into a worker count: parseThreadCount() checks the digits, and
 * workerThreads() replaces 0 with the size of the affinity mask.
 */
#include "base/Threads.h"

#include <sched.h>


namespace vantrel {

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

unsigned workerThreads(int requested) {
  if (requested <= 0) return availableCpus();
  return static_cast<unsigned>(requested);
}

bool parseThreadCount(const std::string& text, int& value) {
  // Four digits give at most 9999, so v cannot overflow before the range test.
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxThreads) return false;
  value = v;
  return true;
}

}  // namespace vantrel
