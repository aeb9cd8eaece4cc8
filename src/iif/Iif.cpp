/*
 * Rebuilds an IIF's cached order and extremes from scratch in one pass, so it must run again after
 * components change.
 */
#include "iif/Iif.h"

#include <algorithm>

namespace vantrel {

void Iif::updateCaches() {
  int64_t sum = 0;
  // Starting from opposite limits lets the first component set both; offsets 3, -2 give -2 and 3.
  minElement = minOffset = std::numeric_limits<int32_t>::max();
  maxElement = maxOffset = std::numeric_limits<int32_t>::min();
  for (const IifComponent& c : components) {
    sum += c.exponent;
    minElement = std::min(minElement, c.element);
    maxElement = std::max(maxElement, c.element);
    minOffset = std::min(minOffset, c.offset);
    maxOffset = std::max(maxOffset, c.offset);
  }
  order = static_cast<int32_t>(sum);
}

}  // namespace vantrel
