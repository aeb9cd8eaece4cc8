// An output file that replaces its final name in one step.
//
// The data go to a fresh temporary file in the same directory
// ("<final name>.XXXXXX", made by mkstemp; for a name too long for that, a
// shortened basename + ".XXXXXX" within the directory's name limit) and
// commit() renames it over the final name once everything is written. An
// interrupted or failed run therefore never leaves a truncated file under the
// final name, and an existing file keeps its old content until the new one is
// complete.
//
// A final name that exists and is not a regular file (a device such as
// /dev/null, a FIFO) is opened and written directly: a device cannot be
// replaced by a rename, and such outputs are never deleted. A symbolic link
// to a regular file is followed, so the link stays and its target is
// replaced.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vantrel {

class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;
  // Discards an output that was not committed.
  ~ReplacingOutput();

  // Starts writing `finalName` (discarding any output still open). Returns
  // the stream to write to, or nullptr when the file cannot be created
  // (missing or unwritable directory, errno set); the object keeps the
  // stream, which commit() or discard() closes.
  std::FILE* open(const std::string& finalName);
  // Closes the stream and moves the file into place. The new file gets the
  // permission bits of the file it replaces, or 0666 less the umask for a
  // new name, as a plain create would. False when the close or the rename
  // fails; the temporary file is then removed and the final name untouched.
  bool commit();
  // Closes the stream and removes the temporary file (a directly written
  // device or FIFO stays). Does nothing when no output is open.
  void discard();

  bool isOpen() const { return stream_ != nullptr; }
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string target_;     // name the file gets on commit
  std::string temporary_;  // empty when writing the target directly
  unsigned mode_ = 0;      // permission bits for the committed file
  std::vector<char> buffer_;  // the stream's buffer, kept from file to file
};

}  // namespace vantrel
