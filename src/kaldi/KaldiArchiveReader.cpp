#include "kaldi/KaldiArchiveReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/Errors.h"

namespace vantrel {
namespace {

// Longest utterance id accepted (a bound for garbage input, far above any
// real id).
constexpr size_t kMaxIdBytes = 65536;
// Longest object token ("FM", "DM", "CM2", ...).
constexpr size_t kMaxTokenBytes = 16;
// Most columns (components per frame) accepted in a matrix: far above any
// feature dimension, and a bound on what an entry without rows, which holds
// no data, can make a listing print (a line of statistics per column).
constexpr int32_t kMaxColumns = int32_t{1} << 20;
// Bytes read per call from a pipe or device, whose size is not known.
constexpr uint64_t kStreamBlock = uint64_t{1} << 20;

bool isWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t littleEndian64(const uint8_t* p) {
  return static_cast<uint64_t>(littleEndian32(p)) |
         static_cast<uint64_t>(littleEndian32(p + 4)) << 32;
}

}  // namespace

KaldiArchiveReader::KaldiArchiveReader(const std::string& fileName) : fileName_(fileName) {
  struct stat info;
  const bool directory = ::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!directory) file_.reset(std::fopen(fileName.c_str(), "rb"));
  if (!file_) {
    fatal(kExitError, "[ERROR] Could not open input file " + fileName + " for reading.\n");
  }
  regular_ = ::fstat(::fileno(file_.get()), &info) == 0 && S_ISREG(info.st_mode);
  size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string KaldiArchiveReader::printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

bool KaldiArchiveReader::looksLikeArchive(const std::string& head) {
  const auto blank = head.find(' ');
  if (blank == std::string::npos || head.size() < blank + 3) return false;
  for (size_t k = 0; k < blank; ++k) {
    if (isWhiteSpace(static_cast<unsigned char>(head[k])) || head[k] == '\0') return false;
  }
  return head[blank + 1] == '\0' && head[blank + 2] == 'B';
}

bool KaldiArchiveReader::splitOffset(const std::string& spec, std::string& file, uint64_t& offset) {
  const auto colon = spec.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) return false;
  uint64_t value = 0;
  for (size_t k = colon + 1; k < spec.size(); ++k) {
    const char c = spec[k];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  file = spec.substr(0, colon);
  offset = value;
  return true;
}

void KaldiArchiveReader::refuse(const std::string& what, uint64_t at) const {
  fatal(kExitError, "[ERROR] Kaldi archive " + fileName_ + ", byte " + std::to_string(at) + ": " +
                        what + "\n");
}

int KaldiArchiveReader::get() {
  const int c = std::fgetc(file_.get());
  if (c != EOF) ++position_;
  return c;
}

void KaldiArchiveReader::readExact(uint8_t* data, uint64_t n, const char* what) {
  if (n == 0) return;
  const size_t got = std::fread(data, 1, n, file_.get());
  position_ += got;
  if (got != n) refuse(std::string("the file ends inside ") + what, position_);
}

int32_t KaldiArchiveReader::readSize(const char* what) {
  const uint64_t at = position_;
  uint8_t bytes[5];
  readExact(bytes, sizeof bytes, (std::string("the ") + what).c_str());
  if (bytes[0] != 4) {
    refuse(std::string("the ") + what + " has a size marker of " + std::to_string(bytes[0]) +
               " bytes, not 4",
           at);
  }
  const auto value = static_cast<int32_t>(littleEndian32(bytes + 1));
  if (value < 0) refuse(std::string("negative ") + what + " " + std::to_string(value), at);
  return value;
}

bool KaldiArchiveReader::next(KaldiMatrix& m) {
  int c = get();
  bool sawBlank = false;  // the last white space byte before c was a blank
  while (c != EOF && isWhiteSpace(c)) {
    sawBlank = c == ' ';
    c = get();
  }
  if (c == EOF) {
    if (std::ferror(file_.get())) refuse("the file cannot be read", position_);
    return false;
  }
  const uint64_t idStart = position_ - 1;
  std::string id;
  if (c == '\0' && sawBlank) {
    // "<white space> \0B": the blank that ends an id lies directly before
    // the binary marker, so the entry's id is empty.
    c = get();
    if (c == 'B') {
      m.id.clear();
      readMatrix(m, idStart);
      return true;
    }
    id += '\0';
  }
  while (c != EOF && !isWhiteSpace(c)) {
    if (id.size() == kMaxIdBytes) {
      refuse("an utterance id longer than " + std::to_string(kMaxIdBytes) + " bytes", idStart);
    }
    id += static_cast<char>(c);
    c = get();
  }
  if (c != ' ') {
    refuse("the utterance id '" + printable(id) + "' is not followed by a blank", position_);
  }
  m.id = id;
  readBody(m);
  return true;
}

void KaldiArchiveReader::readAt(uint64_t offset, KaldiMatrix& m) {
  if (regular_) {
    if (offset >= size_ ||
        offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
      refuse("the offset lies beyond the end of the file (" + std::to_string(size_) + " bytes)",
             offset);
    }
    position_ = offset;
  } else {
    while (position_ < offset) {
      if (get() == EOF) refuse("the offset lies beyond the end of the file", offset);
    }
  }
  m.id.clear();
  readBody(m);
}

void KaldiArchiveReader::readBody(KaldiMatrix& m) {
  const uint64_t start = position_;
  const int zero = get();
  const int b = get();
  if (zero != '\0' || b != 'B') {
    refuse("no binary entry starts here ('\\0' 'B' expected; text-mode archives are not read)",
           start);
  }
  readMatrix(m, start);
}

void KaldiArchiveReader::readMatrix(KaldiMatrix& m, uint64_t start) {
  m.offset = start;
  const uint64_t tokenStart = position_;
  std::string token;
  for (int c = get(); c != ' '; c = get()) {
    if (c == EOF) refuse("the file ends inside the object type", tokenStart);
    if (token.size() == kMaxTokenBytes) refuse("no object type follows '\\0' 'B'", tokenStart);
    token += static_cast<char>(c);
  }
  if (token == "CM" || token == "CM2" || token == "CM3") {
    refuse("the entry holds a compressed matrix (" + token + "), which is not read", tokenStart);
  }
  if (token != "FM" && token != "DM") {
    refuse("the entry holds '" + printable(token) +
               "', not a matrix of floats (FM) or doubles (DM)",
           tokenStart);
  }
  m.doublePrecision = token == "DM";
  const int32_t rows = readSize("row count");
  const int32_t columns = readSize("column count");
  if (columns > kMaxColumns) {
    refuse(std::to_string(columns) + " columns, more than the " + std::to_string(kMaxColumns) +
               " a matrix read here may have",
           m.offset);
  }
  // A matrix without columns holds no values, whatever its row count: rows
  // that cannot hold anything are refused rather than listed one by one.
  if (columns == 0 && rows > 0) {
    refuse(std::to_string(rows) + " rows of 0 columns (an empty matrix has 0 rows)", m.offset);
  }
  const uint64_t width = m.doublePrecision ? 8 : 4;
  const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  if (count > std::numeric_limits<uint64_t>::max() / width) {
    refuse(std::to_string(rows) + " x " + std::to_string(columns) + " values cannot be held",
           m.offset);
  }
  const uint64_t bytes = count * width;

  // For a regular file the claim is checked against the bytes left before
  // anything is allocated, so a corrupt entry cannot ask for more memory than
  // the file holds; a pipe is read in blocks, so memory follows the data.
  if (regular_ && bytes > size_ - std::min(size_, position_)) {
    refuse(std::to_string(rows) + " x " + std::to_string(columns) + " values of " +
               std::to_string(width) + " bytes go past the end of the file",
           m.offset);
  }
  bytes_.clear();
  for (uint64_t have = 0; have < bytes;) {
    const uint64_t want = regular_ ? bytes : std::min(kStreamBlock, bytes - have);
    bytes_.resize(have + want);
    readExact(bytes_.data() + have, want, "the matrix values");
    have += want;
  }

  m.values.set_size(static_cast<arma::uword>(rows), static_cast<arma::uword>(columns));
  const uint8_t* p = bytes_.data();
  for (arma::uword r = 0; r < static_cast<arma::uword>(rows); ++r) {
    for (arma::uword c = 0; c < static_cast<arma::uword>(columns); ++c, p += width) {
      if (m.doublePrecision) {
        const uint64_t bits = littleEndian64(p);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        m.values.at(r, c) = v;
      } else {
        const uint32_t bits = littleEndian32(p);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        m.values.at(r, c) = static_cast<double>(v);
      }
    }
  }
}

}  // namespace vantrel
