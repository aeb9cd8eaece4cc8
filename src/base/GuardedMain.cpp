/*
 * Runs a program body and turns whatever it throws into a message on standard output and an exit
 * status.
 */
#include "base/GuardedMain.h"

#include <exception>
#include <iostream>
#include <new>

#include "base/Errors.h"

namespace vantrel {

int runGuarded(const std::function<int()>& body) {
  // Stays the result in the handlers below that set no status.
  int status = kExitError;
  try {
    status = body();
  } catch (const ExitRequest& e) {
    std::cout << e.message;
    status = e.status;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it.
    std::cout << "\n[ERROR] Out of memory" << std::endl;
  } catch (const std::exception& e) {
    // vantrel::Error included: its reason is what().
    std::cout << "\n[ERROR] " << e.what() << std::endl;
  } catch (...) {
    std::cout << "\n[ERROR] Unexpected failure" << std::endl;
  }
  std::cout.flush();
  return status;
}

}  // namespace vantrel
