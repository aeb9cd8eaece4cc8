// The program's error conventions.
//
// Two kinds of failure exist:
//  * fatal errors end the run. They go through fatal(), which throws
//    ExitRequest carrying the exit status and the message; nothing is
//    printed where the error arises. main() catches it, prints the message
//    on standard output and returns the status, so destructors run on the
//    way out (open files are closed, nothing half-written is left behind by
//    RAII guards), tests intercept a fatal error as an exception, and other
//    callers (worker threads, language bindings) decide themselves what to
//    do with it.
//  * vantrel::Error is the program's own error signal inside a computation:
//    a reason and an integer code. A mode catches it to report one bad input
//    file and go on with the next.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/Error.h"

namespace vantrel {

// Process exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;    // command line refused with "[SYNTAX]" messages
inline constexpr int kExitError = 10;   // unreadable input, unwritable output, bad value
inline constexpr int kExitFormat = 20;  // MLF format, missing label entry, unknown method

// What a fatal error is about: a value, a setting or the content of a file
// (the default), or a file that cannot be opened, read or written. The
// program treats both alike; the Python module raises ValueError or OSError.
enum class ErrorKind { kValue, kFile };

// Thrown by fatal(); deliberately not derived from std::exception so that no
// handler for ordinary errors can swallow it.
struct ExitRequest {
  int status;
  std::string message;  // printed as it stands; holds its own line end
  ErrorKind kind = ErrorKind::kValue;
};

// Throws ExitRequest{status, message, kind}. `message` is printed by whoever
// ends the run, exactly as given (the caller supplies any line end).
[[noreturn]] void fatal(int status, std::string_view message,
                        ErrorKind kind = ErrorKind::kValue);

// The program's own error signal, vantrel::Error (vantrel/Error.h, the
// library's public error class): `reason` says what is wrong without the
// "[ERROR] " prefix; the catcher adds the file name and prefix. code() is
// kExitError, or Error::kInternal for faults that indicate a bug.

// An Error for a computation that did not get the memory it needs: reported
// as any Error by the program; the Python module raises MemoryError for it.
class OutOfMemoryError : public Error {
 public:
  explicit OutOfMemoryError(const std::string& reason) : Error(reason) {}
};

// An output that cannot be written (created, written, closed or moved into
// place): what() is "cannot write '<file>': <the system's reason>" (the
// strerror text of the errno value). A batch mode reports it for the one
// entry whose output it is and goes on with the next.
class WriteError : public Error {
 public:
  // `errnum` is the errno value of the failed call; 0 is reported as EIO.
  WriteError(const std::string& file, int errnum);
  const std::string& file() const { return file_; }
  int errnum() const { return errnum_; }

 private:
  std::string file_;
  int errnum_;
};

// The system's text for an errno value (thread-safe strerror).
std::string systemReason(int errnum);

// Runs fn(); an internal Error passing through is reported as
// "[INTERNAL ERROR] Error in <where>" and thrown on unchanged. Errors about
// bad input pass through silently: their catcher reports them.
template <class Fn>
decltype(auto) reportInternalErrors(const char* where, Fn&& fn);

void printInternalError(const char* where);

template <class Fn>
decltype(auto) reportInternalErrors(const char* where, Fn&& fn) {
  try {
    return fn();
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) printInternalError(where);
    throw;
  }
}

}  // namespace vantrel
