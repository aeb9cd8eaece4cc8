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

  // Writes m (frames x components) with frame period `period` in seconds.
  // An output file that cannot be opened is reported and the call returns;
  // header or data write failures are fatal (status 10).
  int writeToHTKFile(const std::string& fileName, const arma::Mat<double>& m, float period);
  // Reads a whole file; any failure is fatal (status 10).
  int readHTKFile(const std::string& fileName, arma::Mat<double>& m, float& period);

  // Master label files.
  int readMLFFile(const std::string& fileName, MLFMap& mlf);
  int wildcmp(const char* pattern, const char* text);
  void generatePhonemeMap(const MLFMap& mlf, PhonemeMap& phonemes);
  int getNumFrames(const std::vector<MLFEntry>& entries, const int& sampleRate,
                   const int& targetRateMs, const int& windowSizeMs);
  arma::Col<double> getFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                                   const int& sampleRate, const int& targetRateMs,
                                   const int& windowSizeMs);

 protected:
  virtual int initializeInternal(const arma::Mat<double>& m, const std::string& fileName);
  virtual void resetInternal(const std::string& fileName);
  void writeHeader();
  void writeData(const arma::Mat<double>& m);
  int closeFile();

 private:
  bool swapBytes;
  bool headerWritten = false;
  std::FILE* fileHandle = nullptr;
  int32_t numColumns = 0;
  int32_t numSamples = 0;
  float samplePeriod = 0.0f;
};

}  // namespace vantrel
