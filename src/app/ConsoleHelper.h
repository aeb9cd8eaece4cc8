// The command line and the console progress bar.
#pragma once

#include <armadillo>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Progress.h"

namespace vantrel {

class ConsoleHelper {
 public:
  // Wall-clock source for the progress estimate, in seconds; replaceable so
  // tests can drive the estimate deterministically.
  using Clock = std::function<double()>;

  ConsoleHelper();
  virtual ~ConsoleHelper() = default;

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

  // Redraws the progress line: "\r <spinner> <percent> %" and, from the
  // second timed call on, " [ETA <%6.2g>min]" from the median of the last ten
  // intervals between calls (each call stands for one percent). No line end.
  void progressbar(int percent);

  void setClock(Clock clock) { clock_ = std::move(clock); }

 private:
  std::string configFile_, iifdefFile_, inputList_, outputList_, scriptList_;
  std::string reductionBase_, mlfFile_, outputParamsFile_, sValue_, kaldiBase_, dataDirectory_;
  bool verbose_ = false, quiet_ = false, printParameters_ = false, selectionMode_ = false;
  bool reductionMode_ = false, computeMode_ = false;
  bool threadsGiven_ = false, resume_ = false;
  std::string threadsText_, statisticsFile_;
  int threads_ = 1;
  bool syntaxErrors_ = false;

  bool timerStarted_ = false;
  double startSeconds_ = 0.0, stopSeconds_ = 0.0;
  arma::Col<double> ring_;
  uint32_t ringIndex_ = 0;
  Clock clock_;
};


// The console progress bar of a computation over chunks: it appears only
// for long runs (the chunks still to come would take over 30 s at the rate
// so far) and is wiped at the end.
class ChunkProgress {
 public:
  ChunkProgress(bool shown, int64_t chunks);
  ~ChunkProgress();
  ChunkProgress(const ChunkProgress&) = delete;
  ChunkProgress& operator=(const ChunkProgress&) = delete;

  // Chunk `chunk` (from 0) is done.
  void done(std::size_t chunk);

 private:
  bool shown_;
  double chunks_, start_;
  std::unique_ptr<ConsoleHelper> console_;  // drawing, once the bar has appeared
};

// The bar of ChunkProgress behind the Progress interface, for numeric code:
// begin(total) starts a bar of `total` chunks, advance(done) reports chunk
// done - 1 as done, end() wipes it. One computation at a time.
class ConsoleChunkProgress : public Progress {
 public:
  void begin(int64_t total) override { bar_ = std::make_unique<ChunkProgress>(true, total); }
  void advance(int64_t done) override {
    if (bar_) bar_->done(static_cast<std::size_t>(done - 1));
  }
  void end() override { bar_.reset(); }

 private:
  std::unique_ptr<ChunkProgress> bar_;
};

}  // namespace vantrel
