// What Extractor and OnlineExtractor compute with: the program's
// FeatureExtractor, made after the checks of the -C mode, and a pool of its
// workspaces (one per thread computing at the same time, reused call after
// call so that no call sets up FFT buffers anew).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Parameters.h"
#include "extract/FeatureExtractor.h"
#include "iif/IifSetData.h"
#include "reduction/ReductionData.h"
#include "vantrel/Features.h"

namespace vantrel::api {

class ExtractionCore {
 public:
  // Refuses, in the order and with the messages of `vantrel -C`: reduction
  // data that do not fit the IIF set, impossible filter-bank settings, an IIF
  // set that cannot be evaluated on the bank's channels (or is empty).
  // `iifName` and `reductionBase` name the set and the data in messages;
  // `reduction` may be nullptr. Nothing is kept of the arguments.
  ExtractionCore(const inputparmstruct& parms, const IifSetData& iifs, const std::string& iifName,
                 const ReductionData* reduction, const std::string& reductionBase);

  int dim() const { return static_cast<int>(extractor_->dimension()); }
  int sampleRate() const { return sampleRate_; }
  // ONLINE_WINDOW: 0 for the whole-recording normalisations.
  int onlineWindow() const { return extractor_->options().normalisation.onlineWindowFrames; }
  // The checked extractor, for a stream over it (it lives as long as this core).
  const FeatureExtractor& extractor() const { return *extractor_; }

  // Refuses a rate other than IN_SAMPLERATE, naming both.
  void checkRate(int sampleRate, const char* where) const;
  // The features of n samples (a view of them is analysed; nothing is
  // copied), row-major. Throws Error as the program reports a file it skips.
  Features features(const double* samples, std::size_t n) const;

 private:
  std::unique_ptr<FeatureExtractor::Workspace> borrow() const;
  void giveBack(std::unique_ptr<FeatureExtractor::Workspace> ws) const;

  int sampleRate_;
  std::unique_ptr<const FeatureExtractor> extractor_;  // fixed address: workspaces point to it
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<FeatureExtractor::Workspace>> idle_;
};

}  // namespace vantrel::api
