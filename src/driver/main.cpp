// Entry point: command line, configuration, file lists, and the three modes
// in their fixed order (-T, -C, -R).
#include <dlfcn.h>
#include <sys/time.h>

#include <exception>
#include <iostream>
#include <new>

#include "driver/ConfigurationCheck.h"
#include "driver/ConsoleHelper.h"
#include "driver/Errors.h"
#include "driver/FileList.h"
#include "driver/Parameters.h"
#include "htk/HTKIO.h"
#include "modes/Modes.h"

namespace vantrel {
namespace {

// Wall-clock run timer, seconds and microseconds as gettimeofday gives them.
struct RunTimer {
  bool started = false;
  timeval start{};
  timeval stop{};

  void begin() {
    gettimeofday(&start, nullptr);
    started = true;
  }
  double elapsedMinutes() {
    gettimeofday(&stop, nullptr);
    const double a = static_cast<double>(start.tv_sec) + static_cast<double>(start.tv_usec) * 1e-6;
    const double b = static_cast<double>(stop.tv_sec) + static_cast<double>(stop.tv_usec) * 1e-6;
    return (b - a) / 60.0;
  }
};

// The program runs on one thread. The BLAS library behind the matrix library
// may start worker threads of its own; when it is OpenBLAS it is asked for
// one thread, which also keeps results independent of the machine's cores.
void useOneBlasThread() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set(1);
  }
}

int run(int argc, const char* const* argv) {
  useOneBlasThread();
  ConsoleHelper console;
  FileList inputs, outputs, configLines, scriptList;
  HTKIO htk;
  inputparmstruct parms;

  if (!console.readConsoleParameters(argc, argv)) return kExitOk;

  RunTimer timer;
  timer.begin();

  configLines = FileList(console.getConfigFileName());
  readParameters(configLines, parms);
  warnAboutConfiguration(configLines, std::cout);
  if (console.isPrintParameters()) printParameters(parms, std::cout);

  if (!console.getScriptlistFileName().empty()) {
    scriptList = FileList(console.getScriptlistFileName());
    scriptList.splitColumns(inputs, outputs);
  } else {
    inputs = FileList(console.getInputlistFileName());
    outputs = FileList(console.getOutputlistFileName());
  }

  // A mode that meets a bad input file reports it and goes on with the next
  // one; when its batch is done it ends the run itself with status 10, so a
  // run with failed files never reaches the running time below.
  if (console.isFeatureSelectionMode()) runFeatureSelectionMode(htk, console, inputs, parms);
  if (console.isComputeFeaturesMode()) {
    runFeatureComputationMode(htk, console, inputs, outputs, parms);
  }
  if (console.isReductionMode()) runReductionMode(htk, console, inputs, parms);

  std::cout << "Total running time [min]: " << timer.elapsedMinutes() << std::endl;
  return kExitOk;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  // Nothing unexpected may end the process abnormally: every escaping error
  // becomes an "[ERROR] " line and exit status 10.
  int status = kExitError;
  try {
    status = run(argc, argv);
  } catch (const ExitRequest& e) {
    std::cout << e.message;
    status = e.status;
  } catch (const std::bad_alloc&) {
    std::cout << "\n[ERROR] Out of memory" << std::endl;
  } catch (const Error& e) {
    std::cout << "\n[ERROR] " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "\n[ERROR] " << e.what() << std::endl;
  } catch (...) {
    std::cout << "\n[ERROR] Unexpected failure" << std::endl;
  }
  std::cout.flush();
  return status;
}
