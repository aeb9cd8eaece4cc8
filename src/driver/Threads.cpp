/*
 * Checks and resolves the -j thread count, and holds BLAS libraries to one thread through
 * environment variables and setters looked up at run time.
 */
#include "driver/Threads.h"

#include <dlfcn.h>
#include <sched.h>

#include <cstdlib>

namespace vantrel {

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's mask is larger than cpu_set_t; the run then gets one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

unsigned workerThreads(int requested) {
  if (requested <= 0) return availableCpus();
  return static_cast<unsigned>(requested);
}

bool parseThreadCount(const std::string& text, int& value) {
  // The length limit counts leading zeros: "0008" gives 8, "00008" is refused.
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxThreads) return false;
  // Written only on success, so the caller's earlier value survives a refused text.
  value = v;
  return true;
}

void useSingleThreadedBlas() {
  // Environment first: libraries that initialise lazily (or child
  // processes) read it; an existing setting is replaced.
  for (const char* name :
       {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"}) {
    ::setenv(name, "1", 1);
  }
  using SetThreads = void (*)(int);
  for (const char* name : {"openblas_set_num_threads", "goto_set_num_threads",
                           "MKL_Set_Num_Threads", "bli_thread_set_num_threads",
                           "omp_set_num_threads"}) {
    // A setter that no loaded library offers comes back null and is skipped.
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, name))) set(1);
  }
}

}  // namespace vantrel
