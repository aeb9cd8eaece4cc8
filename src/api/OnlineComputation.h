// One recording that arrives in pieces: an OnlineEngine with the checks and
// the count of popped frames around it. OnlineExtractor and the Python
// module's OnlineExtractor are this class, so that both answer every call
// alike. Every failure is an Error with the complete message (guarded()).
#pragma once

#include <cstddef>
#include <memory>

#include "api/ExtractionCore.h"
#include "api/OnlineEngine.h"

namespace vantrel::api {

class OnlineComputation {
 public:
  explicit OnlineComputation(std::shared_ptr<const ExtractionCore> core);

  // Refuses a rate other than IN_SAMPLERATE and samples after finish().
  void accept(int sampleRate, const double* samples, std::size_t n);
  // The first call ends the input and makes the remaining frames ready;
  // later calls do nothing.
  void finish();

  std::size_t framesReady() const { return engine_->framesReady(); }
  std::size_t framesPopped() const { return popped_; }
  bool isLastFrame(std::size_t i) const { return finished_ && i + 1 == framesReady(); }
  // Refuses a frame not ready or popped.
  void frame(std::size_t i, double* out) const;
  // Refuses more frames than are ready and held.
  void pop(std::size_t n);

  int dim() const { return core_->dim(); }
  int lookahead() const { return engine_->lookahead(); }

 private:
  std::shared_ptr<const ExtractionCore> core_;
  std::unique_ptr<OnlineEngine> engine_;
  bool finished_ = false;
  std::size_t popped_ = 0;  // frames released: the first frame still held
};

}  // namespace vantrel::api
