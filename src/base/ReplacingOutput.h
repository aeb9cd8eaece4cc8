// An output file that replaces its final name in one step.
//
// The data go to a fresh temporary file in the same directory, hidden and
// named for what it is: ".<basename>.vantrel-tmp.XXXXXX" (made by mkstemp;
// for a basename too long for that, the basename is shortened to fit the
// directory's name limit). commit() renames it over the final name once
// everything is written. An interrupted or failed run therefore never leaves
// a truncated file under the final name, and an existing file keeps its old
// content until the new one is complete. The temporary is registered (see
// Temporaries.h), so a terminating signal removes it; those of a machine
// that crashed are found with find DIR -name '.*.vantrel-tmp.*'.
//
// Outputs that belong together (a reduction matrix with its mean and
// deviation, an archive with its index) are committed with commitTogether:
// either all replace their final names or, on a failure midway, the old set
// is put back.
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
  // fails; the temporary file is then removed, the final name untouched and
  // errno that of the failed call.
  bool commit();
  // Closes the stream and removes the temporary file (a directly written
  // device or FIFO stays). Does nothing when no output is open.
  void discard();

  bool isOpen() const { return stream_ != nullptr; }
  std::FILE* stream() const { return stream_; }
  // The name the output replaces (the target of a symbolic link).
  const std::string& target() const { return target_; }

  // What went wrong in commitTogether.
  struct SetFailure {
    std::string file;  // the member whose close or rename failed
    int error = 0;     // errno of that call
    // Members whose old content could not be put back, and the others:
    // both empty when the old set is whole again.
    std::vector<std::string> replaced, kept;
  };
  // Commits `outputs` as one set. Every member is closed first: a failure
  // there replaces nothing. Then the old files under the final names are
  // kept as hard links beside them (temporary names as above) and the new
  // files renamed into place in the given order; when a rename fails, the
  // members already placed get their old files back (a name that was new is
  // removed again). Terminating signals wait until the set is complete or
  // restored. True on success; otherwise `failure` says what failed and,
  // where an old file could not be put back (no hard link possible on the
  // file system, a failed rename back), which members now disagree. Every
  // temporary is gone either way. Outputs written directly (devices, FIFOs)
  // are closed only.
  static bool commitTogether(const std::vector<ReplacingOutput*>& outputs, SetFailure& failure);

 private:
  // Closes the stream, keeping the temporary file. False on failure (errno
  // set); the output is then discarded.
  bool close();
  void forgetTemporary();

  std::FILE* stream_ = nullptr;
  std::string target_;     // name the file gets on commit
  std::string temporary_;  // empty when writing the target directly
  int slot_ = -1;          // registry slot of the temporary (Temporaries.h)
  unsigned mode_ = 0;      // permission bits for the committed file
  std::vector<char> buffer_;  // the stream's buffer, kept from file to file
};

}  // namespace vantrel
