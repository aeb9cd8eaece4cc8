// Running sums of a TF matrix along its channels, for the commonest IIF of the feature
// selection: one component with exponent 1 (order 1), whose value at frame t is the mean of
// X(t + m, e + w) over the channel shifts w, a window sum along one frame's channels.
//
//   P(t, 0) = 0,   P(t, c + 1) = P(t, c) + X(t, c)      (added in channel order)
//   sum_{c=a..b} X(t, c) = P(t, b + 1) - P(t, a)
//
// The selection recomputes one IIF over all training frames per step. Read directly, the
// window sums touch up to 2W + 1 columns of the TF matrix (tens of MB per step, far more than
// the caches hold); from the running sums, two. The difference of two running sums rounds
// differently from the sum of the window's values: with non-negative TF values the relative
// difference is at most about C * 2^-53 * P(t, C) / (window sum), for TF matrices of speech
// some 1e-14 (far below what the relevance ranking can tell apart).
#pragma once

#include <armadillo>

#include "iif/Iif.h"
#include "iif/IifOptions.h"

namespace vantrel {

class ChannelPrefixSums {
 public:
  ChannelPrefixSums();
  // The running sums of `tf` (frames x channels), which must outlive this object (the edge
  // channels' own values are read from it).
  explicit ChannelPrefixSums(const arma::Mat<double>& tf);

  bool empty() const { return tf_ == nullptr; }
  // True for an IIF of one component with exponent 1 (order 1).
  static bool covers(const Iif& f);
  // out becomes T x 1: the values of a covered IIF with the channel edge handling of
  // `options` (as computeIifValues evaluates it). False when the IIF has no admissible
  // shift; out is then not set.
  bool evaluate(const Iif& f, const IifOptions& options, arma::Mat<double>& out) const;

 private:
  const arma::Mat<double>* tf_ = nullptr;
  arma::Mat<double> prefix_;  // T x (C + 1)
};

}  // namespace vantrel
