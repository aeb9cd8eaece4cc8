// HTK parameter files (write and read) and master label files (MLF).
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
#include <map>
#include <string>
#include <vector>

#include "base/ReplacingOutput.h"

namespace vantrel {

// One labelled segment; times in 100 ns units as written in the MLF.
struct MLFEntry {
  int64_t startTime = 0;
  int64_t endTime = 0;
  std::string label;
};

// Utterance name pattern (quotes removed) -> segments in file order. Keys are
// ordered byte-wise; the first matching key in that order wins a lookup.
using MLFMap = std::map<std::string, std::vector<MLFEntry>>;

// Label -> class index 0 .. K-1.
using PhonemeMap = std::map<std::string, int32_t>;

class HTKIO {
 public:
  HTKIO();
  virtual ~HTKIO();
  HTKIO(const HTKIO&) = delete;
  HTKIO& operator=(const HTKIO&) = delete;

  // 1 when the host is little-endian (file fields must be byte-reversed).
  int testByteOrder();

  // Writes m (frames x components) with frame period `period` in seconds;
  // sampPeriod = ceil(double(period) * 1e7) in 100 ns units.
  // Returns 1 when the file was written. An output file that cannot be
  // created, written, closed or moved into place throws WriteError ("cannot
  // write '<file>': <the system's reason>"), so the caller can count that
  // input as failed and go on. A matrix the header cannot describe (4 *
  // columns above 32767, more than 2^31 - 1 rows, a period outside the 32-bit
  // range) is refused before anything is opened (fatal, status 10). The file
  // is written under a temporary name and renamed into place when complete,
  // so a failure leaves the final name as it was (see ReplacingOutput).
  int writeToHTKFile(const std::string& fileName, const arma::Mat<double>& m, float period);
  // The same in parts, for features made block after block. beginHTKFile
  // refuses sizes and opens the output as writeToHTKFile does;
  // appendToHTKFile writes the next rows (all `cols` columns each);
  // commitHTKFile moves the file into place once the `rows` rows are written;
  // discardHTKFile drops an output that is not complete. Write failures throw
  // WriteError, as there (the output is dropped); rows beyond or short of
  // `rows` are an internal error.
  int beginHTKFile(const std::string& fileName, arma::uword rows, arma::uword cols, float period);
  void appendToHTKFile(const arma::Mat<double>& block);
  void commitHTKFile();
  void discardHTKFile();
  // Replaces m by the file's matrix and period by sampPeriod / 1e7 (single
  // precision). Any failure is fatal (status 10): unreadable file, short or
  // corrupt header (negative frame count, sample size negative or not a
  // multiple of 4), a data part that is empty or whose size differs from
  // frames * sampSize bytes (plus 2 checksum bytes for a kind with the
  // checksum flag), a file that is not an HTK parameter file or holds
  // compressed data (see ParmKind.h). Messages name the file.
  int readHTKFile(const std::string& fileName, arma::Mat<double>& m, float& period);

  // Master label files (MLF.cpp). Reads fileName into mlf (not cleared first);
  // errors are fatal: unopenable file (10), first line not "#!MLF!#" (20), a
  // label line whose start and end are not integers, with a negative time, a
  // start after its end or no label (20, file and line named).
  int readMLFFile(const std::string& fileName, MLFMap& mlf);
  // 1 when the whole text matches the whole pattern ('*' any run, '?' one
  // character, everything else itself, byte by byte), else 0.
  int wildcmp(const char* pattern, const char* text);

  // Classes and frame labels (FrameLabels.cpp). Labels are numbered 0, 1, ...
  // in order of first appearance, walking mlf in key order.
  void generatePhonemeMap(const MLFMap& mlf, PhonemeMap& phonemes);
  // trunc((lastEnd_ms - windowSizeMs) / targetRateMs + 1), lastEnd the end of
  // the last entry in file order. sampleRate is not used. No entries, or a
  // count outside the 32-bit range, is an internal error.
  int getNumFrames(const std::vector<MLFEntry>& entries, const int& sampleRate,
                   const int& targetRateMs, const int& windowSizeMs);
  // One class index per frame (frame k centred at windowSizeMs / 2 + k *
  // targetRateMs); -1 for a frame in the gap before a segment, 0 for frames
  // no segment reaches. A negative frame count or a label missing from
  // phonemes is an internal error. Callers that want such utterances refused
  // by name use MLFIndex::require with the frame timing first.
  arma::Col<double> getFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                                   const int& sampleRate, const int& targetRateMs,
                                   const int& windowSizeMs);

 protected:
  virtual int initializeInternal(arma::uword cols, const std::string& fileName);
  virtual void resetInternal(const std::string& fileName);
  void writeHeader();
  void writeData(const arma::Mat<double>& m);
  int closeFile();

 private:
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
