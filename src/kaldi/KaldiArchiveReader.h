// Reader of binary Kaldi archives of feature matrices (the layout is
// described in KaldiArchiveWriter.h): entries "<id> \0B<token> ..." back to
// back, where the token is FM (32-bit floats) or DM (64-bit floats), each
// followed by the row and column counts (a size byte 4 and a little-endian
// int32 each) and the values, little-endian, row after row.
//
// Everything else is refused with a fatal error ("[ERROR] Kaldi archive
// <file>, byte <position>: <what>", status 10): text-mode entries,
// compressed matrices (CM, CM2, CM3), other objects, a size marker other
// than 4, negative sizes, more than 1048576 columns, rows without columns
// (the only empty matrices read are 0 x C), and an entry whose data go past
// the end of the file. An entry whose id is empty (a blank directly before
// its '\0' 'B') is read with the id "".
#pragma once

#include <armadillo>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// One matrix of an archive.
struct KaldiMatrix {
  std::string id;                // utterance id ("" when read at an offset, or empty)
  uint64_t offset = 0;           // byte position of its '\0' 'B'
  bool doublePrecision = false;  // DM rather than FM
  arma::Mat<double> values;      // rows x columns (frames x components)
};

class KaldiArchiveReader {
 public:
  // Opens the archive; a file that cannot be opened is fatal (status 10).
  explicit KaldiArchiveReader(const std::string& fileName);
  KaldiArchiveReader(const KaldiArchiveReader&) = delete;
  KaldiArchiveReader& operator=(const KaldiArchiveReader&) = delete;

  // Reads the next entry into m; false at the end of the archive (nothing
  // but white space left).
  bool next(KaldiMatrix& m);
  // Reads the matrix whose '\0' 'B' lies at byte `offset`, as an index line
  // "<id> <archive>:<offset>" names it.
  void readAt(uint64_t offset, KaldiMatrix& m);

  // True when `head`, the first bytes of a file, starts like a binary
  // archive: a run of bytes without white space (empty for an entry with
  // an empty id), one blank, '\0', 'B'.
  static bool looksLikeArchive(const std::string& head);
  // Splits "<file>:<offset>" with a decimal offset; false for other names.
  static bool splitOffset(const std::string& spec, std::string& file, uint64_t& offset);
  // `text` with bytes outside printable ASCII written as \xNN (for messages).
  static std::string printable(const std::string& text);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // The entry from its '\0' 'B' on.
  void readBody(KaldiMatrix& m);
  // The rest of the entry once its '\0' 'B', at byte `start`, has been read.
  void readMatrix(KaldiMatrix& m, uint64_t start);
  int get();
  void readExact(uint8_t* data, uint64_t n, const char* what);
  int32_t readSize(const char* what);
  [[noreturn]] void refuse(const std::string& what, uint64_t at) const;

  std::string fileName_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool regular_ = false;
  uint64_t size_ = 0;      // bytes in a regular file
  uint64_t position_ = 0;  // bytes consumed so far
  std::vector<uint8_t> bytes_;
};

}  // namespace vantrel
