// Outputs replaced in one step, with names up to the file system's limit;
// sets of outputs replaced together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/ReplacingOutput.h"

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
  // The temporary file beside the target is ".<name>.vantrel-tmp.XXXXXX"
  // (20 bytes more than the name) while that fits in NAME_MAX; a longer
  // target name gets a shortened temporary name.
  TempDir dir;
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 21);
  const auto n = [](long count) { return std::string(static_cast<std::size_t>(count), 'n'); };
  const std::vector<std::string> names = {
      n(1), n(nameMax - 21), n(nameMax - 20), n(nameMax - 19), n(nameMax - 1), n(nameMax),
      // A four-byte character across the place of the cut: it is not split.
      n(nameMax - 21) + "\xf0\x9f\x8e\xb5" + n(4)};
  const std::regex temporary(R"(\.n+(\xf0\x9f\x8e\xb5)?\.vantrel-tmp\.[A-Za-z0-9]{6})");
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string path = dir.file(name);
    for (const std::string content : {"first", "second"}) {  // create, then replace
      ReplacingOutput output;
      std::FILE* file = output.open(path);
      ASSERT_NE(file, nullptr) << std::strerror(errno);
      // While open: the old file (if any) and one hidden temporary that says
      // what it is.
      std::vector<std::string> before = entries(dir.path());
      before.erase(std::remove(before.begin(), before.end(), name), before.end());
      ASSERT_EQ(before.size(), 1u);
      EXPECT_TRUE(std::regex_match(before[0], temporary)) << before[0];
      EXPECT_LE(before[0].size(), static_cast<std::size_t>(nameMax));
      std::fputs(content.c_str(), file);
      ASSERT_TRUE(output.commit());
      EXPECT_EQ(test::readFile(path), content);
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    }
    std::filesystem::remove(path);
  }
}

TEST(ReplacingOutput, ASetIsReplacedWholeOrNotAtAll) {
  // Three members; after they are written, a directory may take the name of
  // one of them, so that its rename fails after the members before it were
  // placed: those get their old files back (a name that was new is removed
  // again), and no temporary or backup is left.
  struct Case {
    const char* what;
    int blocked;  // member whose final name becomes a directory; -1: none
    bool old;     // the members' final names hold old files
  };
  const Case cases[] = {
      {"new set", -1, false},
      {"replaced set", -1, true},
      {"first member fails", 0, true},
      {"second fails, old files", 1, true},
      {"third fails, old files", 2, true},
      {"third fails, new names", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> names = {"m.T", "m.mean", "m.std"};
    std::vector<std::unique_ptr<ReplacingOutput>> outputs;
    std::vector<ReplacingOutput*> set;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (c.old && static_cast<int>(k) != c.blocked) dir.write(names[k], "old " + names[k]);
      outputs.push_back(std::make_unique<ReplacingOutput>());
      std::FILE* file = outputs.back()->open(dir.file(names[k]));
      ASSERT_NE(file, nullptr);
      std::fputs(("new " + names[k]).c_str(), file);
      set.push_back(outputs.back().get());
    }
    if (c.blocked >= 0) std::filesystem::create_directory(dir.file(names[c.blocked]));
    ReplacingOutput::SetFailure failure;
    const bool ok = ReplacingOutput::commitTogether(set, failure);
    EXPECT_EQ(ok, c.blocked < 0);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string path = dir.file(names[k]);
      if (c.blocked < 0) {
        EXPECT_EQ(test::readFile(path), "new " + names[k]);
      } else if (static_cast<int>(k) == c.blocked) {
        EXPECT_TRUE(std::filesystem::is_directory(path));
      } else if (c.old) {
        EXPECT_EQ(test::readFile(path), "old " + names[k]);
      } else {
        EXPECT_FALSE(std::filesystem::exists(path)) << names[k];
        continue;
      }
      expected.push_back(names[k]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
    if (c.blocked >= 0) {
      EXPECT_EQ(failure.file, dir.file(names[c.blocked]));
      EXPECT_EQ(failure.error, EISDIR);
      EXPECT_TRUE(failure.replaced.empty());  // the old set is whole again
    }
  }
}

}  // namespace
}  // namespace vantrel
