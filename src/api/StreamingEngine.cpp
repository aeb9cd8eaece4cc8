// The online engine for causal normalisations (ONLINE_WINDOW > 0): a
// StreamingExtractor over the core's extractor, each frame ready as soon as
// the frames it waits for (lookahead()) are analysed.
#include <cstdint>
#include <utility>

#include "api/ApiErrors.h"
#include "api/OnlineEngine.h"
#include "extract/StreamingExtractor.h"

namespace vantrel::api {
namespace {

class StreamingEngine : public OnlineEngine {
 public:
  explicit StreamingEngine(std::shared_ptr<const ExtractionCore> core)
      : core_(std::move(core)), stream_(core_->extractor()) {}

  // A stream that threw is of no further use (its stages may hold half a
  // step); every later call that would compute is refused.
  void accept(const double* samples, std::size_t n) override {
    run([&] { stream_.acceptWaveform(core_->sampleRate(), samples, n); });
  }

  void finish() override {
    run([&] { stream_.inputFinished(); });
  }

  std::size_t framesReady() const override {
    return static_cast<std::size_t>(stream_.numFramesReady());
  }

  void frame(std::size_t i, double* out) const override {
    stream_.getFrame(static_cast<int64_t>(i), out);
  }

  void release(std::size_t first) override {
    const auto held = static_cast<int64_t>(first) - stream_.framesPopped();
    if (held > 0) stream_.popFrames(held);
  }

  int lookahead() const override { return static_cast<int>(stream_.lookahead()); }

 private:
  template <class Fn>
  void run(Fn&& fn) {
    if (failed_)
      refuse("OnlineExtractor: an earlier call failed, the extractor takes no more input");
    try {
      fn();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  std::shared_ptr<const ExtractionCore> core_;  // the extractor the stream reads
  StreamingExtractor stream_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<OnlineEngine> makeStreamingEngine(std::shared_ptr<const ExtractionCore> core) {
  return std::make_unique<StreamingEngine>(std::move(core));
}

}  // namespace vantrel::api
