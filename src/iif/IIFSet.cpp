// The IIF set: construction, maintenance, set-wide extremes and the check of
// a set against the channel count of the TF matrix.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "iif/IntegrationFeatureFactory.h"

namespace vantrel {

IntegrationFeatureFactory::IntegrationFeatureFactory() = default;

IntegrationFeatureFactory::IntegrationFeatureFactory(std::vector<iiffeat> iifs,
                                                     const bool& withDeltas, const bool& zeroPad)
    : iiffeatset(std::move(iifs)), withDeltas(withDeltas), zeroPadChannels(zeroPad) {
  // Order and extremes are derived from the components here, overwriting whatever the caller had
  // set in them. Exponents 2 and 1, for example, give order 3.
  for (iiffeat& f : iiffeatset) {
    int64_t order = 0;
    // Starting from the opposite limits lets the first component replace both. An IIF without
    // components keeps minimum > maximum, which changes nothing when it is folded into the
    // set-wide extremes.
    f.minElement = f.minOffset = std::numeric_limits<int32_t>::max();
    f.maxElement = f.maxOffset = std::numeric_limits<int32_t>::min();
    for (const moncomp& c : f.comps) {
      order += c.exponent;
      f.minElement = std::min(f.minElement, c.element);
      f.maxElement = std::max(f.maxElement, c.element);
      f.minOffset = std::min(f.minOffset, c.offset);
      f.maxOffset = std::max(f.maxOffset, c.offset);
    }
    f.order = static_cast<int32_t>(order);
  }
  updateIIFMinMaxValues();
}

IntegrationFeatureFactory::~IntegrationFeatureFactory() = default;

int IntegrationFeatureFactory::getNumIIFs() const { return static_cast<int>(iiffeatset.size()); }

std::vector<iiffeat> IntegrationFeatureFactory::getIIFFeatSet() const { return iiffeatset; }

// Rescans the whole set, because a removed IIF may have been the one holding an extreme. It relies
// on the per-IIF extremes set in the constructor, and must run after every change to the set. An
// empty set ends with each minimum above its maximum.
void IntegrationFeatureFactory::updateIIFMinMaxValues() {
  minOffset = std::numeric_limits<int32_t>::max();
  maxOffset = std::numeric_limits<int32_t>::min();
  minElement = std::numeric_limits<int32_t>::max();
  maxElement = std::numeric_limits<int32_t>::min();
  for (const iiffeat& f : iiffeatset) {
    minElement = std::min(minElement, f.minElement);
    maxElement = std::max(maxElement, f.maxElement);
    minOffset = std::min(minOffset, f.minOffset);
    maxOffset = std::max(maxOffset, f.maxOffset);
  }
}

void IntegrationFeatureFactory::checkPosition(int i, const char* operation) const {
  if (i < 0 || i >= getNumIIFs()) {
    fatal(kExitError, std::string("[INTERNAL ERROR] ") + operation + ": position " +
                          std::to_string(i) + " is outside the set of " +
                          std::to_string(getNumIIFs()) + " IIFs\n");
  }
}

int IntegrationFeatureFactory::removeLastIIFs(int n) {
  // Must precede the resize: a negative n cast to size_t would wrap to a huge value, and an n
  // above the set size would make the subtraction wrap. n = 0 changes nothing, and n equal to the
  // size empties the set.
  if (n < 0 || n > getNumIIFs()) {
    fatal(kExitError, "[INTERNAL ERROR] removeLastIIFs: cannot remove " + std::to_string(n) +
                          " of " + std::to_string(getNumIIFs()) + " IIFs\n");
  }
  iiffeatset.resize(iiffeatset.size() - static_cast<std::size_t>(n));
  updateIIFMinMaxValues();
  return 1;
}

int IntegrationFeatureFactory::removeIIF(int i) {
  checkPosition(i, "removeIIF");
  iiffeatset.erase(iiffeatset.begin() + i);
  updateIIFMinMaxValues();
  return 1;
}

// Position i receives the IIF that was at perm(i): {2, 0, 1} turns a, b, c into c, a, b. Entries
// of perm beyond the set size are ignored, but a shorter perm is fatal.
int IntegrationFeatureFactory::permuteFeatset(const arma::Col<arma::u32>& perm) {
  const std::size_t n = iiffeatset.size();
  std::vector<bool> used(n, false);
  bool valid = perm.n_elem >= n;
  for (std::size_t i = 0; valid && i < n; ++i) {
    const arma::u32 p = perm(i);
    // The range test comes first so that used[p] is not read out of bounds. n distinct values
    // below n name every position exactly once.
    valid = p < n && !used[p];
    if (valid) used[p] = true;
  }
  if (!valid) {
    fatal(kExitError,
          "[INTERNAL ERROR] permuteFeatset: the permutation does not name each of the " +
              std::to_string(n) + " positions once\n");
  }
  // The new order is built in a second vector, as writing in place would overwrite IIFs still to
  // be copied.
  std::vector<iiffeat> permuted;
  permuted.reserve(n);
  for (std::size_t i = 0; i < n; ++i) permuted.push_back(iiffeatset[perm(i)]);
  iiffeatset.swap(permuted);
  updateIIFMinMaxValues();
  return 1;
}

void IntegrationFeatureFactory::checkForChannels(int numChannels, const std::string& fileName,
                                                 bool allowEmpty) const {
  const std::string where = "[ERROR] IIF set " + fileName + ": ";
  if (numChannels < 1) {
    fatal(kExitError, where + "a TF matrix of " + std::to_string(numChannels) +
                          " channels cannot be evaluated\n");
  }
  if (iiffeatset.empty() && !allowEmpty) fatal(kExitError, where + "the set holds no IIF\n");
  for (std::size_t k = 0; k < iiffeatset.size(); ++k) {
    const iiffeat& f = iiffeatset[k];
    const std::string name = "IIF " + std::to_string(k + 1) + " (W = " + std::to_string(f.W);
    if (f.W < 0) fatal(kExitError, where + name + ") has a negative window length\n");
    // Only zero padding drops shifts that leave the channels, so only then can an IIF end up with
    // none. Without components the extremes are still the starting limits and describe no real
    // element.
    if (!zeroPadChannels || f.comps.empty()) continue;
    // Admissible shifts: -W..W with minElement + w >= 0 and maxElement + w <= C - 1.
    const int64_t lo = std::max<int64_t>(-int64_t{f.W}, -int64_t{f.minElement});
    // With 10 channels, W = 3 and elements 4..11, lo = -3 and hi = -2, so two shifts remain; with
    // elements 0..12, lo = 0 and hi = -3, which is fatal. The 64-bit arithmetic keeps extreme
    // element values from overflowing when negated or subtracted.
    const int64_t hi = std::min<int64_t>(f.W, int64_t{numChannels} - 1 - f.maxElement);
    if (lo > hi) {
      // Messages count IIFs and elements from 1, while the stored values count from 0.
      fatal(kExitError, where + name + ", element numbers " +
                            std::to_string(int64_t{f.minElement} + 1) + ".." +
                            std::to_string(int64_t{f.maxElement} + 1) +
                            ") has no channel shift that keeps all its elements within the " +
                            std::to_string(numChannels) + " channels\n");
    }
  }
}

}  // namespace vantrel
