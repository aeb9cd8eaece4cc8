// vantrel::Config: the parameter record of the program behind a key/value
// interface. Reading a file goes through the program's reader; set() checks
// each value strictly against the kind of its key before it stores it.
#include "vantrel/Config.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api/ApiAccess.h"
#include "api/ApiErrors.h"
#include "app/ConfigurationCheck.h"
#include "app/FileList.h"
#include "app/Parameters.h"

namespace vantrel {
namespace {

using Parms = inputparmstruct;

// One key: how its value is written (get) and checked and stored (set).
struct Key {
  // Not owned: the pointer must outlive the Key, as the string literals in keyTable() do. The
  // setters capture it too, for their messages.
  const char* name;
  std::function<std::string(const Parms&)> get;
  std::function<void(Parms&, const std::string&)> set;
};

// The shortest text that reads back to the same double.
std::string realText(double v) {
  // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of room
  // and its error code needs no check.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// The whole of `text` as a finite number (strtod's syntax), else false.
bool parseReal(const std::string& text, double& v) {
  // strtod would skip leading blanks by itself, so a value such as " 1" has to be refused before
  // the call.
  if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success; without this reset an
  // older error would refuse a good number.
  errno = 0;
  v = std::strtod(text.c_str(), &end);
  // Each test catches a different case: "1.5x" stops before the end of the text, "1e999" sets
  // errno, and "inf" or "nan" read without error but are not finite.
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(v);
}

// Builds the get and set pair for one integer member. The pointer to member lets one pair of
// lambdas work on whichever record is passed in, and a refused value leaves that member as it was.
Key intKey(const char* name, int32_t Parms::*member) {
  return {name, [member](const Parms& p) { return std::to_string(p.*member); },
          [member, name](Parms& p, const std::string& value) {
            // Read in 64 bits and then checked against the 32-bit range: 2147483648 parses, but is
            // above INT32_MAX and is refused.
            long long v = 0;
            const char* first = value.c_str();
            const char* last = first + value.size();
            // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over:
            // "+16000" gives 16000.
            if (!value.empty() && value.front() == '+') ++first;
            const auto result = std::from_chars(first, last, v);
            if (value.empty() || result.ec != std::errc() || result.ptr != last || v < INT32_MIN ||
                v > INT32_MAX) {
              api::refuse(std::string(name) + " = '" + value + "'" +
                          " is not a whole number in the 32-bit range");
            }
            p.*member = static_cast<int32_t>(v);
          }};
}

// Only the exact letters T and F pass; "t", "true" or "1" are refused. The getter writes the same
// two letters, so its text can go back through set().
Key boolKey(const char* name, bool Parms::*member) {
  return {name, [member](const Parms& p) { return std::string(p.*member ? "T" : "F"); },
          [member, name](Parms& p, const std::string& value) {
            if (value != "T" && value != "F") {
              api::refuse(std::string(name) + " = '" + value + "' is neither T nor F");
            }
            p.*member = value == "T";
          }};
}

// The getter uses the shortest exact text, so a finite value read with get() and stored again with
// set() comes back unchanged to the last bit.
Key realKey(const char* name, double Parms::*member) {
  return {name, [member](const Parms& p) { return realText(p.*member); },
          [member, name](Parms& p, const std::string& value) {
            double v = 0.0;
            if (!parseReal(value, v)) {
              api::refuse(std::string(name) + " = '" + value + "' is not a finite number");
            }
            p.*member = v;
          }};
}

Key listKey(const char* name, arma::Col<double> Parms::*member) {
  return {name,
          [member](const Parms& p) {
            std::string text;
            // The blank goes before every number but the first: the values 1 and 2.5 give "1 2.5",
            // and an empty vector gives an empty text.
            for (const double v : p.*member) text += (text.empty() ? "" : " ") + realText(v);
            return text;
          },
          [member, name](Parms& p, const std::string& value) {
            // Numbers separated by single blanks, as the file's reader splits
            // them; the reader then stores them.
            if (!value.empty()) {
              // Checks token by token and stores nothing. In "1  2" the second token is empty, and
              // parseReal() refuses it; a leading or trailing blank fails in the same way.
              std::string::size_type begin = 0;
              for (;;) {
                const auto pos = value.find(' ', begin);
                // For the last token pos is npos, and substr() cuts the oversized length down to
                // the rest of the text.
                const std::string token = value.substr(begin, pos - begin);
                double v = 0.0;
                if (!parseReal(token, v)) {
                  api::refuse(std::string(name) + " = '" + value + "'" +
                              " is not a list of numbers separated by single blanks");
                }
                if (pos == std::string::npos) break;
                begin = pos + 1;
              }
            }
            // The reader fills a separate vector, and the member is replaced only once
            // stringtovec() has returned. An empty value skips the loop above and goes straight to
            // the reader.
            arma::Col<double> parsed;
            stringtovec(value, parsed, name);
            p.*member = std::move(parsed);
          }};
}

// Line ends are the only thing refused here; any other text, the empty one included, is stored as
// given.
Key textKey(const char* name, std::string Parms::*member) {
  return {name, [member](const Parms& p) { return p.*member; },
          [member, name](Parms& p, const std::string& value) {
            if (value.find_first_of("\n\r") != std::string::npos) {
              api::refuse(std::string(name) + " cannot hold a line end");
            }
            p.*member = value;
          }};
}

// Every key the program reads, in the order of its listing.
const std::vector<Key>& keyTable() {
  // Built on the first call, which C++ makes thread-safe, and never changed afterwards, so the
  // references that findKey() returns stay valid. A new key needs the maker that fits its member's
  // type, and its place here is its place in keys().
  static const std::vector<Key> table = {
      intKey("IN_SAMPLERATE", &Parms::in_samplerate),
      boolKey("IN_ZMEANSOURCE", &Parms::in_zmeansource),
      boolKey("IN_RMSNORM", &Parms::in_rmsnorm),
      intKey("FB_TARGETRATE", &Parms::fb_targetrate),
      intKey("FB_WINDOWSIZE", &Parms::fb_windowsize),
      realKey("FB_PREEMCOEF", &Parms::fb_preemcoef),
      intKey("FB_FREQMIN", &Parms::fb_freqmin),
      intKey("FB_FREQMAX", &Parms::fb_freqmax),
      intKey("FB_NFILTERS", &Parms::fb_nfilters),
      boolKey("FB_PERCNORM", &Parms::fb_percnorm),
      realKey("FB_NONLINEARITY", &Parms::fb_nonlinearity),
      boolKey("IIF_ZEROPADCH", &Parms::iif_zeropadch),
      boolKey("IIF_WITHDELTAS", &Parms::iif_withdeltas),
      boolKey("IIF_MEANNORM", &Parms::iif_meannorm),
      intKey("ONLINE_WINDOW", &Parms::online_window),
      intKey("IIFSEL_NUMIIFS", &Parms::iifsel_numiifs),
      listKey("IIFSEL_ORDERS", &Parms::iifsel_orders),
      listKey("IIFSEL_TEMPOFFSETS", &Parms::iifsel_tempoffsets),
      intKey("IIFSEL_INTRADIUS_MIN", &Parms::iifsel_intradius_min),
      intKey("IIFSEL_INTRADIUS_MAX", &Parms::iifsel_intradius_max),
      intKey("IIFSEL_SELITERS", &Parms::iifsel_seliters),
      intKey("IIFSEL_NUMFILES", &Parms::iifsel_numfiles),
      listKey("IIFSEL_WARPS", &Parms::iifsel_warps),
      realKey("IIFSEL_WARPWEIGHT", &Parms::iifsel_warpweight),
      realKey("IIFSEL_WARPFIT", &Parms::iifsel_warpfit),
      boolKey("IIFSEL_WARPWORST", &Parms::iifsel_warpworst),
      textKey("IIFSEL_SEED", &Parms::iifsel_seed),
      textKey("IIFRED_METHOD", &Parms::iifred_method),
      intKey("IIFRED_TARGETDIM", &Parms::iifred_targetdim),
      intKey("IIFRED_MLLTITERS", &Parms::iifred_mlltiters),
  };
  return table;
}

// Names must match exactly, case included. There is no return after the loop because refuse()
// always throws.
const Key& findKey(const std::string& name) {
  for (const Key& k : keyTable()) {
    if (name == k.name) return k;
  }
  const std::string suggestion = nearestKey(name, configurationKeys());
  api::refuse("'" + name + "' is not a configuration key" +
              (suggestion.empty() ? std::string(" (Config::keys() lists them)")
                                  : "; did you mean '" + suggestion + "'?"));
}

}  // namespace

// An empty file list makes the program's own reader fill in the parameters, so the defaults are
// not repeated here.
Config::Config() : impl_(std::make_unique<Impl>()) {
  api::guarded([this] { readParameters(FileList(), impl_->parms); });
}

Config Config::defaults() { return Config(); }

Config Config::fromFile(const std::string& path) {
  Config c;
  // Reads over a record that already went through the default constructor. If the reader throws, c
  // is dropped and the caller gets no half-read configuration.
  api::guarded([&] { readParameters(FileList(path, false), c.impl_->parms); });
  return c;
}

Config::Config(const Config& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Config& Config::operator=(const Config& other) {
  // The copy is complete before the old record is released, so a failed allocation leaves this
  // Config as it was.
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
// A moved-from Config has no pimpl left: it may be assigned to or destroyed, but get(), set() and
// copying from it need one.
Config::Config(Config&& other) noexcept = default;
Config& Config::operator=(Config&& other) noexcept = default;
Config::~Config() = default;

void Config::set(const std::string& key, const std::string& value) {
  api::guarded([&] {
    // The setter works on a copy that replaces the record only at the end, so an unknown key or a
    // refused value leaves the configuration untouched.
    Parms changed = impl_->parms;
    findKey(key).set(changed, value);
    impl_->parms = std::move(changed);
  });
}

std::string Config::get(const std::string& key) const {
  return api::guarded([&] { return findKey(key).get(impl_->parms); });
}

std::vector<std::string> Config::keys() {
  std::vector<std::string> names;
  for (const Key& k : keyTable()) names.emplace_back(k.name);
  return names;
}

}  // namespace vantrel
