#include "audio/Signal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <string>

#include "base/Messages.h"

namespace vantrel {

namespace {

// libsndfile keeps the error of a failed open in process-wide state, read
// with sf_strerror(nullptr); opening and reading that text happen under one
// lock so that threads opening files at the same time get their own error.
std::mutex& openMutex() {
  static std::mutex mutex;
  return mutex;
}

// Owns one open SNDFILE*; closes it on every way out of the operation.
class SndFileGuard {
 public:
  SndFileGuard(const std::string& name, int mode, SF_INFO* info) {
    const std::lock_guard<std::mutex> lock(openMutex());
    handle_ = sf_open(name.c_str(), mode, info);
    if (handle_ == nullptr) openError_ = sf_strerror(nullptr);
  }
  SndFileGuard(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user) {
    const std::lock_guard<std::mutex> lock(openMutex());
    handle_ = sf_open_virtual(io, mode, info, user);
    if (handle_ == nullptr) openError_ = sf_strerror(nullptr);
  }
  ~SndFileGuard() {
    if (handle_ != nullptr) sf_close(handle_);
  }
  SndFileGuard(const SndFileGuard&) = delete;
  SndFileGuard& operator=(const SndFileGuard&) = delete;

  SNDFILE* get() const { return handle_; }
  // libsndfile's text for a failed open.
  const std::string& openError() const { return openError_; }
  // Closes now and returns libsndfile's result (0 on success); a writer needs
  // it because the header is completed on close.
  int close() {
    const int result = sf_close(handle_);
    handle_ = nullptr;
    return result;
  }

 private:
  SNDFILE* handle_ = nullptr;
  std::string openError_;
};

// A seek of libsndfile's virtual I/O within 0 .. size bytes: the new
// position, or -1 (position unchanged) for a target outside.
sf_count_t seekWithin(sf_count_t& position, sf_count_t size, sf_count_t offset, int whence) {
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = position;
  else if (whence == SEEK_END) base = size;
  const sf_count_t target = base + offset;
  if (target < 0 || target > size) return -1;
  position = target;
  return position;
}

// libsndfile's virtual I/O on a read-only SoundMemory.
sf_count_t memoryLength(void* user) { return static_cast<SoundMemory*>(user)->size; }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<SoundMemory*>(user);
  return seekWithin(m->position, m->size, offset, whence);
}

sf_count_t memoryRead(void* dest, sf_count_t count, void* user) {
  auto* m = static_cast<SoundMemory*>(user);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->position));
  std::memcpy(dest, m->data + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memoryTell(void* user) { return static_cast<SoundMemory*>(user)->position; }

// libsndfile copies the callbacks when it opens; the table is never written.
SF_VIRTUAL_IO memoryIo{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

// libsndfile's virtual I/O on a SoundStream: seeks only move the position,
// reads are served from the buffer and refill it with one pread.
constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 20;

sf_count_t streamLength(void* user) { return static_cast<SoundStream*>(user)->size; }

sf_count_t streamSeek(sf_count_t offset, int whence, void* user) {
  auto* s = static_cast<SoundStream*>(user);
  return seekWithin(s->position, s->size, offset, whence);
}

sf_count_t streamRead(void* dest, sf_count_t count, void* user) {
  auto* s = static_cast<SoundStream*>(user);
  auto* out = static_cast<unsigned char*>(dest);
  sf_count_t done = 0;
  while (done < count) {
    const sf_count_t end = s->start + static_cast<sf_count_t>(s->filled);
    if (s->position < s->start || s->position >= end) {
      ssize_t got;
      do {
        got = ::pread(s->fd, s->buffer.data(), s->buffer.size(), s->position);
      } while (got < 0 && errno == EINTR);
      s->start = s->position;
      s->filled = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (got <= 0) break;  // the end of the file, or a read error libsndfile sees as one
      continue;
    }
    const sf_count_t n = std::min(count - done, end - s->position);
    std::memcpy(out + done, s->buffer.data() + (s->position - s->start), static_cast<size_t>(n));
    s->position += n;
    done += n;
  }
  return done;
}

sf_count_t streamTell(void* user) { return static_cast<SoundStream*>(user)->position; }

SF_VIRTUAL_IO streamIo{streamLength, streamSeek, streamRead, memoryWrite, streamTell};

}  // namespace

SNDFILE* openSoundFileForReading(const std::string& name, SF_INFO& info, std::string& error) {
  std::memset(&info, 0, sizeof info);
  const std::lock_guard<std::mutex> lock(openMutex());
  SNDFILE* handle = sf_open(name.c_str(), SFM_READ, &info);
  if (handle == nullptr) error = sf_strerror(nullptr);
  return handle;
}

SNDFILE* openSoundDescriptorForReading(int fd, SF_INFO& info, std::string& error) {
  std::memset(&info, 0, sizeof info);
  const std::lock_guard<std::mutex> lock(openMutex());
  SNDFILE* handle = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (handle == nullptr) error = sf_strerror(nullptr);
  return handle;
}

SNDFILE* openSoundMemoryForReading(SoundMemory& memory, SF_INFO& info, std::string& error) {
  std::memset(&info, 0, sizeof info);
  memory.position = 0;
  const std::lock_guard<std::mutex> lock(openMutex());
  SNDFILE* handle = sf_open_virtual(&memoryIo, SFM_READ, &info, &memory);
  if (handle == nullptr) error = sf_strerror(nullptr);
  return handle;
}

SNDFILE* openSoundStreamForReading(SoundStream& stream, SF_INFO& info, std::string& error) {
  std::memset(&info, 0, sizeof info);
  struct stat st {};
  if (::fstat(stream.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return nullptr;
  }
  stream.size = st.st_size;
  stream.position = stream.start = 0;
  stream.filled = 0;
  stream.buffer.resize(kStreamBufferBytes);
  const std::lock_guard<std::mutex> lock(openMutex());
  SNDFILE* handle = sf_open_virtual(&streamIo, SFM_READ, &info, &stream);
  if (handle == nullptr) error = sf_strerror(nullptr);
  return handle;
}

Signal::Signal() { std::memset(&info, 0, sizeof info); }

Signal::~Signal() = default;

arma::Col<double>* Signal::getData() { return &data; }

bool Signal::loadFile(const std::string& name) {
  // libsndfile wants a zero format field when a file is opened for reading.
  std::memset(&info, 0, sizeof info);
  SndFileGuard file(name, SFM_READ, &info);
  return readOpened(file.get(), file.openError(), name, nullptr);
}

bool Signal::loadFile(const std::string& name, std::string& problem) {
  std::memset(&info, 0, sizeof info);
  SndFileGuard file(name, SFM_READ, &info);
  return readOpened(file.get(), file.openError(), name, &problem);
}

bool Signal::loadMemory(const void* bytes, std::size_t size, const std::string& name) {
  std::memset(&info, 0, sizeof info);
  SoundMemory source{static_cast<const unsigned char*>(bytes), static_cast<sf_count_t>(size), 0};
  SndFileGuard file(&memoryIo, SFM_READ, &info, &source);
  return readOpened(file.get(), file.openError(), name, nullptr);
}

bool Signal::readOpened(SNDFILE* handle, const std::string& openError, const std::string& name,
                        std::string* problem) {
  if (handle == nullptr) {
    if (problem != nullptr) {
      *problem = "the audio file cannot be opened (" + openError + ")";
    } else {
      messages() << "[ERROR] Not able to open input file " << name << "\n"
                 << openError << std::endl;
    }
    return false;
  }
  if (info.channels > kMaxChannels) {
    if (problem != nullptr) {
      *problem = "the audio file has " + std::to_string(info.channels) + " channels; at most " +
                 std::to_string(kMaxChannels) + " can be processed";
    } else {
      messages() << "[ERROR] Not able to process more than " << kMaxChannels << " channels"
                 << std::endl;
    }
    return false;
  }
  // Read into a fresh vector so that a failure leaves the old samples alone.
  arma::Col<double> samples;
  if (!mix_to_mono(handle, samples)) {
    if (problem != nullptr) {
      *problem = "the audio file cannot be read: " + readProblem;
    } else {
      messages() << "[ERROR] Not able to read input file " << name << ": " << readProblem
                 << std::endl;
    }
    return false;
  }
  data = std::move(samples);
  return true;
}

bool Signal::mix_to_mono(SNDFILE* handle, arma::Col<double>& out) {
  readProblem.clear();
  // The frame count is a 32-bit quantity here; a header announcing more (or an
  // unknown length) cannot be read into one vector.
  if (info.frames < 0 || info.frames > static_cast<sf_count_t>(UINT32_MAX)) {
    readProblem = "its header announces " + std::to_string(info.frames) +
                  " frames, more than this program can hold in memory";
    return false;
  }
  const arma::uword frames = static_cast<uint32_t>(info.frames);

  std::array<double, kBlockSize> block;
  arma::uword position = 0;
  try {
    // Up to kTrustedFrames are allocated from the header's count at once; beyond that the
    // vector grows with the samples that actually arrive, so that a damaged header (a few
    // bytes announcing billions of frames) cannot claim gigabytes of memory by itself.
    out.zeros(std::min(frames, kTrustedFrames));
    for (;;) {
      const sf_count_t got = sfx_mix_mono_read_double(handle, block.data(), kBlockSize);
      if (got <= 0) break;
      // Samples past the announced length are read and dropped; reading goes on
      // to the end of the file.
      const arma::uword take =
          std::min<arma::uword>(static_cast<arma::uword>(got), frames - position);
      if (position + take > out.n_elem) {
        out.resize(std::min(frames, std::max(2 * out.n_elem, position + take)));
      }
      std::copy(block.data(), block.data() + take, out.memptr() + position);
      position += take;
    }
    // A file that ends early leaves zeros behind, up to the announced length. A missing part
    // larger than both the part read and kTrustedFrames means the header is wrong: the file
    // is refused rather than analysed as mostly made-up silence.
    if (position < frames) {
      if (frames - position > std::max(position, kTrustedFrames)) {
        readProblem = "its header announces " + std::to_string(frames) +
                      " frames, but the file ends after " + std::to_string(position);
        return false;
      }
      out.resize(frames);  // new elements are zero
    }
  } catch (const std::bad_alloc&) {
    readProblem =
        "its " + std::to_string(frames) + " frames are more than this program can hold in memory";
    return false;
  }
  return true;
}

sf_count_t Signal::sfx_mix_mono_read_double(SNDFILE* handle, double* dest, sf_count_t wanted) {
  SF_INFO current;
  std::memset(&current, 0, sizeof current);
  sf_command(handle, SFC_GET_CURRENT_SF_INFO, &current, sizeof current);
  const int channels = current.channels;
  if (channels == 1) return sf_read_double(handle, dest, wanted);
  if (channels < 1) return 0;

  interleaved.resize(kInterleavedSize);
  const sf_count_t chunkFrames = kInterleavedSize / channels;
  sf_count_t delivered = 0;
  while (delivered < wanted) {
    const sf_count_t request = std::min(chunkFrames, wanted - delivered);
    const sf_count_t got = sf_readf_double(handle, interleaved.data(), request);
    if (got <= 0) break;
    for (sf_count_t k = 0; k < got; ++k) {
      const double* frame = interleaved.data() + k * channels;
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      dest[delivered + k] = sum / channels;
    }
    delivered += got;
  }
  return delivered;
}

bool Signal::writeToFile(const std::string& name) {
  info.channels = 1;
  const uint32_t frames = static_cast<uint32_t>(info.frames);
  // libsndfile creates (and empties) the file before it refuses a format; check first so that
  // nothing is left behind when no file was loaded or its format cannot hold one channel.
  if (!sf_format_check(&info)) {
    messages() << "[ERROR] Not able to open output file " << name << "\n"
              << "The format of the last loaded file (0x" << std::hex << info.format << std::dec
              << ", " << info.samplerate << " Hz) cannot be written with one channel" << std::endl;
    return false;
  }
  SndFileGuard file(name, SFM_WRITE, &info);
  if (file.get() == nullptr) {
    messages() << "[ERROR] Not able to open output file " << name << "\n"
               << file.openError() << std::endl;
    return false;
  }
  // Opening for writing resets the frame count of the record.
  info.frames = frames;

  const sf_count_t total = std::min<sf_count_t>(frames, static_cast<sf_count_t>(data.n_elem));
  const double* samples = data.memptr();
  sf_count_t written = 0;
  bool complete = true;
  // Full chunks, then the remainder (a call with 0 samples when there is none).
  while (complete && total - written >= kWriteChunk) {
    complete = sf_write_double(file.get(), samples + written, kWriteChunk) == kWriteChunk;
    written += kWriteChunk;
  }
  if (complete) {
    const sf_count_t rest = total - written;
    complete = sf_write_double(file.get(), samples + written, rest) == rest;
  }
  if (!complete) {
    messages() << "[ERROR] Not able to write output file " << name << "\n"
              << sf_strerror(file.get()) << std::endl;
  }
  if (file.close() != 0 && complete) {
    messages() << "[ERROR] Not able to write output file " << name << std::endl;
    complete = false;
  }
  // No half-written audio file is left behind; a device or pipe named as the output (for
  // example /dev/full) is not deleted.
  struct stat target;
  if (!complete && ::stat(name.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    std::remove(name.c_str());
  }
  return complete;
}

}  // namespace vantrel
