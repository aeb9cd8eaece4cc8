// Master label files: reading.
//
// Line syntax after the "#!MLF!#" first line (a line ends at a line feed; a
// carriage return before it is dropped; nothing else is trimmed):
//   "name"          begins an utterance; the key is the line without its
//                   first and last character
//   start end label times in 100 ns units (0 <= start <= end), then a word;
//                   more fields ignored
//   .               ends the utterance and stores it unless its key exists
//   (empty)         ignored
#include "htk/MLF.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

#include "base/Errors.h"

namespace vantrel {
namespace {

// Owns a C stream and the buffer of POSIX getline.
class LineReader {
 public:
  // A directory opens as a stream on Linux but yields no line: it counts as
  // a file that cannot be opened, not as a label file without its first line.
  explicit LineReader(const std::string& fileName) : file_(std::fopen(fileName.c_str(), "r")) {
    struct stat info;
    if (file_ != nullptr && (::fstat(::fileno(file_), &info) != 0 || S_ISDIR(info.st_mode))) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  ~LineReader() {
    std::free(buffer_);
    if (file_ != nullptr) std::fclose(file_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The next line without its line feed and without a carriage return
  // before it (CR LF line ends); false at the end of the file or on a read
  // error (both end the reading).
  bool next(std::string_view& line) {
    const ssize_t length = ::getline(&buffer_, &capacity_, file_);
    if (length < 0) return false;
    size_t n = static_cast<size_t>(length);
    if (n > 0 && buffer_[n - 1] == '\n') --n;
    if (n > 0 && buffer_[n - 1] == '\r') --n;
    line = std::string_view(buffer_, n);
    return true;
  }

 private:
  std::FILE* file_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

// White space as stream extraction skips it.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skipBlanks(std::string_view line, size_t& pos) {
  while (pos < line.size() && isBlank(line[pos])) ++pos;
}

// Signed decimal integer after optional white space, like stream extraction
// of an int64: optional '+' or '-', then at least one digit; parsing stops at
// the first non-digit. False when there is no digit or the value overflows.
bool parseInt64(std::string_view line, size_t& pos, int64_t& value) {
  skipBlanks(line, pos);
  bool negative = false;
  if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
    negative = line[pos] == '-';
    ++pos;
  }
  const size_t digitsStart = pos;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    const int digit = line[pos] - '0';
    if (acc < (kMin + digit) / 10) return false;
    acc = acc * 10 - digit;
    ++pos;
  }
  if (pos == digitsStart) return false;
  if (!negative) {
    if (acc == kMin) return false;
    acc = -acc;
  }
  value = acc;
  return true;
}

// The next white-space separated word (empty when the line has none left).
std::string parseWord(std::string_view line, size_t& pos) {
  skipBlanks(line, pos);
  const size_t start = pos;
  while (pos < line.size() && !isBlank(line[pos])) ++pos;
  return std::string(line.substr(start, pos - start));
}

}  // namespace

MLFMap readMlf(const std::string& fileName) {
  LineReader reader(fileName);
  if (!reader.isOpen()) {
    fatal(kExitError, "[ERROR] Error opening file " + fileName + "\n", ErrorKind::kFile);
  }
  std::cout << "Reading MLF " << fileName << " ..." << std::endl;

  std::string_view line;
  if (!reader.next(line) || line != "#!MLF!#") {
    fatal(kExitFormat,
          "[ERROR] The file " + fileName + " does not start with #!MLF!#. Stopping.\n");
  }

  MLFMap mlf;
  std::string name;
  std::vector<MLFEntry> entries;
  uint64_t lineNumber = 1;
  while (reader.next(line)) {
    ++lineNumber;
    if (line.empty()) continue;
    if (line.front() == '"') {
      entries.clear();
      name.assign(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
    } else if (line.front() == '.') {
      // Stored as an exact-size copy; the working list keeps its capacity
      // for the next utterance.
      mlf.try_emplace(name, entries.begin(), entries.end());
    } else {
      MLFEntry entry;
      size_t pos = 0;
      const auto refuse = [&](const std::string& fault) {
        fatal(kExitFormat, "[ERROR] Line " + std::to_string(lineNumber) + " of MLF " + fileName +
                               fault + ": \"" + std::string(line) + "\"\n");
      };
      if (!parseInt64(line, pos, entry.startTime) || !parseInt64(line, pos, entry.endTime)) {
        refuse(" is not a label line (start and end time in 100 ns units, then a label)");
      }
      entry.label = parseWord(line, pos);
      if (entry.startTime < 0 || entry.endTime < 0) refuse(" gives a negative time");
      if (entry.startTime > entry.endTime) refuse(" gives a start time after the end time");
      if (entry.label.empty()) refuse(" gives no label after the start and end time");
      entries.push_back(std::move(entry));
    }
  }
  return mlf;
}

}  // namespace vantrel
