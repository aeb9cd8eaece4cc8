// vantrel::OnlineExtractor: the public class around an OnlineEngine. The
// checks and the count of popped frames live here, so that every engine
// answers the same calls the same way.
#include "vantrel/OnlineExtractor.h"

#include <string>
#include <vector>

#include "api/ApiErrors.h"
#include "api/OnlineEngine.h"

namespace vantrel {

struct OnlineExtractor::Impl {
  std::shared_ptr<const api::ExtractionCore> core;
  std::unique_ptr<api::OnlineEngine> engine;
  bool finished = false;
  std::size_t popped = 0;  // frames released: the first frame still held

  void accept(int sampleRate, const double* samples, std::size_t n) {
    core->checkRate(sampleRate, "OnlineExtractor::acceptWaveform");
    if (finished) api::refuse("OnlineExtractor::acceptWaveform after inputFinished()");
    if (samples == nullptr && n > 0) api::refuse("no samples given (a null pointer)");
    engine->accept(samples, n);
  }
};

OnlineExtractor::OnlineExtractor(const Config& config, const IifSet& iifs,
                                 const Reduction* reduction)
    : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<const api::ExtractionCore>(config, iifs, reduction);
  impl_->engine = api::makeOnlineEngine(impl_->core);
}
OnlineExtractor::OnlineExtractor(OnlineExtractor&& other) noexcept = default;
OnlineExtractor& OnlineExtractor::operator=(OnlineExtractor&& other) noexcept = default;
OnlineExtractor::~OnlineExtractor() = default;

void OnlineExtractor::acceptWaveform(int sampleRate, const double* samples, std::size_t n) {
  api::guarded([&] { impl_->accept(sampleRate, samples, n); });
}

void OnlineExtractor::acceptWaveform(int sampleRate, const float* samples, std::size_t n) {
  api::guarded([&] {
    if (samples == nullptr && n > 0) api::refuse("no samples given (a null pointer)");
    const std::vector<double> widened(samples, samples + n);  // exact
    impl_->accept(sampleRate, widened.data(), n);
  });
}

void OnlineExtractor::inputFinished() {
  if (impl_->finished) return;
  impl_->finished = true;
  api::guarded([&] { impl_->engine->finish(); });
}

std::size_t OnlineExtractor::numFramesReady() const { return impl_->engine->framesReady(); }

bool OnlineExtractor::isLastFrame(std::size_t i) const {
  return impl_->finished && i + 1 == impl_->engine->framesReady();
}

void OnlineExtractor::getFrame(std::size_t i, double* out) const {
  api::guarded([&] {
    const std::size_t ready = impl_->engine->framesReady();
    if (i < impl_->popped || i >= ready) {
      api::refuse("OnlineExtractor::getFrame(" + std::to_string(i) + "): frame " +
                  std::to_string(i) + " is not held (held: frames " +
                  std::to_string(impl_->popped) + " to " + std::to_string(ready) + " exclusive)");
    }
    if (out == nullptr) api::refuse("OnlineExtractor::getFrame: no output given (a null pointer)");
    impl_->engine->frame(i, out);
  });
}

void OnlineExtractor::popFrames(std::size_t n) {
  api::guarded([&] {
    const std::size_t held = impl_->engine->framesReady() - impl_->popped;
    if (n > held) {
      api::refuse("OnlineExtractor::popFrames(" + std::to_string(n) + "): only " +
                  std::to_string(held) + " ready frames are held");
    }
    impl_->popped += n;
    impl_->engine->release(impl_->popped);
  });
}

std::size_t OnlineExtractor::numFramesPopped() const { return impl_->popped; }
int OnlineExtractor::dim() const { return impl_->core->dim(); }
int OnlineExtractor::lookahead() const { return impl_->engine->lookahead(); }

}  // namespace vantrel
