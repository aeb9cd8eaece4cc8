// The online engine for whole-recording normalisations: samples are kept
// until the input ends, then the batch computation makes every frame.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "api/OnlineEngine.h"

namespace vantrel::api {
namespace {

class WholeRecordingEngine : public OnlineEngine {
 public:
  explicit WholeRecordingEngine(std::shared_ptr<const ExtractionCore> core)
      : core_(std::move(core)), dim_(static_cast<std::size_t>(core_->dim())) {}

  void accept(const double* samples, std::size_t n) override {
    samples_.insert(samples_.end(), samples, samples + n);
  }

  void finish() override {
    std::vector<double> samples;
    samples.swap(samples_);  // released whatever happens
    const Features f = core_->features(samples.data(), samples.size());
    values_.assign(f.data(), f.data() + f.frames() * f.dim());
    ready_ = f.frames();
  }

  std::size_t framesReady() const override { return ready_; }

  void frame(std::size_t i, double* out) const override {
    std::memcpy(out, values_.data() + (i - stored_) * dim_, dim_ * sizeof(double));
  }

  // Released frames stay in the buffer until they are more than half of it;
  // then the held ones move to the front, so that popping frame by frame
  // costs linear time overall and the memory held stays within twice the
  // frames not released.
  void release(std::size_t first) override {
    first = std::min(first, ready_);
    if (first <= first_) return;
    first_ = first;
    if (2 * (first_ - stored_) > ready_ - stored_) {
      const auto dropped = static_cast<std::ptrdiff_t>((first_ - stored_) * dim_);
      values_.erase(values_.begin(), values_.begin() + dropped);
      values_.shrink_to_fit();
      stored_ = first_;
    }
  }

  int lookahead() const override { return -1; }

 private:
  std::shared_ptr<const ExtractionCore> core_;
  std::size_t dim_;
  std::vector<double> samples_;  // everything accepted until finish()
  std::vector<double> values_;   // frames stored_..ready_-1, row-major
  std::size_t stored_ = 0;       // the first frame in values_
  std::size_t first_ = 0;        // the first frame not released
  std::size_t ready_ = 0;
};

}  // namespace

std::unique_ptr<OnlineEngine> makeWholeRecordingEngine(std::shared_ptr<const ExtractionCore> core) {
  return std::make_unique<WholeRecordingEngine>(std::move(core));
}

std::unique_ptr<OnlineEngine> makeOnlineEngine(std::shared_ptr<const ExtractionCore> core) {
  if (core->onlineWindow() > 0) return makeStreamingEngine(std::move(core));
  return makeWholeRecordingEngine(std::move(core));
}

}  // namespace vantrel::api
