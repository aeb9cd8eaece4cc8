/*
 * Looks up the OpenBLAS setter by name at run time; where none is found, nothing happens.
 */
#include "driver/BlasThreads.h"

#include <dlfcn.h>

namespace vantrel {

void useOneBlasThread() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set(1);
  }
}

}  // namespace vantrel
