// Audio input: formats, channel averaging, block reads, refusals, writing back.
// Every fixture is written with libsndfile in the test itself.
#include "audio/Signal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "TestSupport.h"

namespace vantrel {
namespace {

using test::monoValue;
using test::sampleValue;
using test::setFlacTotalSamples;
using test::writeAudio;

TEST(SignalLoad, FormatsLibsndfileReads) {
  struct Case {
    const char* name;
    int format;
    double tolerance;  // absolute, from the format's resolution
  };
  // Zero is possible because the fixture's values are multiples of 1/32768, which PCM of 16 bits
  // and more, float and double all hold exactly.
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0.0},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0.0},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.0},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.0},
      {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.0},
      {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.25},  // lossy
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = writeAudio(dir, c.name, 1, 3000, c.format);
    Signal s;
    std::string printed;
    bool ok = false;
    // loadFile() reports problems on standard output, so the text is captured: it explains a
    // failure, and a good load must leave it empty.
    printed = test::captureStdout([&] { ok = s.loadFile(path); });
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ok) << printed;
    EXPECT_EQ(printed, "");
    const arma::Col<double>& data = *s.getData();
    ASSERT_EQ(data.n_elem, 3000u);
    double worst = 0.0;
    for (sf_count_t t = 0; t < 3000; ++t) {
      worst = std::max(worst, std::abs(data[t] - sampleValue(t, 0)));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(SignalLoad, MonoIsReadInBlocksOf2048) {
  test::TempDir dir;
  const std::string path = writeAudio(dir, "mono.wav", 1, 5000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal s;
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<double> block(2048);
  std::vector<sf_count_t> sizes;
  // Calls the block reader directly, on a handle the test opened; a result of 0 at the end of the
  // file ends the loop and is not recorded.
  for (sf_count_t got; (got = s.sfx_mix_mono_read_double(file, block.data(), 2048)) > 0;) {
    sizes.push_back(got);
  }
  sf_close(file);
  // Two full blocks and the rest: 2048 + 2048 + 904 = 5000.
  EXPECT_EQ(sizes, (std::vector<sf_count_t>{2048, 2048, 904}));

  ASSERT_TRUE(s.loadFile(path));
  const arma::Col<double>& data = *s.getData();
  ASSERT_EQ(data.n_elem, 5000u);
  for (sf_count_t t = 0; t < 5000; ++t) ASSERT_EQ(data[t], sampleValue(t, 0)) << t;
}

TEST(SignalLoad, FileLongerThanTheTrustedLengthIsReadWhole) {
  // Past Signal::kTrustedFrames the vector grows with the samples read.
  test::TempDir dir;
  const auto trusted = static_cast<sf_count_t>(Signal::kTrustedFrames);
  const sf_count_t frames = trusted + 5000;
  const std::string path = writeAudio(dir, "long.wav", 1, frames, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal s;
  ASSERT_TRUE(s.loadFile(path));
  const arma::Col<double>& data = *s.getData();
  ASSERT_EQ(data.n_elem, static_cast<arma::uword>(frames));
  // Steps of 997 keep the long first part quick. From the first index reached at trusted - 3 or
  // beyond, at most trusted + 993, each remaining sample is compared.
  for (sf_count_t t = 0; t < frames; t += t < trusted - 3 ? 997 : 1) {
    ASSERT_EQ(data[t], sampleValue(t, 0)) << t;
  }
}

TEST(SignalLoad, ChannelsAreAveragedFrameByFrame) {
  test::TempDir dir;
  for (int channels : {2, 3, 6}) {
    const std::string name = std::to_string(channels) + "ch.wav";
    const std::string path = writeAudio(dir, name, channels, 4500, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Signal s;
    ASSERT_TRUE(s.loadFile(path)) << name;
    const arma::Col<double>& data = *s.getData();
    ASSERT_EQ(data.n_elem, 4500u);
    for (sf_count_t t = 0; t < 4500; ++t) {
      // Float files hold the values rounded to single precision.
      double sum = 0.0;
      // The comparison is exact, so the mean is formed as one division of the sum; dividing each
      // channel by 3 or 6 first could round differently.
      for (int c = 0; c < channels; ++c) sum += static_cast<float>(sampleValue(t, c));
      ASSERT_EQ(data[t], sum / channels) << name << " frame " << t;
    }
  }
}

TEST(SignalLoad, MultichannelReadsStayWithinTheBlock) {
  // 3 channels: chunks of 4096 / 3 = 1365 frames, never more than the 2048 samples wanted.
  test::TempDir dir;
  const std::string path = writeAudio(dir, "3ch.wav", 3, 5000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal s;
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<double> block(2048 + 16, -99.0);  // guard values after the block
  std::vector<sf_count_t> sizes;
  sf_count_t position = 0;
  for (sf_count_t got; (got = s.sfx_mix_mono_read_double(file, block.data(), 2048)) > 0;) {
    sizes.push_back(got);
    // got counts frames, not channel values, so position is the file's frame index of the block's
    // first entry.
    for (sf_count_t k = 0; k < got; ++k) ASSERT_EQ(block[k], monoValue(position + k, 3));
    position += got;
  }
  sf_close(file);
  // A full block needs more than one chunk: 1365 + 683 = 2048. A second chunk not cut to the space
  // left would reach 2730.
  EXPECT_EQ(sizes, (std::vector<sf_count_t>{2048, 2048, 904}));
  for (size_t k = 2048; k < block.size(); ++k) EXPECT_EQ(block[k], -99.0);
}

TEST(SignalLoad, SevenChannelsAreRefused) {
  test::TempDir dir;
  const std::string good = writeAudio(dir, "mono.wav", 1, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string seven = writeAudio(dir, "7ch.wav", 7, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal s;
  // A good load comes first, so that there are samples the refused one could damage.
  ASSERT_TRUE(s.loadFile(good));
  // Starts as the opposite of the expected result, so the check cannot pass on the initial value.
  bool ok = true;
  const std::string printed = test::captureStdout([&] { ok = s.loadFile(seven); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "[ERROR] Not able to process more than 6 channels\n");
  // The earlier samples are untouched.
  ASSERT_EQ(s.getData()->n_elem, 100u);
  EXPECT_EQ((*s.getData())[1], sampleValue(1, 0));
}

TEST(SignalLoad, FilesThatCannotBeOpened) {
  test::TempDir dir;
  const std::string missing = dir.file("missing.wav");
  // Two ways to fail with the same first line: a path with no file, and a file whose content is no
  // sound format.
  const std::string garbage = dir.write("garbage.wav", std::string(200, 'x'));
  for (const std::string& path : {missing, garbage}) {
    Signal s;
    bool ok = true;
    const std::string printed = test::captureStdout([&] { ok = s.loadFile(path); });
    EXPECT_FALSE(ok);
    const std::string head = "[ERROR] Not able to open input file " + path + "\n";
    // Has to be fatal: with a text shorter than head, the substr(head.size()) below would throw.
    ASSERT_EQ(printed.substr(0, head.size()), head);
    // libsndfile's own text on a line of its own.
    const std::string reason = printed.substr(head.size());
    EXPECT_GT(reason.size(), 1u);
    EXPECT_EQ(reason.back(), '\n');
    // The first newline is also the last character, so the reason is a single line; the size check
    // above rules out an empty one.
    EXPECT_EQ(reason.find('\n'), reason.size() - 1);
    EXPECT_TRUE(s.getData()->is_empty());
  }
}

TEST(SignalLoad, TruncatedFileDoesNotCrash) {
  // A WAV file cut in the middle of its data: whatever frame count libsndfile reports, the
  // vector has exactly that many samples, the delivered ones first.
  test::TempDir dir;
  const std::string path = writeAudio(dir, "cut.wav", 2, 6000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 44 bytes of header, 2500 frames of 2 channels by 2 bytes, and 3 bytes of a frame that is
  // incomplete: 10047 bytes in all.
  std::filesystem::resize_file(path, 44 + 4 * 2500 + 3);
  Signal s;
  bool ok = false;
  test::captureStdout([&] { ok = s.loadFile(path); });
  ASSERT_TRUE(ok);
  const arma::Col<double>& data = *s.getData();
  ASSERT_GE(data.n_elem, 2500u);
  for (sf_count_t t = 0; t < 2500; ++t) ASSERT_EQ(data[t], monoValue(t, 2)) << t;
}

TEST(SignalLoad, HeaderAnnouncingMoreFramesThanTheFileHolds) {
  test::TempDir dir;
  const std::string path =
      writeAudio(dir, "short.flac", 1, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // The audio still ends after 1000 frames; the load must fill the 4000 missing ones with zeros
  // and succeed.
  setFlacTotalSamples(path, 5000);
  Signal s;
  bool ok = false;
  test::captureStdout([&] { ok = s.loadFile(path); });
  ASSERT_TRUE(ok);
  const arma::Col<double>& data = *s.getData();
  ASSERT_EQ(data.n_elem, 5000u);
  for (sf_count_t t = 0; t < 1000; ++t) ASSERT_EQ(data[t], sampleValue(t, 0)) << t;
  EXPECT_EQ(arma::abs(data.tail(4000)).max(), 0.0);

  // Counts that cannot be right are refused with a message, before memory for them is
  // taken: beyond 32 bits, or a missing part larger than both the 1000 frames read and
  // Signal::kTrustedFrames. The samples of the last good load stay.
  const uint64_t trusted = Signal::kTrustedFrames;
  // The cases meet the limits in turn: 2^35 is beyond 32 bits; 2147483647 fits, but too much is
  // missing; trusted + 1001 lacks trusted + 1 frames, one too many.
  const struct {
    uint64_t total;
    std::string reason;
  } refused[] = {
      {uint64_t{1} << 35,
       "its header announces 34359738368 frames, more than this program can "
       "hold in memory"},
      {2147483647, "its header announces 2147483647 frames, but the file ends after 1000"},
      {trusted + 1001, "its header announces " + std::to_string(trusted + 1001) +
                           " frames, but the file ends after 1000"},
  };
  for (const auto& c : refused) {
    // Only the header's count changes from case to case, in the same file; the 1000 frames of
    // audio stay.
    setFlacTotalSamples(path, c.total);
    const std::string printed = test::captureStdout([&] { ok = s.loadFile(path); });
    EXPECT_FALSE(ok) << c.total;
    EXPECT_EQ(printed, "[ERROR] Not able to read input file " + path + ": " + c.reason + "\n");
    // 5000 is the length from the load before the loop, which each refusal must leave in place.
    EXPECT_EQ(s.getData()->n_elem, 5000u);
  }
  // The largest missing part still padded with zeros.
  setFlacTotalSamples(path, trusted + 1000);
  // Here exactly trusted frames are missing, one fewer than in the last refused case, so the limit
  // itself is accepted.
  test::captureStdout([&] { ok = s.loadFile(path); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.getData()->n_elem, trusted + 1000);
  EXPECT_EQ(arma::abs(s.getData()->tail(trusted)).max(), 0.0);
}

TEST(SignalWrite, RoundTripAsMonoWithTheLoadedRateAndFormat) {
  test::TempDir dir;
  // 8192 frames: a multiple of the 4096-sample write chunk.
  for (sf_count_t frames : {sf_count_t{8192}, sf_count_t{5000}}) {
    // The 5000 frames of the second pass end in a part chunk instead: 4096 + 904.
    const std::string path =
        writeAudio(dir, "in.wav", 2, frames, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000);
    Signal s;
    ASSERT_TRUE(s.loadFile(path));  // 8000 Hz is read without complaint
    const std::string out = dir.file("out.wav");
    bool ok = false;
    // Rate and format are those kept from the load; 8000 Hz differs from the usual 16000, so a
    // fixed rate would show below.
    const std::string printed = test::captureStdout([&] { ok = s.writeToFile(out); });
    ASSERT_TRUE(ok) << printed;
    EXPECT_EQ(printed, "");

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // In the second pass out.wav already exists with 8192 frames, so a count of 5000 also shows
    // that the old content is replaced.
    EXPECT_EQ(info.frames, frames);
    sf_close(file);

    Signal back;
    ASSERT_TRUE(back.loadFile(out));
    // The mean of two floats stored as a float again.
    const arma::Col<double>& a = *s.getData();
    const arma::Col<double>& b = *back.getData();
    ASSERT_EQ(b.n_elem, a.n_elem);
    for (arma::uword t = 0; t < a.n_elem; ++t) {
      ASSERT_EQ(b[t], static_cast<double>(static_cast<float>(a[t]))) << t;
    }
  }
}

TEST(SignalWrite, UnwritablePathIsReported) {
  test::TempDir dir;
  const std::string path = writeAudio(dir, "in.wav", 1, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal s;
  ASSERT_TRUE(s.loadFile(path));
  // The folders in this path do not exist, so opening it for writing fails.
  const std::string out = dir.file("no/such/dir/out.wav");
  bool ok = true;
  const std::string printed = test::captureStdout([&] { ok = s.writeToFile(out); });
  EXPECT_FALSE(ok);
  const std::string head = "[ERROR] Not able to open output file " + out + "\n";
  EXPECT_EQ(printed.substr(0, head.size()), head);

  // Nothing loaded: no format to write with.
  Signal empty;
  const std::string none = test::captureStdout([&] { ok = empty.writeToFile(dir.file("x.wav")); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(none, "[ERROR] Not able to open output file " + dir.file("x.wav") +
                      "\nThe format of the last loaded file (0x0, 0 Hz) cannot be written with "
                      "one channel\n");
  // The refusal must come without leaving an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// An audio file held in memory reads like the same file on disk.
TEST(SignalMemory, LoadsLikeTheFileOnDisk) {
  test::TempDir dir;
  const std::string wav = test::sourceDir() + "/examples/audio/utt01.wav";
  const std::string bytes = test::readFile(wav);
  Signal fromFile, fromMemory;
  test::captureStdout([&] {
    // A failed ASSERT inside the lambda leaves only the lambda: the test is marked failed but goes
    // on to the comparison below.
    ASSERT_TRUE(fromFile.loadFile(wav));
    // The last argument stands in for the path in messages, as the garbage case below shows.
    ASSERT_TRUE(fromMemory.loadMemory(bytes.data(), bytes.size(), "utt01"));
  });
  ASSERT_EQ(fromMemory.getData()->n_elem, fromFile.getData()->n_elem);
  // With a tolerance of 0.0 each pair of samples has to be equal.
  EXPECT_TRUE(arma::approx_equal(*fromMemory.getData(), *fromFile.getData(), "absdiff", 0.0));

  Signal garbage;
  const std::string text = "not audio at all";
  const std::string out =
      test::captureStdout([&] { EXPECT_FALSE(garbage.loadMemory(text.data(), text.size(), "x")); });
  // rfind() with position 0 can match only at the start, so this checks a prefix; the reason after
  // it may vary.
  EXPECT_EQ(out.rfind("[ERROR] Not able to open input file x\n", 0), 0u) << out;
}

}  // namespace
}  // namespace vantrel
