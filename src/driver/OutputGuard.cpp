#include "driver/OutputGuard.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include "driver/Errors.h"

namespace vantrel {
namespace {

std::string deviceAndInode(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A key equal for two names exactly when they lead to one file: device and
// inode of an existing file; for a file yet to be created, device and inode
// of its directory and its name there; failing that (no such directory, so
// it cannot be created either), the absolute path with "." and ".." removed.
std::string identity(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) == 0) return "file " + deviceAndInode(info);
  const std::filesystem::path path(name);
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return "entry " + deviceAndInode(info) + "/" + path.filename().string();
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return "name " + (ec ? path : absolute).lexically_normal().string();
}

// An existing output that is written in place as a stream (a device, a FIFO)
// rather than replaced: writing it destroys no file.
bool isStream(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

void OutputGuard::addInput(const std::string& name, const std::string& role) {
  if (!name.empty()) inputs_.push_back({name, role});
}

void OutputGuard::addOutput(const std::string& name, const std::string& role) {
  if (!name.empty()) outputs_.push_back({name, role});
}

void OutputGuard::check() const {
  std::unordered_map<std::string, const File*> read;
  read.reserve(inputs_.size());
  for (const File& input : inputs_) read.emplace(identity(input.name), &input);

  std::unordered_map<std::string, const File*> written;
  written.reserve(outputs_.size());
  for (const File& output : outputs_) {
    if (isStream(output.name)) continue;
    const std::string key = identity(output.name);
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
