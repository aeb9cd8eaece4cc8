// Class statistics files: the moments of a part of a reduction's feature
// files (-R -a FILE), added up by a later -R that lists them.
//
// Layout (all integers little-endian, all reals IEEE 754 doubles stored
// little-endian):
// A "real" below is a double-double value stored as its two doubles (16
// bytes): the value rounded to double, then the rest; the value is their sum.
//   magic    12 bytes "VANTREL-STAT"
//   version  u32 (1)
//   D        u32  components per frame (1 .. 8191)
//   K        u32  classes (1 .. 1048576)
//   timing   i32 IN_SAMPLERATE, i32 FB_TARGETRATE, i32 FB_WINDOWSIZE: the
//            settings that turn the label times into frames
//   files    u64  feature files gathered
//   labels   K times: u32 length (0 .. 4096), the label's bytes; class
//            index order
//   beyond   u64 frames beyond the end of the labels, D reals mean, D reals
//            sums of squared deviations
//   classes  K times: u64 n_c; when n_c > 0, D reals mean and the D x D
//            reals of the scatter matrix column after column (ClassMoments)
//   checksum u64  FNV-1a (64 bit) of every byte before it
// Nothing may follow the checksum.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stats/ClassMoments.h"

namespace vantrel {

// What a statistics file holds besides the moments.
struct StatisticsInfo {
  int32_t sampleRate = 0, frameShift = 0, windowSize = 0;  // Hz, ms, ms
  uint64_t files = 0;
  std::vector<std::string> labels;  // class index order
};

// True when the bytes start with the magic string (a prefix shorter than it
// is not enough).
bool isStatisticsData(const std::string& bytes);
// True when the named file can be opened and starts with the magic string.
bool isStatisticsFile(const std::string& fileName);

// The file's bytes for the moments and `info` (info.labels: K entries).
std::string encodeStatistics(const ClassMoments& moments, const StatisticsInfo& info);
// The same bytes written to `file` as they are made; false when a write failed.
bool writeStatistics(const ClassMoments& moments, const StatisticsInfo& info, std::FILE* file);

// Parses the bytes of a statistics file. Throws vantrel::Error saying what
// is wrong (wrong magic or version, truncated, checksum mismatch, a size
// out of range, a count or value that cannot be, bytes after the end); the
// memory it takes is bounded by the size of `bytes`.
void decodeStatistics(const std::string& bytes, ClassMoments& moments, StatisticsInfo& info);

}  // namespace vantrel
