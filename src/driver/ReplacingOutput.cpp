#include "driver/ReplacingOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel {
namespace {

constexpr std::size_t kStreamBufferBytes = std::size_t{256} << 10;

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

// mkstemp template for a temporary file next to `target`: "<target>.XXXXXX".
// When that basename would exceed the directory's name limit (NAME_MAX, 255
// bytes on most file systems), the target's basename is shortened so the
// template fits; mkstemp's six random characters keep it unique. The cut
// does not split a UTF-8 sequence.
std::string temporaryTemplate(const std::string& target) {
  const std::string suffix = ".XXXXXX";
  const auto slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  long nameMax = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  const auto room = static_cast<std::size_t>(nameMax) - suffix.size();
  if (base.size() > room) {
    std::size_t cut = room;
    // Back up over UTF-8 continuation bytes (10xxxxxx) to a character start.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return prefix + base + suffix;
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

  const std::string pattern = temporaryTemplate(target_);
  std::vector<char> name(pattern.begin(), pattern.end());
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
    return stream_;
  }
  // A buffer of 256 KiB, this object's own (it outlives the stream): a
  // feature file of a few seconds goes to the file system in one write
  // instead of one per 4 KiB page boundary a block crosses (system calls are
  // dear, in virtual machines most of all). A refusal leaves the default one.
  buffer_.resize(kStreamBufferBytes);
  static_cast<void>(std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size()));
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
