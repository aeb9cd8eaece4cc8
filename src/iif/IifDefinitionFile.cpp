// Reading and writing IIF definition files (layout in IifDefinitionFile.h).
#include "iif/IifDefinitionFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/Messages.h"
#include "base/ReplacingOutput.h"

namespace vantrel {
namespace {

// A whole token as a 32-bit decimal integer (optional sign).
bool parseInt32(const std::string& token, int32_t& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || end != token.c_str() + token.size()) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

std::vector<std::string> splitWhitespace(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

// Parses one IIF line; any malformation is fatal with file and line number.
Iif parseDefinitionLine(const std::vector<std::string>& tokens, const std::string& fileName,
                        long lineNumber) {
  const auto refuse = [&](const std::string& what) {
    fatal(kExitError, "[ERROR] IIF definition file " + fileName + ", line " +
                          std::to_string(lineNumber) + ": " + what + "\n");
  };
  Iif f;
  if (!parseInt32(tokens[0], f.W)) {
    refuse("the line is neither a comment ('#' in the first column) nor starts with a number");
  }
  if (f.W < 0) refuse("negative window length " + std::to_string(f.W));

  int64_t order = 0;
  std::size_t k = 1;
  while (k < tokens.size() && tokens[k][0] != '#') {
    if (k + 2 >= tokens.size() || tokens[k + 1][0] == '#' || tokens[k + 2][0] == '#') {
      refuse("the last triple (element number, exponent, time offset) is cut short");
    }
    int32_t number = 0;
    IifComponent c;
    for (std::size_t i = k; i < k + 3; ++i) {
      if (!parseInt32(tokens[i], i == k ? number : i == k + 1 ? c.exponent : c.offset)) {
        refuse("'" + tokens[i] + "' is not a 32-bit integer");
      }
    }
    if (number == std::numeric_limits<int32_t>::min()) {
      refuse("element number " + tokens[k] + " is out of range");
    }
    c.element = number - 1;
    f.components.push_back(c);
    order += c.exponent;
    f.minElement = std::min(f.minElement, c.element);
    f.maxElement = std::max(f.maxElement, c.element);
    f.minOffset = std::min(f.minOffset, c.offset);
    f.maxOffset = std::max(f.maxOffset, c.offset);
    k += 3;
  }
  if (f.components.empty()) refuse("the IIF has no components, so its order is 0");
  if (order == 0) refuse("the exponents sum to 0 (the order of an IIF must not be 0)");
  if (order < std::numeric_limits<int32_t>::min() || order > std::numeric_limits<int32_t>::max()) {
    refuse("the sum of the exponents is out of range");
  }
  f.order = static_cast<int32_t>(order);
  return f;
}

// One IIF as a definition line: W, then element number (+1), exponent and
// offset of each component, each number preceded by one blank.
void appendDefinitionLine(const Iif& f, long long skip, long long& running, std::string& out) {
  out += std::to_string(f.W);
  for (const IifComponent& c : f.components) {
    if (running++ == skip) continue;
    out += ' ' + std::to_string(int64_t{c.element} + 1) + ' ' + std::to_string(c.exponent) + ' ' +
           std::to_string(c.offset);
  }
  out += '\n';
}

// The date line of a written definition file: the current local time, or,
// when SOURCE_DATE_EPOCH holds a number of seconds since 1970 (the
// reproducible-builds convention), that moment in UTC, so that a seeded
// selection writes the same bytes on every run. A value that is not such a
// number is reported and the current time is used: the selection that made
// the set is not thrown away for a date.
std::string generationStamp() {
  char buffer[64];  // ctime_r and asctime_r need at least 26 bytes
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {  // set but empty counts as unset
    errno = 0;
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    std::tm utc{};
    const std::time_t when = static_cast<std::time_t>(seconds);
    if (*epoch >= '0' && *epoch <= '9' && *end == '\0' && errno == 0 &&
        gmtime_r(&when, &utc) != nullptr && asctime_r(&utc, buffer) != nullptr) {
      return buffer;
    }
    messages() << "[WARNING] SOURCE_DATE_EPOCH = '" << epoch
               << "' is not a number of seconds since 1970; the IIF definition file is dated "
                  "with the current time"
               << std::endl;
  }
  const std::time_t now = std::time(nullptr);
  const char* stamp = ctime_r(&now, buffer);
  return stamp != nullptr ? stamp : "(unknown time)\n";
}

std::string definitionFileHeader() {
  std::string header = "# Generated with Vantrel on ";
  header += generationStamp();
  header +=
      "#\n"
      "# This is a comment line. A comment line has to start with a # character.\n"
      "# Each line corresponds to one defintion of an invariant integration feature (IIF).\n"
      "#\n"
      "# The following scheme is used:\n"
      "# <window length> <element number> <exponent> <time offset> <element number> <exponent> "
      "<time offset> ...\n"
      "# In other words, the first element of each line corresponds to the window length W,\n"
      "# followed by triples describing the element number, the exponent and an offset in time.\n"
      "# Each element is separated by an empty space.\n"
      "#\n";
  return header;
}

// Writes the header and `body` (the IIF lines) to fileName.
void writeDefinitionFile(const std::string& fileName, const std::string& body) {
  std::cout << "Saving IIF set to file " << fileName << "\n";
  const std::string content = definitionFileHeader() + body;
  // Written under a temporary name and renamed into place when complete, so
  // a failed write leaves no half-written set and keeps an older file.
  ReplacingOutput output;
  std::FILE* file = output.open(fileName);
  if (file == nullptr) {
    fatal(
        kExitError,
        "[ERROR] Cannot create IIF definition file " + fileName + ": " + systemReason(errno) + "\n",
        ErrorKind::kFile);
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (!written || !output.commit()) {
    const int error = errno;
    output.discard();
    fatal(
        kExitError,
        "[ERROR] Cannot write IIF definition file " + fileName + ": " + systemReason(error) + "\n",
        ErrorKind::kFile);
  }
}

// The lines of the whole set, leaving out the component with running number
// `skip` (none for -1).
std::string wholeSetLines(const IifSetData& set, long long skip) {
  std::string body;
  long long running = 0;
  for (const Iif& f : set.iifs()) appendDefinitionLine(f, skip, running, body);
  return body;
}

}  // namespace

IifSetData readIifDefinitionFile(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in) fatal(kExitError, "[ERROR] Error opening file " + fileName + "\n", ErrorKind::kFile);
  std::vector<Iif> iifs;
  std::string line;
  long lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    const std::vector<std::string> tokens = splitWhitespace(line);
    if (tokens.empty()) continue;
    iifs.push_back(parseDefinitionLine(tokens, fileName, lineNumber));
  }
  // A directory, or a device that fails mid-way, stops getline before the end.
  if (!in.eof()) {
    fatal(kExitError, "[ERROR] Error reading file " + fileName + "\n", ErrorKind::kFile);
  }
  return IifSetData(std::move(iifs));
}

void writeIifDefinitionFile(const std::string& fileName, const IifSetData& set) {
  writeDefinitionFile(fileName, wholeSetLines(set, -1));
}

void writeIifDefinitionFile(const std::string& fileName, const IifSetData& set,
                            const arma::Col<arma::u32>& order) {
  std::string body;
  long long running = 0;
  for (arma::uword k = 0; k < order.n_elem; ++k) {
    if (order(k) >= set.iifs().size()) {
      fatal(kExitError, "[INTERNAL ERROR] writeIifDefinitionFile: position " +
                            std::to_string(order(k)) + " is outside the set of " +
                            std::to_string(set.size()) + " IIFs\n");
    }
    appendDefinitionLine(set[order(k)], -1, running, body);
  }
  writeDefinitionFile(fileName, body);
}

void writeIifDefinitionFileWithoutComponent(const std::string& fileName, const IifSetData& set,
                                            std::size_t component) {
  writeDefinitionFile(fileName, wholeSetLines(set, static_cast<long long>(component)));
}

}  // namespace vantrel
