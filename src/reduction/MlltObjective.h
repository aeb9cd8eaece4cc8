// Objective of the maximum likelihood linear transform (MLLT): a square
// d x d matrix A applied after the PCA/LDA projection so that the projected
// class covariances become as nearly diagonal as possible.
#pragma once

#include <armadillo>
#include "reduction/Minimize.h"

namespace vantrel {

// x: the d*d elements of A, column after column (A(i, j) = x(i + j*d)).
// R (K*d x d): rows c*d .. c*d+d-1 hold R_c, the projected covariance of
// class c (symmetric); p (K elements): class priors.
// With C_c = A R_c A':
//   f    = sum_c 0.5 p_c (sum_k ln C_c(k,k) - ln|det C_c|)   (>= 0, Hadamard)
//   grad = sum_c p_c (diag(C_c)^-1 A R_c - C_c^-1 A R_c), column after column.
// Evaluated as C_c^-1 A R_c = A'^-1 and ln|det C_c| = 2 ln|det A| +
// ln|det R_c| (for A and R_c regular), so that each class costs one product
// A R_c and the diagonal of C_c, not a factorisation of C_c; ln|det R_c| is
// computed once, on construction.
// A point where A or some R_c is singular, or C_c has a non-positive
// diagonal element, gives a non-finite f and gradient, so the minimiser
// shortens its step; nothing is thrown.
class MlltObjective : public Objective {
 public:
  // Throws vantrel::Error (internal) when R does not hold one d x d block
  // per prior.
  MlltObjective(arma::Mat<double> R, arma::Col<double> priors);

  void evaluate(const arma::Col<double>& x, double& f, arma::Col<double>& grad) const override;

 private:
  arma::Mat<double> R_;        // K*d x d
  arma::Col<double> priors_;   // K
  arma::Col<double> logDetR_;  // K: ln|det R_c|
};

// ln|det R_c| of the K blocks of R (K*d x d); -inf for a singular block.
arma::Col<double> mlltClassLogDets(const arma::Mat<double>& R, arma::uword K);

}  // namespace vantrel
