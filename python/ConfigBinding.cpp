// vantrel.Config: the parameter record, every configuration key an attribute
// in lower case. Reading a file uses the program's own reader and
// conversions; assigning an attribute checks the Python type strictly, so
// that no value is silently misread (a string "F" for a boolean, 64.5 for a
// channel count).
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BindingSupport.h"
#include "Bindings.h"
#include "base/Errors.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "base/ReplacingOutput.h"

namespace vantrel::python {
namespace {

using Parms = inputparmstruct;

// One configuration key: its attribute, type conversions and text form.
struct Field {
  std::string key;   // as in the configuration file, upper case
  std::string name;  // attribute: the key in lower case
  std::string doc;
  // The three functions receive the record as an argument and hold only a member pointer and
  // names, so one table of fields serves every Config object.
  std::function<py::object(const Parms&)> get;
  std::function<void(Parms&, const py::handle&)> set;
  std::function<std::string(const Parms&)> text;  // the value as a configuration line holds it
  // A newer key: in str(), save(), repr() and as_dict() only when it differs
  // from its default, and not in keys(), so that everything written without
  // it stays as it was (the program's -A listing shows ONLINE_WINDOW so).
  bool newer = false;
};

std::string lowerCase(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string typeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// Gives messages such as "[ERROR] fb_nfilters must be an integer, not float 64.5". It does not
// return, so the setters need no else branch after calling it.
[[noreturn]] void refuseType(const std::string& name, const char* wanted, const py::handle& value) {
  raise(PyExc_TypeError, "[ERROR] " + name + " must be " + wanted + ", not " + typeName(value) +
                             " " + std::string(py::repr(value)));
}

// Python's bool is a subclass of int, so without this test True would pass as the number 1. A type
// named bool_ is accepted as well, because numpy's scalar does not derive from bool.
bool isBool(const py::handle& value) {
  return py::isinstance<py::bool_>(value) ||
         std::string(py::str(py::type::handle_of(value).attr("__name__"))) == "bool_";
}

// Whole numbers without exponent or fraction, others in the shortest form
// that reads back to the same double.
std::string numberText(double v) {
  // The finite test comes first, since converting NaN or infinity to an integer is undefined.
  // Below 1e15 a double holds whole numbers exactly, so the cast loses nothing: 64.0 gives "64".
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  // Python's repr of a float is the shortest text that reads back to the same value: 0.97 stays
  // "0.97" and 1e20 becomes "1e+20".
  return py::repr(py::float_(v));
}

// The member pointer is captured by value in all three functions, so the same code serves each
// integer key.
Field intField(const char* key, int32_t Parms::*member, const std::string& doc) {
  const std::string name = lowerCase(key);
  return {key, name, doc, [member](const Parms& p) { return py::int_(p.*member); },
          [member, name](Parms& p, const py::handle& value) {
            // int and numpy integers; not bool, float or str.
            if (isBool(value) || !PyIndex_Check(value.ptr())) refuseType(name, "an integer", value);
            // PyNumber_Index returns a new reference, which the object takes over and releases. It
            // runs the value's own __index__, which may fail with a Python error that is passed on
            // unchanged.
            const auto whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
            if (!whole) throw py::error_already_set();
            int overflow = 0;
            // A value too large even for long long sets overflow instead of raising an error. So
            // 2**70 is caught by the flag, and 2**40, which fits long long, by the 32-bit limits.
            const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
            if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
              raise(PyExc_ValueError, "[ERROR] " + name + " = " + std::string(py::repr(whole)) +
                                          " is outside the 32-bit integer range");
            }
            // The record is written only after every check has passed, so a refused value leaves
            // the old one in place.
            p.*member = static_cast<int32_t>(v);
          },
          [member](const Parms& p) { return std::to_string(p.*member); }};
}

Field boolField(const char* key, bool Parms::*member, const std::string& doc) {
  const std::string name = lowerCase(key);
  return {key, name, doc, [member](const Parms& p) { return py::bool_(p.*member); },
          [member, name](Parms& p, const py::handle& value) {
            // The numbers 0 and 1 and the texts "T" and "F" are refused too; only a real boolean
            // gets through.
            if (!isBool(value)) refuseType(name, "True or False", value);
            p.*member = value.cast<bool>();
          },
          [member](const Parms& p) { return std::string(p.*member ? "T" : "F"); }};
}

// Shared by the real keys and the elements of lists. It checks the type only: NaN and infinity
// pass, and limits are left to the callers.
double realValue(const std::string& name, const py::handle& value) {
  // Booleans need refusing by hand because PyFloat_AsDouble would turn True into 1.0.
  if (isBool(value) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    refuseType(name, "a number", value);
  }
  const double v = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a valid value and the error return of PyFloat_AsDouble; only a pending Python
  // error tells them apart.
  if (v == -1.0 && PyErr_Occurred()) {
    // The pending error is dropped so that the message naming the attribute replaces it. This also
    // covers an integer too large for a double, which is reported as a TypeError.
    PyErr_Clear();
    refuseType(name, "a number", value);
  }
  return v;
}

Field doubleField(const char* key, double Parms::*member, const std::string& doc) {
  const std::string name = lowerCase(key);
  return {key, name, doc, [member](const Parms& p) { return py::float_(p.*member); },
          [member, name](Parms& p, const py::handle& value) { p.*member = realValue(name, value); },
          [member](const Parms& p) { return numberText(p.*member); }};
}

// allowEmpty: an empty list or text is the empty list (IIFSEL_WARPS: no
// warped copies); otherwise it is refused as the file reader refuses it.
Field listField(const char* key, arma::Col<double> Parms::*member, const std::string& doc,
                bool allowEmpty = false) {
  const std::string name = lowerCase(key);
  // The attribute name serves for type errors, the upper-case key for messages about the value as
  // the file reader words them.
  const std::string upper = key;
  return {key, name, doc,
          [member](const Parms& p) {
            // Reading the attribute builds a new list each time, so appending to that list does
            // not change the configuration; the whole list must be assigned back.
            py::list values;
            for (const double v : p.*member) values.append(py::float_(v));
            return py::object(values);
          },
          [member, name, upper, allowEmpty](Parms& p, const py::handle& value) {
            // The new values are collected here and moved into the record at the end, so an
            // exception part way through leaves the old list intact.
            arma::Col<double> parsed;
            // Only a text of length zero counts as empty here; a text of blanks goes to the file's
            // conversion below.
            if (allowEmpty && PyUnicode_Check(value.ptr()) && value.cast<std::string>().empty()) {
              // The empty text: the empty list.
            } else if (PyUnicode_Check(value.ptr())) {
              // A text is split and converted exactly as the file's value.
              stringtovec(value.cast<std::string>(), parsed, upper);
            } else {
              // bytes has a length and yields integers when iterated, so it must be refused by
              // name. A single number has no __len__ and is refused by the last test.
              if (isBool(value) || PyBytes_Check(value.ptr()) || !py::hasattr(value, "__len__")) {
                refuseType(name, "a list of numbers or a text of numbers separated by blanks",
                           value);
              }
              std::vector<double> values;
              // Each element passes the same check as a real key, so [1, True] and [1, "2"] are
              // both refused.
              for (const py::handle item : value) values.push_back(realValue(name, item));
              if (values.empty() && !allowEmpty) {
                fatal(kExitError, "[ERROR] Configuration key " + upper +
                                      " needs at least one number, but its value is empty\n");
              }
              // With no values, parsed keeps its initial state of zero elements.
              if (!values.empty()) parsed = arma::Col<double>(values);
            }
            p.*member = std::move(parsed);
          },
          [member](const Parms& p) {
            std::string text;
            // The separator is added only once there is text, so the values -1, 0 and 2.5 give "-1
            // 0 2.5" with single blanks, and an empty list gives an empty text.
            for (const double v : p.*member) text += (text.empty() ? "" : " ") + numberText(v);
            return text;
          }};
}

Field stringField(const char* key, std::string Parms::*member, const std::string& doc) {
  const std::string name = lowerCase(key);
  return {key, name, doc, [member](const Parms& p) { return py::str(p.*member); },
          [member, name](Parms& p, const py::handle& value) {
            if (!PyUnicode_Check(value.ptr())) refuseType(name, "a str", value);
            const std::string text = value.cast<std::string>();
            // A configuration line has the form KEY = value, so a second '=' or a line end inside
            // the value would break the line that configText() writes.
            if (text.find_first_of("=\n\r") != std::string::npos) {
              raise(PyExc_ValueError, "[ERROR] " + name + " = " + std::string(py::repr(value)) +
                                          " cannot be written in a configuration file (it holds "
                                          "'=' or a line end)");
            }
            p.*member = text;
          },
          [member](const Parms& p) { return p.*member; }};
}

// A number as the program's messages print it (the stream's default form).
std::string messageNumber(double v) {
  // The default stream form keeps six significant digits, so 1234.5678 prints as 1234.57.
  // numberText() is for values that must read back exactly, this one for messages.
  std::ostringstream out;
  out << v;
  return out.str();
}

// A newer key whose value is checked on assignment as the program checks it
// when it uses the value, with the program's message (ValueError). The value
// is set on a copy first, so that a refused one changes nothing.
Field newerField(Field f, std::function<std::string(const Parms&)> fault) {
  f.newer = true;
  // The capture copies the original setter before f.set is replaced, so the new setter calls the
  // old one and not itself.
  f.set = [set = f.set, fault](Parms& p, const py::handle& value) {
    Parms changed = p;
    set(changed, value);
    // The check sees the whole changed record, after the original setter has done its type checks.
    // An empty message means the value is accepted.
    const std::string message = fault(changed);
    if (!message.empty()) raise(PyExc_ValueError, message);
    p = std::move(changed);
  };
  return f;
}

// Like the other fault functions, returns an empty string for an acceptable record and otherwise
// the full message to raise.
std::string onlineWindowFault(const Parms& p) {
  if (p.online_window >= 0) return {};
  return "[ERROR] ONLINE_WINDOW = " + std::to_string(p.online_window) +
         " is not a number of frames (0: the whole recording, N > 0: the last N frames)";
}

std::string warpsFault(const Parms& p) {
  for (const double c : p.iifsel_warps) {
    // Both ends are allowed: -1200 and 1200 pass, 1200.5 is refused. The finite test is needed for
    // NaN, for which the comparison with 1200 is false. The first bad warp is the one reported,
    // and an empty list has none.
    if (!std::isfinite(c) || std::abs(c) > 1200.0) {
      return "[ERROR] IIFSEL_WARPS holds the warp " + messageNumber(c) +
             ", outside -1200 ... 1200 cents.";
    }
  }
  return {};
}

std::string warpWeightFault(const Parms& p) {
  // The comparison alone would already refuse NaN and negatives; the finite test adds positive
  // infinity.
  if (std::isfinite(p.iifsel_warpweight) && p.iifsel_warpweight >= 0.0) return {};
  return "[ERROR] IIFSEL_WARPWEIGHT = " + messageNumber(p.iifsel_warpweight) +
         " must be a finite number of at least 0.";
}

std::string warpFitFault(const Parms& p) {
  // NaN fails both comparisons, so it is refused without a test of its own.
  if (p.iifsel_warpfit >= 0.0 && p.iifsel_warpfit <= 1.0) return {};
  return "[ERROR] IIFSEL_WARPFIT = " + messageNumber(p.iifsel_warpfit) +
         " must lie between 0 and 1.";
}

// Every key the program reads, in the order of the configuration listing.
const std::vector<Field>& fields() {
  // Built once, at the first call, and constant afterwards, so pointers and references into it
  // stay valid. The order here is the order of str(), keys(), as_dict() and the class
  // documentation. A newer key whose values need no check still goes through newerField(), with a
  // function that returns no message, to be marked as newer.
  static const std::vector<Field> table = {
      intField("IN_SAMPLERATE", &Parms::in_samplerate,
               "sampling rate in Hz the analysis assumes (audio is not resampled)"),
      boolField("IN_ZMEANSOURCE", &Parms::in_zmeansource, "remove the signal mean"),
      boolField("IN_RMSNORM", &Parms::in_rmsnorm, "scale the signal to unit RMS"),
      intField("FB_TARGETRATE", &Parms::fb_targetrate,
               "frame shift in ms; also the HTK sample period"),
      intField("FB_WINDOWSIZE", &Parms::fb_windowsize, "analysis window in ms"),
      doubleField("FB_PREEMCOEF", &Parms::fb_preemcoef,
                  "pre-emphasis coefficient; 0 switches it off"),
      intField("FB_FREQMIN", &Parms::fb_freqmin, "lowest gammatone centre frequency in Hz"),
      intField("FB_FREQMAX", &Parms::fb_freqmax,
               "highest gammatone centre frequency in Hz (at most half the sampling rate)"),
      intField("FB_NFILTERS", &Parms::fb_nfilters, "number of gammatone channels (at least 2)"),
      boolField("FB_PERCNORM", &Parms::fb_percnorm,
                "normalise by the 95th percentile of the frame sums"),
      doubleField("FB_NONLINEARITY", &Parms::fb_nonlinearity,
                  "exponent of the power-law compression (> 0)"),
      boolField("IIF_ZEROPADCH", &Parms::iif_zeropadch,
                "True: only channel shifts that stay inside the filter bank; False: edge "
                "channels repeated"),
      boolField("IIF_WITHDELTAS", &Parms::iif_withdeltas,
                "append deltas and accelerations (3 x the IIF count)"),
      boolField("IIF_MEANNORM", &Parms::iif_meannorm, "subtract each utterance's IIF means"),
      newerField(intField("ONLINE_WINDOW", &Parms::online_window,
                          "frames of the causal normalisations (0: over the whole recording)"),
                 onlineWindowFault),
      intField("IIFSEL_NUMIIFS", &Parms::iifsel_numiifs, "IIFs written by the selection"),
      listField("IIFSEL_ORDERS", &Parms::iifsel_orders, "candidate orders of random IIFs"),
      listField("IIFSEL_TEMPOFFSETS", &Parms::iifsel_tempoffsets,
                "candidate time offsets (frames) of random IIFs"),
      intField("IIFSEL_INTRADIUS_MIN", &Parms::iifsel_intradius_min,
               "smallest window length W of random IIFs"),
      intField("IIFSEL_INTRADIUS_MAX", &Parms::iifsel_intradius_max,
               "largest window length W of random IIFs"),
      intField("IIFSEL_SELITERS", &Parms::iifsel_seliters, "replacement steps of the selection"),
      intField("IIFSEL_NUMFILES", &Parms::iifsel_numfiles,
               "training files used by the selection (0: all)"),
      newerField(listField("IIFSEL_WARPS", &Parms::iifsel_warps,
                           "frequency warps in cents of the training copies ([]: none)",
                           /*allowEmpty=*/true),
                 warpsFault),
      newerField(doubleField("IIFSEL_WARPWEIGHT", &Parms::iifsel_warpweight,
                             "weight of the warp spread in the selection (>= 0)"),
                 warpWeightFault),
      newerField(doubleField("IIFSEL_WARPFIT", &Parms::iifsel_warpfit,
                             "share of the cross fit in the selection (0 ... 1)"),
                 warpFitFault),
      newerField(boolField("IIFSEL_WARPWORST", &Parms::iifsel_warpworst,
                           "judge the cross fit on the warped copy where it does worst"),
                 [](const Parms&) { return std::string(); }),
      stringField("IIFSEL_SEED", &Parms::iifsel_seed,
                  "seed of the random IIF draws ('' seeds from the clock)"),
      stringField("IIFRED_METHOD", &Parms::iifred_method, "'LDA' or 'PCA'"),
      intField("IIFRED_TARGETDIM", &Parms::iifred_targetdim, "dimension after reduction"),
      intField("IIFRED_MLLTITERS", &Parms::iifred_mlltiters,
               "MLLT line searches; 0 or less: no MLLT"),
  };
  return table;
}

// Matches the lower-case attribute name exactly, so "FB_NFILTERS" is not found. Returns null for
// an unknown name, otherwise a pointer into the shared table.
const Field* findField(const std::string& name) {
  for (const Field& f : fields()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The values of an empty configuration file: the program's defaults.
Parms defaults() {
  Parms p;
  // The values come from the program's reader given an empty list, so no second set of defaults
  // has to be kept in step here.
  readParameters(FileList(), p);
  return p;
}

// Reads a configuration file with the program's reader; an unreadable file
// raises OSError naming it.
Parms readFile(const std::string& path) {
  Parms p;
  try {
    // The capture lives in the try block, so std::cout is restored and the lock released before a
    // handler runs.
    ConsoleCapture quiet;  // "Reading file list ..."
    readParameters(FileList(path), p);
  } catch (const ExitRequest& e) {
    // A message that already holds the path goes on unchanged. Otherwise the path is appended, and
    // status and kind are kept because the kind decides between OSError and ValueError.
    if (e.message.find(path) != std::string::npos) throw;
    throw ExitRequest{e.status, e.message + " " + path + "\n", e.kind};
  }
  return p;
}

// A newer key at its default is left out of every listing.
bool listed(const Field& f, const Parms& p) {
  // Kept after the first call because every field of every listing is compared with it.
  static const Parms base = defaults();
  // Comparing the text forms works for all value types alike, and the text is what a listing would
  // show.
  return !f.newer || f.text(p) != f.text(base);
}

py::dict asDict(const Parms& p) {
  py::dict d;
  for (const Field& f : fields()) {
    // Python dicts keep insertion order, so the entries follow the table.
    if (listed(f, p)) d[py::str(f.name)] = f.get(p);
  }
  return d;
}

// Settings are applied one by one in the order of the dict, and those before a failing one stay in
// p. The constructor and the unpickling both pass a local record, so a half-applied one is not
// seen outside.
void apply(Parms& p, const py::dict& settings) {
  for (const auto& item : settings) {
    const std::string name = py::str(item.first);
    const Field* f = findField(name);
    if (f == nullptr) {
      // A TypeError, as Python itself raises for an unknown keyword argument.
      raise(PyExc_TypeError, "[ERROR] '" + name + "' is not a configuration key (see Config.keys())");
    }
    f->set(p, item.second);
  }
}

// The common text form behind str(), save() and equality: one line per listed key, such as
// "FB_NFILTERS = 64".
std::string configText(const Parms& p) {
  std::string text;
  for (const Field& f : fields()) {
    if (listed(f, p)) text += f.key + " = " + f.text(p) + "\n";
  }
  return text;
}

std::string configRepr(const Parms& p) {
  const Parms base = defaults();
  std::string args;
  for (const Field& f : fields()) {
    // Unlike the other listings, this one drops every key at its default, not only the newer ones.
    // Changing one key gives, for example, vantrel.Config(fb_nfilters=64).
    if (f.text(p) == f.text(base)) continue;
    args += (args.empty() ? "" : ", ") + f.name + "=" + std::string(py::repr(f.get(p)));
  }
  return "vantrel.Config(" + args + ")";
}

void save(const Parms& p, const std::string& path) {
  // The text is complete before the output is opened, so a failure while building it touches no
  // file.
  const std::string text = configText(p);
  ReplacingOutput output;
  std::FILE* file = output.open(path);
  // The order matters: commit() is reached only when the file was opened and every byte was
  // accepted. A short write stops the chain before it.
  const bool written =
      file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
      output.commit();
  if (!written) {
    // The unfinished output is given up before the error is reported. The kFile kind makes that
    // error an OSError in Python.
    output.discard();
    fatal(kExitError, "[ERROR] Cannot write configuration file " + path + "\n", ErrorKind::kFile);
  }
}

std::string classDoc() {
  std::string doc =
      "Config(path=None, **settings)\n\n"
      "The configuration: every key of the program's configuration file as an attribute\n"
      "in lower case. Config() holds the defaults; Config(path) reads a configuration\n"
      "file with the program's own reader (same keys, defaults and conversions: a boolean\n"
      "is true only for the value T, numbers are read like strtol/strtod); keyword\n"
      "arguments then set attributes, e.g. Config('train.cfg', fb_nfilters=64).\n\n"
      "Assigning an attribute checks its type: integers for the integer keys, True/False\n"
      "for the booleans, numbers for the real keys, a list of numbers (or a text of numbers\n"
      "separated by single blanks) for the lists, str for the texts. Values are\n"
      "checked against each other when an Extractor is made; online_window and the\n"
      "three iifsel_warp* keys are checked on assignment, with the program's messages.\n\n"
      "str(config) is the configuration file text (config.save(path) writes it);\n"
      "repr(config) names the keys that differ from the defaults. online_window and the\n"
      "iifsel_warp* keys appear in str(), repr(), save() and as_dict() only when they\n"
      "differ from their defaults, and keys() does not list them.\n\n"
      "Keys:\n";
  // The defaults in the help text are taken from the program's reader at run time, so a changed
  // default shows up without an edit here.
  const Parms base = defaults();
  for (const Field& f : fields()) {
    doc += "  " + f.name + " (" + f.key + ", default " + std::string(py::repr(f.get(base))) +
           "): " + f.doc + "\n";
  }
  return doc;
}

}  // namespace

void bindConfig(py::module_& m) {
  py::class_<Parms> config(m, "Config", classDoc().c_str());
  config.def(py::init([](const py::object& path, const py::kwargs& settings) {
               // None, the default argument, means no file; an empty string is still treated as a
               // file name.
               Parms p = path.is_none() ? defaults() : readFile(pathArgument(path, "path"));
               // The keywords come after the file has been read, so they override its values.
               apply(p, settings);
               return p;
             }),
             py::arg("path") = py::none(),
             "Config(path=None, **settings)\n\nDefaults, or the configuration file `path` read "
             "as the program reads it; keyword arguments then set attributes.");
  for (const Field& f : fields()) {
    // Properties are made from the table, so a key added there becomes an attribute without
    // further code. The functions are copied into the property.
    config.def_property(
        f.name.c_str(), [get = f.get](const Parms& p) { return get(p); },
        [set = f.set](Parms& p, const py::handle& value) { set(p, value); },
        (f.key + " (default " + std::string(py::repr(f.get(defaults()))) + "): " + f.doc).c_str());
  }
  config
      .def_static(
          "keys",
          [] {
            std::vector<std::string> names;
            for (const Field& f : fields()) {
              // Newer keys are left out even when they are set, unlike in as_dict(), which shows
              // them once they differ from the default.
              if (!f.newer) names.push_back(f.name);
            }
            return names;
          },
          "keys() -> list of str\n\nThe attribute names of all configuration keys, in the "
          "order of the listing.")
      .def(
          "as_dict", &asDict, "as_dict() -> dict\n\nThe settings as {attribute: value}.")
      .def(
          "copy", [](const Parms& p) { return Parms(p); }, "copy() -> Config\n\nAn independent copy.")
      .def("__copy__", [](const Parms& p) { return Parms(p); })
      .def("__deepcopy__", [](const Parms& p, const py::handle&) { return Parms(p); })
      .def(
          "save",
          [](const Parms& p, const py::object& path) {
            // Anything printed during the save is held back and dropped; a failure reaches Python
            // through the exception.
            ConsoleCapture quiet;
            save(p, pathArgument(path, "path"));
          },
          py::arg("path"),
          "save(path)\n\nWrites str(config) to `path` (under a temporary name, renamed into "
          "place when complete). OSError when it cannot be written.")
      .def("__str__", &configText)
      .def("__repr__", &configRepr)
      .def("__eq__",
           [](const Parms& a, const py::object& b) {
             // Two configurations are equal when they would be saved as the same text, so a NaN
             // equals a NaN here. An object of another type gives False instead of an error.
             return py::isinstance<Parms>(b) && configText(a) == configText(b.cast<const Parms&>());
           })
      .def(py::pickle([](const Parms& p) { return asDict(p); },
                      [](const py::dict& state) {
                        // The pickled dict omits newer keys at their defaults, so the record must
                        // start from the defaults for these to be filled in.
                        Parms p = defaults();
                        // Restoring uses the same setters as assignment, so a pickled state with
                        // an unknown key or a refused value raises an error.
                        apply(p, state);
                        return p;
                      }));
  // A Config can change after it is made, and its equality changes with it, so it is marked
  // unhashable and cannot serve as a dict key or set member.
  config.attr("__hash__") = py::none();
}

}  // namespace vantrel::python
