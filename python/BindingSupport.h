// What the binding files share: errors as Python exceptions, the capture of
// library console output, file name arguments and numpy conversions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <armadillo>
#include <ios>
#include <mutex>
#include <sstream>
#include <string>

namespace vantrel::python {

namespace py = pybind11;

// Raises the Python exception `type` with `message`, the program's message
// text without the line ends and blanks at its edges.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Turns the library's errors into Python exceptions as they pass out of a
// bound function: a fatal error about a file (ErrorKind::kFile) becomes
// OSError, any other fatal error ValueError, with the program's message; a
// vantrel::Error becomes ValueError "[ERROR] <reason>" (RuntimeError
// "[INTERNAL ERROR] <reason>" for an internal one).
void registerErrorTranslation();

// Library code reports progress ("Reading MLF ...") and some failures on
// standard output. While a capture lives, that output goes to a buffer
// instead, and the binding decides what to do with it: nothing on success,
// the message of the exception on failure. std::cout belongs to the whole
// process, so captures are serialised by one lock; they are used only around
// short calls that keep the interpreter lock, never around an extraction
// (which prints nothing).
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The first line printed so far that begins with "[ERROR]" (the cause; any
  // later ones are consequences); all the output when there is none.
  std::string errorText() const;

 private:
  std::unique_lock<std::mutex> lock_;
  std::ostringstream buffer_;
  std::streambuf* previous_;
  std::ios::fmtflags flags_;
  std::streamsize precision_;
};

// Contiguous float64 arrays: 1-D samples, and matrices in column-major order
// (the layout of arma::Mat).
using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Matrix = py::array_t<double, py::array::f_style | py::array::forcecast>;

// A file name from a str or os.PathLike argument; TypeError otherwise.
std::string pathArgument(const py::handle& path, const char* what);

// Mono samples as one contiguous float64 vector: a numpy array (or anything
// numpy.asarray accepts) of a real dtype, converted to float64 when it is not
// float64 already. TypeError for other dtypes (complex, bool, object, text),
// ValueError for an array that is not 1-D. No copy when the array is float64
// and contiguous.
Samples samplesArgument(const py::handle& samples);

// A frames x components matrix as float64 in column-major order (the
// layout of arma::Mat): TypeError for a dtype that is not real, ValueError
// for an array that is not 2-D. No copy when the array has that layout.
Matrix matrixArgument(const py::handle& matrix, const char* what);

// An arma::Mat as a 2-D numpy array that takes its memory over (column-major,
// no copy).
py::array matrixToArray(arma::Mat<double>&& m);
// An arma::Col as a 1-D numpy array that takes its memory over.
py::array columnToArray(arma::Col<double>&& c);

}  // namespace vantrel::python
