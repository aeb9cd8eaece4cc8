/*
 * Carries values, errors and console text across the border between Python and the library.
 * Incoming arrays pass through one dtype check, then a dimension check, and are converted to
 * float64 last, so a forced conversion cannot hide an unsuitable dtype. Outgoing matrices and
 * columns are moved to the heap and handed to a capsule that numpy keeps as the owner of the
 * memory. Messages are trimmed before they become exceptions, and console captures take turns on
 * one process-wide mutex.
 */
#include "BindingSupport.h"

#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "base/Errors.h"

namespace vantrel::python {
namespace {

// Text of blanks alone gives an empty string. For " ab\n" the first kept index is 1 and the last
// 2, so the length is 2 - 1 + 1 = 2.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::mutex& consoleMutex() {
  // Created on first use and shared by all captures, which is what makes them exclude each other.
  static std::mutex mutex;
  return mutex;
}

// Follows Python's tuple notation: (5,) for one dimension, (3, 2) for two and () for a scalar
// array.
std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The array numpy.asarray makes of `object`, refused unless its dtype is a
// real number type (floating or integer; bool is not a number here).
py::array realArray(const py::handle& object, const char* what) {
  py::array array = py::array::ensure(object);
  // ensure() gives a null array and clears Python's error on failure, so the exception raised here
  // is the only one pending.
  if (!array) {
    raise(PyExc_TypeError, std::string("[ERROR] ") + what + " must be a numpy array of numbers, not " +
                               std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    raise(PyExc_TypeError, std::string("[ERROR] ") + what + " of dtype " +
                               std::string(py::str(array.dtype())) +
                               " cannot be used: give real numbers (a float or integer dtype)");
  }
  return array;
}

}  // namespace

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, trimmed(message).c_str());
  // The exception object picks up the error set just above, so the two statements belong together
  // and need the interpreter lock.
  throw py::error_already_set();
}

void registerErrorTranslation() {
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // An exception that matches no handler below leaves this function, and pybind11 passes it to
      // its next translator.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const ExitRequest& e) {
      PyObject* type = e.kind == ErrorKind::kFile ? PyExc_OSError : PyExc_ValueError;
      PyErr_SetString(type, trimmed(e.message).c_str());
    } catch (const OutOfMemoryError& e) {
      PyErr_SetString(PyExc_MemoryError, ("[ERROR] " + std::string(e.what())).c_str());
    } catch (const Error& e) {
      if (e.code() == Error::kInternal) {
        PyErr_SetString(PyExc_RuntimeError, ("[INTERNAL ERROR] " + std::string(e.what())).c_str());
      } else {
        PyErr_SetString(PyExc_ValueError, ("[ERROR] " + std::string(e.what())).c_str());
      }
    }
  });
}

// The members initialise in declaration order: the lock is held and the buffer exists before
// std::cout is pointed at it. Format flags and precision are saved because code under the capture
// may change them.
ConsoleCapture::ConsoleCapture()
    : lock_(consoleMutex()),
      previous_(std::cout.rdbuf(buffer_.rdbuf())),
      flags_(std::cout.flags()),
      precision_(std::cout.precision()) {}

// The stream is restored before the members go: the buffer is then no longer in use, and the lock,
// declared first, is released last.
ConsoleCapture::~ConsoleCapture() {
  std::cout.rdbuf(previous_);
  std::cout.flags(flags_);
  std::cout.precision(precision_);
}

std::string ConsoleCapture::errorText() const {
  std::istringstream lines(buffer_.str());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("[ERROR]", 0) == 0) return trimmed(line);
  }
  return trimmed(buffer_.str());
}

std::string pathArgument(const py::handle& path, const char* what) {
  const py::module_ os = py::module_::import("os");
  py::object name;
  try {
    name = os.attr("fspath")(path);
  } catch (const py::error_already_set&) {
    raise(PyExc_TypeError, std::string("[ERROR] ") + what + " must be a file name (str or os.PathLike), not " +
                               std::string(py::str(py::type::handle_of(path).attr("__name__"))));
  }
  // fspath may also return bytes, which the cast takes without decoding.
  return name.cast<std::string>();  // str, or bytes as they are
}

Samples samplesArgument(const py::handle& samples) {
  const py::array array = realArray(samples, "samples");
  if (array.ndim() != 1) {
    raise(PyExc_ValueError,
          "[ERROR] samples must be a 1-D array of mono samples, but the array has shape " +
              shapeText(array) +
              (array.ndim() == 2 ? "; mix the channels first, for example x.mean(axis=1)" : ""));
  }
  // A strided view such as x[::2] is copied here, because callers get contiguous memory.
  return Samples::ensure(array);
}

Matrix matrixArgument(const py::handle& matrix, const char* what) {
  const py::array array = realArray(matrix, what);
  if (array.ndim() != 2) {
    raise(PyExc_ValueError, std::string("[ERROR] ") + what +
                                " must be a 2-D array (frames x components), but the array has "
                                "shape " +
                                shapeText(array));
  }
  return Matrix::ensure(array);
}

py::array matrixToArray(arma::Mat<double>&& m) {
  // The sizes are read first, since moving from m may leave it empty.
  const auto rows = static_cast<py::ssize_t>(m.n_rows);
  const auto cols = static_cast<py::ssize_t>(m.n_cols);
  // An empty matrix has no memory to hand over, but its shape is kept, for example 0 x 39.
  if (m.is_empty()) return py::array_t<double, py::array::f_style>({rows, cols});
  auto owned = std::make_unique<arma::Mat<double>>(std::move(m));
  // The pointer must come from the heap object: Armadillo keeps small matrices inside the object
  // itself, so a move can change the address.
  double* data = owned->memptr();
  py::capsule release(owned.get(), [](void* p) { delete static_cast<arma::Mat<double>*>(p); });
  owned.release();  // the capsule deletes it with the array
  const auto item = static_cast<py::ssize_t>(sizeof(double));
  // The strides are in bytes: with 100 rows, the next row is 8 bytes away and the next column 800.
  // Naming the capsule as base makes numpy refer to the memory instead of copying it.
  return py::array_t<double>({rows, cols}, {item, item * rows}, data, release);
}

py::array columnToArray(arma::Col<double>&& c) {
  const auto n = static_cast<py::ssize_t>(c.n_elem);
  if (c.is_empty()) return py::array_t<double>(n);
  auto owned = std::make_unique<arma::Col<double>>(std::move(c));
  double* data = owned->memptr();
  py::capsule release(owned.get(), [](void* p) { delete static_cast<arma::Col<double>*>(p); });
  // From here the capsule alone owns the column, also when making the array throws.
  owned.release();
  return py::array_t<double>({n}, {static_cast<py::ssize_t>(sizeof(double))}, data, release);
}

}  // namespace vantrel::python
