// Class numbering and frame labels.
#include "htk/FrameLabels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TestSupport.h"
#include "base/Errors.h"
#include "htk/MLF.h"

namespace vantrel {
namespace {

// Segment from startMs to endMs (100 ns units in the entry).
MLFEntry seg(double startMs, double endMs, const std::string& label) {
  // Rounding to the nearest unit keeps fractional times exact: 19.9 ms becomes 199000 even if the
  // product falls just below it.
  return MLFEntry{std::llround(startMs * 10000), std::llround(endMs * 10000), label};
}

TEST(PhonemeMapTest, ClassesNumberedByFirstAppearanceInKeyOrder) {
  // b.lab comes first in the file but a.lab first in key order.
  MLFMap mlf;
  mlf["*/b.lab"] = {seg(0, 10, "x"), seg(10, 20, "y")};
  mlf["*/a.lab"] = {seg(0, 10, "y"), seg(10, 20, "z"), seg(20, 30, "y")};
  mlf["*/c.lab"] = {seg(0, 10, ""), seg(10, 20, "x")};
  const PhonemeMap phonemes = phonemeMapOf(mlf);
  // a.lab is numbered first and gives y = 0 and z = 1, then b.lab adds x = 2, its y being known
  // already. The empty label of c.lab takes a number like any other.
  EXPECT_EQ(phonemes, (PhonemeMap{{"y", 0}, {"z", 1}, {"x", 2}, {"", 3}}));
}

TEST(FrameLabelsTest, ExamplesWith20msWindowAnd10msShift) {
  struct Case {
    const char* what;
    std::vector<MLFEntry> entries;
    // -1 marks a frame whose centre no segment labels.
    std::vector<double> expected;  // a = 0, b = 1
  };
  // Frame i has its centre at 10 + 10 * i ms. The 19 centres run from 10 to 190 ms, and the one at
  // 100 ms, on the boundary, belongs to the segment that starts there: 9 frames of a, 10 of b.
  const std::vector<double> a9(9, 0.0), b10(10, 1.0);
  std::vector<double> adjacent = a9;
  adjacent.insert(adjacent.end(), b10.begin(), b10.end());
  const Case cases[] = {
      {"adjacent segments", {seg(0, 100, "a"), seg(100, 200, "b")}, adjacent},
      {"gap between segments",
       {seg(0, 50, "a"), seg(80, 120, "b")},
       {0, 0, 0, 0, -1, -1, -1, 1, 1, 1, 1}},
      {"gap before the first segment", {seg(25, 60, "b")}, {-1, -1, 1, 1, 1}},
      {"last segment ends at 25 ms", {seg(0, 25, "b")}, {1}},
      {"last segment ends inside the first window", {seg(0, 15, "b")}, {}},
      {"last entry is not the latest: frames follow the last entry",
       {seg(0, 100, "b"), seg(0, 50, "a")},
       {1, 1, 1, 1}},
      {"overlap continues at the current frame",
       {seg(0, 45, "a"), seg(30, 80, "b")},
       {0, 0, 0, 0, 1, 1, 1}},
      {"segment ending before the current centre labels nothing",
       {seg(0, 45, "a"), seg(10, 40, "b"), seg(40, 90, "b")},
       {0, 0, 0, 0, 1, 1, 1, 1}},
      {"reversed last segment: all frames are gap frames", {seg(100, 50, "a")}, {-1, -1, -1, -1}},
  };
  const PhonemeMap phonemes{{"a", 0}, {"b", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(getNumFrames(c.entries, 10, 20), static_cast<int>(c.expected.size()));
    const arma::Col<double> labels = getFrameLabels(c.entries, phonemes, 10, 20);
    EXPECT_EQ(arma::conv_to<std::vector<double>>::from(labels), c.expected);
    // Counting the classes without holding the labels gives the same counts.
    arma::Col<double> counts(2, arma::fill::zeros);
    // Gap frames count for neither class, so the counts can sum to less than the frame count: the
    // gap between segments gives 4 and 4 out of 11 frames.
    countFrameLabels(c.entries, phonemes, 10, 20, c.expected.size(), counts);
    EXPECT_EQ(counts(0), std::count(c.expected.begin(), c.expected.end(), 0.0));
    EXPECT_EQ(counts(1), std::count(c.expected.begin(), c.expected.end(), 1.0));
  }
}

TEST(FrameLabelsTest, FrameCountTruncatesTowardZero) {
  struct Case {
    double lastEndMs;
    int targetRateMs, windowSizeMs, expected;
  };
  // The values follow (end - window + shift) / shift without its fraction: 25 ms gives 1.5, so 1,
  // and 19.9 ms gives 0.99, so 0. At 5 ms the quotient is -0.5 and gives 0, where rounding down
  // would give -1. An end at 0 gives a true -1.
  const Case cases[] = {
      {200, 10, 20, 19}, {25, 10, 20, 1}, {20, 10, 20, 1},    {19.9, 10, 20, 0},
      {5, 10, 20, 0},    {0, 10, 20, -1}, {1000, 25, 25, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getNumFrames({seg(0, c.lastEndMs, "a")}, c.targetRateMs, c.windowSizeMs), c.expected)
        << c.lastEndMs << " ms";
  }
}

TEST(FrameLabelsTest, InternalErrorsNameTheOperation) {
  struct Case {
    const char* what;
    std::vector<MLFEntry> entries;
    std::string output;
  };
  // Without entries both functions report, the inner one first. An end at 0 makes the count -1,
  // which getNumFrames returns silently and getFrameLabels rejects; a count of 0 is no error and
  // gives empty labels.
  const Case cases[] = {
      {"no entries",
       {},
       "[INTERNAL ERROR] Error in getNumFrames\n[INTERNAL ERROR] Error in getFrameLabels\n"},
      {"label not in the map", {seg(0, 100, "q")}, "[INTERNAL ERROR] Error in getFrameLabels\n"},
      {"negative frame count", {seg(0, 0, "a")}, "[INTERNAL ERROR] Error in getFrameLabels\n"},
  };
  const PhonemeMap phonemes{{"a", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int code = 0;
    const std::string output = test::captureStdout([&] {
      // The error is caught inside the captured call, so that captureStdout still returns the
      // printed text.
      try {
        getFrameLabels(c.entries, phonemes, 10, 20);
      } catch (const Error& e) {
        code = e.code();
      }
    });
    EXPECT_EQ(code, Error::kInternal);
    EXPECT_EQ(output, c.output);
  }
}

}  // namespace
}  // namespace vantrel
