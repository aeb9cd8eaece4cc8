/*
 * Turns the command line of vantrel-stream into a StreamOptions value, or into a message for the
 * first problem found. One pass over the arguments fills the fields, and the required files are
 * checked after it. The caller prints the message followed by streamUsage().
 */
#include "stream/StreamOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vantrel {
namespace {

// A whole decimal number 1 .. INT_MAX.
bool parseRate(const char* text, int& value) {
  // strtol would skip leading blanks and take a sign, so " 16000" and "+16000" are refused here.
  // The null test covers --raw as the last argument.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // "16000Hz" stops at H and is refused, as is a number too large for long or int. 0 must not
  // pass, since a rawRate of 0 means that --raw was not given.
  if (errno != 0 || *end != '\0' || v <= 0 || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

const char* streamUsage() {
  return "\n"
         "USAGE: vantrel-stream -c CONFIG -d IIFS [-m BASE] [--raw RATE] [--text]\n"
         "\n"
         " Reads audio from standard input as it arrives and writes each feature frame\n"
         " to standard output as soon as it is final (with ONLINE_WINDOW = 0 in CONFIG,\n"
         " every frame comes at the end of the input).\n"
         "\n"
         " -c CONFIG         Configuration file\n"
         " -d IIFS           IIF definition file\n"
         " -m BASE           Reduction data BASE.T, BASE.mean, BASE.std (as for vantrel -C)\n"
         " --raw RATE        Input is headerless 16-bit little-endian mono samples at RATE Hz\n"
         "                   (default: an audio stream libsndfile reads from a pipe, e.g. WAV)\n"
         " --text            One line per frame, values as %.9g separated by blanks\n"
         "                   (default: little-endian float32, dim values per frame)\n"
         " --help            Show this text\n";
}

std::optional<StreamOptions> parseStreamOptions(int argc, const char* const* argv,
                                                std::string& problem) {
  StreamOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help") {
      o.help = true;
    } else if (arg == "--text") {
      o.text = true;
    } else if (arg == "-c" || arg == "-d" || arg == "-m") {
      // The next argument is taken as it stands, even one with a dash: "-c --text" names a
      // configuration file "--text".
      if (next == nullptr) {
        problem = "[SYNTAX] " + arg + " needs a file name";
        return std::nullopt;
      }
      (arg == "-c" ? o.config : arg == "-d" ? o.iifs : o.model.emplace()) = next;
      ++i;
    } else if (arg == "--raw") {
      if (!parseRate(next, o.rawRate)) {
        problem = "[SYNTAX] --raw needs a sampling rate in Hz (a whole number above 0)";
        return std::nullopt;
      }
      ++i;
    } else {
      problem = "[SYNTAX] Unknown argument " + arg;
      return std::nullopt;
    }
  }
  // Checked before the required files, so --help works alone. An unknown argument beside it is
  // still refused in the loop.
  if (o.help) return o;
  if (o.config.empty()) {
    problem = "[SYNTAX] No configuration file given (-c CONFIG)";
    return std::nullopt;
  }
  if (o.iifs.empty()) {
    problem = "[SYNTAX] No IIF definition file given (-d IIFS)";
    return std::nullopt;
  }
  return o;
}

}  // namespace vantrel
