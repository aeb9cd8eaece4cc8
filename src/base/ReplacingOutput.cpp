#include "base/ReplacingOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Temporaries.h"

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

// mkstemp template for a temporary file next to `target`:
// "<directory>/.<basename>.vantrel-tmp.XXXXXX". When that name would exceed
// the directory's name limit (NAME_MAX, 255 bytes on most file systems), the
// basename is shortened so the template fits; mkstemp's six random
// characters keep it unique. The cut does not split a UTF-8 sequence.
std::string temporaryTemplate(const std::string& target) {
  const std::string suffix = ".vantrel-tmp.XXXXXX";
  const auto slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  long nameMax = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  const auto room = static_cast<std::size_t>(nameMax) - suffix.size() - 1;
  if (base.size() > room) {
    std::size_t cut = room;
    // Back up over UTF-8 continuation bytes (10xxxxxx) to a character start.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return prefix + "." + base + suffix;
}

// A fresh registered temporary beside `target` (see temporaryTemplate):
// the descriptor, or -1 with errno set. A signal waits until the name is in
// the registry.
int createTemporary(const std::string& target, std::string& name, int& slot) {
  const std::string pattern = temporaryTemplate(target);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const DeferredSignals deferred;
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return fd;
  name = buffer.data();
  slot = registerTemporary(buffer.data());
  return fd;
}

// A hard link to `target` under a fresh registered temporary name, the old
// file's keeper while a set is replaced. False when none can be made (the
// file system has no hard links, for example).
bool linkBackup(const std::string& target, std::string& name, int& slot) {
  const int fd = createTemporary(target, name, slot);
  if (fd < 0) return false;
  ::close(fd);
  // The name is ours (mkstemp made it); it is freed for the link.
  if (::unlink(name.c_str()) == 0 && ::link(target.c_str(), name.c_str()) == 0) return true;
  releaseTemporary(slot);
  slot = -1;
  name.clear();
  return false;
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

  const int fd = createTemporary(target_, temporary_, slot_);
  if (fd < 0) return nullptr;
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    forgetTemporary();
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

bool ReplacingOutput::close() {
  if (stream_ == nullptr) return false;
  int error = 0;
  if (!temporary_.empty() && ::fchmod(::fileno(stream_), static_cast<mode_t>(mode_)) != 0) {
    error = errno;
  }
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error == 0) return true;
  discard();
  errno = error;
  return false;
}

bool ReplacingOutput::commit() {
  if (!close()) return false;
  if (temporary_.empty()) return true;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  forgetTemporary();
  return true;
}

void ReplacingOutput::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  forgetTemporary();
}

void ReplacingOutput::forgetTemporary() {
  releaseTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

bool ReplacingOutput::commitTogether(const std::vector<ReplacingOutput*>& outputs,
                                     SetFailure& failure) {
  failure = SetFailure{};
  auto discardAll = [&outputs] {
    for (ReplacingOutput* o : outputs) o->discard();
  };
  for (ReplacingOutput* o : outputs) {
    const bool wasOpen = o->isOpen();
    if (!o->close()) {
      failure.file = o->target_;
      failure.error = wasOpen ? errno : EBADF;
      discardAll();
      return false;
    }
  }

  // Old files under the final names, kept as hard links until the set is
  // complete; members without a temporary are written in place already.
  struct Backup {
    std::string name;  // empty: no old file, or no link could be made
    int slot = -1;
    bool existed = false;
  };
  const DeferredSignals deferred;
  std::vector<Backup> backups(outputs.size());
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k]->temporary_.empty()) continue;
    struct stat info;
    backups[k].existed = ::lstat(outputs[k]->target_.c_str(), &info) == 0;
    if (backups[k].existed) linkBackup(outputs[k]->target_, backups[k].name, backups[k].slot);
  }
  auto dropBackup = [](Backup& b) {
    if (!b.name.empty()) ::unlink(b.name.c_str());
    releaseTemporary(b.slot);
    b = Backup{};
  };

  std::vector<bool> renamed(outputs.size(), false);
  std::size_t placed = 0;
  for (; placed < outputs.size(); ++placed) {
    ReplacingOutput& o = *outputs[placed];
    if (o.temporary_.empty()) continue;
    if (std::rename(o.temporary_.c_str(), o.target_.c_str()) != 0) {
      failure.file = o.target_;
      failure.error = errno;
      break;
    }
    o.forgetTemporary();
    renamed[placed] = true;
  }
  if (placed == outputs.size()) {
    for (Backup& b : backups) dropBackup(b);
    return true;
  }

  // Put the old set back: the members placed so far get their old files
  // again (a new name is removed), the others were never touched.
  bool disagree = false;
  for (std::size_t k = 0; k < placed; ++k) {
    if (!renamed[k]) continue;
    const std::string& target = outputs[k]->target_;
    Backup& b = backups[k];
    bool restored;
    if (!b.existed) {
      restored = ::unlink(target.c_str()) == 0;
    } else {
      restored = !b.name.empty() && std::rename(b.name.c_str(), target.c_str()) == 0;
      if (restored) b.name.clear();
    }
    if (!restored) {
      failure.replaced.push_back(target);
      disagree = true;
    }
  }
  if (disagree) {
    for (ReplacingOutput* o : outputs) {
      bool replaced = false;
      for (const std::string& r : failure.replaced) replaced = replaced || r == o->target_;
      if (!replaced) failure.kept.push_back(o->target_);
    }
  }
  for (Backup& b : backups) dropBackup(b);
  discardAll();
  return false;
}

}  // namespace vantrel
