// Reader of HTK parameter files for passes that stream over many files.
//
// Same file format, checks and messages as HTKIO::readHTKFile, but the values
// stay as the file stores them: single-precision floats (byte order turned
// to the host's in place), frame after frame, so frame k occupies the
// components() floats at frame(k). That is the layout a per-frame loop wants
// (no transposition), the caller widens to double as it goes (exactly, as
// readHTKFile does), and the buffer grows to the largest file read and is
// then reused, so reading file after file allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class FeatureFileReader {
 public:
  FeatureFileReader();
  FeatureFileReader(const FeatureFileReader&) = delete;
  FeatureFileReader& operator=(const FeatureFileReader&) = delete;

  // Replaces the held data by the file's frames. Every failure is fatal
  // (status 10) with the message readHTKFile gives for it: unreadable file,
  // short or corrupt header (negative frame count, sample size negative or
  // not a multiple of 4), a data part that is empty or whose size differs
  // from frames * sampSize bytes (plus 2 checksum bytes for a kind with the
  // checksum flag), a file that is not an HTK parameter file or holds
  // compressed data (see ParmKind.h). With `noFramesAllowed` a file that
  // announces 0 frames and holds nothing after its header is read as 0
  // frames of its components (for showing it; passes that need frames keep
  // refusing it).
  void read(const std::string& fileName, bool noFramesAllowed = false);

  size_t frames() const { return frames_; }
  size_t components() const { return components_; }
  // sampPeriod / 1e7 in single precision (seconds).
  float period() const { return period_; }
  // The header's sampPeriod (100 ns units) and parmKind as stored.
  int32_t samplePeriod100ns() const { return samplePeriod100ns_; }
  uint16_t parmKind() const { return parmKind_; }
  // The components() values of frame k (k < frames()), valid until the next
  // read().
  const float* frame(size_t k) const { return values_.get() + k * components_; }

 private:
  bool swapBytes_;
  size_t frames_ = 0;
  size_t components_ = 0;
  float period_ = 0.0f;
  int32_t samplePeriod100ns_ = 0;
  uint16_t parmKind_ = 0;
  std::unique_ptr<float[]> values_;  // frames_ * components_, frame after frame
  size_t capacity_ = 0;
};

}  // namespace vantrel
