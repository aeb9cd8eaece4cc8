#include "driver/ReplacingOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vantrel {
namespace {

// Permission bits a plain create (mode 0666) gets under the umask. The umask
// can only be read by setting it, which changes it for the whole process
// meanwhile: it is read once, on the first call (thread-safe static
// initialisation), and never touched again, so files that other threads
// create at the same time keep their modes.
unsigned createMode() {
  static const unsigned mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
  }();
  return mode;
}

}  // namespace

ReplacingOutput::~ReplacingOutput() { discard(); }

std::FILE* ReplacingOutput::open(const std::string& finalName) {
  discard();
  target_ = finalName;
  struct stat info;
  if (::lstat(finalName.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Replace what the link points to, not the link itself.
    char resolved[PATH_MAX];
    if (::realpath(finalName.c_str(), resolved) != nullptr) target_ = resolved;
  }
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, FIFO or directory: written (or refused) in place.
    stream_ = std::fopen(target_.c_str(), "wb");
    return stream_;
  }
  mode_ = exists ? static_cast<unsigned>(info.st_mode & 07777) : createMode();

  std::vector<char> name(target_.begin(), target_.end());
  const std::string suffix = ".XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return nullptr;
  temporary_ = name.data();
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
  }
  return stream_;
}

bool ReplacingOutput::commit() {
  if (stream_ == nullptr) return false;
  bool ok = true;
  if (!temporary_.empty()) ok = ::fchmod(::fileno(stream_), static_cast<mode_t>(mode_)) == 0;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (temporary_.empty()) return ok;
  ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) ::unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void ReplacingOutput::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace vantrel
