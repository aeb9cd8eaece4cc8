// vantrel.write_htk and vantrel.read_htk: HTK parameter files with the
// program's writer and reader.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <string>

#include "BindingSupport.h"
#include "Bindings.h"
#include "base/Errors.h"
#include "htk/FeatureFileReader.h"
#include "htk/HTKIO.h"

namespace vantrel::python {
namespace {

// The HTK writer stores single-precision floats: refuse what would not come
// back as the value written (NaN, infinity, magnitudes beyond FLT_MAX).
void checkWritable(const Matrix& x) {
  // Rows are frames and columns are components.
  const py::ssize_t rows = x.shape(0);
  const py::ssize_t cols = x.shape(1);
  // An empty array has to be refused here, since the loops below would run zero times and let it
  // pass.
  if (rows == 0 || cols == 0) {
    raise(PyExc_ValueError, "[ERROR] features of shape (" + std::to_string(rows) + ", " +
                                std::to_string(cols) +
                                ") are empty: an HTK file needs at least one frame and one "
                                "component");
  }
  const double* v = x.data();
  // Walks the memory in order, component by component. With several bad values the message
  // therefore names the one in the lowest component, which need not be the earliest frame.
  for (py::ssize_t c = 0; c < cols; ++c) {
    for (py::ssize_t r = 0; r < rows; ++r) {
      // Column-major index: with 3 frames, frame 2 of component 1 is v[1 * 3 + 2] = v[5].
      const double value = v[c * rows + r];
      // Written as a negated <= because every comparison with NaN is false, so NaN is refused
      // along with the infinities. FLT_MAX itself passes.
      if (!(std::fabs(value) <= FLT_MAX)) {
        raise(PyExc_ValueError,
              "[ERROR] features hold " + std::string(py::repr(py::float_(value))) + " at frame " +
                  std::to_string(r) + ", component " + std::to_string(c) +
                  ", which an HTK file cannot hold (single-precision floats)");
      }
    }
  }
}

}  // namespace

void bindHTK(py::module_& m) {
  m.def(
      "write_htk",
      [](const py::object& path, const py::handle& features, double periodMs) {
        // Path, array and period are all checked before the writer is called, so a bad argument
        // leaves an existing file of that name as it was.
        const std::string name = pathArgument(path, "path");
        const auto x = matrixArgument(features, "features");
        checkWritable(x);
        // The first test also catches NaN; infinity passes it and needs the second.
        if (!(periodMs > 0.0) || !std::isfinite(periodMs)) {
          raise(PyExc_ValueError, "[ERROR] period_ms = " + std::string(py::repr(py::float_(periodMs))) +
                                      " is not a positive frame period");
        }
        // Views the memory of x without a copy (false) and with a fixed size (true), so x must
        // live until the write is done. Armadillo reads it column by column, the layout
        // checkWritable() relies on too. The const_cast is there because the constructor takes a
        // non-const pointer; the view itself is const.
        const arma::Mat<double> view(const_cast<double*>(x.data()),
                                     static_cast<arma::uword>(x.shape(0)),
                                     static_cast<arma::uword>(x.shape(1)), false, true);
        // The period in seconds in single precision, as the -C mode hands it over.
        const float period = static_cast<float>(periodMs / 1000.0);
        ConsoleCapture console;
        HTKIO htk;
        try {
          htk.writeToHTKFile(name, view, period);
        } catch (const WriteError& e) {
          // Only WriteError becomes an OSError here; other exceptions from the writer leave the
          // lambda unchanged.
          raise(PyExc_OSError, std::string("[ERROR] ") + e.what());
        }
      },
      py::arg("path"), py::arg("features"), py::arg("period_ms") = 10.0,
      R"(write_htk(path, features, period_ms=10)

Writes a frames x components array as an HTK parameter file with the
program's writer: a 12-byte big-endian header (frames, period in 100 ns,
bytes per frame, kind 9 = USER) and the values as big-endian single-precision
floats, frame after frame; sampPeriod = ceil(float32(period_ms / 1000) * 1e7).
With period_ms = config.fb_targetrate the bytes equal those of `vantrel -C`.
The file is written under a temporary name and renamed into place.
ValueError for an array that is empty, not 2-D, holds values a float32 cannot
(NaN, infinity, beyond 3.4e38) or more than 8191 components; TypeError for a
dtype that is not real; OSError when the file cannot be written.)");

  m.def(
      "read_htk",
      [](const py::object& path) {
        const std::string name = pathArgument(path, "path");
        FeatureFileReader reader;
        {
          // Lets other Python threads run during the file access. The name is already a C++
          // string, so the block needs no Python object, and the numpy array is made only after
          // the lock is back.
          py::gil_scoped_release unlocked;
          reader.read(name);
        }
        const auto frames = static_cast<py::ssize_t>(reader.frames());
        const auto components = static_cast<py::ssize_t>(reader.components());
        // Row-major, numpy's default order, unlike the column-major matrices on the writing side.
        py::array_t<double> x({frames, components});
        double* out = x.mutable_data();
        for (py::ssize_t k = 0; k < frames; ++k) {
          const float* frame = reader.frame(static_cast<std::size_t>(k));
          // The frames are laid end to end: with 2 components, component 1 of frame 3 goes to
          // out[3 * 2 + 1] = out[7]. Widening float to double is exact.
          for (py::ssize_t c = 0; c < components; ++c) out[k * components + c] = frame[c];
        }
        // A millisecond has 10000 units of 100 ns, so a stored period of 100000 gives 10.0.
        const double periodMs = reader.samplePeriod100ns() / 1e4;
        return py::make_tuple(x, periodMs, reader.parmKind());
      },
      py::arg("path"),
      R"(read_htk(path) -> (features, period_ms, kind)

Reads an HTK parameter file with the program's reader: features is a
float64 array (frames, components) of the stored single-precision values,
period_ms the frame period (sampPeriod / 10000), kind the parmKind field (9
for the files the program writes). Any kind is read as plain floats, two
trailing checksum bytes are allowed, compressed files are refused.
OSError when the file cannot be opened, ValueError for a corrupt or
truncated file.)");
}

}  // namespace vantrel::python
