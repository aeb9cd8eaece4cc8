// vantrel-stream: features of audio arriving on standard input, each frame
// written to standard output as soon as it is final.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/GuardedMain.h"
#include "stream/StreamTool.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  // A reader that goes away is a write error reported with status 10, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard output carries only frames: any message of the modules goes to standard error.
  std::cout.rdbuf(std::cerr.rdbuf());
  return runGuarded([argc, argv] { return runStreamTool(argc, argv, 0, stdout, stderr); });
}
