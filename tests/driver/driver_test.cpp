#include <gtest/gtest.h>

#include "driver/FileList.h"

namespace vantrel {
namespace {

TEST(FileList, SplitKeepsEmptyFields) {
  EXPECT_EQ(FileList::split("a==b", "="), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace vantrel
