// Incremental form of the linear relevance measure for the feature
// selection, which replaces one feature column per step.
//
// With X1 = [1, X] (n x (d+1), the constant column first) and the label
// matrix Y (n x K), the measure needs only the cross-products
//   G = X1' X1  ((d+1) x (d+1))  and  C = X1' Y  ((d+1) x K):
//   s    = (nK - trace(pinv(G) C C')) / n,
//   R[j] = the same with row and column j+1 of G and row j+1 of C removed,
// pinv the Moore-Penrose pseudo-inverse with the default tolerance
// (max(rows, cols) * largest singular value * machine epsilon).
// Replacing feature column j updates row and column j+1 of G and row j+1 of
// C in O(n d + n K) instead of forming the products again in O(n d^2 + n d K).
#pragma once

#include <armadillo>

namespace vantrel {

class LinearRelevance {
 public:
  // X: n x d features, Y: n x K labels. Both are copied (Y as a sparse
  // matrix, transposed): the updates need the other feature columns and the
  // labels.
  LinearRelevance(const arma::Mat<double>& X, const arma::Mat<double>& Y);

  // Feature column j now holds newColumn (n values).
  void replaceColumn(arma::uword j, const arma::Col<double>& newColumn);

  // R (resized to d when its size differs) and s as described above. Feature
  // values that are not finite are fatal (status 10).
  void compute(arma::Col<double>& R, double& s) const;

  const arma::Mat<double>& gram() const { return G_; }
  const arma::Mat<double>& labelCross() const { return C_; }

 private:
  arma::Mat<double> G_;    // X1' X1
  arma::Mat<double> C_;    // X1' Y
  arma::Mat<double> CCt_;  // C C', kept with G so that each refit is d x d work
  arma::Mat<double> X_;
  arma::SpMat<double> Yt_;  // Y', K x n: one column of label weights per row of X
  double n_ = 0.0;
  double K_ = 0.0;
};

}  // namespace vantrel
