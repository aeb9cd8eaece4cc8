/*
 * Keeps an ordered list of IIFs together with the lowest and highest time offset over the whole
 * list. IIFs entering through the constructor, replace or append first get their own caches
 * recomputed, because the set-wide offsets are derived from those caches. Edits check their
 * position, count or permutation before touching the list and end by rescanning it for the
 * offsets. Whether the set fits a TF matrix is tested separately, once the channel count and the
 * edge handling are known.
 */
#include "iif/IifSetData.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace vantrel {

IifSetData::IifSetData(std::vector<Iif> iifs) : iifs_(std::move(iifs)) {
  for (Iif& f : iifs_) f.updateCaches();
  updateOffsetExtremes();
}

void IifSetData::updateOffsetExtremes() {
  bool any = false;
  // Both stay 0 when no IIF has components. The first IIF that has some replaces these zeros
  // instead of being compared with them, so offsets 3..5 alone give a lowest offset of 3, not 0.
  lowestOffset_ = highestOffset_ = 0;
  for (const Iif& f : iifs_) {
    if (f.components.empty()) continue;
    lowestOffset_ = any ? std::min<int64_t>(lowestOffset_, f.minOffset) : f.minOffset;
    highestOffset_ = any ? std::max<int64_t>(highestOffset_, f.maxOffset) : f.maxOffset;
    any = true;
  }
}

void IifSetData::checkPosition(int i, const char* operation) const {
  if (i < 0 || i >= size()) {
    fatal(kExitError, std::string("[INTERNAL ERROR] ") + operation + ": position " +
                          std::to_string(i) + " is outside the set of " + std::to_string(size()) +
                          " IIFs\n");
  }
}

void IifSetData::removeLast(int n) {
  if (n < 0 || n > size()) {
    fatal(kExitError, "[INTERNAL ERROR] IifSetData::removeLast: cannot remove " +
                          std::to_string(n) + " of " + std::to_string(size()) + " IIFs\n");
  }
  iifs_.resize(iifs_.size() - static_cast<std::size_t>(n));
  updateOffsetExtremes();
}

void IifSetData::remove(int i) {
  checkPosition(i, "IifSetData::remove");
  iifs_.erase(iifs_.begin() + i);
  updateOffsetExtremes();
}

void IifSetData::permute(const arma::Col<arma::u32>& perm) {
  const std::size_t n = iifs_.size();
  std::vector<bool> used(n, false);
  // Entries beyond the set's size are ignored. With n entries, each below n and none repeated,
  // every position is named once.
  bool valid = perm.n_elem >= n;
  for (std::size_t i = 0; valid && i < n; ++i) {
    const arma::u32 p = perm(i);
    valid = p < n && !used[p];
    if (valid) used[p] = true;
  }
  if (!valid) {
    fatal(kExitError,
          "[INTERNAL ERROR] IifSetData::permute: the permutation does not name each of the " +
              std::to_string(n) + " positions once\n");
  }
  // Gathered in a second list, since writing in place would overwrite IIFs still to be read. For
  // A, B, C, perm 2, 0, 1 gives C, A, B.
  std::vector<Iif> permuted;
  permuted.reserve(n);
  for (std::size_t i = 0; i < n; ++i) permuted.push_back(iifs_[perm(i)]);
  iifs_.swap(permuted);
  updateOffsetExtremes();
}

void IifSetData::replace(int i, Iif iif) {
  checkPosition(i, "IifSetData::replace");
  iif.updateCaches();
  iifs_[static_cast<std::size_t>(i)] = std::move(iif);
  updateOffsetExtremes();
}

void IifSetData::append(const std::vector<Iif>& iifs) {
  for (Iif f : iifs) {
    f.updateCaches();
    iifs_.push_back(std::move(f));
  }
  updateOffsetExtremes();
}

void IifSetData::checkForChannels(int numChannels, const IifOptions& options,
                              const std::string& fileName, bool allowEmpty) const {
  const std::string where = "[ERROR] IIF set " + fileName + ": ";
  if (numChannels < 1) {
    fatal(kExitError, where + "a TF matrix of " + std::to_string(numChannels) +
                          " channels cannot be evaluated\n");
  }
  if (iifs_.empty() && !allowEmpty) fatal(kExitError, where + "the set holds no IIF\n");
  for (std::size_t k = 0; k < iifs_.size(); ++k) {
    const Iif& f = iifs_[k];
    // The parenthesis opened here is closed by whichever message uses the name.
    const std::string name = "IIF " + std::to_string(k + 1) + " (W = " + std::to_string(f.W);
    if (f.W < 0) fatal(kExitError, where + name + ") has a negative window length\n");
    // With limited channel indices every shift can be evaluated, and an IIF without components has
    // no element to leave the matrix.
    if (!options.zeroPadChannels || f.components.empty()) continue;
    // Admissible shifts: -W..W with minElement + w >= 0 and maxElement + w <= C - 1.
    const int64_t lo = std::max<int64_t>(-int64_t{f.W}, -int64_t{f.minElement});
    // With W = 2, elements 1..9 and 10 channels, the shifts are -1..0; elements 0..10 give 0..-1,
    // an empty range, which is refused.
    const int64_t hi = std::min<int64_t>(f.W, int64_t{numChannels} - 1 - f.maxElement);
    if (lo > hi) {
      fatal(kExitError, where + name + ", element numbers " +
                            std::to_string(int64_t{f.minElement} + 1) + ".." +
                            std::to_string(int64_t{f.maxElement} + 1) +
                            ") has no channel shift that keeps all its elements within the " +
                            std::to_string(numChannels) + " channels\n");
    }
  }
}

}  // namespace vantrel
