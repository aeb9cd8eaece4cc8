/*
 * Reads a data directory into recordings and utterance segments, stopping with a fatal error that
 * names file and line at the first malformed line. readDataDirectory() reads the recording list
 * first, because readSegments() resolves recording ids to positions in that list; without a
 * segments file it makes one segment per recording. Both readers take lines from nextLine(), which
 * counts skipped lines too, so reported numbers match the file, and split them with fieldsOf(). A
 * segment refers to its recording by index, so the recordings must keep their order afterwards.
 */
#include "kaldi/DataDirectory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "base/Errors.h"

namespace vantrel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The blank- or tab-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && isBlank(line[k])) ++k;
    const std::size_t start = k;
    while (k < line.size() && !isBlank(line[k])) ++k;
    // Trailing blanks leave start at the end of the line; without this test they would add an
    // empty field.
    if (k > start) fields.push_back(line.substr(start, k - start));
  }
  return fields;
}

// Reads the next line of `in` (without its line end, CR LF as LF) into `line`, skipping lines
// of blanks only; `number` counts every line read, from 1.
bool nextLine(std::istream& in, std::string& line, std::size_t& number) {
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const char c : line) {
      if (!isBlank(c)) return true;
    }
  }
  return false;
}

// Does not return, so callers use the checked value right after the call without an else; this
// relies on fatal() not returning.
[[noreturn]] void refuse(const std::string& file, std::size_t line, const std::string& what) {
  fatal(kExitError, "[ERROR] " + file + ", line " + std::to_string(line) + ": " + what + "\n");
}

std::string fieldCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " field" : " fields");
}

// A time in seconds: the whole field a finite decimal number.
bool parseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod() sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

}  // namespace

std::vector<Recording> readWavScp(std::istream& in, const std::string& name) {
  static const std::string kShape =
      "a line holds a recording id and an audio file name, or a recording id and a command "
      "ending in '|'";
  std::vector<Recording> recordings;
  std::unordered_map<std::string, std::size_t> lines;  // id -> line
  std::string line;
  std::size_t number = 0;
  while (nextLine(in, line, number)) {
    const std::vector<std::string> fields = fieldsOf(line);
    Recording r;
    r.id = fields[0];
    r.line = number;
    // A lone '|' as second field also counts as a command and is refused below as empty; a line
    // with just an id ending in '|' fails the field count instead.
    r.command = fields.back().back() == '|' && fields.size() >= 2;
    if (r.command) {
      // The command as written: from its first field to before the final '|', blanks around
      // it dropped.
      const std::size_t first = line.find(fields[1], line.find(fields[0]) + fields[0].size());
      // The search for the command started behind the id, so in "sox sox a.wav |" the id is not
      // taken for the command.
      std::string text = line.substr(first);
      // The last '|' is the one that ends the line's last field, so earlier pipes stay: "r1 a x |
      // b - |" gives "a x | b -".
      text.erase(text.find_last_of('|'));
      while (!text.empty() && isBlank(text.back())) text.pop_back();
      if (text.empty()) refuse(name, number, "the command before '|' is empty");
      r.source = text;
    } else if (fields.size() != 2) {
      refuse(name, number,
             fieldCount(fields.size()) + "; " + kShape +
                 (fields.size() > 2 ? " (a file name holds no blanks)" : ""));
    } else {
      r.source = fields[1];
    }
    const auto [it, isNew] = lines.emplace(r.id, number);
    if (!isNew) {
      refuse(name, number,
             "recording id '" + r.id + "' is given on line " + std::to_string(it->second) +
                 " already");
    }
    recordings.push_back(std::move(r));
  }
  // The loop ends the same way at the end of the file and on a read error; without this test a
  // list cut short would pass as complete.
  if (in.bad())
    fatal(kExitError, "[ERROR] Error while reading file " + name + "\n", ErrorKind::kFile);
  return recordings;
}

std::vector<Segment> readSegments(std::istream& in, const std::string& name,
                                  const std::vector<Recording>& recordings,
                                  const std::string& scpName) {
  std::unordered_map<std::string, std::size_t> index;  // recording id -> position
  for (std::size_t k = 0; k < recordings.size(); ++k) index.emplace(recordings[k].id, k);
  std::vector<Segment> segments;
  std::unordered_map<std::string, std::size_t> lines;  // utterance id -> line
  std::string line;
  std::size_t number = 0;
  while (nextLine(in, line, number)) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() != 4) {
      refuse(name, number,
             fieldCount(fields.size()) +
                 "; a line holds an utterance id, a recording id, and the start and end time "
                 "in seconds (-1: to the end)");
    }
    Segment s;
    s.utterance = fields[0];
    s.line = number;
    const auto [it, isNew] = lines.emplace(s.utterance, number);
    if (!isNew) {
      refuse(name, number,
             "utterance id '" + s.utterance + "' is given on line " + std::to_string(it->second) +
                 " already");
    }
    const auto recording = index.find(fields[1]);
    if (recording == index.end()) {
      refuse(name, number, "recording '" + fields[1] + "' is not in " + scpName);
    }
    s.recording = recording->second;
    if (!parseSeconds(fields[2], s.startSeconds)) {
      refuse(name, number, "start time '" + fields[2] + "' is not a number of seconds");
    }
    if (!parseSeconds(fields[3], s.endSeconds)) {
      refuse(name, number, "end time '" + fields[3] + "' is not a number of seconds");
    }
    if (s.startSeconds < 0.0) {
      refuse(name, number, "start time " + fields[2] + " is below 0");
    }
    // Equal times are refused too, as the segment would be empty. An end for which toEnd() holds
    // skips the comparison, since -1 lies below every start accepted above.
    if (!s.toEnd() && s.endSeconds <= s.startSeconds) {
      refuse(name, number,
             "end time " + fields[3] + " is not after the start time " + fields[2] +
                 " (-1 stands for the end of the recording)");
    }
    segments.push_back(std::move(s));
  }
  if (in.bad())
    fatal(kExitError, "[ERROR] Error while reading file " + name + "\n", ErrorKind::kFile);
  return segments;
}

DataDirectory readDataDirectory(const std::string& path) {
  DataDirectory data;
  data.path = path;
  // "dir/" names the files as "dir" does.
  while (data.path.size() > 1 && data.path.back() == '/') data.path.pop_back();
  // A directory opens like a file on Linux but cannot be read: it is a file that cannot be
  // opened, as for file lists.
  auto open = [](const std::string& name, std::ifstream& in) {
    std::error_code ec;
    if (!std::filesystem::is_directory(name, ec)) in.open(name, std::ios::in | std::ios::binary);
    return in.is_open();
  };
  std::ifstream scp;
  if (!open(data.wavScpName(), scp)) {
    fatal(kExitError, "[ERROR] Error opening file " + data.wavScpName() + "\n", ErrorKind::kFile);
  }
  data.recordings = readWavScp(scp, data.wavScpName());
  std::error_code ec;
  data.hasSegments = std::filesystem::exists(data.segmentsName(), ec);
  if (data.hasSegments) {
    std::ifstream segments;
    // A segments file that exists but cannot be opened is fatal; going on would silently use whole
    // recordings instead.
    if (!open(data.segmentsName(), segments)) {
      fatal(kExitError, "[ERROR] Error opening file " + data.segmentsName() + "\n",
            ErrorKind::kFile);
    }
    data.segments = readSegments(segments, data.segmentsName(), data.recordings, data.wavScpName());
  } else {
    for (std::size_t k = 0; k < data.recordings.size(); ++k) {
      // The recording's id doubles as the utterance id; the times and the line number keep the
      // defaults of Segment.
      Segment s;
      s.utterance = data.recordings[k].id;
      s.recording = k;
      data.segments.push_back(s);
    }
  }
  return data;
}

}  // namespace vantrel
