// vantrel::Features: the features of a recording, frames x dim doubles in
// one contiguous row-major block: component j of frame i is data()[i * dim()
// + j]. These are the values `vantrel -C` writes to a feature file, before
// their rounding to single precision.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/Error.h"
#include "vantrel/Export.h"

namespace vantrel {

class VANTREL_API Features {
 public:
  Features() = default;
  // `values` holds frames * dim values, row-major.
  Features(std::size_t frames, std::size_t dim, std::vector<double> values)
      : frames_(frames), dim_(dim), values_(std::move(values)) {
    if (values_.size() != frames_ * dim_) {
      throw Error("[INTERNAL ERROR] Features: " + std::to_string(values_.size()) + " values for " +
                      std::to_string(frames_) + " x " + std::to_string(dim_),
                  Error::Kind::kInternal, Error::kInternal);
    }
  }

  std::size_t frames() const noexcept { return frames_; }
  std::size_t dim() const noexcept { return dim_; }
  const double* data() const noexcept { return values_.data(); }
  // The dim() values of frame i; Error for i >= frames().
  const double* row(std::size_t i) const {
    if (i >= frames_) {
      throw Error("[ERROR] Frame " + std::to_string(i) + " does not exist: the features have " +
                      std::to_string(frames_) + " frames",
                  Error::Kind::kValue, 10);
    }
    return values_.data() + i * dim_;
  }

 private:
  std::size_t frames_ = 0;
  std::size_t dim_ = 0;
  std::vector<double> values_;
};

}  // namespace vantrel
