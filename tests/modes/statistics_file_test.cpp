// The class statistics file reader: it accepts exactly what the writer
// writes back byte for byte, and refuses the rest saying what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Errors.h"
#include "stats/ClassMoments.h"
#include "stats/StatisticsFile.h"

namespace vantrel {
namespace {

// The file's bytes with the checksum of the rest written over its last 8.
std::string withChecksum(std::string bytes) {
  uint64_t h = 14695981039346656037ull;
  for (std::size_t k = 0; k + 8 < bytes.size(); ++k) {
    h ^= static_cast<unsigned char>(bytes[k]);
    h *= 1099511628211ull;
  }
  for (int k = 0; k < 8; ++k)
    bytes[bytes.size() - 8 + k] = static_cast<char>((h >> (8 * k)) & 0xff);
  return bytes;
}

void putDouble(std::string& bytes, std::size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<char>((bits >> (8 * k)) & 0xff);
}

void putU32(std::string& bytes, std::size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// A small file as the writer makes it: D = 2, K = 2 ("a", "sil"), one
// utterance of 6 frames (3 of class a, 2 of sil, 1 beyond the labels).
struct SmallFile {
  static constexpr std::size_t kD = 2;
  std::string bytes;
  // Offsets of class a's first mean value and of its scatter (column after column).
  std::size_t meanA = 0, scatterA = 0;

  SmallFile() {
    ClassMoments moments(2, kD);
    const std::vector<float> frames = {1.5f, -2.0f, 0.25f, 3.0f, 7.0f, 1.0f,
                                       2.0f, 2.5f,  -1.0f, 0.5f, 4.0f, 4.0f};
    const std::vector<int32_t> labels = {0, 1, 0, 1, 0};
    moments.addUtterance(frames.data(), 6, labels.data(), labels.size());
    StatisticsInfo info;
    info.sampleRate = 16000;
    info.frameShift = 10;
    info.windowSize = 20;
    info.files = 1;
    info.labels = {"a", "sil"};
    bytes = encodeStatistics(moments, info);
    // magic, version, D, K, timing, files; labels; beyond; class a's count.
    const std::size_t labelsEnd = 12 + 4 + 8 + 12 + 8 + (4 + 1) + (4 + 3);
    meanA = labelsEnd + 8 + 2 * kD * 16 + 8;
    scatterA = meanA + kD * 16;
  }
};

TEST(StatisticsFile, AcceptsWhatItWritesBackByteForByte) {
  const SmallFile f;
  ClassMoments m;
  StatisticsInfo info;
  decodeStatistics(f.bytes, m, info);
  EXPECT_EQ(encodeStatistics(m, info), f.bytes);
  EXPECT_EQ(info.files, 1u);
  // A low part -0.0 (the value rounded to double plus a zero) is kept as it is.
  std::string negativeZero = f.bytes;
  putDouble(negativeZero, f.meanA + 8, -0.0);
  negativeZero = withChecksum(negativeZero);
  decodeStatistics(negativeZero, m, info);
  EXPECT_EQ(encodeStatistics(m, info), negativeZero);
}

TEST(StatisticsFile, RefusesWhatItWouldNotWriteBackOrWhoseHeaderDoesNotFitItsSize) {
  const SmallFile f;
  const std::size_t at = f.scatterA;
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    std::string b = f.bytes;  // the low part as large as the high part
    putDouble(b, f.meanA + 8, 1.5);
    cases.push_back({"unnormalised", b,
                     "its class statistics hold a value whose two doubles are not the value "
                     "rounded to double and the rest"});
  }
  {
    std::string b = f.bytes;  // (1, 0) of the scatter no longer (0, 1)
    putDouble(b, at + 16, 12345.0);
    cases.push_back(
        {"asymmetric", b, "the scatter matrix of class 1 (a) is not symmetric (row 1, column 2)"});
  }
  {
    std::string b = f.bytes;
    putU32(b, 16, 3);  // D = 3
    cases.push_back({"D", b,
                     "its size does not fit its header's D = 3 and K = 2: after the class labels "
                     "these need 120 bytes plus 192 bytes for each class with frames (at most "
                     "K), but 280 bytes follow the labels"});
  }
  {
    std::string b = f.bytes;
    putU32(b, 20, 1);  // K = 1: the label "sil" is read as the start of the rest
    cases.push_back({"K", b, "its size does not fit its header's D = 2 and K = 1"});
  }
  for (Case& c : cases) {
    ClassMoments m;
    StatisticsInfo info;
    try {
      decodeStatistics(withChecksum(c.bytes), m, info);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find("frame counts are too large"), std::string::npos)
          << c.what;
    }
  }
}

// A fuzzer's find: subnormal values split unevenly between the two doubles,
// and an asymmetric scatter, behind a recomputed checksum (the first byte of
// the corpus file is the harness's control byte).
TEST(StatisticsFile, RefusesTheFuzzedFileItWroteBackOtherwise) {
  const std::string input =
      test::readFile(test::sourceDir() + "/tests/fuzz/corpus/statistics/unnormalised-value.stats");
  ClassMoments m;
  StatisticsInfo info;
  EXPECT_THROW(decodeStatistics(withChecksum(input.substr(1)), m, info), Error);
}

}  // namespace
}  // namespace vantrel
