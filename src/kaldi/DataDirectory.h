// A Kaldi data directory as the feature computation reads it (-D DIR):
//
//   DIR/wav.scp    one recording per line: "<recording id> <audio file>", or
//                  "<recording id> <command> |" whose standard output is the audio
//   DIR/segments   optional; one utterance per line:
//                  "<utterance id> <recording id> <start s> <end s>", end -1 for
//                  the end of the recording
//   DIR/utt2spk    and any other file: not read
//
// Fields are separated by blanks and tabs; a carriage return before the line feed is dropped,
// and a line of blanks only is skipped. Every line that cannot be used is refused, naming the
// file and the line, before any audio is read: a missing or extra field, an id given twice, a
// segment of a recording wav.scp does not list, a start below 0 or an end not after its start.
// Without a segments file every recording is one utterance, with the recording's id.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace vantrel {

struct Recording {
  std::string id;
  std::string source;    // audio file name, or the command without its final '|'
  bool command = false;  // source is a shell command whose standard output is the audio
  std::size_t line = 0;  // in wav.scp, from 1
};

struct Segment {
  std::string utterance;
  std::size_t recording = 0;  // index into DataDirectory::recordings
  double startSeconds = 0.0;  // >= 0
  double endSeconds = -1.0;   // > startSeconds, or kToEnd
  std::size_t line = 0;       // in segments, from 1 (0: no segments file)

  static constexpr double kToEnd = -1.0;
  bool toEnd() const { return endSeconds == kToEnd; }
};

struct DataDirectory {
  std::string path;
  std::vector<Recording> recordings;  // in wav.scp order
  // In segments order (the archive's order); without a segments file one per recording, in
  // wav.scp order, from 0 to the end.
  std::vector<Segment> segments;
  bool hasSegments = false;

  std::string wavScpName() const { return path + "/wav.scp"; }
  std::string segmentsName() const { return path + "/segments"; }
};

// The lines of a wav.scp read from `in`; `name` labels the messages. Refusals are fatal
// ("[ERROR] <name>, line <n>: ...", status 10).
std::vector<Recording> readWavScp(std::istream& in, const std::string& name);

// The lines of a segments file read from `in` for the recordings of a wav.scp (`scpName`
// names that file in the messages). Refusals as for readWavScp.
std::vector<Segment> readSegments(std::istream& in, const std::string& name,
                                  const std::vector<Recording>& recordings,
                                  const std::string& scpName);

// DIR/wav.scp and, when it exists, DIR/segments. A directory or wav.scp that cannot be read is
// fatal ("[ERROR] Error opening file <name>", status 10), as for file lists.
DataDirectory readDataDirectory(const std::string& path);

}  // namespace vantrel
