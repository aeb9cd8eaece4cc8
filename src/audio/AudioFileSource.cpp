#include "audio/AudioFileSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "driver/Errors.h"

namespace vantrel {

AudioFileSource::AudioFileSource() { std::memset(&info_, 0, sizeof info_); }

AudioFileSource::~AudioFileSource() { close(); }

void AudioFileSource::close() {
  if (handle_ != nullptr) sf_close(handle_);
  handle_ = nullptr;
}

bool AudioFileSource::open(const std::string& name, std::string& problem) {
  close();
  name_ = name;
  frames_ = position_ = 0;
  ended_ = false;
  std::string openError;
  handle_ = openSoundFileForReading(name, info_, openError);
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
