// A mono signal read in blocks, from the start as often as needed: the filter bank reads a
// signal twice (once for its peak, mean and RMS, once for the frames), so that a long recording
// never has to be held in memory whole.
#pragma once

#include <cstddef>

namespace vantrel {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Goes back to the first sample.
  virtual void rewind() = 0;
  // Delivers the next samples into dest, at most `count`; returns how many, 0 at the end. The
  // samples are the same, in the same order, after every rewind.
  virtual std::size_t read(double* dest, std::size_t count) = 0;
};

}  // namespace vantrel
