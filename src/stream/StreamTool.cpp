#include "stream/StreamTool.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/ApiErrors.h"
#include "api/ExtractionCore.h"
#include "api/OnlineComputation.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "iif/IifDefinitionFile.h"
#include "reduction/ReductionData.h"
#include "stream/StreamOptions.h"

namespace vantrel {
namespace {

// Bytes read from a headerless stream at a time (whatever has arrived, up to
// 8192 samples), and sample frames asked of libsndfile at a time, which waits
// for all of them on a pipe: 1600 (100 ms at 16 kHz) bound the wait while
// keeping the cost per call small (160 at a time take twice the time).
constexpr std::size_t kRawBytes = 16384;
constexpr sf_count_t kSoundFrames = 1600;

// Writes the frames a computation has ready, each whole, and releases them.
class FrameWriter {
 public:
  FrameWriter(api::OnlineComputation& online, std::FILE* out, bool text)
      : online_(online), out_(out), text_(text), row_(static_cast<std::size_t>(online.dim())) {}

  // Writes every ready frame not written yet, then flushes the output.
  void flush() {
    buffer_.clear();
    const std::size_t ready = online_.framesReady();
    for (std::size_t i = online_.framesPopped(); i < ready; ++i) {
      online_.frame(i, row_.data());
      if (text_) {
        appendText();
      } else {
        appendFloats();
      }
    }
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
      api::refuse("Cannot write the frames to standard output (" +
                  std::string(std::strerror(errno)) + ")");
    if (std::fflush(out_) != 0)
      api::refuse("Cannot write the frames to standard output (" +
                  std::string(std::strerror(errno)) + ")");
    online_.pop(ready - online_.framesPopped());
  }

 private:
  // float32 values, least significant byte first.
  void appendFloats() {
    for (const double v : row_) {
      const float f = static_cast<float>(v);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      for (int b = 0; b < 4; ++b) buffer_.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
    }
  }

  // The values as %.9g (enough digits to read back the same float32), blank-separated.
  void appendText() {
    char value[32];
    for (std::size_t j = 0; j < row_.size(); ++j) {
      const int n = std::snprintf(value, sizeof value, j == 0 ? "%.9g" : " %.9g",
                                  static_cast<double>(static_cast<float>(row_[j])));
      buffer_.append(value, static_cast<std::size_t>(n));
    }
    buffer_.push_back('\n');
  }

  api::OnlineComputation& online_;
  std::FILE* out_;
  bool text_;
  std::vector<double> row_;
  std::string buffer_;
};

// Headerless 16-bit little-endian samples, scaled by 1/32768 as libsndfile reads them.
void streamRaw(int in, int rate, api::OnlineComputation& online, FrameWriter& writer) {
  std::vector<unsigned char> bytes(kRawBytes + 1);
  std::vector<double> samples;
  std::size_t held = 0;  // a byte of a sample whose second byte has not arrived
  for (;;) {
    const ssize_t got = ::read(in, bytes.data() + held, kRawBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      api::refuse("Cannot read standard input (" + std::string(std::strerror(errno)) + ")");
    }
    if (got == 0) break;
    const std::size_t n = held + static_cast<std::size_t>(got);
    samples.resize(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) {
      const auto v =
          static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
      samples[i] = v / 32768.0;
    }
    held = n % 2;
    if (held != 0) bytes[0] = bytes[n - 1];
    online.accept(rate, samples.data(), samples.size());
    writer.flush();
  }
  if (held != 0) {
    api::refuse(
        "standard input ends inside a sample: an odd number of bytes of 16-bit samples (--raw)");
  }
}

struct SoundFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// An audio stream in any format libsndfile reads from a pipe.
void streamSound(int in, const api::ExtractionCore& core, api::OnlineComputation& online,
                 FrameWriter& writer) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open_fd(in, SFM_READ, &info, 0));
  if (!file) {
    api::refuse("standard input is not an audio stream that can be read (" +
                std::string(sf_strerror(nullptr)) + ")");
  }
  if (info.channels != 1) {
    api::refuse("standard input has " + std::to_string(info.channels) +
                " channels; vantrel-stream takes mono audio");
  }
  core.checkRate(info.samplerate, "standard input");
  std::vector<double> samples(static_cast<std::size_t>(kSoundFrames));
  for (;;) {
    const sf_count_t got = sf_readf_double(file.get(), samples.data(), kSoundFrames);
    if (got <= 0) break;
    online.accept(info.samplerate, samples.data(), static_cast<std::size_t>(got));
    writer.flush();
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    api::refuse("standard input cannot be read as audio (" + std::string(sf_strerror(file.get())) +
                ")");
  }
}

int stream(const StreamOptions& o, int in, std::FILE* out) {
  // The files as the program reads them; the computation's own calls report
  // their errors complete, so only these are translated.
  inputparmstruct parms;
  IifSetData iifs;
  ReductionData reduction;
  api::guarded([&] {
    readParameters(FileList(o.config, false), parms);
    iifs = readIifDefinitionFile(o.iifs);
    if (o.model) loadReductionData(*o.model, reduction);
  });
  const auto core = std::make_shared<const api::ExtractionCore>(
      parms, iifs, o.iifs, o.model ? &reduction : nullptr, o.model.value_or(""));
  api::OnlineComputation online(core);
  FrameWriter writer(online, out, o.text);
  if (o.rawRate > 0) {
    core->checkRate(o.rawRate, "--raw");
    streamRaw(in, o.rawRate, online, writer);
  } else {
    streamSound(in, *core, online, writer);
  }
  online.finish();
  writer.flush();
  return kExitOk;
}

}  // namespace

int runStreamTool(int argc, const char* const* argv, int in, std::FILE* out, std::FILE* err) {
  std::string problem;
  const std::optional<StreamOptions> options = parseStreamOptions(argc, argv, problem);
  if (!options) {
    std::fprintf(err, "%s\n%s", problem.c_str(), streamUsage());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(streamUsage(), out);
    return std::fflush(out) == 0 ? kExitOk : kExitError;
  }
  try {
    return stream(*options, in, out);
  } catch (const Error& e) {
    std::fprintf(err, "%s\n", e.what());
    return e.code();
  }
}

}  // namespace vantrel
