/*
 * Checks a configuration, an IIF set and an optional reduction once, builds one extractor from
 * them and then serves any number of feature computations. Each call of features() borrows a
 * workspace from a pool behind a mutex and returns it afterwards, so concurrent calls share the
 * constant extractor but not their scratch space.
 */
#include "api/ExtractionCore.h"

#include <string>
#include <utility>

#include "api/ApiErrors.h"
#include "app/Configuration.h"
#include "filterbank/FilterbankOptions.h"

namespace vantrel::api {

ExtractionCore::ExtractionCore(const inputparmstruct& parms, const IifSetData& iifs,
                               const std::string& iifName, const ReductionData* reduction,
                               const std::string& reductionBase) {
  guarded([&] {
    const FeatureOptions options = configurationOf(parms).features;
    sampleRate_ = options.filterbank.sampleRateHz;
    if (reduction != nullptr) {
      // Components per frame before the reduction: 30 IIFs give 30, or 90 with deltas. The
      // reduction is checked against this number before the extractor is built with it.
      const arma::uword d =
          static_cast<arma::uword>(iifs.size()) * (options.deltas.withDeltas ? 3 : 1);
      checkReductionData(reductionBase, *reduction, d);
    }
    check(options.filterbank);
    iifs.checkForChannels(options.filterbank.channels, options.iif, iifName);
    extractor_ = std::make_unique<const FeatureExtractor>(options, iifs.iifs(), iifName, reduction);
  });
}

void ExtractionCore::checkRate(int sampleRate, const char* where) const {
  if (sampleRate != sampleRate_) {
    refuse(std::string(where) + ": samples at " + std::to_string(sampleRate) +
           " Hz, but the configuration's IN_SAMPLERATE is " + std::to_string(sampleRate_) +
           " Hz (audio is not resampled)");
  }
}

// Takes the workspace returned last, or makes a new one outside the lock when none is idle. The
// pool thus grows only as far as calls overlap.
std::unique_ptr<FeatureExtractor::Workspace> ExtractionCore::borrow() const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      auto ws = std::move(idle_.back());
      idle_.pop_back();
      return ws;
    }
  }
  return std::make_unique<FeatureExtractor::Workspace>(*extractor_);
}

void ExtractionCore::giveBack(std::unique_ptr<FeatureExtractor::Workspace> ws) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(ws));
}

Features ExtractionCore::features(const double* samples, std::size_t n) const {
  return guarded([&] {
    // A null pointer is accepted with n = 0, which stands for an empty recording.
    if (samples == nullptr && n > 0) refuse("no samples given (a null pointer)");
    auto ws = borrow();
    arma::Mat<double> out;  // frames x components, column-major
    try {
      // The flags false and true make x use the caller's memory without a copy and with a fixed
      // size. The const_cast is there because that constructor takes a non-const pointer; x itself
      // is const.
      const arma::Col<double> x = n == 0
                                      ? arma::Col<double>()
                                      : arma::Col<double>(const_cast<double*>(samples),
                                                          static_cast<arma::uword>(n), false, true);
      extractor_->features(x, *ws, out);
    } catch (...) {
      // Returned on failure too, so that an exception does not cost the pool a workspace;
      // guarded() then translates the rethrown error.
      giveBack(std::move(ws));
      throw;
    }
    giveBack(std::move(ws));
    // For 2 frames of 3 components, the transposed memory holds the 3 values of frame 0 and then
    // those of frame 1.
    const arma::Mat<double> rows = out.t();  // column-major transpose = row-major frames
    return Features(out.n_rows, out.n_cols,
                    std::vector<double>(rows.memptr(), rows.memptr() + rows.n_elem));
  });
}

}  // namespace vantrel::api
