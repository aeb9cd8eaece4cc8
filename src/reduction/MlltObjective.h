// Objective of the maximum likelihood linear transform (MLLT): a square
// d x d matrix A applied after the PCA/LDA projection so that the projected
// class covariances become as nearly diagonal as possible.
#pragma once

#include <armadillo>
#include <vector>

namespace vantrel {

// x: the d*d elements of A, column after column (A(i, j) = x(i + j*d)).
// data[0] = R (K*d x d): rows c*d .. c*d+d-1 hold R_c, the projected
//           covariance of class c (symmetric); data[1] = p (K elements):
//           class priors; data[2] (optional) = ln|det R_c| for every class,
//           as mlltClassLogDets gives them (computed on each call when
//           absent).
// With C_c = A R_c A':
//   f    = sum_c 0.5 p_c (sum_k ln C_c(k,k) - ln|det C_c|)   (>= 0, Hadamard)
//   grad = sum_c p_c (diag(C_c)^-1 A R_c - C_c^-1 A R_c), column after column.
// Evaluated as C_c^-1 A R_c = A'^-1 and ln|det C_c| = 2 ln|det A| +
// ln|det R_c| (for A and R_c regular), so that each class costs one product
// A R_c and the diagonal of C_c, not a factorisation of C_c.
// A point where A or some R_c is singular, or C_c has a non-positive
// diagonal element, gives a non-finite f and gradient, so the minimiser
// shortens its step; nothing is thrown. `data` is not changed.
void mlltobjfun(const arma::Col<double>& x, double& f, arma::Col<double>& grad,
                std::vector<arma::Mat<double>>& data);

// ln|det R_c| of the K blocks of R (K*d x d), as a K x 1 matrix; -inf for a
// singular block.
arma::Mat<double> mlltClassLogDets(const arma::Mat<double>& R, arma::uword K);

}  // namespace vantrel
