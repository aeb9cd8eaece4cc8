// Qualifier flags of the HTK parmKind header field that change the layout of
// the data part, shared by the two feature-file readers so that they accept
// and refuse the same files.
//
// Any base kind is read as plain floats. A compressed file (flag 0x400) holds
// 16-bit integers with per-component scale and offset vectors in front: it
// cannot be read as floats and is refused. A file with the checksum flag
// (0x1000) ends with a 2-byte CRC after the last frame; the reader allows
// for those bytes and does not check them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel::parmkind {

inline constexpr uint16_t kCompressed = 0x400;
inline constexpr uint16_t kChecksum = 0x1000;

// Bytes that follow the last frame in a file of this kind.
inline size_t trailerBytes(uint16_t kind) { return (kind & kChecksum) != 0 ? 2 : 0; }

// The fatal message for a compressed file, or "" when the kind can be read.
inline std::string refusal(uint16_t kind, const std::string& fileName) {
  if ((kind & kCompressed) == 0) return "";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(kind));
  return "[ERROR] Cannot read HTK file " + fileName + ": its parameter kind " + hex +
         " marks compressed data (flag 0x400), which is not supported.\n";
}

}  // namespace vantrel::parmkind
