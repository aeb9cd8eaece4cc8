// vantrel-list: shows feature files (HTK, Kaldi archives) and IIF definition
// files from the shell.
#include <exception>
#include <iostream>
#include <new>

#include "base/Errors.h"
#include "tools/ListTool.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  // Nothing unexpected may end the process abnormally.
  int status = kExitError;
  try {
    status = runListTool(argc, argv, std::cout);
  } catch (const ExitRequest& e) {
    std::cout << e.message;
    status = e.status;
  } catch (const std::bad_alloc&) {
    std::cout << "\n[ERROR] Out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "\n[ERROR] " << e.what() << std::endl;
  } catch (...) {
    std::cout << "\n[ERROR] Unexpected failure" << std::endl;
  }
  std::cout.flush();
  return status;
}
