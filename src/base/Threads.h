// Worker threads of one process (-j N); BlasThreads.h keeps the BLAS
// library single-threaded inside them.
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

}  // namespace vantrel
