// An IIF set: IIFs in order (the order of the feature columns), with the
// set-wide time offset extremes, the edits the feature selection makes and
// the check of a set against the channel count of a TF matrix.
#pragma once

#include <armadillo>
#include <cstdint>
#include <string>
#include <vector>

#include "iif/Iif.h"
#include "iif/IifOptions.h"

namespace vantrel {

class IifSetData {
 public:
  IifSetData() = default;
  // The given IIFs, in this order, each with its caches recomputed from its
  // components (Iif::updateCaches). The IIFs are not checked:
  // checkForChannels does that against a channel count.
  explicit IifSetData(std::vector<Iif> iifs);

  int size() const { return static_cast<int>(iifs_.size()); }
  bool empty() const { return iifs_.empty(); }
  const std::vector<Iif>& iifs() const { return iifs_; }
  const Iif& operator[](std::size_t i) const { return iifs_[i]; }

  // The lowest and highest time offset of any component of the set, in
  // frames (both 0 for a set without components).
  int64_t lowestOffset() const { return lowestOffset_; }
  int64_t highestOffset() const { return highestOffset_; }

  // Removes the last n IIFs (0 <= n <= size).
  void removeLast(int n);
  // Removes the IIF at position i; later IIFs move up.
  void remove(int i);
  // Position i afterwards holds the IIF that was at position perm(i); the
  // first size entries of perm must be the positions 0..size-1, each once.
  void permute(const arma::Col<arma::u32>& perm);
  // Position i (0 <= i < size) holds `iif` afterwards.
  void replace(int i, Iif iif);
  // Appends the IIFs, in their order.
  void append(const std::vector<Iif>& iifs);

  // Refuses, before any audio is read, a set that cannot be evaluated with
  // `options` on a TF matrix of numChannels channels: fewer than 1 channel,
  // an empty set (unless allowEmpty), an IIF with a negative window length,
  // and, with zero padding, an IIF without any shift in -W..W that keeps all
  // its elements inside 0..numChannels-1.
  // Fatal, "[ERROR] IIF set <fileName>: " naming the IIF, status 10.
  void checkForChannels(int numChannels, const IifOptions& options, const std::string& fileName,
                        bool allowEmpty = false) const;

 private:
  // Fatal "[INTERNAL ERROR] ..." for a position outside the set.
  void checkPosition(int i, const char* operation) const;
  void updateOffsetExtremes();

  std::vector<Iif> iifs_;
  int64_t lowestOffset_ = 0;
  int64_t highestOffset_ = 0;
};

}  // namespace vantrel
