// Worker threads of one process (-j N) and the BLAS library's own threads.
#pragma once

#include <string>

namespace vantrel {

// Largest -j value.
inline constexpr int kMaxThreads = 1024;

// CPUs the process may run on: the size of its affinity mask (under Slurm or
// taskset the allocation, not the machine); at least 1.
unsigned availableCpus();

// Worker threads for a -j value 0 .. kMaxThreads: 0 means availableCpus().
unsigned workerThreads(int requested);

// Parses a -j value: a whole number 0 .. kMaxThreads in decimal digits only.
// False for anything else ("", "-1", "2x", "1025", " 4").
bool parseThreadCount(const std::string& text, int& value);

// Keeps the BLAS library single-threaded: the program's parallelism is its
// own worker threads, and BLAS threads inside them would oversubscribe the
// CPUs (and make results depend on the machine). Sets OPENBLAS_NUM_THREADS,
// OMP_NUM_THREADS, MKL_NUM_THREADS and BLIS_NUM_THREADS to 1 for libraries
// that read them late, and calls the run-time setters of the libraries that
// are loaded (OpenBLAS, GotoBLAS, MKL, BLIS, OpenMP), found by name so that
// none of them is a link dependency.
void useSingleThreadedBlas();

}  // namespace vantrel
