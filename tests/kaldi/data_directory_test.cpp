// Kaldi data directories: wav.scp and segments as read, and every line refused with its file
// and line number.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kaldi/DataDirectory.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::TempDir;

// Parses text held in memory as if it were the file d/wav.scp. The name given here opens nothing;
// it turns up in the messages that the refusal test compares.
std::vector<Recording> scp(const std::string& text) {
  std::istringstream in(text);
  return readWavScp(in, "d/wav.scp");
}

// A segment names its recording by id and is stored with the recording's index, so the result of
// scp() has to be passed along. The last argument is the name quoted when a recording id is
// unknown.
std::vector<Segment> segments(const std::string& text, const std::vector<Recording>& recordings) {
  std::istringstream in(text);
  return readSegments(in, "d/segments", recordings, "d/wav.scp");
}

TEST(WavScp, ReadsFilesAndCommands) {
  const auto r =
      scp("a /data/a.wav\n"
          "\n"
          "b\tsox  /data/b.flac -t wav - |\r\n"
          "   \t \n"
          "c  sph2pipe -f wav c.sph|\n"
          "d x.wav");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].id, "a");
  EXPECT_EQ(r[0].source, "/data/a.wav");
  EXPECT_FALSE(r[0].command);
  EXPECT_EQ(r[0].line, 1u);
  EXPECT_EQ(r[1].id, "b");
  // The two blanks inside the command are kept as written, while the blank before '|', the '|'
  // itself and the CR are removed.
  EXPECT_EQ(r[1].source, "sox  /data/b.flac -t wav -");
  EXPECT_TRUE(r[1].command);
  EXPECT_EQ(r[1].line, 3u);
  // The '|' marks a command even when it directly follows the last word.
  EXPECT_EQ(r[2].source, "sph2pipe -f wav c.sph");
  EXPECT_TRUE(r[2].command);
  EXPECT_EQ(r[2].line, 5u);
  EXPECT_EQ(r[3].source, "x.wav");
  EXPECT_EQ(r[3].line, 6u);
}

TEST(Segments, ReadsTimesAndRecordings) {
  const auto r = scp("a a.wav\nb b.wav\n");
  // Covers an end time of -1, a CR line end, an empty line that counts towards the line numbers,
  // and a time with an exponent (1e1 is 10 seconds).
  const auto s = segments("u1 b 0 1.5\nu2 a 2.25 -1\r\n\nu3 a 1e1 12\n", r);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].utterance, "u1");
  // Recording b stands second in wav.scp, hence index 1, although it is the first one used here.
  EXPECT_EQ(s[0].recording, 1u);
  EXPECT_EQ(s[0].startSeconds, 0.0);
  EXPECT_EQ(s[0].endSeconds, 1.5);
  EXPECT_FALSE(s[0].toEnd());
  EXPECT_EQ(s[1].recording, 0u);
  EXPECT_TRUE(s[1].toEnd());
  EXPECT_EQ(s[2].startSeconds, 10.0);
  EXPECT_EQ(s[2].line, 4u);
}

struct Refusal {
  const char* scp;
  const char* segments;  // nullptr: only wav.scp is read
  const char* message;
};

TEST(DataDirectoryLines, AreRefusedWithFileAndLine) {
  // Two boundaries among the times: an end equal to the start is refused, as the segment would be
  // empty, and -2 is refused because -1 alone stands for the end. The text 1e999 does not fit a
  // double and counts as no number.
  const Refusal cases[] = {
      {"a a.wav\nb\n", nullptr,
       "[ERROR] d/wav.scp, line 2: 1 field; a line holds a recording id and an audio file name, "
       "or a recording id and a command ending in '|'\n"},
      {"a a.wav extra\n", nullptr,
       "[ERROR] d/wav.scp, line 1: 3 fields; a line holds a recording id and an audio file "
       "name, or a recording id and a command ending in '|' (a file name holds no blanks)\n"},
      {"a |\n", nullptr, "[ERROR] d/wav.scp, line 1: the command before '|' is empty\n"},
      {"a a.wav\n\na b.wav\n", nullptr,
       "[ERROR] d/wav.scp, line 3: recording id 'a' is given on line 1 already\n"},
      {"a a.wav\n", "u1 a 0\n",
       "[ERROR] d/segments, line 1: 3 fields; a line holds an utterance id, a recording id, and "
       "the start and end time in seconds (-1: to the end)\n"},
      {"a a.wav\n", "u1 a 0 1 2\n",
       "[ERROR] d/segments, line 1: 5 fields; a line holds an utterance id, a recording id, and "
       "the start and end time in seconds (-1: to the end)\n"},
      {"a a.wav\n", "u1 a 0 1\nu2 a 1 2\nu1 a 2 3\n",
       "[ERROR] d/segments, line 3: utterance id 'u1' is given on line 1 already\n"},
      {"a a.wav\n", "u1 b 0 1\n",
       "[ERROR] d/segments, line 1: recording 'b' is not in d/wav.scp\n"},
      {"a a.wav\n", "u1 a -0.5 1\n", "[ERROR] d/segments, line 1: start time -0.5 is below 0\n"},
      {"a a.wav\n", "u1 a 2 1.5\n",
       "[ERROR] d/segments, line 1: end time 1.5 is not after the start time 2 (-1 stands for "
       "the end of the recording)\n"},
      {"a a.wav\n", "u1 a 2 2\n",
       "[ERROR] d/segments, line 1: end time 2 is not after the start time 2 (-1 stands for the "
       "end of the recording)\n"},
      {"a a.wav\n", "u1 a 2 -2\n",
       "[ERROR] d/segments, line 1: end time -2 is not after the start time 2 (-1 stands for "
       "the end of the recording)\n"},
      {"a a.wav\n", "u1 a 1s 2\n",
       "[ERROR] d/segments, line 1: start time '1s' is not a number of seconds\n"},
      {"a a.wav\n", "u1 a 0 nan\n",
       "[ERROR] d/segments, line 1: end time 'nan' is not a number of seconds\n"},
      {"a a.wav\n", "u1 a 0 1e999\n",
       "[ERROR] d/segments, line 1: end time '1e999' is not a number of seconds\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.scp) + "|" + (c.segments ? c.segments : ""));
    const auto fault = captureFatal([&] {
      // Both parsers run inside the capture, so a fault from either one ends up in the same
      // result.
      const auto r = scp(c.scp);
      if (c.segments != nullptr) segments(c.segments, r);
    });
    EXPECT_EQ(fault.status, 10);
    // Compares the whole output, so that an extra line before or after the message fails too.
    EXPECT_EQ(fault.output, c.message);
  }
}

// Without a segments file the reader makes up one segment for a recording: the utterance takes the
// recording's id, starts at 0 and runs to the end.
TEST(DataDirectory, WithoutSegmentsEveryRecordingIsOneUtterance) {
  TempDir dir;
  dir.write("wav.scp", "r1 one.wav\nr2 cat two.wav |\n");
  dir.write("utt2spk", "r1 s1\nr2 s2\n");  // present, not read
  const DataDirectory d = readDataDirectory(dir.path().string());
  EXPECT_FALSE(d.hasSegments);
  ASSERT_EQ(d.segments.size(), 2u);
  EXPECT_EQ(d.segments[1].utterance, "r2");
  EXPECT_EQ(d.segments[1].recording, 1u);
  EXPECT_EQ(d.segments[1].startSeconds, 0.0);
  EXPECT_TRUE(d.segments[1].toEnd());
}

TEST(DataDirectory, SegmentsFileGivesTheUtterances) {
  TempDir dir;
  dir.write("wav.scp", "r1 one.wav\n");
  // u2 comes before u1 on purpose: the utterances must keep the order of the file and not be
  // sorted by id or time.
  dir.write("segments", "u2 r1 1 2\nu1 r1 0 1\n");
  const DataDirectory d = readDataDirectory(dir.path().string());
  EXPECT_TRUE(d.hasSegments);
  ASSERT_EQ(d.segments.size(), 2u);
  EXPECT_EQ(d.segments[0].utterance, "u2");
}

TEST(DataDirectory, TrailingSlashesAreDropped) {
  TempDir dir;
  dir.write("wav.scp", "r1 one.wav\n");
  // If the slashes were kept, the name built for wav.scp would differ from the one dir.file()
  // gives.
  const DataDirectory d = readDataDirectory(dir.path().string() + "//");
  EXPECT_EQ(d.wavScpName(), dir.file("wav.scp"));
}

TEST(DataDirectory, MissingWavScpIsNamed) {
  TempDir dir;
  // The directory exists but is empty, so the fault concerns the file and must name its full path.
  const auto fault = captureFatal([&] { readDataDirectory(dir.path().string()); });
  EXPECT_EQ(fault.status, 10);
  EXPECT_EQ(fault.output, "[ERROR] Error opening file " + dir.file("wav.scp") + "\n");
}

}  // namespace
}  // namespace vantrel
