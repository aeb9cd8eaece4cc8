// The command line of vantrel-list:
//   vantrel-list [-h] [-s START] [-e END] [-r] [-S] FILE...
#pragma once

#include <iosfwd>

namespace vantrel {

// Runs vantrel-list on the arguments, writing to `out`; returns the exit
// status: 0 when every file was listed, 2 for a command line it refuses
// ("[SYNTAX] " message), 10 when a file could not be read or is malformed
// (its "[ERROR] " message is printed and the next file is listed).
int runListTool(int argc, const char* const* argv, std::ostream& out);

}  // namespace vantrel
