// HTK parameter files: construction, byte order, writer and reader.
#include "htk/HTKIO.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "htk/ParmKind.h"

namespace vantrel {
namespace {

constexpr size_t kHeaderBytes = 12;
constexpr int16_t kParmKindUser = parmkind::kUser;
// Values converted and written per fwrite call.
constexpr size_t kWriteBlockValues = 16384;

uint32_t floatBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float bitsFloat(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Big-endian field <-> host value: reversed when the host order differs.
uint32_t order32(uint32_t v, bool swap) { return swap ? __builtin_bswap32(v) : v; }
uint16_t order16(uint16_t v, bool swap) { return swap ? __builtin_bswap16(v) : v; }

// Rows r0 ... r0 + count - 1 of the column-major rows x cols matrix `values`, frame after frame,
// each value rounded to single precision and its bytes put in file order:
// out[(r - r0) * cols + c] = order32(bits(float(values[c * rows + r]))). Compiled for AVX-512,
// AVX2 and the baseline, the version picked by the processor or VANTREL_ISA (the conversion is
// exact IEEE rounding in every version).
VANTREL_CPU_BODY void frameMajorFloatsBody(const double* values, size_t rows, size_t cols,
                                           size_t r0, size_t count, bool swap, uint32_t* out) {
  for (size_t r = 0; r < count; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      const uint32_t bits = floatBits(static_cast<float>(values[c * rows + r0 + r]));
      out[r * cols + c] = swap ? __builtin_bswap32(bits) : bits;
    }
  }
}
VANTREL_CPU_DISPATCH(void, frameMajorFloats,
                     (const double* values, size_t rows, size_t cols, size_t r0, size_t count,
                      bool swap, uint32_t* out),
                     (values, rows, cols, r0, count, swap, out))

}  // namespace

HTKIO::HTKIO() : swapBytes(littleEndianHost()) {}

HTKIO::~HTKIO() { closeFile(); }

bool HTKIO::littleEndianHost() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

void HTKIO::writeToHTKFile(const std::string& fileName, const arma::Mat<double>& m, float period) {
  beginHTKFile(fileName, m.n_rows, m.n_cols, period);
  appendToHTKFile(m);
  commitHTKFile();
}

void HTKIO::beginHTKFile(const std::string& fileName, arma::uword rows, arma::uword cols,
                         float period) {
  // The header holds 4 * columns in a signed 16-bit field, the rows and the
  // period in 100 ns units in signed 32-bit fields: refuse what does not fit
  // before the output file is touched.
  constexpr auto kMaxColumns = static_cast<arma::uword>(std::numeric_limits<int16_t>::max() / 4);
  if (cols > kMaxColumns) {
    fatal(kExitError, "[ERROR] Cannot write HTK file " + fileName + ": " + std::to_string(cols) +
                          " components per frame, at most " + std::to_string(kMaxColumns) +
                          " fit in the 16-bit sample size.\n");
  }
  if (rows > static_cast<arma::uword>(std::numeric_limits<int32_t>::max())) {
    fatal(kExitError, "[ERROR] Cannot write HTK file " + fileName + ": " + std::to_string(rows) +
                          " frames do not fit in the header.\n");
  }
  const double period100ns = std::ceil(static_cast<double>(period) * 1e7);
  if (!(period100ns >= std::numeric_limits<int32_t>::min() &&
        period100ns <= std::numeric_limits<int32_t>::max())) {
    std::ostringstream message;
    message << "[ERROR] Cannot write HTK file " << fileName << ": frame period " << period
            << " s does not fit in the header.\n";
    fatal(kExitError, message.str());
  }

  samplePeriod = period;
  headerWritten = false;
  outputName = fileName;
  numSamples = static_cast<int32_t>(rows);
  rowsWritten = 0;
  openOutput(cols, fileName);
}

void HTKIO::appendToHTKFile(const arma::Mat<double>& block) {
  if (fileHandle != nullptr &&
      (block.n_cols != static_cast<arma::uword>(numColumns) ||
       rowsWritten + block.n_rows > static_cast<arma::uword>(numSamples))) {
    closeFile();
    throw Error("rows beyond the announced size of HTK file " + outputName, Error::kInternal);
  }
  writeData(block);
  rowsWritten += block.n_rows;
}

void HTKIO::commitHTKFile() {
  if (fileHandle == nullptr) return;
  if (rowsWritten != static_cast<arma::uword>(numSamples)) {
    closeFile();
    throw Error("HTK file " + outputName + " was closed before all its frames were written",
                Error::kInternal);
  }
  // writeData flushed everything; a failure of the close or of the rename
  // into place is still a data write failure (the output is incomplete).
  fileHandle = nullptr;
  headerWritten = false;
  if (!output.commit()) throw WriteError(outputName, errno);
}

void HTKIO::discardHTKFile() { closeFile(); }

void HTKIO::openOutput(arma::uword cols, const std::string& fileName) {
  numColumns = static_cast<int32_t>(cols);
  closeFile();
  fileHandle = output.open(fileName);
  if (fileHandle == nullptr) throw WriteError(fileName, errno);
  headerWritten = false;
  writeHeader();
}

void HTKIO::writeHeader() {
  if (headerWritten) return;
  const auto nSamples = static_cast<uint32_t>(numSamples);
  const auto sampPeriod = static_cast<uint32_t>(parmkind::samplePeriod100ns(samplePeriod));
  const auto sampSize = static_cast<uint16_t>(static_cast<int16_t>(4 * numColumns));
  const auto parmKind = static_cast<uint16_t>(kParmKindUser);

  unsigned char header[kHeaderBytes];
  const uint32_t f0 = order32(nSamples, swapBytes);
  const uint32_t f1 = order32(sampPeriod, swapBytes);
  const uint16_t f2 = order16(sampSize, swapBytes);
  const uint16_t f3 = order16(parmKind, swapBytes);
  std::memcpy(header + 0, &f0, 4);
  std::memcpy(header + 4, &f1, 4);
  std::memcpy(header + 8, &f2, 2);
  std::memcpy(header + 10, &f3, 2);
  // Flushed at once so that an unwritable device is reported as a header
  // failure rather than on the first data block.
  if (std::fwrite(header, kHeaderBytes, 1, fileHandle) != 1 || std::fflush(fileHandle) != 0) {
    abandonOutput(errno);
  }
  headerWritten = true;
}

void HTKIO::writeData(const arma::Mat<double>& m) {
  if (fileHandle == nullptr) {
    messages() << "[ERROR] Couldn't process file output. No file is open." << std::endl;
    return;
  }
  // Frame after frame (row-major), each value rounded to single precision, whole frames per
  // block.
  const size_t rows = m.n_rows;
  const size_t cols = m.n_cols;
  const size_t blockRows = std::max<size_t>(1, kWriteBlockValues / std::max<size_t>(cols, 1));
  std::vector<uint32_t> block(std::min(blockRows, std::max<size_t>(rows, 1)) * cols);
  size_t filled = 0;
  for (size_t r0 = 0; r0 < rows; r0 += blockRows) {
    const size_t count = std::min(blockRows, rows - r0);
    frameMajorFloats(m.memptr(), rows, cols, r0, count, swapBytes, block.data());
    filled = count * cols;
    if (r0 + count < rows) {
      if (std::fwrite(block.data(), sizeof(uint32_t), filled, fileHandle) != filled) {
        abandonOutput(errno);
      }
      filled = 0;
    }
  }
  if ((filled > 0 && std::fwrite(block.data(), sizeof(uint32_t), filled, fileHandle) != filled) ||
      std::fflush(fileHandle) != 0) {
    abandonOutput(errno);
  }
}

void HTKIO::closeFile() {
  if (fileHandle == nullptr) return;
  if (fileHandle == output.stream()) {
    output.discard();  // an output closed before completion is dropped
  } else {
    std::fclose(fileHandle);
  }
  fileHandle = nullptr;
  headerWritten = false;
}

void HTKIO::abandonOutput(int error) {
  // The temporary file is removed; a device or FIFO written directly (for
  // example /dev/full) is left alone.
  closeFile();
  throw WriteError(outputName, error);
}

void HTKIO::abandonInput(const std::string& message) {
  closeFile();
  fatal(kExitError, message);
}

arma::Mat<double> HTKIO::readHTKFile(const std::string& fileName, float& period) {
  closeFile();
  fileHandle = std::fopen(fileName.c_str(), "rb");
  if (fileHandle == nullptr) {
    fatal(kExitError, "[ERROR] Could not open input file " + fileName + " for reading.\n",
          ErrorKind::kFile);
  }
  const std::string headerMessage =
      "[ERROR] Error while reading HTK header of file " + fileName + "\n";
  const std::string dataMessage =
      "[ERROR] Error while reading data part of HTK file " + fileName + "\n";

  unsigned char header[kHeaderBytes];
  if (std::fread(header, kHeaderBytes, 1, fileHandle) != 1) abandonInput(headerMessage);
  const parmkind::Header fields = parmkind::decodeHeader(header, swapBytes);
  const int32_t nSamples = fields.nSamples;
  const int32_t sampPeriod = fields.sampPeriod;
  const int16_t sampSize = fields.sampSize;
  struct stat info;
  const bool regular = ::fstat(::fileno(fileHandle), &info) == 0 && S_ISREG(info.st_mode);
  // Any known parameter kind is read as plain floats, except compressed data.
  const uint16_t parmKind = fields.parmKind;
  const std::string refusal =
      parmkind::refusal(fields, fileName, regular ? static_cast<int64_t>(info.st_size) : -1);
  if (!refusal.empty()) abandonInput(refusal);
  const size_t trailer = parmkind::trailerBytes(parmKind);
  if (nSamples < 0 || sampSize < 0 || sampSize % 4 != 0) abandonInput(headerMessage);

  const auto columns = static_cast<size_t>(sampSize / 4);
  const size_t values = static_cast<size_t>(nSamples) * columns;
  if (values == 0) abandonInput(dataMessage);

  // The data part must hold exactly nSamples frames of sampSize bytes (and
  // the checksum, when the kind has one). For a regular file the size is
  // checked before anything is allocated, so a corrupt header cannot ask for
  // more memory than the file holds.
  if (regular &&
      static_cast<uint64_t>(info.st_size) != kHeaderBytes + 4 * uint64_t{values} + trailer) {
    abandonInput(dataMessage);
  }
  std::vector<uint32_t> buffer;
  if (regular) {
    buffer.resize(values);
    if (std::fread(buffer.data(), sizeof(uint32_t), values, fileHandle) != values) {
      abandonInput(dataMessage);
    }
  } else {
    // A pipe or device: read in blocks so memory follows the data received.
    constexpr size_t kBlock = size_t{1} << 20;
    while (buffer.size() < values) {
      const size_t have = buffer.size();
      const size_t want = std::min(kBlock, values - have);
      buffer.resize(have + want);
      if (std::fread(buffer.data() + have, sizeof(uint32_t), want, fileHandle) != want) {
        abandonInput(dataMessage);
      }
    }
    unsigned char checksum[2];
    if (std::fread(checksum, 1, trailer, fileHandle) != trailer) abandonInput(dataMessage);
    if (std::fgetc(fileHandle) != EOF) abandonInput(dataMessage);
  }

  period = static_cast<float>(sampPeriod) / 1e7f;
  arma::Mat<double> m(static_cast<arma::uword>(nSamples), static_cast<arma::uword>(columns),
                      arma::fill::none);
  for (size_t c = 0; c < columns; ++c) {
    double* column = m.colptr(c);
    for (size_t r = 0; r < static_cast<size_t>(nSamples); ++r) {
      column[r] = static_cast<double>(bitsFloat(order32(buffer[r * columns + c], swapBytes)));
    }
  }
  closeFile();
  return m;
}

}  // namespace vantrel
