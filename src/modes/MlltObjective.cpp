#include "modes/MlltObjective.h"

#include <cmath>
#include <limits>
#include <string>

#include "driver/Errors.h"

namespace vantrel {

namespace {

using arma::blas_int;

// C = A * B (n x n, column after column) with B read in place from a taller matrix (leading
// dimension ldb): the same BLAS product the matrix library forms for A * B, without copying B
// out first.
void multiply(const double* A, const double* B, blas_int ldb, double* C, blas_int n,
              char transB = 'N') {
  const char noTrans = 'N';
  const double one = 1.0;
  const double zero = 0.0;
  arma::blas::gemm(&noTrans, &transB, &n, &n, &n, &one, A, &n, B, &ldb, &zero, C, &n);
}

// Factorises the symmetric matrix C (overwritten) and replaces Y by C^-1 Y.
// Returns ln|det C|, or NaN when C is singular. The Cholesky factorisation
// serves the positive definite case (every valid point of the objective);
// an indefinite but regular C, possible only through rounding in R_c, falls
// back to an LU factorisation of C as `recompute` forms it again, so that the
// value still follows ln|det C|.
template <class Recompute>
double logAbsDetAndSolve(arma::Mat<double>& C, arma::Mat<double>& Y, Recompute recompute) {
  blas_int n = static_cast<blas_int>(C.n_rows);
  blas_int nrhs = static_cast<blas_int>(Y.n_cols);
  blas_int info = 0;
  char upper = 'U';
  arma::lapack::potrf(&upper, &n, C.memptr(), &n, &info);
  if (info == 0) {
    double logDet = 0.0;
    for (arma::uword k = 0; k < C.n_rows; ++k) logDet += std::log(C(k, k));
    arma::lapack::potrs(&upper, &n, &nrhs, C.memptr(), &n, Y.memptr(), &n, &info);
    return info == 0 ? 2.0 * logDet : std::numeric_limits<double>::quiet_NaN();
  }
  recompute(C);  // the failed factorisation left part of C overwritten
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

// g[k] += p * (ar[k] / diagC[k] - y2[k]), k < n: column j of G += p (Y1 - Y2).
void accumulateGradient(double* g, const double* ar, const double* y2, const double* diagC,
                        arma::uword n, double p) {
  for (arma::uword k = 0; k < n; ++k) g[k] += p * (ar[k] / diagC[k] - y2[k]);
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
    if (d == 0) {
      f = 0.0;
      grad.reset();
      return;
    }

    // A = x column after column; G is built in the gradient's own memory (G = grad, d x d).
    const double* A = x.memptr();
    grad.zeros(d * d);
    const auto n = static_cast<blas_int>(d);
    const auto ldR = static_cast<blas_int>(R.n_rows);
    arma::Mat<double> AR(d, d), C(d, d), Y2(d, d);
    arma::Col<double> diagC(d);
    f = 0.0;
    for (arma::uword c = 0; c < K; ++c) {
      multiply(A, R.memptr() + c * d, ldR, AR.memptr(), n);  // A R_c
      const auto formC = [&](arma::Mat<double>& out) {
        multiply(AR.memptr(), A, n, out.memptr(), n, 'T');  // C_c = (A R_c) A'
      };
      formC(C);
      // C is symmetric in exact arithmetic; the factorisations read its
      // upper triangle, the diagonal terms below use C(k,k) directly.
      double sumLogDiag = 0.0;
      for (arma::uword k = 0; k < d; ++k) sumLogDiag += std::log(C(k, k));
      for (arma::uword k = 0; k < d; ++k) diagC[k] = C(k, k);
      Y2 = AR;
      const double logDet = logAbsDetAndSolve(C, Y2, formC);
      if (!std::isfinite(logDet) || !std::isfinite(sumLogDiag)) {
        setNonFinite(f, grad, d * d);
        return;
      }
      const double pc = p(c);
      f += 0.5 * pc * (sumLogDiag - logDet);
      // Y1 = diag(C)^-1 A R_c: row k of A R_c divided by C(k,k).
      for (arma::uword j = 0; j < d; ++j) {
        accumulateGradient(grad.memptr() + j * d, AR.colptr(j), Y2.colptr(j), diagC.memptr(), d,
                           pc);
      }
    }
  });
}

}  // namespace vantrel
