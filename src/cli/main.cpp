// Entry point: command line, configuration, file lists, and the three modes
// in their fixed order (-T, -C, -R).
#include <sys/time.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <iostream>

#include "app/Configuration.h"
#include "app/ConfigurationCheck.h"
#include "app/CommandLine.h"
#include "app/FileList.h"
#include "app/OutputGuard.h"
#include "app/Parameters.h"
#include "base/BlasThreads.h"
#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/GuardedMain.h"
#include "base/Progress.h"
#include "base/Temporaries.h"
#include "htk/HTKIO.h"
#include "kaldi/DataDirectory.h"
#include "app/Modes.h"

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

int run(int argc, const char* const* argv) {
  // The program's parallelism is its own worker threads (-j); the BLAS
  // library runs single-threaded inside them and keeps no threads of its own.
  useOneBlasThread();
  stopIdleBlasThreads();
  CommandLine console;
  FileList inputs, outputs, configLines, scriptList;
  HTKIO htk;
  inputparmstruct parms;

  if (!console.readConsoleParameters(argc, argv)) {
    return console.hasSyntaxErrors() ? kExitUsage : kExitOk;
  }

  if (console.isQuietMode()) setProgressShown(false);
  // A forced instruction set (VANTREL_ISA) that is unknown or that this
  // processor cannot run ends the run before anything is read or written.
  if (!simd::isaSettingProblem().empty()) fatal(kExitError, simd::isaSettingProblem() + "\n");

  RunTimer timer;
  timer.begin();

  configLines = FileList(console.getConfigFileName());
  readParameters(configLines, parms);
  warnAboutConfiguration(configLines, std::cout);
  if (console.isPrintParameters()) printParameters(parms, std::cout);
  // What the modes below the application see of the settings.
  const Configuration config = configurationOf(parms);

  // -C -D, -T -D: the utterances of a Kaldi data directory instead of the lists.
  const bool fromDataDirectory =
      (console.isComputeFeaturesMode() || console.isFeatureSelectionMode()) &&
      !console.getDataDirectory().empty();
  DataDirectory data;
  if (fromDataDirectory) {
    data = readDataDirectory(console.getDataDirectory());
  } else if (!console.getScriptlistFileName().empty()) {
    scriptList = FileList(console.getScriptlistFileName());
    scriptList.splitColumns(inputs, outputs);
  } else {
    inputs = FileList(console.getInputlistFileName());
    outputs = FileList(console.getOutputlistFileName());
  }

  // No mode writes anything before every output of the run is known not to
  // be a file the run reads, nor another output.
  OutputGuard guard;
  guard.addInput(console.getConfigFileName(), "configuration file (-c)");
  if (fromDataDirectory) {
    declareDataDirectoryFiles(data, guard);
  } else if (!console.getScriptlistFileName().empty()) {
    guard.addInput(console.getScriptlistFileName(), "script list (-s)");
  } else {
    guard.addInput(console.getInputlistFileName(), "input list (-i)");
    guard.addInput(console.getOutputlistFileName(), "output list (-o)");
  }
  if (console.isFeatureSelectionMode()) declareFeatureSelectionFiles(console, inputs, guard);
  if (console.isComputeFeaturesMode()) {
    declareFeatureComputationFiles(console, inputs, outputs, guard);
  }
  if (console.isReductionMode()) declareReductionFiles(console, inputs, guard);
  guard.check();

  // A mode that meets a bad input file reports it and goes on with the next
  // one; when its batch is done it ends the run itself with status 10, so a
  // run with failed files never reaches the running time below.
  if (console.isFeatureSelectionMode()) {
    runFeatureSelectionMode(console, inputs, config, fromDataDirectory ? &data : nullptr);
  }
  if (console.isComputeFeaturesMode()) {
    runFeatureComputationMode(htk, console, inputs, outputs, config,
                              fromDataDirectory ? &data : nullptr);
  }
  if (console.isReductionMode()) runReductionMode(console, inputs, config);

  std::cout << "Total running time [min]: " << timer.elapsedMinutes() << std::endl;
  return kExitOk;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the heap, and freed memory up to 64 MiB at
  // its top stays with the process: the buffers of one file (samples, TF
  // matrix, features, a part's class moments) are then reused by the next
  // one instead of mapped, first touched page by page and unmapped again for
  // every file. Larger blocks (the matrices of long recordings, training
  // data) are still mapped on their own and returned when freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // A FIFO output whose reader has gone away fails the write with EPIPE, an
  // error of that entry's output, instead of ending the process unheard.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM (a batch system's time limit), SIGINT (Ctrl-C) and SIGHUP remove
  // the run's temporary files and end it with status 128 + signal number.
  installTemporaryCleanup();
  // Nothing unexpected may end the process abnormally: every escaping error
  // becomes an "[ERROR] " line and exit status 10.
  return runGuarded([argc, argv] { return run(argc, argv); });
}
