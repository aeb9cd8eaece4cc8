// vantrel.OnlineExtractor: the C++ library's online computation (the same
// class behind vantrel::OnlineExtractor) for numpy arrays. Samples are
// appended and frames computed without the interpreter lock.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "BindingSupport.h"
#include "Bindings.h"
#include "api/OnlineComputation.h"
#include "app/Parameters.h"
#include "iif/IifSetData.h"
#include "reduction/ReductionData.h"

namespace vantrel::python {
namespace {

// The library's errors carry their whole message: OSError for files,
// MemoryError, RuntimeError for internal faults, ValueError for the rest.
template <class Fn>
decltype(auto) translated(Fn&& fn) {
  // Any lock release held inside fn is undone while the exception unwinds, so the handler below
  // calls into Python with the interpreter lock taken again.
  try {
    return fn();
  } catch (const Error& e) {
    // The cases have no break: each counts on raise() leaving by an exception, and a raise() that
    // returned would fall into the next case.
    switch (e.kind()) {
      case Error::Kind::kFile:
        raise(PyExc_OSError, e.what());
      case Error::Kind::kMemory:
        raise(PyExc_MemoryError, e.what());
      case Error::Kind::kInternal:
        raise(PyExc_RuntimeError, e.what());
      default:
        raise(PyExc_ValueError, e.what());
    }
  }
}

// Holds one recording from its first samples to its last frame. The constructor builds the shared
// core and hands it to the online computation; after that accept() and finish() feed that
// computation and pop() copies frames out of it, so one object serves one recording.
class Online {
 public:
  Online(const inputparmstruct& parms, const IIFSetData& iifs,
         const std::optional<std::string>& reduction)
      : rate_(parms.in_samplerate) {
    ConsoleCapture quiet;  // the matrix library's warnings about unreadable reduction data
    ReductionData data;
    // Without a base, data stays as constructed and is not passed on: the core then gets a null
    // pointer and an empty base, which mean no reduction.
    if (reduction) loadReductionData(*reduction, data);
    // The core takes a name along with the set, so a set without a source gets a placeholder
    // instead of an empty name.
    const std::string name = iifs.source.empty() ? "(made in Python)" : iifs.source;
    auto core = translated([&] {
      return std::make_shared<const api::ExtractionCore>(
          parms, IifSetData(iifs.iifs), name, reduction ? &data : nullptr, reduction.value_or(""));
    });
    online_ = std::make_unique<api::OnlineComputation>(std::move(core));
  }

  void accept(const py::handle& samples) {
    // Converted before the lock is released, since this step works on Python objects. The local
    // array also keeps the memory behind data() alive while accept() reads it without the lock.
    const auto array = samplesArgument(samples);
    translated([&] {
      // Scoped to the lambda, so the lock is back before translated() can raise a Python error.
      py::gil_scoped_release unlocked;
      online_->accept(rate_, array.data(), static_cast<std::size_t>(array.size()));
    });
  }

  void finish() {
    translated([&] {
      py::gil_scoped_release unlocked;
      online_->finish();
    });
  }

  // Every ready frame not yet popped, as an (n, dim) float64 array; they are
  // popped.
  py::array pop() {
    // Frame numbers count from the start of the recording, so the number popped is also the index
    // of the first frame to return. With 100 popped and 130 ready, n is 30 and frames 100 to 129
    // are copied.
    const std::size_t first = online_->framesPopped();
    const std::size_t n = online_->framesReady() - first;
    const auto dim = static_cast<std::size_t>(online_->dim());
    // With nothing ready the shape is (0, dim): the loop below does not run and the caller still
    // gets a two-dimensional array.
    py::array_t<double> frames({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(dim)});
    double* out = frames.mutable_data();
    translated([&] {
      // Rows lie one after another: with dim = 39, the third frame of this call (i = 2) starts at
      // out + 78.
      for (std::size_t i = 0; i < n; ++i) online_->frame(first + i, out + i * dim);
      // Popped only after every frame is copied. If frame() throws, this line is not reached and
      // the same frames remain for a later call.
      online_->pop(n);
    });
    // The move turns the typed array into the declared return type without taking a further
    // reference.
    return std::move(frames);
  }

  // Read-only access for the Python properties, which can query the computation but not advance
  // it.
  const api::OnlineComputation& state() const { return *online_; }

 private:
  int rate_;  // numpy arrays carry no rate: the configuration's
  std::unique_ptr<api::OnlineComputation> online_;
};

const char* kClassDoc = R"(OnlineExtractor(config, iifs, reduction=None)

The features of a recording that arrives in pieces, equal to
Extractor(config, iifs, reduction).features() of all the samples at once,
bit for bit (the C++ library's OnlineExtractor: the same code).

    online = vantrel.OnlineExtractor(cfg, iifs)
    for piece in pieces:               # 1-D arrays at cfg.in_samplerate
        online.accept_waveform(piece)
        x = online.pop_frames()        # frames final so far, (n, dim) float64
    online.input_finished()
    x = online.pop_frames()            # the rest

With the normalisations the configuration offers (percentile, signal mean
and RMS, IIF means), every frame depends on the whole recording: frames
become ready at input_finished(), and lookahead is -1 (no frame is final
before the input ends). Arguments and errors as Extractor's; samples after
input_finished() and a recording that cannot be analysed raise ValueError.
accept_waveform and input_finished release the interpreter lock.)";

}  // namespace

void bindOnline(py::module_& m) {
  py::class_<Online>(m, "OnlineExtractor", kClassDoc)
      .def(py::init(
               [](const py::handle& config, const py::handle& iifs, const py::object& reduction) {
                 // None leaves base without a value, and Online tells a missing reduction by that,
                 // not by an empty string.
                 std::optional<std::string> base;
                 if (!reduction.is_none()) base = pathArgument(reduction, "reduction");
                 // The unique_ptr becomes the holder of the Python object, so the Online lives as
                 // long as that object does.
                 return std::make_unique<Online>(configArgument(config), iifsArgument(iifs), base);
               }),
           py::arg("config"), py::arg("iifs"), py::arg("reduction") = py::none(),
           "OnlineExtractor(config, iifs, reduction=None)\n\nSee help(vantrel.OnlineExtractor).")
      .def("accept_waveform", &Online::accept, py::arg("samples"),
           "accept_waveform(samples)\n\nAppends mono samples (a 1-D array of a real dtype, at "
           "config.in_samplerate).")
      .def("input_finished", &Online::finish,
           "input_finished()\n\nThe recording is complete: every remaining frame becomes ready. "
           "A second call does nothing.")
      .def("pop_frames", &Online::pop,
           "pop_frames() -> numpy.ndarray\n\nEvery ready frame not popped before, as a float64 "
           "array of shape (n, dim) (n may be 0); they are released.")
      .def_property_readonly(
          "num_frames_ready", [](const Online& o) { return o.state().framesReady(); },
          "Frames ready since the start of the recording, popped ones included.")
      .def_property_readonly(
          "num_frames_popped", [](const Online& o) { return o.state().framesPopped(); },
          "Frames returned by pop_frames() so far.")
      .def_property_readonly(
          "lookahead", [](const Online& o) { return o.state().lookahead(); },
          "Frames that must follow a frame before it is final; -1: none is final before "
          "input_finished().")
      .def_property_readonly(
          "dimension", [](const Online& o) { return o.state().dim(); }, "Components per frame.");
}

}  // namespace vantrel::python
