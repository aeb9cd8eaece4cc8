/*
 * Synthesizes a repeatable test signal and stores sample vectors as mono audio through libsndfile.
 */
#include "Chirp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {

std::vector<double> chirpSamples(std::size_t count) {
  std::vector<double> x(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = std::fmod(static_cast<double>(i) / 16000.0, 2.0);
    // Peaks stay within 0.4 + 0.1 = 0.5; the tone follows i, so it runs on when t wraps at i =
    // 32000.
    x[i] = 0.4 * std::sin(2 * M_PI * (300 + 900 * t) * t) + 0.1 * std::sin(0.37 * i);
  }
  return x;
}

void writeAudio(const std::string& path, const std::vector<double>& samples, int format,
                int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failure returns from this function only; the calling test carries on without the file.
  ASSERT_NE(f, nullptr) << path;
  sf_write_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

}  // namespace vantrel::test
