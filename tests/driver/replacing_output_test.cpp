// Outputs replaced in one step, with names up to the file system's limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "driver/ReplacingOutput.h"

namespace vantrel {
namespace {

using test::TempDir;

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingOutput, NamesUpToTheLimitOfTheFileSystem) {
  // The temporary file beside the target is "<name>.XXXXXX" while that fits
  // in NAME_MAX; a longer target name gets a shortened temporary name.
  TempDir dir;
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 8);
  const auto n = [](long count) { return std::string(static_cast<std::size_t>(count), 'n'); };
  const std::vector<std::string> names = {
      n(1), n(nameMax - 8), n(nameMax - 7), n(nameMax - 6), n(nameMax - 1), n(nameMax),
      // A four-byte character across the place of the cut: it is not split.
      n(nameMax - 8) + "\xf0\x9f\x8e\xb5" + n(4)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string path = dir.file(name);
    for (const std::string content : {"first", "second"}) {  // create, then replace
      ReplacingOutput output;
      std::FILE* file = output.open(path);
      ASSERT_NE(file, nullptr) << std::strerror(errno);
      std::fputs(content.c_str(), file);
      ASSERT_TRUE(output.commit());
      EXPECT_EQ(test::readFile(path), content);
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace vantrel
