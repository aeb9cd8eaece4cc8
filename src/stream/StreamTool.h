// The command line of vantrel-stream:
//   vantrel-stream -c CONFIG -d IIFS [-m BASE] [--raw RATE] [--text]
// Audio on standard input as it arrives, each feature frame on standard
// output as soon as it is final.
#pragma once

#include <cstdio>

namespace vantrel {

// Runs vantrel-stream: reads audio from `in` (a file descriptor), writes
// frames to `out` and messages to `err`. Returns the exit status: 0 when
// every frame was written, 2 for a command line it refuses (a "[SYNTAX] "
// message and the usage on `err`), 10 for input that cannot be analysed or
// output that cannot be written (an "[ERROR] " line on `err`; only whole
// frames are ever written).
int runStreamTool(int argc, const char* const* argv, int in, std::FILE* out, std::FILE* err);

}  // namespace vantrel
