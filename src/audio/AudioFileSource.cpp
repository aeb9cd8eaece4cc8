#include "audio/AudioFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/Errors.h"

namespace vantrel {

AudioFileSource::AudioFileSource() { std::memset(&info_, 0, sizeof info_); }

AudioFileSource::~AudioFileSource() { close(); }

void AudioFileSource::close() {
  if (handle_ != nullptr) sf_close(handle_);
  handle_ = nullptr;
  if (stream_.fd >= 0) ::close(stream_.fd);
  stream_.fd = -1;
}

bool AudioFileSource::open(const std::string& name, std::string& problem) {
  close();
  name_ = name;
  frames_ = position_ = 0;
  ended_ = false;
  std::string openError;
  if (readWhole(name)) {
    memory_ = SoundMemory{bytes_.data(), static_cast<sf_count_t>(bytes_.size()), 0};
    handle_ = openSoundMemoryForReading(memory_, info_, openError);
  } else if (openStream(name)) {
    handle_ = openSoundStreamForReading(stream_, info_, openError);
    if (handle_ == nullptr) close();
  }
  // Opened by name as well when that failed: the problem is then libsndfile's own for the file.
  if (handle_ == nullptr) handle_ = openSoundFileForReading(name, info_, openError);
  return checkOpened(openError, problem);
}

bool AudioFileSource::openDescriptor(int fd, const std::string& name, std::string& problem) {
  close();
  name_ = name;
  frames_ = position_ = 0;
  ended_ = false;
  std::string openError;
  handle_ = openSoundDescriptorForReading(fd, info_, openError);
  return checkOpened(openError, problem);
}

bool AudioFileSource::checkOpened(const std::string& openError, std::string& problem) {
  if (handle_ == nullptr) {
    problem = "the audio file cannot be opened (" + openError + ")";
    return false;
  }
  if (info_.channels > Signal::kMaxChannels) {
    problem = "the audio file has " + std::to_string(info_.channels) + " channels; at most " +
              std::to_string(Signal::kMaxChannels) + " can be processed";
    close();
    return false;
  }
  if (info_.frames < 0 || info_.frames > static_cast<sf_count_t>(UINT32_MAX)) {
    problem = "the audio file cannot be read: its header announces " +
              std::to_string(info_.frames) + " frames, more than this program can hold in memory";
    close();
    return false;
  }
  frames_ = info_.frames;
  return true;
}

bool AudioFileSource::readWhole(const std::string& name) {
  struct stat st {};
  // Only a regular file is opened here: opening a FIFO would wait for a writer.
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kWholeFileBytes) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<std::size_t>(st.st_size) <= kWholeFileBytes;
  std::size_t size = 0;
  if (ok) {
    // One byte more than the file holds, to see its end in the same read.
    bytes_.resize(static_cast<std::size_t>(st.st_size) + 1);
    while (size < bytes_.size()) {
      const ssize_t got = ::read(fd, bytes_.data() + size, bytes_.size() - size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      size += static_cast<std::size_t>(got);
    }
    // A file that grew while it was read is left to libsndfile.
    ok = ok && size < bytes_.size();
  }
  ::close(fd);
  if (!ok) return false;
  bytes_.resize(size);
  return true;
}

bool AudioFileSource::openStream(const std::string& name) {
  struct stat st {};
  // Only a regular file: opening a FIFO would wait for a writer.
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stream_.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  return stream_.fd >= 0;
}

void AudioFileSource::rewind() {
  if (handle_ == nullptr || position_ == 0) return;
  if (sf_seek(handle_, 0, SEEK_SET) != 0) {
    throw Error("the audio file " + name_ + " cannot be read again from its start");
  }
  position_ = 0;
  ended_ = false;
}

std::size_t AudioFileSource::read(double* dest, std::size_t count) {
  if (handle_ == nullptr) return 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<sf_count_t>(static_cast<sf_count_t>(count), frames_ - position_));
  std::size_t delivered = 0;
  while (delivered < wanted && !ended_) {
    const sf_count_t got = mixer_.sfx_mix_mono_read_double(
        handle_, dest + delivered, static_cast<sf_count_t>(wanted - delivered));
    if (got <= 0) {
      ended_ = true;
      // The same judgement as Signal::mix_to_mono: a missing part larger than both the part
      // read and kTrustedFrames means the header is wrong.
      const auto read = static_cast<arma::uword>(position_) + delivered;
      const auto missing = static_cast<arma::uword>(frames_) - read;
      if (missing > std::max(read, Signal::kTrustedFrames)) {
        throw Error("the audio file cannot be read: its header announces " +
                    std::to_string(frames_) + " frames, but the file ends after " +
                    std::to_string(read));
      }
      break;
    }
    delivered += static_cast<std::size_t>(got);
  }
  // A file that ends early leaves zeros, up to the announced length.
  std::fill(dest + delivered, dest + wanted, 0.0);
  position_ += static_cast<sf_count_t>(wanted);
  return wanted;
}

}  // namespace vantrel
