// The library's functions throw only vantrel::Error, with the message the
// program would print: guarded() turns what the modules throw on the way
// out (fatal errors, Errors with a bare reason, allocation failures).
#pragma once

#include <new>
#include <string>

#include "base/Errors.h"

namespace vantrel::api {

// The message of a fatal error without its line end and surrounding blanks.
std::string messageOf(const ExitRequest& e);

// An Error the library itself raises, its message complete; guarded()
// passes it on as a plain Error.
class ApiError : public Error {
 public:
  using Error::Error;
};

// Throws Error("[ERROR] " + reason), kind kValue, code 10.
[[noreturn]] void refuse(const std::string& reason);

// Runs fn() and returns its result. ExitRequest -> Error (its message, kind
// kFile or kValue, code its status); OutOfMemoryError and std::bad_alloc ->
// kind kMemory; an Error with a bare reason -> "[ERROR] <reason>" (or
// "[INTERNAL ERROR] <reason>" for an internal one), its code kept.
template <class Fn>
decltype(auto) guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const ApiError& e) {
    throw Error(e.what(), e.kind(), e.code());
  } catch (const ExitRequest& e) {
    throw Error(messageOf(e), e.kind == ErrorKind::kFile ? Error::Kind::kFile : Error::Kind::kValue,
                e.status);
  } catch (const OutOfMemoryError& e) {
    throw Error("[ERROR] " + std::string(e.what()), Error::Kind::kMemory, e.code());
  } catch (const std::bad_alloc&) {
    throw Error("[ERROR] Out of memory", Error::Kind::kMemory, kExitError);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) {
      throw Error("[INTERNAL ERROR] " + std::string(e.what()), Error::Kind::kInternal, e.code());
    }
    throw Error("[ERROR] " + std::string(e.what()), Error::Kind::kValue, e.code());
  }
}

}  // namespace vantrel::api
