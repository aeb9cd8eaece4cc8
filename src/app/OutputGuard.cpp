#include "app/OutputGuard.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include "base/Errors.h"

namespace vantrel {
namespace {

std::string deviceAndInode(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A key equal for two names exactly when they lead to one file: device and
// inode of an existing file; for a file yet to be created, device and inode
// of its directory and its name there; failing that (no such directory, so
// it cannot be created either), the absolute path with "." and ".." removed.
// `stream` tells an existing file that is written in place rather than
// replaced (a device, a FIFO): writing it destroys no file.
struct Identity {
  std::string key;
  bool stream = false;
};

class Identifier {
 public:
  Identity of(const std::string& name) {
    struct stat info;
    if (::stat(name.c_str(), &info) == 0) {
      return {"file " + deviceAndInode(info), !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)};
    }
    const auto slash = name.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    // Outputs mostly share a few directories: each is looked up once.
    const auto [known, isNew] = directories_.try_emplace(directory);
    if (isNew && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      known->second = "entry " + deviceAndInode(info) + "/";
    }
    if (!known->second.empty()) {
      return {known->second + (slash == std::string::npos ? name : name.substr(slash + 1))};
    }
    std::error_code ec;
    const std::filesystem::path path(name);
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return {"name " + (ec ? path : absolute).lexically_normal().string()};
  }

 private:
  std::unordered_map<std::string, std::string> directories_;  // key prefix, "" for no directory
};

}  // namespace

void OutputGuard::addInput(const std::string& name, const std::string& role) {
  if (!name.empty()) inputs_.push_back({name, role});
}

void OutputGuard::addOutput(const std::string& name, const std::string& role) {
  if (!name.empty()) outputs_.push_back({name, role});
}

void OutputGuard::check() const {
  Identifier identifier;
  std::unordered_map<std::string, const File*> read;
  read.reserve(inputs_.size());
  for (const File& input : inputs_) read.emplace(identifier.of(input.name).key, &input);

  std::unordered_map<std::string, const File*> written;
  written.reserve(outputs_.size());
  for (const File& output : outputs_) {
    const Identity identity = identifier.of(output.name);
    if (identity.stream) continue;
    const std::string& key = identity.key;
    const auto same = read.find(key);
    if (same != read.end()) {
      fatal(kExitError, "[ERROR] Output file '" + output.name + "' (" + output.role +
                            ") would overwrite '" + same->second->name + "' (" +
                            same->second->role + "), which this run reads; no file was written.\n");
    }
    const auto [earlier, isNew] = written.emplace(key, &output);
    if (!isNew) {
      fatal(kExitError, "[ERROR] Output file '" + output.name + "' (" + output.role +
                            ") is the same file as '" + earlier->second->name + "' (" +
                            earlier->second->role +
                            "); one output would replace the other; no file was written.\n");
    }
  }
}

}  // namespace vantrel
