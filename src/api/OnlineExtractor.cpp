// vantrel::OnlineExtractor: the public face of an OnlineComputation.
#include "vantrel/OnlineExtractor.h"

#include <vector>

#include "api/ApiAccess.h"
#include "api/ApiErrors.h"
#include "api/OnlineComputation.h"

namespace vantrel {

struct OnlineExtractor::Impl {
  explicit Impl(std::shared_ptr<const api::ExtractionCore> core) : online(std::move(core)) {}
  api::OnlineComputation online;
};

// The core is made first, so a configuration that is refused throws before any Impl exists.
OnlineExtractor::OnlineExtractor(const Config& config, const IifSet& iifs,
                                 const Reduction* reduction)
    : impl_(std::make_unique<Impl>(ApiAccess::core(config, iifs, reduction))) {}
// The moves and the destructor are defaulted here because they need the complete Impl. A
// moved-from extractor has no Impl left: it may be assigned to or destroyed, but other calls would
// go through a null pointer.
OnlineExtractor::OnlineExtractor(OnlineExtractor&& other) noexcept = default;
OnlineExtractor& OnlineExtractor::operator=(OnlineExtractor&& other) noexcept = default;
OnlineExtractor::~OnlineExtractor() = default;

void OnlineExtractor::acceptWaveform(int sampleRate, const double* samples, std::size_t n) {
  impl_->online.accept(sampleRate, samples, n);
}

void OnlineExtractor::acceptWaveform(int sampleRate, const float* samples, std::size_t n) {
  // Checked before the copy below, which would read through the pointer. It needs its own
  // guarded() because it runs outside online.accept(). A null pointer with n = 0 passes and gives
  // an empty vector.
  if (samples == nullptr && n > 0) {
    api::guarded([] { api::refuse("no samples given (a null pointer)"); });
  }
  const std::vector<double> widened(samples, samples + n);  // exact
  impl_->online.accept(sampleRate, widened.data(), n);
}

void OnlineExtractor::inputFinished() { impl_->online.finish(); }
std::size_t OnlineExtractor::numFramesReady() const { return impl_->online.framesReady(); }
bool OnlineExtractor::isLastFrame(std::size_t i) const { return impl_->online.isLastFrame(i); }
// out needs room for dim() doubles. The index i is that of the whole recording, so popFrames()
// does not shift it.
void OnlineExtractor::getFrame(std::size_t i, double* out) const { impl_->online.frame(i, out); }
// n is a number of frames, counted from the oldest one still held.
void OnlineExtractor::popFrames(std::size_t n) { impl_->online.pop(n); }
std::size_t OnlineExtractor::numFramesPopped() const { return impl_->online.framesPopped(); }
int OnlineExtractor::dim() const { return impl_->online.dim(); }
int OnlineExtractor::lookahead() const { return impl_->online.lookahead(); }

}  // namespace vantrel
