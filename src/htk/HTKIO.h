// HTK parameter files: writing and reading.
//
// HTK parameter file layout, all fields big-endian:
//   offset 0  int32 nSamples   frames (matrix rows)
//   offset 4  int32 sampPeriod frame period in 100 ns units
//   offset 8  int16 sampSize   bytes per frame = 4 * columns
//   offset 10 int16 parmKind   9 (USER)
//   offset 12 float32[nSamples * columns], row after row
#pragma once

#include <armadillo>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ReplacingOutput.h"

namespace vantrel {

// Writer and reader of HTK parameter files. One object writes one output at
// a time (it holds the open file between beginHTKFile and commitHTKFile);
// reading closes, and so drops, an output still open.
class HTKIO {
 public:
  HTKIO();
  ~HTKIO();
  HTKIO(const HTKIO&) = delete;
  HTKIO& operator=(const HTKIO&) = delete;

  // True when the host is little-endian (file fields must be byte-reversed).
  static bool littleEndianHost();

  // Writes m (frames x components) with frame period `period` in seconds;
  // sampPeriod = ceil(double(period) * 1e7) in 100 ns units. An output file that
  // cannot be created, written, closed or moved into place throws WriteError
  // ("cannot write '<file>': <the system's reason>"), so the caller can count
  // that input as failed and go on. A matrix the header cannot describe (4 *
  // columns above 32767, more than 2^31 - 1 rows, a period outside the 32-bit
  // range) is refused before anything is opened (fatal, status 10). The file is
  // written under a temporary name and renamed into place when complete, so a
  // failure leaves the final name as it was (see ReplacingOutput).
  void writeToHTKFile(const std::string& fileName, const arma::Mat<double>& m, float period);
  // The same in parts, for features made block after block. beginHTKFile
  // refuses sizes and opens the output as writeToHTKFile does;
  // appendToHTKFile writes the next rows (all `cols` columns each);
  // commitHTKFile moves the file into place once the `rows` rows are written;
  // discardHTKFile drops an output that is not complete. Write failures throw
  // WriteError, as there (the output is dropped); rows beyond or short of
  // `rows` are an internal error.
  void beginHTKFile(const std::string& fileName, arma::uword rows, arma::uword cols, float period);
  void appendToHTKFile(const arma::Mat<double>& block);
  void commitHTKFile();
  void discardHTKFile();
  // The file's matrix (frames x components); period is set to sampPeriod / 1e7
  // (single precision). Any failure is fatal (status 10): unreadable file, short
  // or corrupt header (negative frame count, sample size negative or not a
  // multiple of 4), a data part that is empty or whose size differs from frames
  // * sampSize bytes (plus 2 checksum bytes for a kind with the checksum flag),
  // a file that is not an HTK parameter file or holds compressed data (see
  // ParmKind.h). Messages name the file.
  arma::Mat<double> readHTKFile(const std::string& fileName, float& period);

 private:
  // Opens fileName (closing any open file first) and writes the header of a
  // file with `cols` components per frame.
  void openOutput(arma::uword cols, const std::string& fileName);
  void writeHeader();
  void writeData(const arma::Mat<double>& m);
  // Drops an output not yet committed, closes an input.
  void closeFile();
  // Closes and deletes the partly written temporary output file, then throws
  // WriteError for the errno value `error`.
  [[noreturn]] void abandonOutput(int error);
  // Closes the input file, then ends the run with status 10.
  [[noreturn]] void abandonInput(const std::string& message);

  bool swapBytes;
  bool headerWritten = false;
  std::FILE* fileHandle = nullptr;  // output's stream while writing
  int32_t numColumns = 0;
  int32_t numSamples = 0;
  arma::uword rowsWritten = 0;  // data rows written since the header
  float samplePeriod = 0.0f;
  ReplacingOutput output;  // the output file being written
  std::string outputName;  // its name, for messages
};

}  // namespace vantrel
