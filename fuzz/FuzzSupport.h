// Shared pieces of the fuzz harnesses: the input as a named file, standard
// output captured per input, and the check that a refusal ends the way the
// program promises (a fatal error with status 10 or 20 and an "[ERROR] "
// line). Anything else escaping a reader -- another exception, a crash, a
// sanitizer report -- is a finding; a broken property calls fuzzFailure(),
// which aborts so the fuzzing engine stores the input.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "base/Errors.h"

namespace vantrel::fuzz {

[[noreturn]] inline void fuzzFailure(const std::string& what) {
  std::fprintf(stderr, "FUZZ PROPERTY BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// An in-memory file with a path that every reader can open
// (/proc/self/fd/N). Rewritten for every input; nothing touches the disk.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, 0)) {
    if (fd_ < 0) fuzzFailure("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void assign(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fuzzFailure("ftruncate failed");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) fuzzFailure("write to memory file failed");
      done += static_cast<size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A path for files the program writes: the writers create a temporary file
// beside the output and rename it into place, which needs a real directory
// (not the /proc/self/fd links of MemoryFile).
inline std::string scratchPath(const std::string& name) {
  static const std::string dir = [] {
    std::string d = "/tmp/vantrel-fuzz-" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir + "/" + name;
}

// Standard output of the program goes into a string while an input runs.
class CapturedStdout {
 public:
  CapturedStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CapturedStdout() { std::cout.rdbuf(old_); }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// Runs fn. True when it returned; false when it ended the run as the program
// promises: a fatal error with status 10 or 20 after an "[ERROR] " (or, for a
// bug caught by a check, "[INTERNAL ERROR] ") message. Any other end aborts.
template <class Fn>
bool returnsOrEndsCleanly(Fn&& fn, const char* what) {
  CapturedStdout out;
  try {
    fn();
    return true;
  } catch (const ExitRequest& e) {
    const std::string text = out.text() + e.message;
    if (e.status != kExitError && e.status != kExitFormat) {
      fuzzFailure(std::string(what) + ": exit status " + std::to_string(e.status));
    }
    if (text.find("[ERROR] ") == std::string::npos) {
      fuzzFailure(std::string(what) + ": fatal error without an [ERROR] line: " + text);
    }
    return false;
  } catch (const std::exception& e) {
    fuzzFailure(std::string(what) + ": escaped exception: " + e.what());
  }
}

}  // namespace vantrel::fuzz
