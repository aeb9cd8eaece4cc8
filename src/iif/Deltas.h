// Regression deltas and accelerations of feature columns.
//
// For a T x K matrix F: D[t] = sum_{k=1..3} k (F[t+k] - F[t-k]) / 28,
// A[t] = (10 F[t] + sum_{k=1..5} a_k (F[t+k] + F[t-k])) / 510 with
// a = 10, 2, -4, -7, -6; frames beyond the edges repeat the first and the
// last frame. The result is T x 3K: [F, D, A].
#pragma once

#include <armadillo>

namespace vantrel {

// The regression delta and acceleration at the frame e points to, from the
// five frames on either side (e[-5] .. e[5]).
inline double regressionDelta(const double* e) {
  return (1 * (e[1] - e[-1]) + 2 * (e[2] - e[-2]) + 3 * (e[3] - e[-3])) / 28.0;
}
inline double regressionAcceleration(const double* e) {
  return (10 * e[0] + 10 * (e[1] + e[-1]) + 2 * (e[2] + e[-2]) - 4 * (e[3] + e[-3]) -
          7 * (e[4] + e[-4]) - 6 * (e[5] + e[-5])) /
         510.0;
}

// features (T x K) becomes [features, deltas, accelerations] (T x 3K).
void appendDeltas(arma::Mat<double>& features);
// The same into `result` (T x 3K), reusing its memory; `features` is left as
// it is.
void appendDeltas(const arma::Mat<double>& features, arma::Mat<double>& result);
// Rows first .. first + rows - 1 of appendDeltas(features), the same values,
// into `block` (rows x 3K).
void deltaRows(const arma::Mat<double>& features, arma::uword first, arma::uword rows,
               arma::Mat<double>& block);
// The same as appendDeltas(features) in the memory of `features` when it has
// room for T x 3K values (its first K columns stay where they are).
void appendDeltasInPlace(arma::Mat<double>& features);

}  // namespace vantrel
