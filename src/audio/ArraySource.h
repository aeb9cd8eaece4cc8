// The samples of an array in memory as a SampleSource.
#pragma once

#include <cstddef>

#include "audio/SampleSource.h"

namespace vantrel {

// The samples of an array in memory (not copied; the array must outlive the source).
class ArraySource : public SampleSource {
 public:
  ArraySource(const double* samples, std::size_t count) : samples_(samples), count_(count) {}
  void rewind() override { position_ = 0; }
  std::size_t read(double* dest, std::size_t count) override;

 private:
  const double* samples_;
  std::size_t count_;
  std::size_t position_ = 0;
};

}  // namespace vantrel
