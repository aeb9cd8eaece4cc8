#include "base/Errors.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vantrel {

void fatal(int status, std::string_view message, ErrorKind kind) {
  throw ExitRequest{status, std::string(message), kind};
}

std::string systemReason(int errnum) {
  char buffer[256];
  // The GNU strerror_r: returns the text, in `buffer` or a static string.
  return ::strerror_r(errnum, buffer, sizeof buffer);
}

WriteError::WriteError(const std::string& file, int errnum)
    : Error("cannot write '" + file + "': " + systemReason(errnum != 0 ? errnum : EIO)),
      file_(file),
      errnum_(errnum != 0 ? errnum : EIO) {}

void printInternalError(const char* where) {
  std::cout << "[INTERNAL ERROR] Error in " << where << std::endl;
}

}  // namespace vantrel
