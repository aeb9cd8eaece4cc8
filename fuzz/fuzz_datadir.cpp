// Kaldi data directories: wav.scp and segments. The input up to its first byte 0 is a wav.scp,
// the rest a segments file for its recordings (no byte 0: wav.scp alone). Every line is taken
// or the file refused with "[ERROR] <file>, line <n>: ..."; what is taken has ids without
// blanks, a source, times with start >= 0 and end after it (or -1), and segments that name a
// recording of the wav.scp.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kaldi/DataDirectory.h"

namespace vantrel::fuzz {
namespace {

bool hasBlank(const std::string& s) { return s.find_first_of(" \t\n") != std::string::npos; }

void checkRecordings(const std::vector<Recording>& recordings) {
  for (const Recording& r : recordings) {
    if (r.id.empty() || hasBlank(r.id)) fuzzFailure("recording id empty or with a blank");
    if (r.source.empty()) fuzzFailure("recording without a source");
    if (!r.command && hasBlank(r.source)) fuzzFailure("file name with a blank");
    if (r.line == 0) fuzzFailure("recording without a line number");
  }
}

void checkSegments(const std::vector<Segment>& segments, std::size_t recordings) {
  for (const Segment& s : segments) {
    if (s.utterance.empty() || hasBlank(s.utterance)) fuzzFailure("utterance id empty or blank");
    if (s.recording >= recordings) fuzzFailure("segment of an unknown recording");
    if (!(s.startSeconds >= 0.0)) fuzzFailure("start below 0");
    if (!s.toEnd() && !(s.endSeconds > s.startSeconds)) fuzzFailure("end not after start");
  }
}

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::vector<Recording> recordings;
  const bool read = returnsOrEndsCleanly(
      [&] {
        std::istringstream scp(input.substr(0, split));
        recordings = readWavScp(scp, "wav.scp");
      },
      "reading wav.scp");
  if (!read) return 0;
  checkRecordings(recordings);
  if (split == std::string::npos) return 0;
  std::vector<Segment> segments;
  if (returnsOrEndsCleanly(
          [&] {
            std::istringstream in(input.substr(split + 1));
            segments = readSegments(in, "segments", recordings, "wav.scp");
          },
          "reading segments")) {
    checkSegments(segments, recordings.size());
  }
  return 0;
}
