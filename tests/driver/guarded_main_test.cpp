// runGuarded: what each kind of escaping error prints on standard output and the exit status
// it gives, for the programs' main().
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "base/Errors.h"
#include "base/GuardedMain.h"

namespace vantrel {
namespace {

TEST(GuardedMain, EachEscapingErrorBecomesItsMessageAndStatus) {
  struct Case {
    const char* what;
    std::function<int()> body;
    std::string output;
    int status;
  };
  // A message passed to fatal() or carried by an ExitRequest is printed unchanged, with its own
  // status. Other exceptions get a line feed and "[ERROR] " in front, a line feed behind, and
  // kExitError; that holds for Error too, whose kExitFormat does not become the exit status.
  const Case cases[] = {
      {"normal return", [] { return 3; }, "", 3},
      {"fatal()", []() -> int { fatal(kExitFormat, "[ERROR] label file: line 4\n"); },
       "[ERROR] label file: line 4\n", kExitFormat},
      {"ExitRequest without line end",
       []() -> int {
         // No line feed is added to this text, so whoever throws an ExitRequest has to supply it.
         throw ExitRequest{kExitUsage, "as is"};
       },
       "as is", kExitUsage},
      {"std::bad_alloc", []() -> int { throw std::bad_alloc(); }, "\n[ERROR] Out of memory\n",
       kExitError},
      {"vantrel::Error", []() -> int { throw Error("no frames", kExitFormat); },
       "\n[ERROR] no frames\n", kExitError},
      {"std::exception", []() -> int { throw std::out_of_range("index 7"); }, "\n[ERROR] index 7\n",
       kExitError},
      {"not an exception", []() -> int { throw 42; }, "\n[ERROR] Unexpected failure\n", kExitError},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a status that was never assigned is noticed.
    int status = -1;
    const std::string output = test::captureStdout([&] { status = runGuarded(c.body); });
    EXPECT_EQ(output, c.output) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace vantrel
