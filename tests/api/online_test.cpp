// OnlineExtractor: pieces in, the batch features out, bit for bit; the
// bookkeeping of ready and popped frames; what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "TestSupport.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

// What each test starts from: a default configuration, the example IIF set and 1.3 s of signal.
// ONLINE_WINDOW is not set, so the first test expects an unbounded lookahead and no frame before
// inputFinished().
struct Inputs {
  Config config;
  IifSet iifs = IifSet::load(exampleFile("iifs.def"));
  std::vector<double> x = testSignal(1.3);
};

// Compares bit patterns, not values, so 0.0 and -0.0 count as different. The length comes from f,
// so row needs at least f.dim() values.
bool sameFrame(const Features& f, std::size_t i, const std::vector<double>& row) {
  return std::memcmp(f.row(i), row.data(), f.dim() * sizeof(double)) == 0;
}

TEST(LibraryOnline, FramesAreTheBatchFeaturesWhateverThePieces) {
  const Inputs s;
  const Extractor extractor(s.config, s.iifs);
  // Narrowing rounds the samples, so the float pieces need a batch run of their own on the same
  // rounded values to be equal bit for bit.
  const std::vector<float> narrow(s.x.begin(), s.x.end());
  const Features batchOfDoubles = extractor.features(s.x.data(), s.x.size(), 16000);
  const Features batchOfFloats = extractor.features(narrow.data(), narrow.size(), 16000);
  // Piece sizes: everything at once, one frame shift, one sample, uneven;
  // the last case gives single-precision samples.
  const std::size_t pieces[] = {s.x.size(), 160, 1, 997, 4096};
  for (const std::size_t piece : pieces) {
    // The size 4096 doubles as the switch to floats; a further case with doubles needs another
    // size.
    const bool floats = piece == 4096;
    SCOPED_TRACE("pieces of " + std::to_string(piece) + (floats ? " floats" : " doubles"));
    const Features& batch = floats ? batchOfFloats : batchOfDoubles;
    OnlineExtractor online(s.config, s.iifs);
    EXPECT_EQ(online.dim(), 90);
    EXPECT_EQ(online.lookahead(), OnlineExtractor::kUnbounded);
    for (std::size_t at = 0; at < s.x.size(); at += piece) {
      const std::size_t n = std::min(piece, s.x.size() - at);
      if (floats) {
        online.acceptWaveform(16000, narrow.data() + at, n);
      } else {
        online.acceptWaveform(16000, s.x.data() + at, n);
      }
      // Whole-recording normalisations: nothing is final before the end.
      ASSERT_EQ(online.numFramesReady(), 0u);
    }
    // An empty piece with a null pointer must change nothing. The cast picks the double overload;
    // a bare nullptr would fit the float one as well.
    online.acceptWaveform(16000, static_cast<const double*>(nullptr), 0);
    online.inputFinished();
    online.inputFinished();  // a second call changes nothing
    ASSERT_EQ(online.numFramesReady(), batch.frames());
    std::vector<double> row(batch.dim());
    for (std::size_t i = 0; i < batch.frames(); ++i) {
      online.getFrame(i, row.data());
      ASSERT_TRUE(sameFrame(batch, i, row)) << "frame " << i;
      ASSERT_EQ(online.isLastFrame(i), i + 1 == batch.frames()) << "frame " << i;
    }
  }
}

TEST(LibraryOnline, PoppedFramesGoAndIndicesStay) {
  const Inputs s;
  const Features batch = Extractor(s.config, s.iifs).features(s.x.data(), s.x.size(), 16000);
  OnlineExtractor online(s.config, s.iifs);
  online.acceptWaveform(16000, s.x.data(), s.x.size());
  online.inputFinished();
  const std::size_t frames = online.numFramesReady();
  std::vector<double> row(batch.dim());

  online.popFrames(3);
  online.popFrames(0);
  online.popFrames(frames / 2);  // past the point where the held frames move to the front
  // Indices count from the start of the stream: with 128 frames, 3 + 0 + 64 are popped, first is
  // 67 and frames 67 to 127 can still be read.
  const std::size_t first = 3 + frames / 2;
  EXPECT_EQ(online.numFramesPopped(), first);
  // Popping leaves the ready count alone, so the frames still held number ready minus popped.
  EXPECT_EQ(online.numFramesReady(), frames);
  EXPECT_THROW(online.getFrame(first - 1, row.data()), Error);
  EXPECT_THROW(online.getFrame(frames, row.data()), Error);
  for (std::size_t i = first; i < frames; ++i) {
    online.getFrame(i, row.data());
    ASSERT_TRUE(sameFrame(batch, i, row)) << "frame " << i;
  }
  // Carries the exception out as a value so that its text can be compared. If nothing is thrown,
  // the text "none" makes that comparison fail.
  const Error tooMany = [&] {
    try {
      online.popFrames(frames - first + 1);
    } catch (const Error& e) {
      return e;
    }
    return Error("none");
  }();
  EXPECT_EQ(std::string(tooMany.what()),
            "[ERROR] OnlineExtractor::popFrames(" + std::to_string(frames - first + 1) +
                "): only " + std::to_string(frames - first) + " ready frames are held");
  // Succeeds only if the refused call removed nothing: exactly the held frames are popped.
  // isLastFrame() must then still answer for a frame that is gone.
  online.popFrames(frames - first);
  EXPECT_EQ(online.numFramesPopped(), frames);
  EXPECT_TRUE(online.isLastFrame(frames - 1));
}

TEST(LibraryOnline, RefusesOtherRatesLateSamplesAndShortRecordings) {
  const Inputs s;
  OnlineExtractor online(s.config, s.iifs);
  online.acceptWaveform(16000, s.x.data(), 800);
  try {
    online.acceptWaveform(8000, s.x.data(), 800);
    ADD_FAILURE() << "a rate of 8000 Hz was taken";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[ERROR] OnlineExtractor::acceptWaveform: samples at 8000 Hz, but the "
              "configuration's IN_SAMPLERATE is 16000 Hz (audio is not resampled)");
  }
  // 800 samples are too few frames for the percentile normalisation.
  EXPECT_THROW(online.inputFinished(), Error);
  // After the failed finish the object still answers queries, with no frames and no last one, but
  // refuses samples even at the right rate.
  EXPECT_EQ(online.numFramesReady(), 0u);
  EXPECT_FALSE(online.isLastFrame(0));
  EXPECT_THROW(online.acceptWaveform(16000, s.x.data(), 800), Error);
}

}  // namespace
}  // namespace vantrel::test
