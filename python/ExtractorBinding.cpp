// vantrel.Extractor: FeatureExtractor for numpy arrays. The computation runs
// without the interpreter lock; each call borrows a workspace from a pool
// (made on first need, one per thread that calls at the same time), so that
// one Extractor serves any number of threads and no call sets up a filter
// bank anew.
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BindingSupport.h"
#include "Bindings.h"
#include "app/Configuration.h"
#include "app/Parameters.h"
#include "filterbank/GammatoneFB.h"
#include "extract/FeatureExtractor.h"
#include "reduction/ReductionData.h"

namespace vantrel::python {
namespace {

using Workspace = FeatureExtractor::Workspace;

// After construction only the workspace pool changes, so tf() and features() are const, and mutex_
// is held just while a workspace changes hands, not during the computation. Concurrent calls share
// the const FeatureExtractor; what a call has to write goes into its own Workspace and its own
// output matrix.
class Extractor {
 public:
  Extractor(const inputparmstruct& parms, IIFSetData iifs, std::optional<std::string> reduction)
      : parms_(parms), iifs_(std::move(iifs)), reductionBase_(std::move(reduction)) {
    // Stays in force until the constructor ends, so it covers the making of the FeatureExtractor
    // as well as the loading.
    ConsoleCapture quiet;  // the matrix library's warnings about unreadable reduction data
    // Dies with the constructor: the pointer to it passed on below is good only while the
    // FeatureExtractor is being constructed.
    ReductionData data;
    if (reductionBase_) loadReductionData(*reductionBase_, data);
    // Reads the member iifs_, because the parameter iifs was already moved from in the initialiser
    // list.
    const std::string name = iifs_.source.empty() ? "(made in Python)" : iifs_.source;
    // A null pointer stands for "no reduction"; data is passed only when a base name was given and
    // loadReductionData has filled it.
    extractor_ = std::make_unique<const FeatureExtractor>(
        configurationOf(parms_).features, iifs_.iifs, name, reductionBase_ ? &data : nullptr);
  }

  // Supplies only the computing step; run() checks the argument, releases the interpreter lock,
  // borrows the workspace and converts the result.
  py::array tf(const py::handle& samples) const {
    return run(samples, [this](const arma::Col<double>& x, Workspace& ws, arma::Mat<double>& out) {
      extractor_->tf(x, ws, out);
    });
  }

  py::array features(const py::handle& samples) const {
    return run(samples, [this](const arma::Col<double>& x, Workspace& ws, arma::Mat<double>& out) {
      extractor_->features(x, ws, out);
    });
  }

  // These accessors return references into the object. The property lambdas below return by value,
  // so Python gets copies and cannot change the extractor through them.
  const inputparmstruct& config() const { return parms_; }
  const FeatureExtractor& core() const { return *extractor_; }
  const IIFSetData& iifs() const { return iifs_; }
  const std::optional<std::string>& reductionBase() const { return reductionBase_; }

 private:
  // A workspace borrowed from the pool for the life of the object.
  class Lease {
   public:
    // Takes the most recently returned workspace if one is idle. Two calls that overlap on an
    // empty pool each make their own; both end up in the pool, and a later single call reuses one
    // of them.
    explicit Lease(const Extractor& owner) : owner_(owner) {
      {
        const std::lock_guard<std::mutex> lock(owner_.mutex_);
        if (!owner_.idle_.empty()) {
          // The move leaves a null pointer at the back of the vector, so pop_back has to follow
          // under the same lock.
          workspace_ = std::move(owner_.idle_.back());
          owner_.idle_.pop_back();
        }
      }
      // Built after the lock is given up, so that a slow construction does not hold up other
      // threads that borrow or return a workspace.
      if (!workspace_) workspace_ = std::make_unique<Workspace>(*owner_.extractor_);
    }
    // Runs also when the step throws, so the workspace goes back in whatever state the call left
    // it; a step must not rely on what it finds there.
    ~Lease() {
      const std::lock_guard<std::mutex> lock(owner_.mutex_);
      owner_.idle_.push_back(std::move(workspace_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Workspace& get() { return *workspace_; }

   private:
    // The owner must outlive the lease. run() ensures this by keeping the lease on its stack
    // inside a member call.
    const Extractor& owner_;
    std::unique_ptr<Workspace> workspace_;
  };

  // Step is called as step(x, workspace, out) without the interpreter lock, so it must not touch
  // Python objects.
  template <class Step>
  py::array run(const py::handle& samples, Step step) const {
    // Kept until run() returns: it owns the memory that x views during the computation, and its
    // reference count may change only with the interpreter lock held, thus outside the block
    // below.
    const auto array = samplesArgument(samples);
    arma::Mat<double> out;
    {
      // Declared before the lease, so it is destroyed after it: the workspace is back in the pool,
      // and mutex_ free, before this thread waits for the interpreter lock. An exception from the
      // step leaves by the same path, so the lock is held again when it is turned into a Python
      // error.
      py::gil_scoped_release unlocked;
      Lease lease(*this);
      // A view of the array's memory; the computation only reads it.
      const arma::Col<double> x(const_cast<double*>(array.data()),
                                static_cast<arma::uword>(array.size()), false, true);
      step(x, lease.get(), out);
    }
    // Making a numpy array needs the interpreter lock, which is why this stands after the block
    // and out is declared before it.
    return matrixToArray(std::move(out));
  }

  inputparmstruct parms_;  // the configuration as given, for the config property
  IIFSetData iifs_;
  // Without a value when no reduction is used; the Python property then gives None.
  std::optional<std::string> reductionBase_;
  std::unique_ptr<const FeatureExtractor> extractor_;  // fixed address: workspaces point to it
  mutable std::mutex mutex_;
  // Declared after extractor_ and so destroyed before it: the pooled workspaces go while the
  // FeatureExtractor they point to still exists.
  mutable std::vector<std::unique_ptr<Workspace>> idle_;
};

const char* kClassDoc = R"(Extractor(config, iifs, reduction=None)

Turns mono samples into features exactly as `vantrel -C` does for an audio
file (the program and this class run the same C++ code):

    samples -> TF matrix (gammatone filter bank)  -> IIF values
            -> minus each IIF's mean (IIF_MEANNORM) -> deltas and accelerations
               (IIF_WITHDELTAS) -> with reduction data: ((x - mean) / std) @ T

config:    a Config, or the name of a configuration file
iifs:      an IIFSet, or the name of an IIF definition file
reduction: None, or the base name B of the reduction data B.T, B.mean, B.std
           written by `vantrel -R`

The settings are checked together at construction: ValueError for settings,
IIF sets or reduction data that cannot work together (the program's message),
OSError for files that cannot be read. The extractor keeps copies; changing
the Config afterwards does not change it.

tf() and features() release the interpreter lock while they compute, and one
Extractor may be used by several threads at once.)";

// Appended to the doc strings of both tf() and features(), whose argument passes through the same
// checks in run().
const char* kSamplesDoc =
    "samples: 1-D array of mono samples at config.in_samplerate (float64 is used as it is; "
    "other float and integer dtypes are converted, and since the analysis scales the signal "
    "to its peak, the scale of the samples does not matter). A signal that cannot be analysed "
    "(empty, non-finite values, silent, shorter than one window or, with fb_percnorm, than 11 "
    "frames) raises ValueError; so do a 2-D array and, with TypeError, a dtype that is not a "
    "real number. The array must not be changed while the call runs.";

}  // namespace

inputparmstruct configArgument(const py::handle& config) {
  // The cast by value makes a copy, which separates the extractor from later changes to the Python
  // object.
  if (py::isinstance<inputparmstruct>(config)) return config.cast<inputparmstruct>();
  // A configuration file name: read as Config(path) reads it.
  return py::type::of<inputparmstruct>()(config).cast<inputparmstruct>();
}

// Accepts an IIFSet, which is copied, or hands the argument on to IIFSet.load, whose errors then
// reach the caller.
IIFSetData iifsArgument(const py::handle& iifs) {
  if (py::isinstance<IIFSetData>(iifs)) return iifs.cast<IIFSetData>();
  // Calls load and not the class itself: a str is iterable, so IIFSet(name) would take the
  // characters of the name for IIFs.
  return py::type::of<IIFSetData>().attr("load")(iifs).cast<IIFSetData>();
}

// The Python classes of Config and IIFSet are looked up when an Extractor is made, so they must be
// registered by then, though not before this function runs.
void bindExtractor(py::module_& m) {
  py::class_<Extractor>(m, "Extractor", kClassDoc)
      .def(py::init([](const py::handle& config, const py::handle& iifs,
                       const py::object& reduction) {
             std::optional<std::string> base;
             if (!reduction.is_none()) base = pathArgument(reduction, "reduction");
             // C++ leaves the order of these two conversions open, so when both arguments are bad
             // it is not fixed which error the caller sees.
             return std::make_unique<Extractor>(configArgument(config), iifsArgument(iifs),
                                                std::move(base));
           }),
           py::arg("config"), py::arg("iifs"), py::arg("reduction") = py::none(),
           "Extractor(config, iifs, reduction=None)\n\nSee help(vantrel.Extractor).")
      .def("tf", &Extractor::tf, py::arg("samples"),
           (std::string("tf(samples) -> numpy.ndarray\n\n"
                        "The time-frequency matrix of the samples: float64 array of shape "
                        "(frames, channels), channels in ascending centre frequency "
                        "(center_frequencies), column-major.\n\n") +
            kSamplesDoc)
               .c_str())
      .def("features", &Extractor::features, py::arg("samples"),
           (std::string("features(samples) -> numpy.ndarray\n\n"
                        "The features of the samples: float64 array of shape (frames, "
                        "dimension), column-major; written with write_htk(path, x, "
                        "config.fb_targetrate) it gives the bytes `vantrel -C` writes.\n\n") +
            kSamplesDoc)
               .c_str())
      .def_property_readonly(
          "config", [](const Extractor& e) { return e.config(); },
          "A copy of the configuration the extractor was made with.")
      .def_property_readonly(
          "iifs", [](const Extractor& e) { return e.iifs(); }, "The IIF set.")
      .def_property_readonly(
          "reduction", [](const Extractor& e) { return e.reductionBase(); },
          "The base name of the reduction data, or None.")
      .def_property_readonly(
          "dimension", [](const Extractor& e) { return e.core().dimension(); },
          "Components per frame of features().")
      .def_property_readonly(
          "num_channels", [](const Extractor& e) { return e.core().filterbank().getNumFilters(); },
          "Channels of the TF matrix (config.fb_nfilters).")
      .def_property_readonly(
          "center_frequencies",
          [](const Extractor& e) {
            return columnToArray(arma::Col<double>(e.core().filterbank().getCenterFreqs()));
          },
          "Centre frequencies of the TF channels in Hz, ascending (evenly spaced on the "
          "ERB-rate scale).")
      .def("__repr__", [](const Extractor& e) {
        // A set of 30 IIFs made in Python, with 90 channels, dimension 60 and no reduction, prints
        // as vantrel.Extractor(30 IIFs, 90 channels, 60 components per frame). Names go through
        // Python's repr, which adds the quotes and escapes.
        const IIFSetData& iifs = e.iifs();
        return "vantrel.Extractor(" + std::to_string(iifs.iifs.size()) + " IIFs" +
               (iifs.source.empty() ? "" : " from " + std::string(py::repr(py::str(iifs.source)))) +
               ", " + std::to_string(e.core().filterbank().getNumFilters()) + " channels, " +
               std::to_string(e.core().dimension()) + " components per frame" +
               (e.reductionBase() ? ", reduction " + std::string(py::repr(py::str(*e.reductionBase())))
                                  : std::string()) +
               ")";
      });

  m.def(
      "center_frequencies",
      [](const inputparmstruct& config) {
        // Takes just the filter-bank part of the configuration, so neither an IIF set nor a
        // FeatureExtractor is needed to learn the frequencies.
        const FilterbankOptions options = configurationOf(config).features.filterbank;
        // Comes before the construction, so that impossible settings are refused before a bank is
        // built from them.
        check(options);
        const GammatoneFB bank(options);
        // bank ends with this call, so the frequencies go into a column of their own.
        return columnToArray(arma::Col<double>(bank.getCenterFreqs()));
      },
      py::arg("config"),
      "center_frequencies(config) -> numpy.ndarray\n\n"
      "Centre frequencies in Hz of the TF channels a Config gives (ascending, evenly spaced on "
      "the ERB-rate scale from fb_freqmin to fb_freqmax). ValueError for impossible filter-bank "
      "settings.");
}

}  // namespace vantrel::python
