// The guard that keeps a run from writing over what it reads or over its
// other outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Errors.h"
#include "app/OutputGuard.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::TempDir;

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the guard on the inputs and outputs given (roles in0, in1, ... and
// out0, out1, ...), relative names taken from `dir`.
test::FatalResult guard(const TempDir& dir, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  OutputGuard g;
  for (std::size_t k = 0; k < inputs.size(); ++k) g.addInput(inputs[k], "in" + std::to_string(k));
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    g.addOutput(outputs[k], "out" + std::to_string(k));
  }
  const auto result = captureFatal([&] { g.check(); });
  std::filesystem::current_path(previous);
  return result;
}

TEST(OutputGuard, RefusesAnOutputThatIsAnInputUnderAnyName) {
  TempDir dir;
  dir.write("a.wav", "audio");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink("a.wav", dir.file("link.wav"));
  std::filesystem::create_hard_link(dir.file("a.wav"), dir.file("hard.wav"));
  struct Case {
    std::string input, output;
  };
  const Case same[] = {
      {"a.wav", "a.wav"},
      {"a.wav", "./a.wav"},
      {"a.wav", "sub/../a.wav"},
      {"a.wav", dir.file("a.wav")},
      {"a.wav", "link.wav"},
      {"link.wav", "a.wav"},
      {"a.wav", "hard.wav"},
      {"missing.wav", "./missing.wav"},  // neither exists yet: same directory entry
      {"nodir/x.wav", "nodir/./x.wav"},  // no such directory: same name
  };
  for (const Case& c : same) {
    SCOPED_TRACE(c.input + " / " + c.output);
    const auto r = guard(dir, {"other.txt", c.input}, {"fine.htk", c.output});
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(r.output, "[ERROR] Output file '" + c.output + "' (out1) would overwrite '" +
                            c.input + "' (in1), which this run reads; no file was written.\n");
  }
  const Case different[] = {
      {"a.wav", "b.wav"}, {"a.wav", "sub/a.wav"}, {"missing.wav", "sub/missing.wav"}};
  for (const Case& c : different) {
    SCOPED_TRACE(c.input + " / " + c.output);
    EXPECT_EQ(guard(dir, {c.input}, {c.output}).status, -1);
  }
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"a.wav", "hard.wav", "link.wav", "sub"}));
}

TEST(OutputGuard, RefusesTwoOutputsThatAreOneFile) {
  TempDir dir;
  dir.write("old.htk", "x");
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"new.htk", "new.htk"}, {"new.htk", "./new.htk"}, {"old.htk", dir.file("old.htk")}}) {
    SCOPED_TRACE(first + " / " + second);
    const auto r = guard(dir, {}, {first, second});
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(r.output, "[ERROR] Output file '" + second + "' (out1) is the same file as '" +
                            first +
                            "' (out0); one output would replace the other; no file was "
                            "written.\n");
  }
  // A device is written in place and replaces nothing: naming it twice, or
  // also reading it, loses no file. Empty names are left to the modes.
  EXPECT_EQ(guard(dir, {"/dev/null"}, {"/dev/null", "/dev/null", "", ""}).status, -1);
}

}  // namespace
}  // namespace vantrel
