// The parsed command line: the options of a run and their values.
#pragma once

#include <string>

namespace vantrel {

class CommandLine {
 public:
  // Parses the arguments; false when the usage text, --help, --version or a
  // "[SYNTAX]" message was printed. The run then ends: with status 0 after
  // the usage text (too few arguments), --help and --version, with status 2
  // after "[SYNTAX]" messages (hasSyntaxErrors()).
  // Arguments that look like options but are none are reported with a
  // warning and ignored (an argument that follows an option taking a value
  // is that value); a complete command line without a mode says so.
  bool readConsoleParameters(int argc, const char* const* argv);
  bool hasSyntaxErrors() const { return syntaxErrors_; }
  void showHelp() const;

  std::string getConfigFileName() const { return configFile_; }
  std::string getIifdefFileName() const { return iifdefFile_; }
  void setIifdefFileName(const std::string& name) { iifdefFile_ = name; }
  std::string getInputlistFileName() const { return inputList_; }
  std::string getOutputlistFileName() const { return outputList_; }
  std::string getScriptlistFileName() const { return scriptList_; }
  std::string getReductionMatrix() const { return reductionBase_; }
  std::string getMLFFilename() const { return mlfFile_; }
  std::string getOutputParamsFileName() const { return outputParamsFile_; }
  // -K: base name of the Kaldi archive (BASE.ark, BASE.scp); empty for HTK files.
  std::string getKaldiArchiveBase() const { return kaldiBase_; }
  // -D DIR: with -C, the Kaldi data directory whose utterances are computed (in place of the
  // lists of -i and -o or -s); empty without it.
  std::string getDataDirectory() const { return dataDirectory_; }
  // -j N: worker threads asked for (0: every CPU of the affinity mask); 1
  // without -j.
  int getThreads() const { return threads_; }
  // -a FILE: with -R, the class statistics go to FILE instead of a reduction.
  std::string getStatisticsFileName() const { return statisticsFile_; }
  // -r: -C skips entries whose output file is already complete.
  bool isResumeMode() const { return resume_; }
  bool isVerboseMode() const { return verbose_; }
  // -q: no progress display of any kind (see setProgressShown).
  bool isQuietMode() const { return quiet_; }
  bool isPrintParameters() const { return printParameters_; }
  bool isFeatureSelectionMode() const { return selectionMode_; }
  bool isReductionMode() const { return reductionMode_; }
  bool isComputeFeaturesMode() const { return computeMode_; }

 private:
  std::string configFile_, iifdefFile_, inputList_, outputList_, scriptList_;
  std::string reductionBase_, mlfFile_, outputParamsFile_, sValue_, kaldiBase_, dataDirectory_;
  bool verbose_ = false, quiet_ = false, printParameters_ = false, selectionMode_ = false;
  bool reductionMode_ = false, computeMode_ = false;
  bool threadsGiven_ = false, resume_ = false;
  std::string threadsText_, statisticsFile_;
  int threads_ = 1;
  bool syntaxErrors_ = false;
};

}  // namespace vantrel
