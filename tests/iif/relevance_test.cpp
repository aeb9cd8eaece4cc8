// The linear relevance measure: the documented examples, agreement with a
// direct least-squares fit, and the incremental form after replacements.
#include "iif/Relevance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TestSupport.h"
#include "iif/LinearRelevance.h"

namespace vantrel {
namespace {

using test::captureFatal;

// n frames of K classes (indicator rows) and d features, some informative.
struct Data {
  arma::Mat<double> X, Y;
};

Data makeData(arma::uword n, arma::uword d, arma::uword K, unsigned seed) {
  arma::arma_rng::set_seed(seed);
  Data data;
  const arma::uvec labels =
      arma::randi<arma::uvec>(n, arma::distr_param(0, static_cast<int>(K) - 1));
  data.Y.zeros(n, K);
  for (arma::uword i = 0; i < n; ++i) data.Y(i, labels(i)) = 1.0;
  data.X = arma::randu<arma::mat>(n, d);
  for (arma::uword j = 0; j < d; j += 2)
    data.X.col(j) += 0.5 * arma::conv_to<arma::vec>::from(labels == j % K);
  return data;
}

// (nK - ||fit of Y by [1, X]||^2) / n with the fit from a least-squares solve.
double directError(const arma::Mat<double>& X, const arma::Mat<double>& Y) {
  const arma::Mat<double> X1 = arma::join_rows(arma::ones<arma::vec>(X.n_rows), X);
  const arma::Mat<double> fit = X1 * arma::solve(X1, Y);
  return (static_cast<double>(Y.n_elem) - arma::accu(fit % fit)) / static_cast<double>(X.n_rows);
}

void expectRelNear(double actual, double expected, double tol, const std::string& what) {
  EXPECT_NEAR(actual, expected, tol * std::max(1.0, std::abs(expected))) << what;
}

TEST(Relevance, AgreesWithDirectLeastSquares) {
  const Data data = makeData(400, 6, 5, 11);
  arma::Col<double> R(6);
  double s = 0.0;
  computeLinearRelevance(data.X, data.Y, R, s);
  expectRelNear(s, directError(data.X, data.Y), 1e-10, "s");
  for (arma::uword j = 0; j < 6; ++j) {
    arma::Mat<double> without = data.X;
    without.shed_col(j);
    expectRelNear(R(j), directError(without, data.Y), 1e-10, "R " + std::to_string(j));
    EXPECT_GE(R(j), s - 1e-12);  // leaving a feature out never fits better
  }
  // Informative (even) features are more relevant than noise (odd) ones.
  EXPECT_GT(std::min({R(0), R(2), R(4)}), std::max({R(1), R(3), R(5)}));
}

TEST(Relevance, DocumentedExamples) {
  Data data = makeData(300, 4, 3, 3);
  arma::Col<double> R(4);
  double s = 0.0;

  // Two identical columns: removing either leaves the fit unchanged.
  data.X.col(3) = data.X.col(1);
  computeLinearRelevance(data.X, data.Y, R, s);
  expectRelNear(R(1), s, 1e-10, "copy 1");
  expectRelNear(R(3), s, 1e-10, "copy 3");

  // A constant column adds nothing beyond the constant.
  data.X.col(2).fill(4.25);
  computeLinearRelevance(data.X, data.Y, R, s);
  expectRelNear(R(2), s, 1e-10, "constant");

  // One class: the constant explains everything.
  const arma::Mat<double> ones(300, 1, arma::fill::ones);
  computeLinearRelevance(data.X, ones, R, s);
  EXPECT_NEAR(s, 0.0, 1e-10);
  for (arma::uword j = 0; j < 4; ++j) EXPECT_NEAR(R(j), 0.0, 1e-10) << j;
}

TEST(Relevance, IncrementalFormMatchesAfterReplacements) {
  Data data = makeData(2000, 8, 6, 21);
  LinearRelevance incremental(data.X, data.Y);
  arma::arma_rng::set_seed(5);
  for (const arma::uword j : {3u, 0u, 7u, 3u, 5u}) {
    const arma::Col<double> column =
        arma::randn<arma::vec>(data.X.n_rows) + 0.3 * data.Y.col(j % 6);
    incremental.replaceColumn(j, column);
    data.X.col(j) = column;
  }
  arma::Col<double> R1(8), R2;
  double s1 = 0.0, s2 = 0.0;
  computeLinearRelevance(data.X, data.Y, R1, s1);
  incremental.compute(R2, s2);
  ASSERT_EQ(R2.n_elem, 8u);
  expectRelNear(s2, s1, 1e-9, "s");
  for (arma::uword j = 0; j < 8; ++j) expectRelNear(R2(j), R1(j), 1e-9, "R " + std::to_string(j));
  const LinearRelevance fresh(data.X, data.Y);
  EXPECT_LT(arma::abs(fresh.gram() - incremental.gram()).max(),
            1e-9 * arma::abs(fresh.gram()).max());
  EXPECT_LT(arma::abs(fresh.labelCross() - incremental.labelCross()).max(), 1e-9);
}

TEST(Relevance, NonFiniteFeaturesAreRefused) {
  Data data = makeData(50, 3, 2, 1);
  data.X(7, 1) = std::numeric_limits<double>::infinity();
  arma::Col<double> R(3);
  double s = 0.0;
  const test::FatalResult r = captureFatal([&] { computeLinearRelevance(data.X, data.Y, R, s); });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output.rfind("[ERROR] Relevance measure: feature column 1 ", 0), 0u) << r.output;
}

}  // namespace
}  // namespace vantrel
