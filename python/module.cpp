// The extension module vantrel._vantrel; the package vantrel re-exports it.
#include <pybind11/pybind11.h>

#include "BindingSupport.h"
#include "Bindings.h"
#include "driver/BlasThreads.h"
#include "driver/CpuVersions.h"

PYBIND11_MODULE(_vantrel, m) {
  using namespace vantrel::python;
  namespace py = pybind11;
  m.doc() = "C++ core of the vantrel package (use `import vantrel`).";
  m.attr("__version__") = VANTREL_VERSION;
  // One BLAS thread, as in the program: results do not depend on the
  // machine's cores, and Python threads, not BLAS threads, use them.
  vantrel::useOneBlasThread();
  // A forced instruction set (VANTREL_ISA) that is unknown or that this
  // processor cannot run makes the import fail.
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
  bindAudio(m);
  bindHTK(m);
  bindMLF(m);
}
