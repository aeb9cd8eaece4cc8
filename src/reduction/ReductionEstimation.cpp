// Estimation of the reduction (-R): PCA or LDA on the class statistics of
// standardised features, optionally refined by MLLT.
#include "reduction/ReductionEstimation.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "reduction/Minimize.h"
#include "reduction/MlltObjective.h"

namespace vantrel {

namespace {

using arma::uword;

// Per-class warnings: the first few are printed one per class, the rest are
// summed up in one line, so that an MLF of thousands of rare labels does not
// flood the output.
constexpr size_t kClassWarningsShown = 5;

void printClassWarnings(const std::vector<std::string>& lines, const std::string& summary) {
  for (size_t k = 0; k < lines.size() && k < kClassWarningsShown; ++k)
    std::cout << lines[k] << std::endl;
  if (lines.size() > kClassWarningsShown) {
    std::cout << "[WARNING] ... and " << lines.size() - kClassWarningsShown << " more classes "
              << summary << std::endl;
  }
}

// Eigenvectors of M as the columns of W (D x d): those of the d largest real
// parts of the eigenvalues, in descending order; equal real parts keep the
// order of the decomposition. False when the decomposition fails.
// A real eigenvalue gives its (real) eigenvector. A complex-conjugate pair
// a +- ib (the decomposition lists the member with positive imaginary part
// first) has eigenvectors u +- iv whose real parts are the same vector u;
// the second member gives v instead, so that W keeps full rank with the
// basis (u, v) of the pair's real invariant plane. Such pairs arise among the
// numerically zero eigenvalues of pinv(Sw) Sb when d exceeds its rank.
bool leadingEigenvectors(const arma::Mat<double>& M, uword d, arma::Mat<double>& W) {
  arma::cx_vec values;
  arma::cx_mat vectors;
  if (!arma::eig_gen(values, vectors, M)) return false;
  const arma::Col<double> lambda = arma::real(values);
  const arma::uvec order = arma::stable_sort_index(lambda, "descend");
  W.zeros(M.n_rows, d);
  for (uword i = 0; i < d; ++i) {
    const uword j = order(i);
    if (values(j).imag() < 0) {
      W.col(i) = arma::imag(vectors.col(j));
    } else {
      W.col(i) = arma::real(vectors.col(j));
    }
  }
  return true;
}

}  // namespace

void check(const ReductionOptions& options) {
  if (options.method != "PCA" && options.method != "LDA") {
    fatal(kExitFormat, "[SYNTAX] Unknown analysis method: " + options.method + "\n");
  }
}

void checkTargetDimension(const ReductionOptions& options, uword D) {
  const int d = options.targetDim;
  if (d < 1 || static_cast<uword>(d) > D) {
    fatal(kExitError, "[ERROR] IIFRED_TARGETDIM = " + std::to_string(d) + " is outside 1 .. " +
                          std::to_string(D) + ", the number of components of the feature files.\n");
  }
}

arma::Mat<double> estimateReduction(const ReductionOptions& options, const arma::Col<double>& n,
                                    const ClassStatistics& stats,
                                    const std::vector<std::string>& labels) {
  const uword K = n.n_elem, D = stats.classMeans.n_cols;
  const uword d = static_cast<uword>(options.targetDim);
  const arma::Col<double> p = n / arma::accu(n);
  const arma::Mat<double>& classMeans = stats.classMeans;
  const arma::Mat<double>& classCovariances = stats.classCovariances;
  auto covarianceOf = [&](uword c) { return classCovariances.rows(c * D, c * D + D - 1); };

  // Scatter matrices. A class without frames has NaN statistics and would
  // spoil every sum, so it is left out (with a warning).
  std::vector<uword> present;
  std::vector<std::string> warnings;
  for (uword c = 0; c < K; ++c) {
    if (n(c) == 0.0) {
      warnings.push_back("[WARNING] Class " + labels[c] +
                         " has no frames in the listed feature files; it is left out of the "
                         "reduction.");
    } else {
      present.push_back(c);
    }
  }
  printClassWarnings(warnings,
                     "have no frames in the listed feature files; they are left out of the "
                     "reduction.");
  arma::Mat<double> Sw, Sb;
  scatterMatrices(n, classMeans, classCovariances, Sw, Sb);

  arma::Mat<double> W(D, d, arma::fill::zeros);
  if (options.method == "PCA") {
    // Covariance of the standardised labelled frames.
    if (!leadingEigenvectors(Sw + Sb, d, W)) {
      fatal(kExitError, "[ERROR] Error while computing Eigen decomposition for PCA.\n");
    }
  } else {  // LDA
    arma::Mat<double> SwInverse;
    if (!arma::pinv(SwInverse, Sw) || !leadingEigenvectors(SwInverse * Sb, d, W)) {
      fatal(kExitError, "[ERROR] Error while computing Eigen decomposition for LDA.\n");
    }
  }
  arma::Mat<double> T = W.t();

  if (options.mlltIterations > 0) {
    // A class of at most d frames has a projected covariance of rank below
    // d: ln det is -inf at every A, and the objective would be non-finite
    // everywhere, so such a class is left out of MLLT (with a warning).
    std::vector<uword> regular;
    std::vector<std::string> rare;
    const std::string shape = std::to_string(d) + " x " + std::to_string(d);
    for (const uword c : present) {
      if (n(c) > d) {
        regular.push_back(c);
      } else {
        rare.push_back("[WARNING] Class " + labels[c] + " has only " +
                       std::to_string(static_cast<long long>(n(c))) +
                       " frames, too few for a regular " + shape +
                       " covariance; it is left out of MLLT.");
      }
    }
    printClassWarnings(rare, "have too few frames for a regular " + shape +
                                 " covariance; they are left out of MLLT.");
    arma::Mat<double> R(regular.size() * d, d, arma::fill::zeros);
    arma::Col<double> priors(regular.size());
    for (uword i = 0; i < regular.size(); ++i) {
      R.rows(i * d, i * d + d - 1) = T * covarianceOf(regular[i]) * T.t();
      priors(i) = p(regular[i]);
    }
    const MlltObjective objective(std::move(R), std::move(priors));
    std::cout << "Estimation of MLLT:" << std::endl;
    const arma::Col<double> start = arma::vectorise(arma::eye<arma::Mat<double>>(d, d));
    const arma::Col<double> optimum = minimize(objective, start, options.mlltIterations);
    const arma::Mat<double> A = arma::reshape(optimum, d, d);
    T = A * T;
  }

  return T;
}

}  // namespace vantrel
