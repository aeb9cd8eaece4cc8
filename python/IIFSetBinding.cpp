// vantrel.IIFSet: an IIF set, read from and written to IIF definition files
// with the program's reader and writer, or made from Python values with the
// same rules the reader applies to a line.
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "BindingSupport.h"
#include "Bindings.h"
#include "base/Errors.h"
#include "iif/IifDefinitionFile.h"

namespace vantrel::python {
namespace {

using Component = std::tuple<int64_t, int64_t, int64_t>;  // channel (from 1), exponent, offset

// Positions count from 0 in the code and from 1 in the message, so position 0 is reported as IIF
// 1.
[[noreturn]] void refuseIIF(std::size_t position, const std::string& what) {
  raise(PyExc_ValueError, "[ERROR] IIF " + std::to_string(position + 1) + ": " + what);
}

// Narrows a Python integer after a range check, because a plain cast would silently turn a value
// that is too large into another number. Both limits of the range are accepted; what names the
// value in the message.
int32_t int32Value(int64_t v, std::size_t position, const char* what) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    refuseIIF(position, std::string(what) + " " + std::to_string(v) + " is not a 32-bit integer");
  }
  return static_cast<int32_t>(v);
}

// One IIF from (window, [(channel, exponent, offset), ...]), refused as the
// definition file reader refuses its line.
Iif makeIIF(const py::handle& item, std::size_t position) {
  int64_t window = 0;
  std::vector<Component> components;
  try {
    // Converts the whole nested value in one go. A wrong shape, a float or an integer beyond 64
    // bits fails the cast and gets the general message below, while one that fits 64 but not 32
    // bits is named by int32Value().
    std::tie(window, components) = item.cast<std::tuple<int64_t, std::vector<Component>>>();
  } catch (const py::cast_error&) {
    refuseIIF(position, "expected (window, [(channel, exponent, offset), ...]) of integers, got " +
                            std::string(py::repr(item)));
  }
  Iif f;
  f.W = int32Value(window, position, "window length");
  // Zero is allowed: such an IIF uses its channels unshifted.
  if (f.W < 0) refuseIIF(position, "negative window length " + std::to_string(f.W));
  // Summed in 64 bits so that large exponents cannot overflow on the way: 2147483647 and 1 give
  // 2147483648, which the last check then refuses.
  int64_t order = 0;
  for (const Component& c : components) {
    IifComponent m;
    const int32_t channel = int32Value(std::get<0>(c), position, "channel");
    // The one 32-bit value for which the subtraction below would overflow.
    if (channel == std::numeric_limits<int32_t>::min()) {
      refuseIIF(position, "channel " + std::to_string(channel) + " is out of range");
    }
    // Python and the definition files count channels from 1, the C++ side from 0: channel 1
    // becomes element 0. toPython() adds the 1 back.
    m.element = channel - 1;
    m.exponent = int32Value(std::get<1>(c), position, "exponent");
    m.offset = int32Value(std::get<2>(c), position, "time offset");
    order += m.exponent;
    f.components.push_back(m);
  }
  // Tested before the order, because an empty list also sums to 0 and would otherwise get the
  // message about exponents.
  if (f.components.empty()) refuseIIF(position, "the IIF has no components, so its order is 0");
  // The order is the degree of the root taken of the product, so 0 would leave the root undefined.
  // Exponents 2 and -2 are refused here although each is valid alone.
  if (order == 0) refuseIIF(position, "the exponents sum to 0 (the order of an IIF must not be 0)");
  // Called only for its range check; the returned value is not needed.
  int32Value(order, position, "the sum of the exponents");
  return f;
}

// Stops at the first IIF that is refused, so no partial set is returned. source stays empty, which
// marks a set made in Python.
IIFSetData fromPython(const py::iterable& items) {
  IIFSetData set;
  // The size is read before the push, so it is the position of the item being converted.
  for (const py::handle item : items) set.iifs.push_back(makeIIF(item, set.iifs.size()));
  // Order and extremes are filled as the reader fills them.
  set.iifs = IifSetData(set.iifs).iifs();
  return set;
}

// The inverse of makeIIF(): the tuple it returns can be given back to IIFSet(). Order and extremes
// are left out because they follow from the components.
py::tuple toPython(const Iif& f) {
  py::list components;
  for (const IifComponent& c : f.components) {
    // Widened before the addition, so that the largest 32-bit element does not overflow.
    components.append(py::make_tuple(int64_t{c.element} + 1, c.exponent, c.offset));
  }
  return py::make_tuple(f.W, components);
}

// Compares windows and components in their order and ignores source, so the same IIFs loaded from
// two files are equal. The same IIFs in another order, or an IIF with its components swapped,
// count as different.
bool sameIIFs(const IIFSetData& a, const IIFSetData& b) {
  if (a.iifs.size() != b.iifs.size()) return false;
  for (std::size_t k = 0; k < a.iifs.size(); ++k) {
    const Iif& x = a.iifs[k];
    const Iif& y = b.iifs[k];
    // The sizes must agree before the inner loop, which uses one index for both component lists.
    if (x.W != y.W || x.components.size() != y.components.size()) return false;
    for (std::size_t i = 0; i < x.components.size(); ++i) {
      const IifComponent& c = x.components[i];
      const IifComponent& d = y.components[i];
      if (c.element != d.element || c.exponent != d.exponent || c.offset != d.offset) return false;
    }
  }
  return true;
}

const char* kClassDoc = R"(IIFSet(iifs=())

An ordered set of invariant integration features (IIFs). Each IIF is
(window, [(channel, exponent, offset), ...]): it averages, over the channel
shifts -window..window, the root of total order of the product of TF values
X(t + offset, channel + shift) ** exponent. Channels count from 1 (the lowest
centre frequency), as in IIF definition files; offsets are in frames.

IIFSet.load(path) reads an IIF definition file with the program's reader;
IIFSet(iterable) makes a set from such tuples, refusing what the reader
refuses in a line (a negative window, no components, exponents summing to 0,
values beyond 32 bits). len(s), iteration, s[i] and s == t work as for a
sequence of those tuples; s.save(path) writes a definition file.)";

}  // namespace

void bindIIFSet(py::module_& m) {
  py::class_<IIFSetData>(m, "IIFSet", kClassDoc)
      .def(py::init([](const py::iterable& iifs) { return fromPython(iifs); }),
           py::arg("iifs") = py::tuple(),
           "IIFSet(iifs=())\n\nA set of the given IIFs, each (window, [(channel, exponent, "
           "offset), ...]).")
      .def_static(
          "load",
          [](const py::object& path) {
            IIFSetData set;
            set.source = pathArgument(path, "path");
            // If reading throws, the half-filled set is dropped and Python sees only the error.
            set.iifs = readIifDefinitionFile(set.source).iifs();
            return set;
          },
          py::arg("path"),
          "load(path) -> IIFSet\n\nReads an IIF definition file. OSError when it cannot be "
          "read, ValueError (with file and line) for a malformed line.")
      .def(
          "save",
          [](const IIFSetData& set, const py::object& path) {
            const std::string name = pathArgument(path, "path");
            ConsoleCapture quiet;  // "Saving IIF set to file ..."
            // Writes from a fresh IifSetData and leaves the set as it is; source still names the
            // file it was loaded from, not the one saved to.
            writeIifDefinitionFile(name, IifSetData(set.iifs));
          },
          py::arg("path"),
          "save(path)\n\nWrites the set as an IIF definition file (comment header, one IIF per "
          "line), under a temporary name renamed into place when complete. OSError when it "
          "cannot be written.")
      .def_readonly("source", &IIFSetData::source,
                    "The file the set was loaded from ('' for a set made in Python).")
      .def("__len__", [](const IIFSetData& set) { return set.iifs.size(); })
      .def("__getitem__",
           [](const IIFSetData& set, py::ssize_t i) {
             const auto n = static_cast<py::ssize_t>(set.iifs.size());
             // Python's negative indices count from the end: with 5 IIFs, -1 becomes 4, while -6
             // becomes -1 and is refused by the next test.
             if (i < 0) i += n;
             if (i < 0 || i >= n) throw py::index_error("IIFSet index out of range");
             return toPython(set.iifs[static_cast<std::size_t>(i)]);
           })
      .def("__iter__",
           [](const IIFSetData& set) {
             // Converts all IIFs up front. The iterator holds this list, so it stays valid even if
             // the set is gone before the loop ends.
             py::list items;
             for (const Iif& f : set.iifs) items.append(toPython(f));
             return py::iter(items);
           })
      .def("__eq__",
           [](const IIFSetData& a, const py::object& b) {
             // The type test comes first because the cast would throw for another type; comparing
             // with, say, a list of equal tuples gives False and not an error.
             return py::isinstance<IIFSetData>(b) && sameIIFs(a, b.cast<const IIFSetData&>());
           })
      .def("__repr__",
           [](const IIFSetData& set) {
             return "vantrel.IIFSet(" + std::to_string(set.iifs.size()) + " IIFs" +
                    (set.source.empty() ? "" : " from " + std::string(py::repr(py::str(set.source)))) +
                    ")";
           })
      .def(py::pickle(
          [](const IIFSetData& set) {
            // The state is a pair: the IIFs in the same tuple form that indexing gives, and the
            // source name.
            py::list items;
            for (const Iif& f : set.iifs) items.append(toPython(f));
            return py::make_tuple(items, set.source);
          },
          [](const py::tuple& state) {
            // Goes through fromPython(), so the checks are applied again and order and extremes
            // are computed anew. That leaves source empty, hence the assignment after it.
            IIFSetData set = fromPython(state[0]);
            set.source = state[1].cast<std::string>();
            return set;
          }))
      .attr("__hash__") = py::none();
}

}  // namespace vantrel::python
