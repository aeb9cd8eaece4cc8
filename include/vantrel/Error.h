// vantrel::Error: what every part of Vantrel throws for bad input, and what
// the library's functions throw (the program prints the same text before it
// ends with status code()).
//
// Inside the program an Error carries a reason without the "[ERROR] "
// prefix (the catcher adds the file name and prefix). The library's
// functions throw it with the whole message the program would print, prefix
// included, without the final line end.
#pragma once

#include <stdexcept>
#include <string>

#include "vantrel/Export.h"

namespace vantrel {

class VANTREL_API Error : public std::runtime_error {
 public:
  // What the error is about.
  enum class Kind {
    kValue,     // a value, a setting, the content of a file, the samples given
    kFile,      // a file that cannot be opened, read or written
    kMemory,    // a computation that did not get the memory it needs
    kInternal,  // a fault of Vantrel itself ("[INTERNAL ERROR] ...")
  };

  // Code used for faults that indicate a bug rather than bad input.
  static constexpr int kInternal = 1;

  // `code` is the program's exit status for the error (10 for bad input and
  // unreadable files) or kInternal.
  explicit Error(const std::string& reason, int code = 10)
      : std::runtime_error(reason),
        code_(code),
        kind_(code == kInternal ? Kind::kInternal : Kind::kValue) {}
  Error(const std::string& message, Kind kind, int code)
      : std::runtime_error(message), code_(code), kind_(kind) {}

  int code() const noexcept { return code_; }
  Kind kind() const noexcept { return kind_; }

 private:
  int code_;
  Kind kind_;
};

}  // namespace vantrel
