#include "app/Parameters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "base/Errors.h"
#include "app/FileList.h"

namespace vantrel {
namespace {

// strtol semantics: the leading number, anything after it ignored, 0 when
// there is none. Values beyond the 32-bit range are clamped to it.
int32_t toInt(const std::string& value) {
  const long v = std::strtol(value.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double toDouble(const std::string& value) { return std::strtod(value.c_str(), nullptr); }

// Booleans are true only for the exact, case-sensitive value "T".
bool toBool(const std::string& value) { return value == "T"; }

// Hands out the value of each key: from the configuration lines, or, without
// lines, the default, recording every key asked for and whether it is a
// boolean.
class KeyReader {
 public:
  KeyReader(const FileList* config, std::vector<ConfigurationKey>* asked)
      : config_(config), asked_(asked) {}
  std::string text(const char* key, const char* def) { return value(key, def, false); }
  bool flag(const char* key, const char* def) { return toBool(value(key, def, true)); }

 private:
  std::string value(const char* key, const char* def, bool boolean) {
    if (asked_ != nullptr) asked_->push_back(ConfigurationKey{key, boolean});
    return config_ != nullptr ? config_->getKeyValue(key, def) : def;
  }
  const FileList* config_;
  std::vector<ConfigurationKey>* asked_;
};

// Fills p through the reader: every key with its default string, in reading order.
void readWith(KeyReader& reader, inputparmstruct& p) {
  auto get = [&reader](const char* key, const char* def) { return reader.text(key, def); };
  auto flag = [&reader](const char* key, const char* def) { return reader.flag(key, def); };
  p.in_samplerate = toInt(get("IN_SAMPLERATE", "16000"));
  p.in_zmeansource = flag("IN_ZMEANSOURCE", "T");
  p.in_rmsnorm = flag("IN_RMSNORM", "T");
  p.fb_targetrate = toInt(get("FB_TARGETRATE", "10"));
  p.fb_windowsize = toInt(get("FB_WINDOWSIZE", "20"));
  p.fb_preemcoef = toDouble(get("FB_PREEMCOEF", "0.97"));
  p.fb_freqmin = toInt(get("FB_FREQMIN", "40"));
  p.fb_freqmax = toInt(get("FB_FREQMAX", "8000"));
  p.fb_nfilters = toInt(get("FB_NFILTERS", "110"));
  p.fb_percnorm = flag("FB_PERCNORM", "T");
  p.fb_nonlinearity = toDouble(get("FB_NONLINEARITY", "0.1"));
  p.iif_zeropadch = flag("IIF_ZEROPADCH", "T");
  p.iif_withdeltas = flag("IIF_WITHDELTAS", "T");
  p.iif_meannorm = flag("IIF_MEANNORM", "T");
  p.online_window = toInt(get("ONLINE_WINDOW", "0"));
  p.iifsel_numiifs = toInt(get("IIFSEL_NUMIIFS", "30"));
  stringtovec(get("IIFSEL_ORDERS", "1"), p.iifsel_orders, "IIFSEL_ORDERS");
  stringtovec(get("IIFSEL_TEMPOFFSETS", "-3 -2 -1 0 1 2 3"), p.iifsel_tempoffsets,
              "IIFSEL_TEMPOFFSETS");
  p.iifsel_intradius_min = toInt(get("IIFSEL_INTRADIUS_MIN", "1"));
  p.iifsel_intradius_max = toInt(get("IIFSEL_INTRADIUS_MAX", "80"));
  p.iifsel_seliters = toInt(get("IIFSEL_SELITERS", "1500"));
  p.iifsel_numfiles = toInt(get("IIFSEL_NUMFILES", "0"));
  p.iifsel_seed = get("IIFSEL_SEED", "");
  // An empty list (the default) is allowed here: no warped copies.
  const std::string warps = get("IIFSEL_WARPS", "");
  if (warps.empty()) {
    p.iifsel_warps.reset();
  } else {
    stringtovec(warps, p.iifsel_warps, "IIFSEL_WARPS");
  }
  p.iifsel_warpweight = toDouble(get("IIFSEL_WARPWEIGHT", "0"));
  p.iifsel_warpfit = toDouble(get("IIFSEL_WARPFIT", "0"));
  p.iifsel_warpworst = flag("IIFSEL_WARPWORST", "F");
  p.iifred_method = get("IIFRED_METHOD", "LDA");
  p.iifred_targetdim = toInt(get("IIFRED_TARGETDIM", "55"));
  p.iifred_mlltiters = toInt(get("IIFRED_MLLTITERS", "2500"));
}

}  // namespace

void readParameters(const FileList& config, inputparmstruct& p) {
  KeyReader reader(&config, nullptr);
  readWith(reader, p);
}

std::vector<ConfigurationKey> configurationKeys() {
  std::vector<ConfigurationKey> keys;
  KeyReader reader(nullptr, &keys);
  inputparmstruct scratch;
  readWith(reader, scratch);
  return keys;
}

void printParameters(const inputparmstruct& p, std::ostream& out) {
  out << "Read parameters:  " << '\n'
      << " IN_SAMPLERATE:   " << p.in_samplerate << '\n'
      << " IN_ZMEANSOURCE:  " << p.in_zmeansource << '\n'
      << " IN_RMSNORM:      " << p.in_rmsnorm << '\n'
      << " FB_TARGETRATE:   " << p.fb_targetrate << '\n'
      << " FB_WINDOWSIZE:   " << p.fb_windowsize << '\n'
      << " FB_PREEMCOEF:    " << p.fb_preemcoef << '\n'
      << " FB_FREQMIN:      " << p.fb_freqmin << '\n'
      << " FB_FREQMAX:      " << p.fb_freqmax << '\n'
      << " FB_NFILTERS:     " << p.fb_nfilters << '\n'
      << " FB_PERCNORM:     " << p.fb_percnorm << '\n'
      << " FB_NONLINEARITY: " << p.fb_nonlinearity << '\n'
      << " IIF_ZEROPADCH:   " << p.iif_zeropadch << '\n'
      << " IIF_WITHDELTAS:  " << p.iif_withdeltas << '\n'
      << " IIF_MEANNORM:    " << p.iif_meannorm << '\n';
  // Listed when set, so that a listing without it stays as it always was.
  if (p.online_window != 0) out << " ONLINE_WINDOW:   " << p.online_window << '\n';
  // The matrix library's own output ends each row with a line end.
  out << " IIFSEL_ORDERS:        " << p.iifsel_orders.t();
  out << " IIFSEL_TEMPOFFSETS:   " << p.iifsel_tempoffsets.t();
  out << " IIFSEL_INTRADIUS_MIN: " << p.iifsel_intradius_min << '\n'
      << " IIFSEL_INTRADIUS_MAX: " << p.iifsel_intradius_max << '\n'
      << " IIFSEL_SELITERS:      " << p.iifsel_seliters << '\n'
      << " IIFSEL_NUMFILES:      " << p.iifsel_numfiles << '\n';
  if (!p.iifsel_warps.is_empty()) {
    out << " IIFSEL_WARPS:         " << p.iifsel_warps.t();
    out << " IIFSEL_WARPWEIGHT:    " << p.iifsel_warpweight << '\n';
    out << " IIFSEL_WARPFIT:       " << p.iifsel_warpfit << '\n';
    // Listed when set, so that the listing of a warped selection without it stays as it was.
    if (p.iifsel_warpworst) out << " IIFSEL_WARPWORST:     " << p.iifsel_warpworst << '\n';
  }
  out
      << " IIFRED_METHOD:    " << p.iifred_method << '\n'
      << " IIFRED_TARGETDIM: " << p.iifred_targetdim << '\n'
      << " IIFRED_MLLTITERS: " << p.iifred_mlltiters << '\n'
      << std::endl;
}

// Tokens are separated by the blank character only (a tab is part of a
// token). Every blank ends a token, so two blanks in a row or a leading blank
// give an empty token; the text after the last blank is a token only when it
// is not empty. Each token is converted by formatted stream extraction (the
// longest leading number; "3abc" -> 3); a token without a number gives 0.
void stringtovec(const std::string& text, arma::Col<double>& out, const std::string& key) {
  std::vector<double> values;
  std::string::size_type begin = 0;
  for (;;) {
    const auto pos = text.find(' ', begin);
    const bool last = pos == std::string::npos;
    const std::string token = text.substr(begin, last ? std::string::npos : pos - begin);
    if (last && token.empty()) break;
    std::istringstream in(token);
    double v = 0.0;
    if (!(in >> v)) v = 0.0;
    values.push_back(v);
    if (last) break;
    begin = pos + 1;
  }
  if (values.empty()) {
    fatal(kExitError, "[ERROR] Configuration key " + (key.empty() ? std::string("value") : key) +
                          " needs at least one number, but its value is empty\n");
  }
  out = arma::Col<double>(values);
}

}  // namespace vantrel
