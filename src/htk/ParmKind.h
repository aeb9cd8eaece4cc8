// The HTK parameter file header and the checks on its parmKind field, shared
// by the two feature-file readers so that they accept and refuse the same
// files.
//
// parmKind = basic kind (low six bits: 0 WAVEFORM .. 11 PLP) + qualifier
// flags. Any known basic kind is read as plain floats. A compressed file
// (flag 0x400) holds 16-bit integers with per-component scale and offset
// vectors in front: it cannot be read as floats and is refused. A file with
// the checksum flag (0x1000) ends with a 2-byte CRC after the last frame; the
// reader allows for those bytes and does not check them.
//
// Other files (audio, text) read as a header mostly give an unknown basic
// kind or, as the bytes "VE" of "WAVE" in every WAV file do, the compression
// flag with sizes that do not fit the file: such a file is refused as not
// being an HTK parameter file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel::parmkind {

inline constexpr size_t kHeaderBytes = 12;
inline constexpr uint16_t kBaseKindMask = 0x3f;
inline constexpr uint16_t kLastBaseKind = 11;  // PLP
inline constexpr uint16_t kCompressed = 0x400;
inline constexpr uint16_t kChecksum = 0x1000;

// The kind the program writes: USER (basic kind 9), no qualifiers.
inline constexpr uint16_t kUser = 9;

// The header's sample period (units of 100 ns) for a frame shift of
// `seconds`, as the writer gives it: rounded up. Only meaningful where it
// fits in 32 bits (the writer refuses other periods).
inline int32_t samplePeriod100ns(float seconds) {
  return static_cast<int32_t>(std::ceil(static_cast<double>(seconds) * 1e7));
}

// Bytes that follow the last frame in a file of this kind.
inline size_t trailerBytes(uint16_t kind) { return (kind & kChecksum) != 0 ? 2 : 0; }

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

// The fatal message for a file that cannot be read as floats, or "" when it
// can: not an HTK parameter file (an unknown basic kind, or the compression
// flag with a header that does not fit the file), or compressed data (whose
// header fits the file: frames counted with the scale and offset vectors).
// `fileBytes` is the size of a regular file, or -1 for a pipe or device,
// whose size is not known.
inline std::string refusal(const Header& h, const std::string& fileName, int64_t fileBytes) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(h.parmKind));
  const std::string cannot = "[ERROR] Cannot read HTK file " + fileName + ": ";
  if ((h.parmKind & kBaseKindMask) > kLastBaseKind) {
    return cannot + "it is not an HTK parameter file (its header gives the parameter kind " + hex +
           ", which has no known basic kind).\n";
  }
  if ((h.parmKind & kCompressed) == 0) return "";
  const int64_t announced = static_cast<int64_t>(kHeaderBytes) +
                            int64_t{h.nSamples} * int64_t{h.sampSize} +
                            static_cast<int64_t>(trailerBytes(h.parmKind));
  if (fileBytes >= 0 && (h.nSamples < 0 || h.sampSize <= 0 || announced != fileBytes)) {
    return cannot + "it is not an HTK parameter file (its header announces " +
           std::to_string(h.nSamples) + " frames of " + std::to_string(h.sampSize) +
           " bytes, which do not fit its " + std::to_string(fileBytes) + " bytes).\n";
  }
  return cannot + "its parameter kind " + hex +
         " marks compressed data (flag 0x400), which is not supported.\n";
}

}  // namespace vantrel::parmkind
