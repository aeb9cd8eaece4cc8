// Helpers shared by the tests: output capture, temporary directories, running
// the built program.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

// Output of std::cout while fn runs; exceptions propagate after the stream
// is restored.
std::string captureStdout(const std::function<void()>& fn);

// Result of a fatal error raised while fn runs: the exit status it asked for
// (-1 when fn returned normally) and everything printed on std::cout.
struct FatalResult {
  int status = -1;
  std::string output;
};
FatalResult captureFatal(const std::function<void()>& fn);

// A fresh directory under the system temporary directory, removed with its
// contents when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string file(const std::string& name) const;
  // Writes `content` to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file (binary).
std::string readFile(const std::string& path);

struct RunResult {
  int status = -1;     // exit status, or -1 when the process did not exit normally
  std::string output;  // standard output (standard error is not captured)
};
// Runs the built program with `args` in directory `cwd` (the current
// directory when empty). Arguments are passed without a shell.
RunResult runVantrel(const std::vector<std::string>& args, const std::string& cwd = "");
// The same for another program.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd = "");

// Location of the built program and the project root.
std::string vantrelBinary();
std::string sourceDir();

}  // namespace vantrel::test
