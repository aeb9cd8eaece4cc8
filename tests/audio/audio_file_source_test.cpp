// Audio files read in pieces (AudioFileSource) against Signal::loadFile: the same samples, the
// same reasons for a refusal.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "audio/AudioFileSource.h"
#include "audio/Signal.h"
#include "base/Errors.h"

namespace vantrel {
namespace {

using test::setFlacTotalSamples;
using test::writeAudio;

// All samples of an opened source, read in pieces of the given lengths in turn.
std::vector<double> readAll(AudioFileSource& source, const std::vector<std::size_t>& pieces) {
  std::vector<double> out;
  std::vector<double> buffer(100000);
  for (std::size_t k = 0;; ++k) {
    const std::size_t got = source.read(buffer.data(), pieces[k % pieces.size()]);
    if (got == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

TEST(AudioFileSource, DeliversTheSamplesSignalLoads) {
  test::TempDir dir;
  std::vector<std::string> paths = {
      writeAudio(dir, "mono.wav", 1, 9000, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
      writeAudio(dir, "stereo.wav", 2, 7001, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
      writeAudio(dir, "three.wav", 3, 5000, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
      writeAudio(dir, "six.flac", 6, 3000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
      writeAudio(dir, "cut.wav", 2, 6000, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
      writeAudio(dir, "padded.flac", 1, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
      // Beyond the size read whole into memory: read a mebibyte at a time,
      // whole and cut in its data.
      writeAudio(dir, "long.wav", 1, 1100000, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
      writeAudio(dir, "longcut.wav", 2, 1000000, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
  };
  ASSERT_GT(std::filesystem::file_size(paths[6]), AudioFileSource::kWholeFileBytes);
  std::filesystem::resize_file(paths[4], 44 + 4 * 2500 + 3);  // cut in its data
  std::filesystem::resize_file(paths[7], 44 + 6 * 800000 + 1);
  ASSERT_GT(std::filesystem::file_size(paths[7]), AudioFileSource::kWholeFileBytes);
  setFlacTotalSamples(paths[5], 5000);                        // the rest are zeros
  for (const std::string& path : paths) {
    Signal signal;
    AudioFileSource source;
    std::string problem;
    bool loaded = false;
    test::captureStdout([&] { loaded = signal.loadFile(path); });
    ASSERT_TRUE(loaded && source.open(path, problem)) << path << ": " << problem;
    const arma::Col<double>& expected = *signal.getData();
    EXPECT_EQ(source.frames(), static_cast<sf_count_t>(expected.n_elem)) << path;
    EXPECT_TRUE(source.seekable());
    // Twice, in different pieces, with a rewind in between.
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1, 777, 5000}, std::vector<std::size_t>{100000}}) {
      source.rewind();
      const std::vector<double> samples = readAll(source, pieces);
      ASSERT_EQ(samples.size(), expected.n_elem) << path;
      for (std::size_t t = 0; t < samples.size(); ++t) {
        ASSERT_EQ(samples[t], expected[t]) << path << ", sample " << t;
      }
    }
  }
}

TEST(AudioFileSource, RefusesWhatSignalRefusesForTheSameReason) {
  test::TempDir dir;
  const std::string seven = writeAudio(dir, "seven.wav", 7, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string flac =
      writeAudio(dir, "short.flac", 1, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  struct Case {
    std::string path;
    uint64_t flacTotal;  // rewritten header count, 0: none
  };
  // Neither a sound file nor a regular one: libsndfile's own reasons either way.
  std::filesystem::create_directory(dir.file("folder.wav"));
  const Case cases[] = {{dir.file("missing.wav"), 0},
                        {dir.file("folder.wav"), 0},
                        {dir.write("text.wav", "RIFF, but not a sound file\n"), 0},
                        {dir.write("empty.wav", ""), 0},
                        {seven, 0},
                        {flac, uint64_t{1} << 35},
                        {flac, 2147483647},
                        {flac, Signal::kTrustedFrames + 1001}};
  for (const Case& c : cases) {
    if (c.flacTotal != 0) setFlacTotalSamples(c.path, c.flacTotal);
    Signal signal;
    std::string expected, problem;
    EXPECT_FALSE(signal.loadFile(c.path, expected));
    AudioFileSource source;
    // Refused when opened, or, for a header the file's end contradicts, while it is read.
    const std::string printed = test::captureStdout([&] {
      try {
        if (source.open(c.path, problem)) {
          readAll(source, {4096});
          ADD_FAILURE() << c.path << " was read";
        }
      } catch (const Error& e) {
        problem = e.what();
      }
    });
    EXPECT_EQ(problem, expected) << c.path << " " << c.flacTotal;
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
}  // namespace vantrel
