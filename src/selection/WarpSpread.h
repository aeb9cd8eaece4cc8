// How much a feature's class means move between frequency-warped copies of the training data,
// relative to how far they lie apart between classes.
#pragma once

#include <armadillo>
#include <vector>

#include "iif/LinearRelevance.h"

namespace vantrel {

// For the values x of one feature on N frames, each of class k (0 .. K - 1) and copy w
// (0 .. W - 1), first centred per copy, x' = x - mu_w (mu_w the mean of copy w: a level that a
// warp adds to every frame of a copy is what the per-file mean normalisation of the features
// removes), then with n_kw frames and mean m_kw of x' per class and copy, class means m_k (over
// all copies) and the mean m of all frames:
//   warp spread   V_w = sum_k sum_w n_kw (m_kw - m_k)^2 / N
//   class spread  V_c = sum_k n_k (m_k - m)^2 / N
//   ratio         rho = V_w / V_c
// rho is 0 for a feature whose class means are the same in every copy, and grows as the warps
// move them relative to the distances between the classes. A feature without class spread
// (V_c = 0) gets rho = 0 when it has no warp spread either, else the largest double.
class WarpSpread {
 public:
  // classOf, copyOf: class and copy of every frame (same length).
  WarpSpread(const arma::uvec& classOf, const arma::uvec& copyOf, arma::uword classes,
             arma::uword copies);

  // rho of the values (one per frame, in the order of the constructor's frames).
  double ratio(const arma::Col<double>& values) const;

 private:
  arma::uvec copy_;         // w of every frame
  arma::Col<double> copyCount_;  // frames per copy
  arma::uvec cell_;         // k * W + w of every frame
  arma::Col<double> count_; // n_kw, K * W cells
  arma::uword classes_ = 0;
  arma::uword copies_ = 0;
};

// The cross fit: for every feature j, the least-squares fit of the labels on the plain copy's
// frames without feature j (constant column kept), B = pinv(G0') C0' (G0', C0' the plain copy's
// cross-products X1' X1 and X1' Y without row and column j + 1), judged on all N frames of all
// copies: E_j = (N - 2 trace(B' C') + trace(B' G' B)) / N with G', C' the cross-products of all
// copies without j + 1, that is ||Y - X1' B||^2 / N for one-hot label rows. Small E_j: without
// feature j, what the original frames teach still fits the warped copies.
arma::Col<double> crossFitErrors(const LinearRelevance& plain, const LinearRelevance& all,
                                 arma::uword frames);

// The same fits judged on several sets of frames (one per warped copy): E_j is the largest of
// the errors over the sets, judges[i] holding the cross-products of frames[i] frames. An IIF
// goes first when, without it, the fit still holds on the copy where it holds worst.
arma::Col<double> worstCrossFitErrors(const LinearRelevance& plain,
                                      const std::vector<const LinearRelevance*>& judges,
                                      const std::vector<arma::uword>& frames);

}  // namespace vantrel
