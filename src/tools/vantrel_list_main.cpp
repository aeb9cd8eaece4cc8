// vantrel-list: shows feature files (HTK, Kaldi archives) and IIF definition
// files from the shell.
#include <iostream>

#include "base/GuardedMain.h"
#include "tools/ListTool.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  // Nothing unexpected may end the process abnormally.
  return runGuarded([argc, argv] { return runListTool(argc, argv, std::cout); });
}
