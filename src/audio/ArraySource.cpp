/*
 * Hands out a caller-owned array in consecutive blocks.
 */
#include "audio/ArraySource.h"

#include <algorithm>

namespace vantrel {

std::size_t ArraySource::read(double* dest, std::size_t count) {
  // With 3 samples left, asking for 8 gives 3, then 0.
  const std::size_t n = std::min(count, count_ - position_);
  std::copy(samples_ + position_, samples_ + position_ + n, dest);
  position_ += n;
  return n;
}

}  // namespace vantrel
