// The outermost frame of a program's main(): every error that escapes the program's body
// becomes a message on standard output and an exit status, so that nothing ends the process
// abnormally (no std::terminate, no core dump) and destructors run on the way out.
#pragma once

#include <functional>

namespace vantrel {

// Runs body() and returns its status. An error escaping it is printed on standard output,
// which is then flushed, and sets the status:
//   ExitRequest (fatal())      its message as it stands             its status
//   std::bad_alloc             "\n[ERROR] Out of memory\n"           kExitError
//   other std::exception       "\n[ERROR] " + what() + "\n"          kExitError
//   anything else              "\n[ERROR] Unexpected failure\n"      kExitError
int runGuarded(const std::function<int()>& body);

}  // namespace vantrel
