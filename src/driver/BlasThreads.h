// The BLAS library behind the matrix library may start worker threads of its
// own. The program and the Python module ask it for one thread: results then
// do not depend on the machine's cores, and the program's own threads (or
// Python's) are the ones that use them.
#pragma once

namespace vantrel {

// Sets OPENBLAS_NUM_THREADS, OMP_NUM_THREADS, MKL_NUM_THREADS and
// BLIS_NUM_THREADS to 1 and calls the thread-count setters of the BLAS and
// OpenMP libraries that are loaded (OpenBLAS, GotoBLAS, MKL, BLIS, OpenMP).
void useOneBlasThread();

}  // namespace vantrel
