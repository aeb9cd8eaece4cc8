/*
 * Puts the checks and the popped-frame count in front of an OnlineEngine, which does the computing
 * and holds the frames. Samples pass through accept() to the engine until finish(), and frames are
 * then read with frame() and dropped with pop(). The finished_ and popped_ kept here decide what
 * is refused, so frame indices count from the start of the recording even after popping.
 */
#include "api/OnlineComputation.h"

#include <string>
#include <utility>

#include "api/ApiErrors.h"

namespace vantrel::api {

// core_ is declared before engine_, so it is already set when the engine is made from it.
OnlineComputation::OnlineComputation(std::shared_ptr<const ExtractionCore> core)
    : core_(std::move(core)), engine_(makeOnlineEngine(core_)) {}

void OnlineComputation::accept(int sampleRate, const double* samples, std::size_t n) {
  guarded([&] {
    core_->checkRate(sampleRate, "OnlineExtractor::acceptWaveform");
    if (finished_) refuse("OnlineExtractor::acceptWaveform after inputFinished()");
    if (samples == nullptr && n > 0) refuse("no samples given (a null pointer)");
    engine_->accept(samples, n);
  });
}

void OnlineComputation::finish() {
  if (finished_) return;
  // Set before the engine runs, so that a finish() that throws still ends the input: a second call
  // returns at once and accept() refuses.
  finished_ = true;
  guarded([&] { engine_->finish(); });
}

void OnlineComputation::frame(std::size_t i, double* out) const {
  guarded([&] {
    const std::size_t ready = framesReady();
    // With 3 frames popped and 5 ready, only indices 3 and 4 pass.
    if (i < popped_ || i >= ready) {
      refuse("OnlineExtractor::getFrame(" + std::to_string(i) + "): frame " + std::to_string(i) +
             (i < popped_ ? " was popped" : " is not ready") + " (frames held: " +
             std::to_string(popped_) + " up to " + std::to_string(ready) + ", not included)");
    }
    if (out == nullptr) refuse("OnlineExtractor::getFrame: no output given (a null pointer)");
    engine_->frame(i, out);
  });
}

void OnlineComputation::pop(std::size_t n) {
  guarded([&] {
    const std::size_t held = framesReady() - popped_;
    if (n > held) {
      refuse("OnlineExtractor::popFrames(" + std::to_string(n) + "): only " +
             std::to_string(held) + " ready frames are held");
    }
    popped_ += n;
    // release() takes an index, not a count: with 5 ready and 3 popped, pop(2) passes 5.
    engine_->release(popped_);
  });
}

}  // namespace vantrel::api
