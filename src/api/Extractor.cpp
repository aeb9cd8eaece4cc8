// vantrel::Extractor: the batch computation of the -C mode for samples in
// memory.
#include "vantrel/Extractor.h"

#include <vector>

#include "api/ApiAccess.h"
#include "api/ApiErrors.h"
#include "api/ExtractionCore.h"

namespace vantrel {

struct Extractor::Impl {
  std::shared_ptr<const api::ExtractionCore> core;
};

Extractor::Extractor(const Config& config, const IifSet& iifs, const Reduction* reduction)
    : impl_(std::make_unique<Impl>(Impl{ApiAccess::core(config, iifs, reduction)})) {}
Extractor::Extractor(Extractor&& other) noexcept = default;
Extractor& Extractor::operator=(Extractor&& other) noexcept = default;
Extractor::~Extractor() = default;

int Extractor::dim() const { return impl_->core->dim(); }
int Extractor::sampleRate() const { return impl_->core->sampleRate(); }

Features Extractor::features(const double* samples, std::size_t n, int sampleRate) const {
  return api::guarded([&] {
    impl_->core->checkRate(sampleRate, "Extractor::features");
    return impl_->core->features(samples, n);
  });
}

Features Extractor::features(const float* samples, std::size_t n, int sampleRate) const {
  return api::guarded([&] {
    impl_->core->checkRate(sampleRate, "Extractor::features");
    if (samples == nullptr && n > 0) api::refuse("no samples given (a null pointer)");
    // Every float is a double exactly: the features are those of the same
    // signal given as doubles.
    const std::vector<double> widened(samples, samples + n);
    return impl_->core->features(widened.data(), n);
  });
}

}  // namespace vantrel
