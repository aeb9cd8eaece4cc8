// Plain-text lists: file lists (-i, -o), script lists (-s) and the
// configuration file, each read as an ordered list of lines.
//
// Reading: a line ends at a line feed (a carriage return before it stays in
// the line); empty lines and lines starting with '#' are skipped; nothing is
// trimmed.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

class FileList : public std::vector<std::string> {
 public:
  FileList() = default;
  // Reads `fileName`; prints "Reading file list <name> ..."; a file that
  // cannot be opened is fatal ("[ERROR] Error opening file", status 10).
  explicit FileList(const std::string& fileName);
  virtual ~FileList() = default;

  FileList(const FileList&) = default;
  FileList& operator=(const FileList&) = default;

  // Strips blanks and tabs (only those) from both ends; all-blank -> empty.
  static void trimSpaces(std::string& s);
  // Copy of the line at `it`, trimmed; `it` is not advanced.
  std::string nextTrimmed(const_iterator& it) const;
  // Splits at every occurrence of the literal separator; empty fields count.
  static std::vector<std::string> split(const std::string& text, const std::string& separator);
  // Splits each line at single blanks: field 0 -> inputs, field 1 -> outputs.
  void splitColumns(FileList& inputs, FileList& outputs) const;
  // Value of the first line "key = value" (both trimmed), else `defaultValue`.
  // A line without '=' matches no key.
  std::string getKeyValue(const std::string& key, const std::string& defaultValue) const;

  // The file the lines were read from ("" for a list built in memory).
  const std::string& fileName() const { return fileName_; }
  // Line number (from 1) in that file of stored line k; 0 when not known
  // (a line added in memory).
  std::size_t lineNumber(std::size_t k) const {
    return k < lineNumbers_.size() ? lineNumbers_[k] : 0;
  }

 private:
  std::string fileName_;
  std::vector<std::size_t> lineNumbers_;
};

}  // namespace vantrel
