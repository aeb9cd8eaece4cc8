#include "app/FileList.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/Errors.h"

namespace vantrel {

FileList::FileList(const std::string& fileName, bool announce) : fileName_(fileName) {
  std::error_code ec;
  std::ifstream in;
  // A directory opens like a file on Linux but cannot be read: treat it as
  // a file that cannot be opened.
  if (!fileName.empty() && !std::filesystem::is_directory(fileName, ec)) {
    in.open(fileName, std::ios::in | std::ios::binary);
  }
  if (!in.is_open()) {
    fatal(kExitError, fileName.empty()
                          ? std::string("[ERROR] Error opening file (no file name given)\n")
                          : "[ERROR] Error opening file " + fileName + "\n",
          ErrorKind::kFile);
  }

  if (announce) std::cout << "Reading file list " << fileName << " ..." << std::endl;

  // A line feed ends a line; a carriage return before it (CR LF line ends)
  // is no part of the line.
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    push_back(line);
    lineNumbers_.push_back(number);
  }
  if (in.bad()) fatal(kExitError, "[ERROR] Error while reading file " + fileName + "\n", ErrorKind::kFile);
}

void FileList::trimSpaces(std::string& s) {
  const char* blanks = " \t";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  const auto last = s.find_last_not_of(blanks);
  s = s.substr(first, last - first + 1);
}

std::string FileList::nextTrimmed(const_iterator& it) const {
  std::string s = *it;
  trimSpaces(s);
  return s;
}

std::vector<std::string> FileList::split(const std::string& text, const std::string& separator) {
  if (separator.empty()) return {text};
  std::vector<std::string> fields;
  std::string::size_type begin = 0;
  for (;;) {
    const auto pos = text.find(separator, begin);
    if (pos == std::string::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, pos - begin));
    begin = pos + separator.size();
  }
}

void FileList::splitColumns(FileList& inputs, FileList& outputs) const {
  for (std::size_t index = 0; index < size(); ++index) {
    const std::string& line = (*this)[index];
    // Blanks around the pair are no part of either name: a leading blank
    // must not make the input name empty (the output name would then be the
    // input file).
    std::string pair = line;
    trimSpaces(pair);
    if (pair.empty()) continue;
    const auto fields = split(pair, " ");
    if (fields.size() != 2) {
      const std::string where = "line " + std::to_string(lineNumber(index)) +
                                (fileName_.empty() ? std::string() : " of " + fileName_);
      fatal(kExitError,
            "[ERROR] Error while splitting script list into input and output list.\n(" + where +
                ", '" + line + "', " +
                (fields.size() < 2
                     ? "has no blank between an input and an output name"
                     : "does not hold exactly an input and an output name separated by one "
                       "blank") +
                ")\n");
    }
    inputs.push_back(fields[0]);
    outputs.push_back(fields[1]);
  }
}

std::size_t FileList::lineNumber(std::size_t index) const {
  return index < lineNumbers_.size() ? lineNumbers_[index] : index + 1;
}

std::string FileList::getKeyValue(const std::string& key, const std::string& defaultValue) const {
  for (const auto& line : *this) {
    auto fields = split(line, "=");
    if (fields.size() < 2) continue;  // no '=': matches no key
    trimSpaces(fields[0]);
    trimSpaces(fields[1]);
    if (fields[0] == key) return fields[1];
  }
  return defaultValue;
}

}  // namespace vantrel
