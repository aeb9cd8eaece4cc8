/*
 * Turns the command line into one ListOptions and a list of names, then passes the names in order
 * to a single FeatureLister. Parsing ends before the first file is listed, so a refused command
 * line produces no partial listing, and an option applies to each file even when it stands after
 * it. Listings, usage text and messages share the stream `out`; the return value alone tells
 * success from failure.
 */
#include "tools/ListTool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLineHelp.h"
#include "base/Errors.h"
#include "tools/FeatureLister.h"

namespace vantrel {
namespace {

void showUsage(std::ostream& out) {
  out << "\n"
      << "USAGE: vantrel-list [-h] [-s START] [-e END] [-r] [-S] FILE...\n"
      << "\n"
      << " Shows HTK parameter files, Kaldi archives (ARCHIVE, or ARCHIVE:OFFSET for one\n"
      << " entry), IIF definition files and class statistics files (-R -a).\n"
      << "\n"
      << " -h                Header of each file or archive entry\n"
      << " -s START          First frame shown, counted from 0 (default 0)\n"
      << " -e END            Last frame shown (default: the last one)\n"
      << " -r                Raw values, one frame a line, for scripts\n"
      << " -S                Statistics of every component over all frames\n"
      << " --help            Show this text\n"
      << " --version         Show the program's version\n"
      << "\n"
      << " Frames are shown unless only -h or -S (or both) are given.\n";
}

// A whole decimal number 0 .. 2^63-1.
bool parseFrame(const char* text, uint64_t& value) {
  // The first character must be a digit because strtoull itself would skip blanks and accept a
  // sign, turning "-1" into 2^64-1. Null stands for an option without its value.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but does not clear it, so an older error would look like one
  // here.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > static_cast<unsigned long long>(INT64_MAX)) return false;
  value = v;
  return true;
}

}  // namespace

int runListTool(int argc, const char* const* argv, std::ostream& out) {
  // No arguments at all counts as a request for help, with status 0; options without a file are
  // refused further down.
  if (argc <= 1) {
    showUsage(out);
    return kExitOk;
  }
  ListOptions options;
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument and a lone "-" are taken as file names, as is everything after "--".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help") {
      showUsage(out);
      return kExitOk;
    } else if (arg == "--version") {
      out << "vantrel-list " << programVersion() << '\n';
      return kExitOk;
    } else if (arg == "-h") {
      options.header = true;
    } else if (arg == "-r") {
      options.raw = true;
    } else if (arg == "-S") {
      options.statistics = true;
    } else if (arg == "-s" || arg == "-e") {
      // The next argument is consumed whatever it looks like, so "-s -h" is refused with '-h' as
      // the bad number.
      const char* value = i + 1 < argc ? argv[++i] : nullptr;
      uint64_t frame = 0;
      if (!parseFrame(value, frame)) {
        out << "[SYNTAX] " << arg << " needs a frame number (0, 1, 2, ...)"
            << (value != nullptr ? std::string(", not '") + value + "'" : std::string()) << '\n';
        return kExitUsage;
      }
      (arg == "-s" ? options.start : options.end) = frame;
      options.rangeGiven = true;
    } else {
      out << "[SYNTAX] Unknown option " << arg << '\n';
      return kExitUsage;
    }
  }
  // Equal values pass and select one frame. With -s alone the end stays at the uint64_t maximum,
  // above anything parseFrame accepts.
  if (options.start > options.end) {
    out << "[SYNTAX] The first frame (-s " << options.start << ") comes after the last (-e "
        << options.end << ")\n";
    return kExitUsage;
  }
  if (files.empty()) {
    out << "[SYNTAX] No FILE given\n";
    return kExitUsage;
  }

  int status = kExitOk;
  FeatureLister lister(options, out);
  for (const std::string& file : files) {
    try {
      lister.list(file);
    } catch (const ExitRequest& e) {
      // The file is refused with its reader's message; the others are listed.
      out.flush();
      out << e.message;
      // A later file that lists well does not reset this, so one failure decides the exit status.
      status = e.status;
    }
  }
  out.flush();
  return status;
}

}  // namespace vantrel
