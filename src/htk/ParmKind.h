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
#include <cstring>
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

// The kind's name as HTK writes it: the base kind (low six bits) followed by
// its qualifiers in the order _E _N _D _A _C _Z _K _0 _V _T, e.g. 0x2246 ->
// "MFCC_D_A_0". A base kind without a name is written as its number.
inline std::string kindName(uint16_t kind) {
  static const char* const kBase[] = {"WAVEFORM", "LPC",     "LPREFC", "LPCEPSTRA", "LPDELCEP",
                                      "IREFC",    "MFCC",    "FBANK",  "MELSPEC",   "USER",
                                      "DISCRETE", "PLP",     "ANON"};
  struct Qualifier {
    uint16_t flag;
    const char* suffix;
  };
  static const Qualifier kQualifiers[] = {{0x40, "_E"},   {0x80, "_N"},   {0x100, "_D"},
                                          {0x200, "_A"},  {0x400, "_C"},  {0x800, "_Z"},
                                          {0x1000, "_K"}, {0x2000, "_0"}, {0x4000, "_V"},
                                          {0x8000, "_T"}};
  const unsigned base = kind & 0x3fu;
  std::string name = base < sizeof kBase / sizeof kBase[0] ? kBase[base]
                                                           : "KIND" + std::to_string(base);
  for (const Qualifier& q : kQualifiers) {
    if ((kind & q.flag) != 0) name += q.suffix;
  }
  return name;
}

// The four fields of the 12-byte header, decoded from big-endian (`swap`
// on a little-endian host).
struct Header {
  int32_t nSamples;
  int32_t sampPeriod;
  int16_t sampSize;
  uint16_t parmKind;
};

inline Header decodeHeader(const unsigned char bytes[12], bool swap) {
  uint32_t f0, f1;
  uint16_t f2, f3;
  std::memcpy(&f0, bytes + 0, 4);
  std::memcpy(&f1, bytes + 4, 4);
  std::memcpy(&f2, bytes + 8, 2);
  std::memcpy(&f3, bytes + 10, 2);
  if (swap) {
    f0 = __builtin_bswap32(f0);
    f1 = __builtin_bswap32(f1);
    f2 = __builtin_bswap16(f2);
    f3 = __builtin_bswap16(f3);
  }
  return Header{static_cast<int32_t>(f0), static_cast<int32_t>(f1), static_cast<int16_t>(f2), f3};
}

}  // namespace vantrel::parmkind
