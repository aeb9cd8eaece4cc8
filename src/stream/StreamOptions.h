// The options of vantrel-stream and their parsing.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

struct StreamOptions {
  std::string config;                // -c: configuration file
  std::string iifs;                  // -d: IIF definition file
  std::optional<std::string> model;  // -m: reduction data base name
  int rawRate = 0;                   // --raw: headerless 16-bit little-endian samples at this rate
  bool text = false;                 // --text: one text line per frame
  bool help = false;                 // --help
};

// Parses argv[1..argc-1]. On a refused command line returns the "[SYNTAX] "
// message (without a line end) in `problem` and nothing.
std::optional<StreamOptions> parseStreamOptions(int argc, const char* const* argv,
                                                std::string& problem);

// The usage text, ending with a line end.
const char* streamUsage();

}  // namespace vantrel
