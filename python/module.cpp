// The extension module vantrel._vantrel; the package vantrel re-exports it.
#include <pybind11/pybind11.h>

#include "BindingSupport.h"
#include "Bindings.h"
#include "base/BlasThreads.h"
#include "base/CpuVersions.h"

PYBIND11_MODULE(_vantrel, m) {
  using namespace vantrel::python;
  namespace py = pybind11;
  m.doc() = "C++ core of the vantrel package (use `import vantrel`).";
  m.attr("__version__") = VANTREL_VERSION;
  // Importing changes nothing in the interpreter: neither the environment
  // nor the thread count of the BLAS library, which numpy shares (the
  // module's results do not depend on it). A forced instruction set
  // (VANTREL_ISA) that is unknown or that this processor cannot run makes
  // the import fail.
  if (!vantrel::simd::isaSettingProblem().empty()) {
    raise(PyExc_ImportError, vantrel::simd::isaSettingProblem());
  }
  registerErrorTranslation();
  // Every docstring starts with its own signature, in Python terms.
  py::options options;
  options.disable_function_signatures();
  bindConfig(m);
  bindIIFSet(m);
  bindExtractor(m);
  bindOnline(m);
  bindAudio(m);
  bindHTK(m);
  bindMLF(m);
  m.def(
      "use_one_blas_thread", [] { vantrel::setLoadedBlasThreads(1); },
      R"(use_one_blas_thread()

Sets the BLAS library of the process (numpy's too) to one thread, as the
program runs it. The module never does so itself. Features with a reduction
(and those of VANTREL_ISA=baseline) are products in BLAS, whose last bits can
depend on its thread count: after this call they equal the program's, byte
for byte once written. Call it before threads use BLAS; it leaves the
environment alone.)");
}
