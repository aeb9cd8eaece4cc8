/*
 * Runs code under test in two ways, inside the test process with std::cout redirected, or as a
 * child process whose standard output is read through a pipe. Both give back the output and, where
 * there is one, an exit status. Temporary directories, removed with their TempDir object, hold the
 * files of a run, and their path serves as its working directory.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/Errors.h"

namespace vantrel::test {

std::string captureStdout(const std::function<void()>& fn) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  const auto flags = std::cout.flags();
  const auto precision = std::cout.precision();
  try {
    fn();
  } catch (...) {
    // Restored before rethrowing: `captured` dies during unwinding, and std::cout would keep a
    // pointer to its destroyed buffer.
    std::cout.rdbuf(old);
    std::cout.flags(flags);
    std::cout.precision(precision);
    throw;
  }
  std::cout.rdbuf(old);
  std::cout.flags(flags);
  std::cout.precision(precision);
  return captured.str();
}

FatalResult captureFatal(const std::function<void()>& fn) {
  FatalResult result;
  result.output = captureStdout([&] {
    try {
      fn();
    } catch (const ExitRequest& e) {
      // Printed while the redirection is still active, so the message follows the output of `fn`
      // in the result. Other exceptions pass through.
      std::cout << e.message;
      result.status = e.status;
    }
  });
  return result;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates parallel test programs, the counter separates objects within one,
    // and the random part avoids leftovers.
    auto candidate = base / ("vantrel-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
    // False means that the name exists already, and the next attempt takes another.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult runVantrel(const std::vector<std::string>& args, const std::string& cwd) {
  return runProgram(vantrelBinary(), args, cwd);
}

RunResult runProgram(const std::string& bin, const std::vector<std::string>& args,
                     const std::string& cwd) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // 127 marks a child that could not start the program, as in a shell.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // Output is read to its end before waiting; a child blocked on a full pipe would otherwise never
  // exit.
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a child ended by a signal.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string vantrelBinary() { return VANTREL_BINARY; }
std::string sourceDir() { return VANTREL_SOURCE_DIR; }

}  // namespace vantrel::test
