// OnlineExtractor with ONLINE_WINDOW > 0: frames ready as soon as they are
// final, equal to Extractor::features() bit for bit whatever the pieces,
// and popped frames freed so that an endless stream holds bounded memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "TestSupport.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

Config onlineConfig(int window) {
  Config c;
  c.set("ONLINE_WINDOW", std::to_string(window));
  return c;
}

// Frame shift in samples of the default configuration (10 ms at 16 kHz).
constexpr std::size_t kShift = 160;

// Pieces of the given size, or random sizes in 1..3000 for size 0.
std::vector<std::size_t> piecesOf(std::size_t total, std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> random(1, 3000);
  std::vector<std::size_t> pieces;
  for (std::size_t at = 0; at < total;) {
    const std::size_t n = std::min(total - at, size == 0 ? random(rng) : size);
    pieces.push_back(n);
    at += n;
  }
  return pieces;
}

TEST(LibraryStreaming, FramesAreTheBatchFeaturesWhateverThePieces) {
  TempDir dir;
  const Config config = onlineConfig(100);
  const IifSet iifs = IifSet::load(exampleFile("iifs.def"));
  const std::vector<double> x = testSignal(1.3);
  const Reduction reduction = Reduction::load(writeReduction(dir, 4, 90));
  for (const bool reduced : {false, true}) {
    const std::optional<Reduction> r = reduced ? std::optional<Reduction>(reduction) : std::nullopt;
    const Extractor extractor(config, iifs, r ? &*r : nullptr);
    const Features batch = extractor.features(x.data(), x.size(), 16000);
    ASSERT_GT(batch.frames(), 100u);
    const std::size_t sizes[] = {1, kShift, 1600, 0, x.size()};
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::string(reduced ? "reduced, " : "") + "pieces of " +
                   (size == 0 ? std::string("random sizes") : std::to_string(size)));
      OnlineExtractor online(config, iifs, r ? &*r : nullptr);
      ASSERT_EQ(online.dim(), static_cast<int>(batch.dim()));
      ASSERT_GE(online.lookahead(), 0);
      std::vector<double> row(batch.dim());
      std::size_t at = 0, taken = 0;
      const auto takeReady = [&] {
        for (; taken < online.numFramesReady(); ++taken) {
          online.getFrame(taken, row.data());
          ASSERT_EQ(std::memcmp(batch.row(taken), row.data(), row.size() * sizeof(double)), 0)
              << "frame " << taken;
        }
      };
      for (const std::size_t n : piecesOf(x.size(), size, 7)) {
        online.acceptWaveform(16000, x.data() + at, n);
        at += n;
        takeReady();
      }
      // Frames were final before the end of the input.
      EXPECT_GT(taken, 0u);
      online.inputFinished();
      takeReady();
      EXPECT_EQ(taken, batch.frames());
      EXPECT_TRUE(online.isLastFrame(batch.frames() - 1));
    }
  }
}

// After the samples of frames 0..F-1 (F frame shifts, the analysis window
// having filled), at least F - lookahead() frames are ready.
TEST(LibraryStreaming, FramesAreReadyWithinTheLookahead) {
  const IifSet iifs = IifSet::load(exampleFile("iifs.def"));
  const std::vector<double> x = testSignal(1.0);
  for (const char* deltas : {"T", "F"}) {
    SCOPED_TRACE(std::string("deltas ") + deltas);
    Config config = onlineConfig(50);
    config.set("IIF_WITHDELTAS", deltas);
    const std::size_t frames = Extractor(config, iifs).features(x.data(), x.size(), 16000).frames();
    OnlineExtractor online(config, iifs);
    const auto lookahead = static_cast<std::size_t>(online.lookahead());
    // Frame t is analysed from samples 160 t .. 160 t + 319 (a 20 ms window).
    const std::size_t windowShifts = 2;
    std::size_t at = 0;
    for (std::size_t f = 1; f <= frames; ++f) {
      const std::size_t end = std::min(x.size(), (f - 1 + windowShifts) * kShift);
      online.acceptWaveform(16000, x.data() + at, end - at);
      at = end;
      ASSERT_GE(online.numFramesReady() + lookahead, f) << "after the samples of frame " << f - 1;
      ASSERT_LE(online.numFramesReady(), f) << "a frame ready before its samples";
    }
  }
}

// Bytes allocated: in the heap's arena and in blocks of their own (mmap).
std::size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::size_t>(m.uordblks + m.hblkhd);
}

TEST(LibraryStreaming, PoppedFramesAreFreed) {
  const Config config = onlineConfig(100);
  const IifSet iifs = IifSet::load(exampleFile("iifs.def"));
  const std::vector<double> x = testSignal(20.0);  // 2000 frames of 90 values: 1.4 MB
  OnlineExtractor online(config, iifs);
  std::vector<double> row(static_cast<std::size_t>(online.dim()));
  std::size_t inUseAfterWarmUp = 0;
  for (std::size_t at = 0; at < x.size(); at += 1600) {
    online.acceptWaveform(16000, x.data() + at, std::min<std::size_t>(1600, x.size() - at));
    const std::size_t held = online.numFramesReady() - online.numFramesPopped();
    if (held > 0) online.getFrame(online.numFramesReady() - 1, row.data());
    online.popFrames(held);
    EXPECT_THROW(online.getFrame(online.numFramesPopped() - 1, row.data()), Error);
    if (at == 1600 * 50) inUseAfterWarmUp = heapInUse();
  }
  // 15 s more of frames, all popped, leave the heap about as it was.
  EXPECT_LT(heapInUse(), inUseAfterWarmUp + 200 * 1024);
  EXPECT_GT(online.numFramesPopped(), 1900u);
}

TEST(LibraryStreaming, AFailedStreamTakesNoMoreInput) {
  const IifSet iifs = IifSet::load(exampleFile("iifs.def"));
  OnlineExtractor online(onlineConfig(100), iifs);
  std::vector<double> x = testSignal(0.5);
  x[3000] = std::nan("");
  EXPECT_THROW(online.acceptWaveform(16000, x.data(), x.size()), Error);
  try {
    online.acceptWaveform(16000, x.data(), 10);
    ADD_FAILURE() << "samples taken after a failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[ERROR] OnlineExtractor: an earlier call failed, the extractor takes no more input");
  }
}

}  // namespace
}  // namespace vantrel::test
