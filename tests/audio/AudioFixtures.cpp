/*
 * Makes sound files whose samples follow a formula, so that a test can compute what must be read
 * back. The formula fills the interleaved buffer given to libsndfile, and the expected mono value
 * averages it over the channels. A finished FLAC file can have its header's frame count
 * overwritten while its audio stays.
 */
#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace vantrel::test {

double sampleValue(sf_count_t t, int c) {
  // The remainder keeps v in -10000..10000: frame 1 of channel 0 gives 37 - 10000 = -9963.
  const long v = ((t * 37 + c * 5011) % 20001) - 10000;
  return static_cast<double>(v) / 32768.0;
}

std::string writeAudio(const TempDir& dir, const std::string& name, int channels, sf_count_t frames,
                       int format, int sampleRate) {
  const std::string path = dir.file(name);
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot write fixture " << name << ": " << sf_strerror(nullptr);
    return path;
  }
  std::vector<double> interleaved(static_cast<size_t>(frames * channels));
  for (sf_count_t t = 0; t < frames; ++t) {
    for (int c = 0; c < channels; ++c) interleaved[t * channels + c] = sampleValue(t, c);
  }
  EXPECT_EQ(sf_writef_double(file, interleaved.data(), frames), frames);
  sf_close(file);
  return path;
}

double monoValue(sf_count_t t, int channels) {
  double sum = 0.0;
  for (int c = 0; c < channels; ++c) sum += sampleValue(t, c);
  return sum / channels;
}

void setFlacTotalSamples(const std::string& path, uint64_t total) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char bytes[8];
  file.seekg(18);
  file.read(reinterpret_cast<char*>(bytes), 8);
  uint64_t field = 0;
  for (unsigned char b : bytes) field = (field << 8) | b;
  // Clears the low 36 bits and keeps the 28 above them; total must be below 2^36 or it would spill
  // into those.
  field = (field & ~((uint64_t{1} << 36) - 1)) | total;
  for (int i = 7; i >= 0; --i, field >>= 8) bytes[i] = static_cast<unsigned char>(field & 0xff);
  file.seekp(18);
  file.write(reinterpret_cast<const char*>(bytes), 8);
}

}  // namespace vantrel::test
