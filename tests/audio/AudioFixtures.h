// Audio fixtures written with libsndfile by the tests themselves.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "TestSupport.h"

namespace vantrel::test {

// Value of channel c in frame t: distinct per channel, exactly representable in 16-bit PCM
// (multiples of 1/32768 below 1 in magnitude).
double sampleValue(sf_count_t t, int c);

// Writes `frames` frames of sampleValue with `channels` channels; returns the path.
std::string writeAudio(const TempDir& dir, const std::string& name, int channels, sf_count_t frames,
                       int format, int sampleRate = 16000);

// The expected mono value of frame t: channel values added in order from 0.0, divided by C.
double monoValue(sf_count_t t, int channels);

// Rewrites the 36-bit total sample count of a FLAC file's STREAMINFO block (bytes 18 to 25
// hold sample rate, channels, bits per sample and the count, the count in the low 36 bits).
void setFlacTotalSamples(const std::string& path, uint64_t total);

}  // namespace vantrel::test
