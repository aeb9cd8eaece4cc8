// The BLAS library behind the matrix library may start worker threads of its
// own. The program and the Python module ask it for one thread: results then
// do not depend on the machine's cores, and the program's own threads (or
// Python's) are the ones that use them.
#pragma once

namespace vantrel {

// When the BLAS library is OpenBLAS, sets its thread count to 1; otherwise
// does nothing.
void useOneBlasThread();

}  // namespace vantrel
