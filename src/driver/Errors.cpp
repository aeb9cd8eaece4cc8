#include "driver/Errors.h"

#include <iostream>

namespace vantrel {

void fatal(int status, std::string_view message) {
  throw ExitRequest{status, std::string(message)};
}

void printInternalError(const char* where) {
  std::cout << "[INTERNAL ERROR] Error in " << where << std::endl;
}

}  // namespace vantrel
