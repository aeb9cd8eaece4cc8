/*
 * Keeps the cross-products G and C, with C C', in step with a stored feature matrix and scores the
 * linear fit from them alone. The constructor forms them once; replaceColumn() then rewrites the
 * row and column of one feature, and compute() works on the products without reading the features
 * again. Row and column 0 belong to the constant column, so feature j sits at index j + 1.
 */
#include "iif/LinearRelevance.h"

#include <cmath>
#include <string>

#include "base/Errors.h"

namespace vantrel {
namespace {

// trace(pinv(g) * m) for a symmetric m: the sum of the element-wise product.
double traceOfFit(const arma::Mat<double>& g, const arma::Mat<double>& m) {
  // A plain inverse would not do: repeated or linearly dependent feature columns make g singular.
  arma::Mat<double> inverse;
  if (!arma::pinv(inverse, g)) {
    fatal(kExitError,
          "[ERROR] Relevance measure: the pseudo-inverse of the feature "
          "cross-products could not be computed\n");
  }
  return arma::accu(inverse % m);
}

}  // namespace

LinearRelevance::LinearRelevance(const arma::Mat<double>& X, const arma::Mat<double>& Y) {
  if (X.n_rows != Y.n_rows || X.n_rows == 0) {
    fatal(kExitError, "[INTERNAL ERROR] Relevance measure: " + std::to_string(X.n_rows) +
                          " feature rows and " + std::to_string(Y.n_rows) + " label rows\n");
  }
  const arma::uword d = X.n_cols;
  n_ = static_cast<double>(X.n_rows);
  K_ = static_cast<double>(Y.n_cols);
  G_.set_size(d + 1, d + 1);
  G_(0, 0) = n_;
  const arma::Row<double> sums = arma::sum(X, 0);
  G_.submat(0, 1, 0, d) = sums;
  G_.submat(1, 0, d, 0) = sums.t();
  G_.submat(1, 1, d, d) = X.t() * X;
  C_.set_size(d + 1, Y.n_cols);
  C_.row(0) = arma::sum(Y, 0);
  C_.rows(1, d) = X.t() * Y;
  CCt_ = C_ * C_.t();
  Yt_ = arma::SpMat<double>(Y.t());
  X_ = X;
}

void LinearRelevance::replaceColumn(arma::uword j, const arma::Col<double>& newColumn) {
  const arma::uword d = G_.n_rows - 1;
  if (j >= d || newColumn.n_elem != X_.n_rows) {
    fatal(kExitError, "[INTERNAL ERROR] Relevance measure: cannot replace feature column " +
                          std::to_string(j) + "\n");
  }
  // Stored before the product below, so that cross(j) is the new column's own sum of squares, the
  // diagonal entry of G, not its product with the old column.
  X_.col(j) = newColumn;
  const arma::Col<double> cross = X_.t() * newColumn;
  const double total = arma::accu(newColumn);
  G_(j + 1, 0) = total;
  G_(0, j + 1) = total;
  G_.submat(j + 1, 1, j + 1, d) = cross.t();
  G_.submat(1, j + 1, d, j + 1) = cross;

  // C(j+1, k) = sum_i Y(i, k) v_i, the terms added in ascending i as the sparse product Y' v
  // adds them, without forming Y' anew for every replacement.
  arma::Row<double> labelCross(C_.n_cols, arma::fill::zeros);
  const arma::uword* starts = Yt_.col_ptrs;
  for (arma::uword i = 0; i < Yt_.n_cols; ++i) {
    for (arma::uword p = starts[i]; p < starts[i + 1]; ++p) {
      labelCross[Yt_.row_indices[p]] += Yt_.values[p] * newColumn[i];
    }
  }
  C_.row(j + 1) = labelCross;
  // Needs the new row j + 1 of C already stored, as it enters both factors; the result is the
  // changed column of C C', and by symmetry its row.
  const arma::Col<double> u = C_ * C_.row(j + 1).t();
  CCt_.col(j + 1) = u;
  CCt_.row(j + 1) = u.t();
}

void LinearRelevance::compute(arma::Col<double>& R, double& s) const {
  const arma::uword d = G_.n_rows - 1;
  if (!G_.is_finite()) {
    // A non-finite column shows on the diagonal (its sum of squares).
    arma::uword j = 0;
    while (j + 1 < d && std::isfinite(G_(j + 1, j + 1))) ++j;
    fatal(kExitError, "[ERROR] Relevance measure: feature column " + std::to_string(j) +
                          " holds values that are not finite (or too large)\n");
  }
  const double nK = n_ * K_;
  s = (nK - traceOfFit(G_, CCt_)) / n_;
  if (R.n_elem != d) R.set_size(d);
  arma::uvec keep(d);  // every row and column except j + 1
  for (arma::uword j = 0; j < d; ++j) {
    for (arma::uword k = 0, r = 0; k <= d; ++k) {
      // For d = 3 and j = 1, keep becomes 0, 1, 3: index 2 is feature 1, and the constant at 0
      // stays in.
      if (k != j + 1) keep(r++) = k;
    }
    R(j) = (nK - traceOfFit(G_.submat(keep, keep), CCt_.submat(keep, keep))) / n_;
  }
}

}  // namespace vantrel
