#include "reduction/MlltObjective.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/Errors.h"

namespace vantrel {

namespace {

using arma::blas_int;

// ln|det M| of the square matrix M (overwritten by its LU factors); -inf
// when M is exactly singular.
double logAbsDet(arma::Mat<double>& M, arma::Col<blas_int>& pivots) {
  blas_int n = static_cast<blas_int>(M.n_rows);
  blas_int info = 0;
  pivots.set_size(M.n_rows);
  arma::lapack::getrf(&n, &n, M.memptr(), &n, pivots.memptr(), &info);
  if (info != 0) return -std::numeric_limits<double>::infinity();
  double logDet = 0.0;
  for (arma::uword k = 0; k < M.n_rows; ++k) logDet += std::log(std::fabs(M(k, k)));
  return logDet;
}

// Marks the point as invalid for the minimiser.
void setNonFinite(double& f, arma::Col<double>& grad, arma::uword elements) {
  f = std::numeric_limits<double>::infinity();
  grad.set_size(elements);
  grad.fill(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

arma::Col<double> mlltClassLogDets(const arma::Mat<double>& R, arma::uword K) {
  const arma::uword d = R.n_cols;
  arma::Col<double> logDets(K);
  arma::Mat<double> block(d, d);
  arma::Col<blas_int> pivots;
  for (arma::uword c = 0; c < K; ++c) {
    block = R.rows(c * d, c * d + d - 1);
    logDets(c) = logAbsDet(block, pivots);
  }
  return logDets;
}

MlltObjective::MlltObjective(arma::Mat<double> R, arma::Col<double> priors)
    : R_(std::move(R)), priors_(std::move(priors)) {
  reportInternalErrors("MlltObjective", [&] {
    if (R_.n_rows != priors_.n_elem * R_.n_cols)
      throw Error("MlltObjective: sizes of R and p do not agree", Error::kInternal);
  });
  logDetR_ = mlltClassLogDets(R_, priors_.n_elem);
}

void MlltObjective::evaluate(const arma::Col<double>& x, double& f,
                             arma::Col<double>& grad) const {
  reportInternalErrors("MlltObjective", [&] {
    const arma::Mat<double>& R = R_;
    const arma::Col<double>& p = priors_;
    const arma::Col<double>& logDetR = logDetR_;
    const arma::uword d = R.n_cols;
    const arma::uword K = p.n_elem;
    if (x.n_elem != d * d)
      throw Error("MlltObjective: sizes of x and R do not agree", Error::kInternal);
    if (d == 0) {
      f = 0.0;
      grad.reset();
      return;
    }

    // ln|det A| and A'^-1 from one LU factorisation of A.
    arma::Mat<double> A(x.memptr(), d, d);
    arma::Mat<double> factors = A;
    arma::Col<blas_int> pivots;
    const double logDetA = logAbsDet(factors, pivots);
    if (!std::isfinite(logDetA)) {
      setNonFinite(f, grad, d * d);
      return;
    }
    arma::Mat<double> inverseT = arma::eye<arma::Mat<double>>(d, d);
    {
      char trans = 'T';
      blas_int n = static_cast<blas_int>(d), info = 0;
      arma::lapack::getrs(&trans, &n, &n, factors.memptr(), &n, pivots.memptr(),
                          inverseT.memptr(), &n, &info);
      if (info != 0) {
        setNonFinite(f, grad, d * d);
        return;
      }
    }

    // A R_c for every class in one product: A [R_1 ... R_K] = A R' (d x K*d),
    // the blocks R_c being symmetric.
    arma::Mat<double> AR(d, K * d);
    {
      const char noTrans = 'N', trans = 'T';
      const blas_int m = static_cast<blas_int>(d), n = static_cast<blas_int>(K * d);
      const blas_int k = static_cast<blas_int>(d), ldb = static_cast<blas_int>(R.n_rows);
      const double one = 1.0, zero = 0.0;
      arma::blas::gemm(&noTrans, &trans, &m, &n, &k, &one, A.memptr(), &m, R.memptr(), &ldb,
                       &zero, AR.memptr(), &m);
    }

    // G = sum_c p_c diag(C_c)^-1 A R_c - (sum_c p_c) A'^-1, built in the
    // gradient's own memory; C_c(k,k) = row k of A R_c times row k of A.
    grad.zeros(d * d);
    double* G = grad.memptr();
    const double* a = A.memptr();
    arma::Col<double> diagC(d);
    double priorSum = 0.0;
    f = 0.0;
    for (arma::uword c = 0; c < K; ++c) {
      const double* block = AR.colptr(c * d);  // A R_c, d x d
      diagC.zeros();
      for (arma::uword j = 0; j < d; ++j) {
        for (arma::uword k = 0; k < d; ++k) diagC[k] += block[k + j * d] * a[k + j * d];
      }
      double sumLogDiag = 0.0;
      for (arma::uword k = 0; k < d; ++k) sumLogDiag += std::log(diagC[k]);
      const double logDetC = 2.0 * logDetA + logDetR(c);
      if (!std::isfinite(sumLogDiag) || !std::isfinite(logDetC)) {
        setNonFinite(f, grad, d * d);
        return;
      }
      const double pc = p(c);
      f += 0.5 * pc * (sumLogDiag - logDetC);
      priorSum += pc;
      for (arma::uword j = 0; j < d; ++j) {
        for (arma::uword k = 0; k < d; ++k) G[k + j * d] += pc * (block[k + j * d] / diagC[k]);
      }
    }
    for (arma::uword e = 0; e < d * d; ++e) G[e] -= priorSum * inverseT[e];
  });
}

}  // namespace vantrel
