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

// Calls those setters alone, with `threads`, and leaves the environment
// alone. The library's thread count is one for the whole process: call it
// while no other thread is inside the library.
void setLoadedBlasThreads(int threads);

// Ends the worker threads a pthread build of OpenBLAS starts when it is
// loaded, one per CPU but one, before the program could set its thread count:
// once set to one thread it never uses them, but each spins (sched_yield) for
// about a tenth of a second before it sleeps, a quarter of the CPU time of a
// short run and a contention for every CPU of a node at each start. Call it
// after useOneBlasThread, while no other thread can be inside the library
// (the program's start); it does nothing with other libraries.
void stopIdleBlasThreads();

}  // namespace vantrel
