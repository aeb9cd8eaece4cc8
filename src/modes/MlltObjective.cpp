#include "modes/MlltObjective.h"

#include <cmath>
#include <limits>
#include <string>

#include "driver/Errors.h"

namespace vantrel {

namespace {

using arma::blas_int;

// Factorises the symmetric matrix C (overwritten) and replaces Y by C^-1 Y.
// Returns ln|det C|, or NaN when C is singular. The Cholesky factorisation
// serves the positive definite case (every valid point of the objective);
// an indefinite but regular C, possible only through rounding in R_c, falls
// back to an LU factorisation so that the value still follows ln|det C|.
double logAbsDetAndSolve(arma::Mat<double>& C, arma::Mat<double>& Y) {
  blas_int n = static_cast<blas_int>(C.n_rows);
  blas_int nrhs = static_cast<blas_int>(Y.n_cols);
  blas_int info = 0;
  char upper = 'U';
  arma::Mat<double> U = C;
  arma::lapack::potrf(&upper, &n, U.memptr(), &n, &info);
  if (info == 0) {
    double logDet = 0.0;
    for (arma::uword k = 0; k < U.n_rows; ++k) logDet += std::log(U(k, k));
    arma::lapack::potrs(&upper, &n, &nrhs, U.memptr(), &n, Y.memptr(), &n, &info);
    return info == 0 ? 2.0 * logDet : std::numeric_limits<double>::quiet_NaN();
  }
  arma::Col<blas_int> pivots(C.n_rows);
  info = 0;
  arma::lapack::getrf(&n, &n, C.memptr(), &n, pivots.memptr(), &info);
  if (info != 0) return std::numeric_limits<double>::quiet_NaN();  // exactly singular
  double logDet = 0.0;
  for (arma::uword k = 0; k < C.n_rows; ++k) logDet += std::log(std::fabs(C(k, k)));
  char noTrans = 'N';
  arma::lapack::getrs(&noTrans, &n, &nrhs, C.memptr(), &n, pivots.memptr(), Y.memptr(), &n, &info);
  return info == 0 ? logDet : std::numeric_limits<double>::quiet_NaN();
}

// Marks the point as invalid for the minimiser.
void setNonFinite(double& f, arma::Col<double>& grad, arma::uword elements) {
  f = std::numeric_limits<double>::infinity();
  grad.set_size(elements);
  grad.fill(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

void mlltobjfun(const arma::Col<double>& x, double& f, arma::Col<double>& grad,
                std::vector<arma::Mat<double>>& data) {
  reportInternalErrors("mlltobjfun", [&] {
    if (data.size() < 2)
      throw Error("mlltobjfun needs the class covariances and priors", Error::kInternal);
    const arma::Mat<double>& R = data[0];
    const arma::Mat<double>& p = data[1];
    const arma::uword d = R.n_cols;
    const arma::uword K = p.n_elem;
    if (R.n_rows != K * d || x.n_elem != d * d)
      throw Error("mlltobjfun: sizes of x, R and p do not agree", Error::kInternal);

    const arma::Mat<double> A(x.memptr(), d, d);  // column after column
    arma::Mat<double> G(d, d, arma::fill::zeros);
    arma::Mat<double> Rc(d, d), AR(d, d), C(d, d), Y2(d, d);
    f = 0.0;
    for (arma::uword c = 0; c < K; ++c) {
      Rc = R.rows(c * d, c * d + d - 1);
      AR = A * Rc;
      C = AR * A.t();
      // C is symmetric in exact arithmetic; the factorisations read its
      // upper triangle, the diagonal terms below use C(k,k) directly.
      double sumLogDiag = 0.0;
      for (arma::uword k = 0; k < d; ++k) sumLogDiag += std::log(C(k, k));
      const arma::Col<double> diagC = C.diag();
      Y2 = AR;
      const double logDet = logAbsDetAndSolve(C, Y2);
      if (!std::isfinite(logDet) || !std::isfinite(sumLogDiag)) {
        setNonFinite(f, grad, d * d);
        return;
      }
      const double pc = p(c);
      f += 0.5 * pc * (sumLogDiag - logDet);
      // Y1 = diag(C)^-1 A R_c: row k of A R_c divided by C(k,k).
      for (arma::uword j = 0; j < d; ++j) {
        const double* ar = AR.colptr(j);
        const double* y2 = Y2.colptr(j);
        double* g = G.colptr(j);
        for (arma::uword k = 0; k < d; ++k) g[k] += pc * (ar[k] / diagC(k) - y2[k]);
      }
    }
    grad = arma::vectorise(G);
  });
}

}  // namespace vantrel
