// One invariant integration feature (IIF) and its components.
//
// An IIF with window length W and components (e_i, x_i, m_i) (channel,
// integer exponent, time offset in frames) has, at frame t, the value
//
//   value(t) = 1/|S| * sum_{w in S} ( prod_i X(t + m_i, e_i + w)^x_i )^(1/order),
//
// order = sum_i x_i, X the TF matrix (frames x channels). Frames before the
// first and after the last read the first and the last frame. S depends on
// the channel edge handling (IifOptions): with zero padding only the shifts w
// in -W..W that keep every component inside the TF matrix; without it all
// 2W+1 shifts, channel indices limited to 0..C-1.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace vantrel {

// One factor of the product: X(t + offset, element + w)^exponent.
struct IifComponent {
  int32_t element = 0;   // TF column, from 0 (the definition file counts from 1)
  int32_t exponent = 0;  // power of the value
  int32_t offset = 0;    // frames: reads frame t + offset at frame t
};

// One IIF. order and the four extremes are caches of the components, kept by
// whoever builds the IIF (updateCaches() computes them); without components
// they are 0 and the 32-bit limits.
struct Iif {
  int32_t W = 0;                         // channel shifts -W..W
  std::vector<IifComponent> components;  // file order (read) or ascending element (random)
  int32_t order = 0;                     // sum of the exponents
  int32_t minElement = std::numeric_limits<int32_t>::max();
  int32_t maxElement = std::numeric_limits<int32_t>::min();
  int32_t minOffset = std::numeric_limits<int32_t>::max();
  int32_t maxOffset = std::numeric_limits<int32_t>::min();

  // order and the extremes from the components (the order's sum taken in 64
  // bits and cut to 32, as the definition file reader has checked it fits).
  void updateCaches();
};

}  // namespace vantrel
