/*
 * Trims the text of fatal errors for the library's exceptions and raises the library's own
 * refusals, which guarded() rethrows as plain Errors.
 */
#include "api/ApiErrors.h"

namespace vantrel::api {

std::string messageOf(const ExitRequest& e) {
  const char* blanks = " \t\r\n";
  const std::string& text = e.message;
  const std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // Both ends count: in " \tabc\n" the first kept index is 2 and the last is 4, so 3 characters
  // remain.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void refuse(const std::string& reason) {
  throw ApiError("[ERROR] " + reason, Error::Kind::kValue, kExitError);
}

}  // namespace vantrel::api
