// Segment times of a data directory as samples.
#include <gtest/gtest.h>

#include "app/DataDirectoryComputation.h"

namespace vantrel {
namespace {

TEST(SampleAt, RoundsToTheNearestSample) {
  struct Case {
    double seconds;
    int rate;
    unsigned long long sample;
  };
  const Case cases[] = {
      {0.0, 16000, 0},
      {1.23456, 16000, 19753},  // 19752.96
      {0.5 / 16000, 16000, 1},  // a half rounds up
      {1.4999 / 16000, 16000, 1},
      {2.9145625, 16000, 46633},         // exact
      {2.9145625, 8000, 23317},          // 23316.5: a half rounds up
      {1e300, 16000, 9007199254740992},  // bounded at 2^53
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(sampleAt(c.seconds, c.rate), c.sample);
  }
}

}  // namespace
}  // namespace vantrel
