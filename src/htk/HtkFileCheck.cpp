/*
 * Judges a file by its header and size alone, without reading the sample data; isCompleteHtkFile
 * runs the same test and drops the shape.
 */
#include "htk/HtkFileCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "htk/ParmKind.h"

namespace vantrel {

bool isCompleteHtkFile(const std::string& name) {
  HtkFileShape shape;
  return completeHtkFileShape(name, shape);
}

bool completeHtkFileShape(const std::string& name, HtkFileShape& shape) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                             std::fclose);
  if (!file) return false;
  unsigned char bytes[12];
  if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return false;
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  const bool littleEndianHost = first == 1;
  const parmkind::Header h = parmkind::decodeHeader(bytes, littleEndianHost);
  // Zero frames pass, so a bare 12-byte header can count as complete although HTKIO::readHTKFile
  // refuses it.
  if (h.nSamples < 0 || h.sampPeriod <= 0 || h.sampSize <= 0 || h.sampSize % 4 != 0) return false;
  if (!parmkind::refusal(h, name, static_cast<int64_t>(info.st_size)).empty()) return false;
  // Widened before multiplying because the product can exceed 32 bits; 100 frames of 156 bytes
  // without a checksum give 12 + 15600 = 15612.
  const long long expected = 12LL + static_cast<long long>(h.nSamples) * h.sampSize +
                             static_cast<long long>(parmkind::trailerBytes(h.parmKind));
  if (static_cast<long long>(info.st_size) != expected) return false;
  // Set only after every test has passed, so a false result leaves the caller's shape untouched.
  shape = HtkFileShape{h.nSamples, h.sampPeriod, h.sampSize, h.parmKind};
  return true;
}

}  // namespace vantrel
