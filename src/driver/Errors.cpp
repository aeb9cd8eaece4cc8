#include "driver/Errors.h"

#include <iostream>

namespace vantrel {

void fatal(int status, std::string_view message) {
  std::cout << message;
  std::cout.flush();
  throw ExitRequest{status};
}

void printInternalError(const char* where) {
  std::cout << "[INTERNAL ERROR] Error in " << where << std::endl;
}

}  // namespace vantrel
