/*
 * fatal() prints nothing itself: it throws an ExitRequest that carries the message and status up
 * to main's handler.
 */
#include "driver/Errors.h"

#include <iostream>

namespace vantrel {

void fatal(int status, std::string_view message, ErrorKind kind) {
  throw ExitRequest{status, std::string(message), kind};
}

void printInternalError(const char* where) {
  std::cout << "[INTERNAL ERROR] Error in " << where << std::endl;
}

}  // namespace vantrel
