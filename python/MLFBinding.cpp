// vantrel.MLF and vantrel.read_mlf: a master label file, looked up by file
// name with its wildcard patterns, and frame labels for a configuration.
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BindingSupport.h"
#include "Bindings.h"
#include "base/Errors.h"
#include "app/Parameters.h"
#include "htk/FrameLabels.h"
#include "htk/MLF.h"
#include "htk/MLFIndex.h"

namespace vantrel::python {
namespace {

// The constructor fills three members that depend on each other: the map of patterns, an index
// that points into it, and the class numbers taken from it. None of them changes afterwards, and
// the object stays at one address for life.
class MLF {
 public:
  explicit MLF(const std::string& path) : path_(path) {
    {
      // The capture ends with this block, before the index and the classes are built.
      ConsoleCapture quiet;  // "Reading MLF ..."
      map_ = readMlf(path);
    }
    // Has to follow the assignment to map_, since the index keeps pointers into the map and must
    // be built on its final contents.
    index_ = std::make_unique<MLFIndex>(map_);
    classes_ = phonemeMapOf(map_);
  }
  // The index of a copy would point into the map of the original. Deleting the copy operations
  // also rules out moves, which is why the bindings create the object behind a unique_ptr.
  MLF(const MLF&) = delete;
  MLF& operator=(const MLF&) = delete;

  const std::string& path() const { return path_; }
  const MLFMap& map() const { return map_; }
  const PhonemeMap& classes() const { return classes_; }

  // The first pattern (byte order) that matches the label file name of
  // `name`, as the training modes look files up; nullptr when none.
  const MLFMap::value_type* lookup(const std::string& name) const {
    // The name is turned into its label file name first, so "dir/name.wav" is matched as
    // "dir/name.lab". find() and pattern() both come through here and so agree on the entry.
    return index_->findKey(labelFileNameFor(name));
  }

  // Class index per frame (-1 in a gap before a segment).
  py::array_t<int32_t> frameLabels(const std::string& name, const inputparmstruct& config,
                                   std::optional<py::ssize_t> numFrames) const {
    // The frame timing of the labels: frame k is centred at window / 2 + k * shift.
    if (config.fb_targetrate < 1) {
      // The shift is a divisor in the frame count below, so zero must be stopped before that.
      fatal(kExitError, "[ERROR] FB_TARGETRATE = " + std::to_string(config.fb_targetrate) +
                            " ms: the frame shift must be at least 1 ms.\n");
    }
    if (config.fb_windowsize < 1) {
      fatal(kExitError, "[ERROR] FB_WINDOWSIZE = " + std::to_string(config.fb_windowsize) +
                            " ms: the window must be at least 1 ms.\n");
    }
    // A negative number has to be refused here: the cast to an unsigned type further down would
    // make it huge, and the limit would have no effect.
    if (numFrames && *numFrames < 0) {
      raise(PyExc_ValueError, "[ERROR] num_frames = " + std::to_string(*numFrames) +
                                  " is negative");
    }
    // Unlike lookup(), which returns null, this does not come back without entries, so no test for
    // a missing pattern follows. It takes the file name as given.
    const std::vector<MLFEntry>& entries =
        index_->require(name, config.fb_targetrate, config.fb_windowsize);
    int32_t count = 0;
    // Cuts the raw count down to whole frames. Labels that end at 1000 ms, with a window of 25 ms
    // and a shift of 10 ms, give (1000 - 25) / 10 + 1 = 98.5, so 98 frames; the window of a 99th
    // would end at 1005 ms, past the last label.
    truncatedFrameCount(rawFrameCount(entries, config.fb_targetrate, config.fb_windowsize),
                        count);
    auto n = static_cast<arma::uword>(count);
    // num_frames can lower the count but not raise it: of 98 labelled frames, 90 asked for gives
    // 90 and 120 gives 98. Zero gives an empty array.
    if (numFrames) n = std::min(n, static_cast<arma::uword>(*numFrames));
    const arma::Col<double> labels =
        firstFrameLabels(entries, classes_, config.fb_targetrate, config.fb_windowsize, n);
    py::array_t<int32_t> result(static_cast<py::ssize_t>(n));
    int32_t* out = result.mutable_data();
    // The labels arrive as doubles that hold whole class numbers, and -1 for a gap, so the cast
    // loses nothing.
    for (arma::uword k = 0; k < n; ++k) out[k] = static_cast<int32_t>(labels[k]);
    return result;
  }

 private:
  std::string path_;
  // Must not be changed once index_ is built.
  MLFMap map_;
  std::unique_ptr<MLFIndex> index_;  // points into map_
  // The numbers hold for this file only: another MLF may give the same label a different index.
  PhonemeMap classes_;
};

// Copies the entries into a new list of tuples, so changes made in Python do not reach the map.
// Times stay in units of 100 ns.
py::list segments(const std::vector<MLFEntry>& entries) {
  py::list items;
  for (const MLFEntry& e : entries) items.append(py::make_tuple(e.startTime, e.endTime, e.label));
  return items;
}

const char* kClassDoc = R"(MLF(path)

A master label file read with the program's reader (first line #!MLF!#, per
utterance a quoted name pattern, label lines "start end label" with times in
100 ns units, an end line "."). read_mlf(path) is the same.

Patterns are kept in byte order; an audio or feature file "dir/name.wav" is
looked up as "dir/name.lab" against them ('*' matches any run of characters,
'?' one character) and the first matching pattern wins, as in the training
modes:

    mlf.find("data/utt01.wav")       # [(start, end, label), ...] or None
    mlf.frame_labels("data/utt01.wav", config)   # class index per frame

mlf[pattern] gives the segments of a pattern itself; len(mlf), iteration
(patterns in byte order) and `pattern in mlf` work as for a mapping.
mlf.classes maps every label to its class index (numbered in order of first
appearance, patterns taken in byte order).)";

}  // namespace

void bindMLF(py::module_& m) {
  py::class_<MLF>(m, "MLF", kClassDoc)
      .def(py::init([](const py::object& path) {
             return std::make_unique<MLF>(pathArgument(path, "path"));
           }),
           py::arg("path"),
           "MLF(path)\n\nReads a master label file. OSError when it cannot be opened, ValueError "
           "for a file without its #!MLF!# line or with a label line whose times are not "
           "integers.")
      .def_property_readonly("path", &MLF::path, "The file the labels were read from.")
      .def_property_readonly(
          "classes",
          [](const MLF& mlf) {
            py::dict d;
            // The dictionary is built anew at each access of the property, so a loop over many
            // labels should fetch it once.
            for (const auto& [label, index] : mlf.classes()) d[py::str(label)] = index;
            return d;
          },
          "Label -> class index (0 .. number of labels - 1).")
      .def(
          "find",
          [](const MLF& mlf, const py::object& name) -> py::object {
            const MLFMap::value_type* item = mlf.lookup(pathArgument(name, "name"));
            // None means that no pattern matched, whereas an entry without label lines gives an
            // empty list. Both branches are wrapped in py::object because the conditional operator
            // needs a common type.
            return item == nullptr ? py::object(py::none()) : py::object(segments(item->second));
          },
          py::arg("name"),
          "find(name) -> list or None\n\n"
          "The segments [(start, end, label), ...] (times in 100 ns units) of the file `name` "
          "(its extension replaced by .lab), from the first pattern that matches; None when no "
          "pattern does.")
      .def(
          "pattern",
          [](const MLF& mlf, const py::object& name) -> py::object {
            const MLFMap::value_type* item = mlf.lookup(pathArgument(name, "name"));
            // Returns the pattern as it stands in the file, wildcards included, so it can be used
            // as a key for mlf[pattern].
            return item == nullptr ? py::object(py::none()) : py::object(py::str(item->first));
          },
          py::arg("name"), "pattern(name) -> str or None\n\nThe pattern find(name) uses.")
      .def(
          "frame_labels",
          [](const MLF& mlf, const py::object& name, const inputparmstruct& config,
             std::optional<py::ssize_t> numFrames) {
            // config must be a Config object here; a configuration file name, which Extractor
            // accepts, is not converted.
            return mlf.frameLabels(pathArgument(name, "name"), config, numFrames);
          },
          py::arg("name"), py::arg("config"), py::arg("num_frames") = py::none(),
          R"(frame_labels(name, config, num_frames=None) -> numpy.ndarray

The class index of every frame of the file `name` (int32 array; -1 for a
frame in a gap before a segment), with the frame timing of `config`: frame k
is centred at fb_windowsize / 2 + k * fb_targetrate ms and belongs to the
segment whose end lies after its centre. The labels give
trunc((last end - fb_windowsize) / fb_targetrate + 1) frames; with num_frames
(the frames at hand, e.g. len(features)) at most that many, as the training
modes use them. ValueError, with the program's message, when no pattern
matches, the entry has no label lines or gives no frame.)")
      .def("__len__", [](const MLF& mlf) { return mlf.map().size(); })
      .def("__iter__",
           [](const MLF& mlf) {
             // Copies the patterns in map order. The iterator holds the list and so needs neither
             // the map nor the MLF to stay alive.
             py::list patterns;
             for (const auto& item : mlf.map()) patterns.append(py::str(item.first));
             return py::iter(patterns);
           })
      .def("__contains__",
           [](const MLF& mlf, const std::string& pattern) { return mlf.map().count(pattern) > 0; })
      .def("__getitem__",
           [](const MLF& mlf, const std::string& pattern) {
             const auto found = mlf.map().find(pattern);
             if (found == mlf.map().end()) throw py::key_error(pattern);
             return segments(found->second);
           })
      .def("__repr__", [](const MLF& mlf) {
        // The counts are patterns in the map and distinct labels, not the audio files that the
        // patterns may match.
        return "vantrel.MLF(" + std::string(py::repr(py::str(mlf.path()))) + ", " +
               std::to_string(mlf.map().size()) + " utterances, " +
               std::to_string(mlf.classes().size()) + " labels)";
      });

  // Builds the object just as the class constructor does; the unique_ptr hands ownership to
  // Python.
  m.def(
      "read_mlf",
      [](const py::object& path) { return std::make_unique<MLF>(pathArgument(path, "path")); },
      py::arg("path"), "read_mlf(path) -> MLF\n\nReads a master label file: the same as MLF(path).");
}

}  // namespace vantrel::python
