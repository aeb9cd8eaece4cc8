// All utterances of a run in one Kaldi archive BASE.ark with its index
// BASE.scp.
//
// Archive layout, one entry per utterance, entries back to back:
//   <id> ' '                the utterance id (no white space) and one blank
//   '\0' 'B'                binary mode
//   'F' 'M' ' '             token: matrix of 32-bit floats
//   0x04 int32 rows         size marker (4 bytes follow), little-endian
//   0x04 int32 columns
//   float32[rows * columns] little-endian, row after row (frame after frame)
// Index: one line "<id> BASE.ark:<offset>" per entry, the offset being the
// byte position of the entry's '\0' in the archive.
//
// Both files are written under temporary names beside their final names and
// renamed into place together by finish(): an interrupted or failed run
// leaves any older archive and index as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ReplacingOutput.h"
#include "htk/FeatureWriter.h"

namespace vantrel {

class KaldiArchiveWriter : public FeatureWriter {
 public:
  // Starts BASE.ark and BASE.scp. A file that cannot be created is fatal
  // ("[ERROR] " naming it and the system's reason, status 10).
  explicit KaldiArchiveWriter(const std::string& base);
  KaldiArchiveWriter(const KaldiArchiveWriter&) = delete;
  KaldiArchiveWriter& operator=(const KaldiArchiveWriter&) = delete;

  // Appends one utterance. Throws vantrel::Error, writing nothing, when `id`
  // is empty or holds white space, when the matrix is too large for the
  // 32-bit sizes, or when a value is not finite once rounded to single
  // precision (NaN, infinite, or beyond the float range). A failed write is
  // fatal (status 10), as one archive holds every entry: the message names
  // the file and the system's reason, the temporary files are removed and
  // the old archive and index stay.
  void write(const std::string& id, const arma::Mat<double>& features) override;
  // Renames archive and index into place as a set (archive first). Fatal on
  // failure; the old pair is then left or put back (see commitTogether).
  void finish() override;
  bool writesFilePerUtterance() const override { return false; }

  // What has been written so far, to go back to with rollBack.
  struct Mark {
    uint64_t archiveBytes = 0, indexBytes = 0;
  };
  Mark mark() const { return Mark{offset_, indexBytes_}; }
  // True when archive and index are files that can be cut back (not a device or FIFO written
  // directly).
  bool canRollBack() const;
  // Drops every entry written since `mark` from both files, as if they had never been written.
  // A failure is fatal as a failed write is.
  void rollBack(const Mark& mark);

  const std::string& archiveName() const { return archiveName_; }
  const std::string& indexName() const { return indexName_; }

 private:
  [[noreturn]] void failWrite(const std::string& name);

  std::string archiveName_, indexName_;
  ReplacingOutput archive_, index_;
  uint64_t offset_ = 0;         // bytes written to the archive so far
  uint64_t indexBytes_ = 0;     // and to the index
  std::vector<uint8_t> entry_;  // one entry, assembled before it is written
};

}  // namespace vantrel
