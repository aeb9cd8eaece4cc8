// Test recordings of the end-to-end tests: a chirp, written with libsndfile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <sndfile.h>

namespace vantrel::test {

// `count` samples at 16 kHz of a chirp rising from 300 Hz by 900 Hz per
// second (restarting every 2 s) plus a weak tone: 0.4 sin(2 pi (300 + 900 t) t)
// + 0.1 sin(0.37 i), t = (i / 16000) mod 2.
std::vector<double> chirpSamples(std::size_t count);

// Writes `samples` as a mono file of the given format and rate; a test
// failure when the file cannot be written.
void writeAudio(const std::string& path, const std::vector<double>& samples,
                int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int rate = 16000);

}  // namespace vantrel::test
