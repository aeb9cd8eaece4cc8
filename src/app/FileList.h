// Plain-text lists: file lists (-i, -o), script lists (-s) and the
// configuration file, each read as an ordered list of lines.
//
// Reading: a line ends at a line feed; a carriage return right before it
// (Windows line ends) is dropped; then empty lines and lines starting with
// '#' are skipped; nothing is trimmed.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

class FileList : public std::vector<std::string> {
 public:
  FileList() = default;
  // Reads `fileName`; prints "Reading file list <name> ..." (unless
  // `announce` is false: the library reads configuration files silently); a
  // file that cannot be opened is fatal ("[ERROR] Error opening file <name>",
  // status 10).
  explicit FileList(const std::string& fileName, bool announce = true);
  virtual ~FileList() = default;

  FileList(const FileList&) = default;
  FileList& operator=(const FileList&) = default;

  // Strips blanks and tabs (only those) from both ends; all-blank -> empty.
  static void trimSpaces(std::string& s);
  // Copy of the line at `it`, trimmed; `it` is not advanced.
  std::string nextTrimmed(const_iterator& it) const;
  // Splits at every occurrence of the literal separator; empty fields count.
  static std::vector<std::string> split(const std::string& text, const std::string& separator);
  // Script list -> input and output list. Each line is trimmed of blanks and
  // tabs at both ends (a line of blanks only is skipped) and must then split
  // at one blank into exactly two names: field 0 -> inputs, field 1 ->
  // outputs. Any other line is fatal (status 10), naming its line number.
  void splitColumns(FileList& inputs, FileList& outputs) const;
  // Value of the first line "key = value" (both trimmed), else `defaultValue`.
  // A line without '=' matches no key.
  std::string getKeyValue(const std::string& key, const std::string& defaultValue) const;

  // Line number in the file of entry `index` (lines counted from 1, skipped
  // lines included); index + 1 for entries not read from a file.
  std::size_t lineNumber(std::size_t index) const;
  // The file the list was read from ("" when not read from a file).
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::vector<std::size_t> lineNumbers_;  // file line of each entry read
};

}  // namespace vantrel
