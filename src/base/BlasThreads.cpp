#include "base/BlasThreads.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace vantrel {

void useOneBlasThread() {
  // Environment first: libraries that initialise lazily (or child
  // processes) read it; an existing setting is replaced.
  for (const char* name :
       {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"}) {
    ::setenv(name, "1", 1);
  }
  setLoadedBlasThreads(1);
}

void setLoadedBlasThreads(int threads) {
  // The run-time setters of whichever libraries are loaded, found by name so
  // that none of them is a link dependency.
  using SetThreads = void (*)(int);
  for (const char* name : {"openblas_set_num_threads", "goto_set_num_threads",
                           "MKL_Set_Num_Threads", "bli_thread_set_num_threads",
                           "omp_set_num_threads"}) {
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, name))) set(threads);
  }
}

void stopIdleBlasThreads() {
  // OpenBLAS's own shutdown of its thread pool (it calls it before a fork);
  // a later call that wanted threads would start them again.
  using Shutdown = int (*)();
  if (auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"))) {
    shutdown();
  }
}

}  // namespace vantrel
