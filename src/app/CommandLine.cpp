/*
 * Turns the arguments into the members of a CommandLine and decides whether the run may go on. One
 * pass looks for --help and --version, a second stores the options, and the checks after it look
 * at combinations, since these depend on options that may come in any order. Options that do not
 * apply only cause a warning. A missing or contradictory one prints a "[SYNTAX]" line and clears
 * ok, and the checks carry on, so that one run can report several mistakes.
 */
#include "app/CommandLine.h"

#include <cstring>
#include <iostream>

#include "app/CommandLineHelp.h"
#include "base/Threads.h"

namespace vantrel {
namespace {

// Options whose next argument is their value.
bool takesValue(const char* arg) {
  // These must be the same options as those that take `value` in readConsoleParameters(). One left
  // out here would bring an unknown-option warning whenever its value starts with '-'.
  for (const char* option :
       {"-c", "-d", "-i", "-s", "-m", "-o", "-M", "-F", "-S", "-K", "-j", "-a", "-D"}) {
    if (std::strcmp(arg, option) == 0) return true;
  }
  return false;
}

}  // namespace

bool CommandLine::readConsoleParameters(int argc, const char* const* argv) {
  // A pass of its own, ahead of the argument count, so that `vantrel --help` alone is answered. It
  // does not look at positions: --help standing where a value belongs also shows the help.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      showHelp();
      printMoreOptions(std::cout);
      std::cout.flush();
      return false;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "vantrel " << programVersion() << std::endl;
      return false;
    }
  }
  // argc includes the program name, so at least eight arguments are needed. `-C -c a -d b -s c`
  // has seven, argc is 8 and the usage text appears; one more argument, such as -v, gets it
  // through. syntaxErrors_ stays false here.
  if (argc <= 8) {
    showHelp();
    return false;
  }

  // Every argument is compared with every option, also one that has just
  // served as a value. A value option given last has no value: it reads as
  // missing so the checks below report it.
  for (int i = 1; i < argc; ++i) {
    // In `-o -C` the word -C becomes the output list and also switches on the computation. An
    // option given twice keeps its last value.
    const std::string arg = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "-C") computeMode_ = true;
    else if (arg == "-c") configFile_ = value;
    else if (arg == "-d") iifdefFile_ = value;
    else if (arg == "-i") inputList_ = value;
    else if (arg == "-s") scriptList_ = value;
    else if (arg == "-m") reductionBase_ = value;
    else if (arg == "-o") outputList_ = value;
    else if (arg == "-v") verbose_ = true;
    else if (arg == "-q") quiet_ = true;
    else if (arg == "-A") printParameters_ = true;
    else if (arg == "-T") selectionMode_ = true;
    else if (arg == "-M") mlfFile_ = value;
    else if (arg == "-F") outputParamsFile_ = value;
    else if (arg == "-S") sValue_ = value;
    else if (arg == "-R") reductionMode_ = true;
    else if (arg == "-K") kaldiBase_ = value;
    else if (arg == "-D") dataDirectory_ = value;
    else if (arg == "-j") {
      // Noted apart from the text, because a -j without a value leaves the text empty and must
      // still be reported below instead of passing as "no -j".
      threadsGiven_ = true;
      threadsText_ = value;
    } else if (arg == "-a") statisticsFile_ = value;
    else if (arg == "-r") resume_ = true;
    else if (arg.size() > 1 && arg[0] == '-' && !(i > 1 && takesValue(argv[i - 1]))) {
      // Reached only by words that start with '-' and have more after it; a lone "-" and plain
      // words are passed over silently. The word before decides whether this one is a value, so
      // `-o -x` brings no warning. The test i > 1 keeps the program name from being taken for an
      // option.
      std::cout << "[WARNING] Unknown option " << arg << " is ignored" << std::endl;
    }
  }
  if (!kaldiBase_.empty() && !computeMode_) {
    std::cout << "[WARNING] -K " << kaldiBase_
              << " is ignored: it applies to feature computation (-C) only" << std::endl;
  }

  if (!dataDirectory_.empty() && !computeMode_ && !selectionMode_) {
    std::cout << "[WARNING] -D " << dataDirectory_
              << " is ignored: it applies to feature computation (-C) and selection (-T) only"
              << std::endl;
  }

  if (!statisticsFile_.empty() && !reductionMode_) {
    std::cout << "[WARNING] -a " << statisticsFile_
              << " is ignored: it applies to reduction (-R) only" << std::endl;
  }
  // With -a a reduction writes class statistics instead of reduction data:
  // -m names nothing it reads or writes (unless -C reads reduction data from it).
  if (reductionMode_ && !statisticsFile_.empty() && !reductionBase_.empty() && !computeMode_) {
    std::cout << "[WARNING] -m " << reductionBase_ << " is ignored: with -a " << statisticsFile_
              << " the reduction writes class statistics, not reduction data" << std::endl;
  }
  if (resume_ && !computeMode_) {
    std::cout << "[WARNING] -r is ignored: it applies to feature computation (-C) only"
              << std::endl;
  }

  bool ok = true;
  // Holds ok by reference and does not leave the function, so the checks after a refusal still
  // run.
  auto refuse = [&ok](const char* message) {
    std::cout << message << '\n';
    ok = false;
  };
  if (configFile_.empty()) refuse("[SYNTAX] Parameter '-c configfile' is not set");
  if (selectionMode_ && (mlfFile_.empty() || outputParamsFile_.empty())) {
    refuse(
        "[SYNTAX] If feature selection mode is enabled (-T), -M and -F parameters must also be "
        "given.");
  }
  // A data directory takes the place of the lists for -C and -T; the features of -C then go to
  // an archive, and -R, which reads feature files, cannot take it.
  const bool fromDataDirectory = !dataDirectory_.empty() && (computeMode_ || selectionMode_);
  // Shared by the -C branch and the -T branch below. Its -R refusal concerns -R combined with one
  // of those modes: with -R alone fromDataDirectory is false, and -D has only brought the warning
  // above.
  auto refuseDataDirectoryCombinations = [&]() {
    if (!inputList_.empty() || !outputList_.empty() || !scriptList_.empty()) {
      refuse("[SYNTAX] -D takes the place of -i and -o (or -s): give either");
    }
    if (computeMode_ && kaldiBase_.empty()) {
      refuse("[SYNTAX] -D needs -K BASE: the features of a data directory go to a Kaldi archive");
    }
    if (reductionMode_) refuse("[SYNTAX] -D works with -C and -T, not with -R");
  };
  if (computeMode_) {
    // Together with -T the feature set may be absent at this point; setIifdefFileName() can still
    // supply a name later.
    if (iifdefFile_.empty() && !selectionMode_) refuse("[SYNTAX] Parameter '-d iifdeffile' is not set");
    if (fromDataDirectory) {
      refuseDataDirectoryCombinations();
    } else if (scriptList_.empty()) {
      if (inputList_.empty()) refuse("[SYNTAX] Parameter '-i inputlist' is not set");
      if (outputList_.empty()) refuse("[SYNTAX] Parameter '-o outputlist' is not set");
    }
  }
  // -T and -R take their files from the list of -i; the list of -o is read
  // (as ever) but its entries are not used.
  if ((selectionMode_ || reductionMode_) && !computeMode_ && fromDataDirectory) {
    // Both branches ask for !computeMode_, because with -C the block above has already made these
    // checks and the messages would appear twice.
    refuseDataDirectoryCombinations();
  } else if ((selectionMode_ || reductionMode_) && !computeMode_ && scriptList_.empty()) {
    if (inputList_.empty()) refuse("[SYNTAX] Parameter '-i inputlist' is not set");
    if (outputList_.empty()) {
      refuse(
          "[SYNTAX] Parameter '-o outputlist' is not set (-T and -R need it, although they do "
          "not use its entries)");
    }
  }
  // Without -j the parser is not called and threads_ keeps its default of 1.
  if (threadsGiven_ && !parseThreadCount(threadsText_, threads_)) {
    std::cout << "[SYNTAX] -j " << (threadsText_.empty() ? "(no value)" : "'" + threadsText_ + "'")
              << ": the number of threads must be a whole number from 0 to " << kMaxThreads
              << " (0: every CPU the process may use)" << '\n';
    // The message is put together from several parts, while refuse() takes one fixed string, so ok
    // is cleared by hand.
    ok = false;
  }
  // -M is needed in either case, and one of -m and -a is enough: `-R -M labels -a stats` passes
  // without -m.
  if (reductionMode_ && (mlfFile_.empty() || (reductionBase_.empty() && statisticsFile_.empty()))) {
    refuse(
        "[SYNTAX] If reduction matrix should be computed (-R), parameters -m and -M must also be "
        "given.");
  }
  // Only a warning: ok stays true and so does the return value.
  if (ok && !selectionMode_ && !computeMode_ && !reductionMode_) {
    std::cout << "[WARNING] Nothing was asked for: no mode option (-T, -C or -R) is given"
              << std::endl;
  }
  std::cout.flush();
  // The early returns above do not reach this line, which is how a caller tells a refused command
  // line from one that only showed text.
  syntaxErrors_ = !ok;
  return ok;
}

// Stands alone when there are too few arguments; for --help, printMoreOptions() continues it in
// the same column layout.
void CommandLine::showHelp() const {
  std::cout
      << "\n"
      << "USAGE: Vantrel <parameters>\n"
      << "\n"
      << " Parameters\n"
      << "\n"
      << " -C                MODE: Perform feature computation\n"
      << " -c configfile     Parameters for the filter bank and IIF-computation module\n"
      << " -d iifdeffile     Parameters for the invariant-integration feature set\n"
      << " -s filelist       File list containing pairs of input-output files (like, e.g., in HTK)\n"
      << " -i inputlist      Input file list\n"
      << " -o outputlist     Output file list\n"
      << " -m reductionfile  Reduction data to use, OPTIONAL\n"
      << " -A                Display given parameters for filter bank and IIF-computation module\n"
      << "\n"
      << " Either -s must be given or -i and -o. Also, -c and -d must be given.\n"
      << "\n"
      << " -T                MODE: Perform feature selection. If -d is provided, use given feature "
         "set as\n"
      << "                      starting point for the selection.\n"
      << " -M mlffile        MLF of training data with boundary information\n"
      << " -F outputfile     File with IIF parameters\n"
      << " If -T is set, the feature selection mode is enabled. It takes all files in the list "
         "given\n"
      << "                      by -i as training data.\n"
      << "\n"
      << " -R                MODE: Compute feature reduction matrix. Also needs parameter -m to "
         "set\n"
      << "                      output filename and -M for label data\n";
  std::cout.flush();
}

}  // namespace vantrel
