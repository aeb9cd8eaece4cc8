// Reduction mode: conjugate-gradient minimiser, MLLT objective, class
// statistics over HTK feature files, PCA/LDA(+MLLT) and the reduction data
// files.
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "driver/ConsoleHelper.h"
#include "driver/Errors.h"
#include "driver/FileList.h"
#include "driver/Parameters.h"
#include "htk/HTKIO.h"
#include "modes/ClassStatistics.h"
#include "modes/Minimize.h"
#include "modes/MlltObjective.h"
#include "modes/Modes.h"

namespace vantrel {
namespace {

using arma::Col;
using arma::Mat;
using arma::uword;
using test::captureFatal;
using test::captureStdout;
using test::TempDir;

// Largest element-wise difference relative to the largest magnitude of
// `expected` (1 when that is smaller).
double relativeDifference(const Mat<double>& actual, const Mat<double>& expected) {
  EXPECT_EQ(actual.n_rows, expected.n_rows);
  EXPECT_EQ(actual.n_cols, expected.n_cols);
  if (actual.n_rows != expected.n_rows || actual.n_cols != expected.n_cols) return 1e300;
  const double scale = std::max(1.0, arma::abs(expected).max());
  return arma::abs(actual - expected).max() / scale;
}

// ------------------------------------------------------------------ minimize

// Every point the objective was asked for, across one test.
std::vector<Col<double>> trace;

void squaredNorm(const Col<double>& x, double& f, Col<double>& g, std::vector<Mat<double>>&) {
  trace.push_back(x);
  f = arma::dot(x, x);
  g = 2.0 * x;
}

// sum_i a_i x_i^2 with a = (1, 10, 100): not solved by one line search.
void scaledSquares(const Col<double>& x, double& f, Col<double>& g, std::vector<Mat<double>>&) {
  trace.push_back(x);
  const Col<double> a = {1.0, 10.0, 100.0};
  f = arma::dot(a, x % x);
  g = 2.0 * a % x;
}

// x - ln x, minimum at 1; NaN for x <= 0, where big extrapolation steps land.
void logBarrier(const Col<double>& x, double& f, Col<double>& g, std::vector<Mat<double>>&) {
  trace.push_back(x);
  f = x(0) > 0 ? x(0) - std::log(x(0)) : std::numeric_limits<double>::quiet_NaN();
  g = Col<double>{1.0 - 1.0 / x(0)};
}

void constant(const Col<double>& x, double& f, Col<double>& g, std::vector<Mat<double>>&) {
  trace.push_back(x);
  f = 7.0;
  g.zeros(x.n_elem);
}

std::string runMinimize(ObjectiveFunction f, const Col<double>& x0, int length, Col<double>& X) {
  trace.clear();
  return captureStdout([&] { minimize(x0, f, length, X, {}); });
}

TEST(Minimize, LengthZeroEvaluatesOnceAndReturnsTheStart) {
  Col<double> X;
  const std::string out = runMinimize(squaredNorm, Col<double>{1.0, 1.0}, 0, X);
  EXPECT_EQ(out, "Performing optimization ...\n\n");
  EXPECT_EQ(trace.size(), 1u);
  EXPECT_TRUE(arma::approx_equal(X, Col<double>{1.0, 1.0}, "absdiff", 0.0));
}

TEST(Minimize, ZeroGradientEndsAfterTwoFailedLineSearches) {
  Col<double> X;
  const std::string out = runMinimize(constant, Col<double>{2.0, -3.0}, 5, X);
  EXPECT_EQ(out, "Performing optimization ...\n\n");
  EXPECT_TRUE(arma::approx_equal(X, Col<double>{2.0, -3.0}, "absdiff", 0.0));
  EXPECT_EQ(trace.size(), 1u + 2u * 20u);  // start + two line searches of 20 evaluations
}

TEST(Minimize, SquaredNormFirstLineSearchTriesTheDocumentedSteps) {
  Col<double> X;
  const std::string out = runMinimize(squaredNorm, Col<double>{1.0, 1.0}, 1, X);
  // s = (-2, -2): steps 1/9, 1/3 (the cubic's 1/2 capped at 3 * 1/9), then 1/2.
  ASSERT_EQ(trace.size(), 4u);
  const double steps[] = {1.0 / 9.0, 1.0 / 3.0, 0.5};
  for (int k = 0; k < 3; ++k) {
    const double expected = 1.0 - 2.0 * steps[k];
    EXPECT_NEAR(trace[k + 1](0), expected, 1e-12) << "trial " << k + 1;
    EXPECT_NEAR(trace[k + 1](1), expected, 1e-12) << "trial " << k + 1;
  }
  EXPECT_LT(arma::norm(X), 1e-12);
  std::ostringstream value;
  value.precision(8);
  value << std::setw(15) << arma::dot(X, X);
  EXPECT_EQ(out, "Performing optimization ...\n\rLinesearch    1, Value " + value.str() + "\n");
}

TEST(Minimize, ProgressLinesCountLineSearchesAndValuesNeverRise) {
  Col<double> X;
  const std::string out = runMinimize(scaledSquares, Col<double>{1.0, 1.0, 1.0}, 3, X);
  const std::regex line("\rLinesearch +([0-9]+), Value +([^\r\n]+)");
  std::vector<int> numbers;
  std::vector<double> values;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
    values.push_back(std::stod((*it)[2]));
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  for (size_t k = 1; k < values.size(); ++k) EXPECT_LE(values[k], values[k - 1]);
  EXPECT_LT(values.back(), 111.0);
  EXPECT_EQ(out.substr(0, 28), "Performing optimization ...\n");
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(Minimize, NegativeLengthCountsFunctionEvaluations) {
  Col<double> X;
  const std::string out = runMinimize(scaledSquares, Col<double>{1.0, 1.0, 1.0}, -7, X);
  EXPECT_LE(trace.size(), 7u);
  EXPECT_NE(out.find("\rFunction evaluation "), std::string::npos);
  EXPECT_LT(arma::dot(Col<double>{1.0, 10.0, 100.0}, X % X), 111.0);
}

TEST(Minimize, NonFiniteTrialPointsShortenTheStepAndNeverWin) {
  Col<double> X;
  runMinimize(logBarrier, Col<double>{20.0}, 30, X);
  bool metNaN = false;
  for (const auto& x : trace) metNaN = metNaN || x(0) <= 0.0;
  EXPECT_TRUE(metNaN) << "the test should reach the non-finite region";
  EXPECT_NEAR(X(0), 1.0, 1e-6);
}

// --------------------------------------------------------------- mlltobjfun

Mat<double> randomSpd(std::mt19937& rng, uword d) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat<double> B(d, d);
  B.imbue([&] { return u(rng); });
  return B * B.t() + 0.5 * arma::eye(d, d);
}

std::vector<Mat<double>> objectiveData(const std::vector<Mat<double>>& R, const Col<double>& p) {
  Mat<double> stacked;
  for (const auto& r : R) stacked = arma::join_cols(stacked, r);
  return {stacked, Mat<double>(p)};
}

void evaluate(const Mat<double>& A, std::vector<Mat<double>>& data, double& f, Col<double>& grad) {
  mlltobjfun(arma::vectorise(A), f, grad, data);
}

TEST(MlltObjective, DiagonalCasesGiveZeroValueAndGradient) {
  struct Case {
    const char* name;
    Mat<double> A;
    std::vector<Mat<double>> R;
  };
  const std::vector<Case> cases = {
      {"d = 1, any A",
       Mat<double>(1, 1, arma::fill::value(-2.5)),
       {Mat<double>(1, 1, arma::fill::value(3.0)), Mat<double>(1, 1, arma::fill::value(0.2))}},
      {"identity A, diagonal R",
       arma::eye(3, 3),
       {Mat<double>(arma::diagmat(Col<double>{1.0, 2.0, 3.0})),
        Mat<double>(arma::diagmat(Col<double>{0.5, 7.0, 0.1}))}},
  };
  for (const auto& c : cases) {
    auto data = objectiveData(c.R, Col<double>{0.25, 0.75});
    double f = -1.0;
    Col<double> grad;
    evaluate(c.A, data, f, grad);
    EXPECT_NEAR(f, 0.0, 1e-14) << c.name;
    EXPECT_EQ(grad.n_elem, c.A.n_elem) << c.name;
    EXPECT_LT(arma::abs(grad).max(), 1e-14) << c.name;
  }
}

TEST(MlltObjective, KnownValueAndScaleInvariance) {
  // One class, A = I, R = [2 1; 1 2]: f = 0.5 (ln 2 + ln 2 - ln 3).
  auto data = objectiveData({Mat<double>{{2.0, 1.0}, {1.0, 2.0}}}, Col<double>{1.0});
  double f = 0.0;
  Col<double> grad;
  evaluate(arma::eye(2, 2), data, f, grad);
  EXPECT_NEAR(f, 0.5 * std::log(4.0 / 3.0), 1e-15);
  // G = diag(C)^-1 R - C^-1 R = R / 2 - I.
  EXPECT_LT(arma::abs(grad - arma::vectorise(Mat<double>{{0.0, 0.5}, {0.5, 0.0}})).max(), 1e-15);

  std::mt19937 rng(11);
  const std::vector<Mat<double>> R = {randomSpd(rng, 4), randomSpd(rng, 4), randomSpd(rng, 4)};
  const Col<double> p = {0.2, 0.3, 0.5};
  const Mat<double> A = arma::eye(4, 4) + 0.3 * randomSpd(rng, 4);
  auto plain = objectiveData(R, p);
  auto scaled = objectiveData({4.5 * R[0], 4.5 * R[1], 4.5 * R[2]}, p);
  double f1 = 0, f2 = 0;
  Col<double> g1, g2;
  evaluate(A, plain, f1, g1);
  evaluate(A, scaled, f2, g2);
  EXPECT_GT(f1, 0.0);
  EXPECT_NEAR(f2, f1, 1e-12 * f1);
  EXPECT_LT(relativeDifference(g2, g1), 1e-12);
  // data is left unchanged
  EXPECT_TRUE(arma::approx_equal(plain[1], Mat<double>(p), "absdiff", 0.0));
}

TEST(MlltObjective, GradientMatchesCentralDifferences) {
  std::mt19937 rng(5);
  const uword d = 4;
  auto data = objectiveData({randomSpd(rng, d), randomSpd(rng, d), randomSpd(rng, d)},
                            Col<double>{0.5, 0.3, 0.2});
  const Mat<double> A = arma::eye(d, d) + 0.2 * randomSpd(rng, d);
  double f = 0.0;
  Col<double> grad;
  evaluate(A, data, f, grad);
  const double h = 1e-6;
  Col<double> x = arma::vectorise(A), numeric(d * d);
  for (uword k = 0; k < d * d; ++k) {
    Col<double> plus = x, minus = x, unused;
    plus(k) += h;
    minus(k) -= h;
    double fp = 0, fm = 0;
    mlltobjfun(plus, fp, unused, data);
    mlltobjfun(minus, fm, unused, data);
    numeric(k) = (fp - fm) / (2 * h);
  }
  EXPECT_LT(arma::abs(grad - numeric).max(), 1e-7) << grad.t() << numeric.t();
}

TEST(MlltObjective, SingularPointIsNonFiniteNotAnException) {
  auto data = objectiveData({Mat<double>{{2.0, 1.0}, {1.0, 2.0}}}, Col<double>{1.0});
  const std::vector<Mat<double>> points = {Mat<double>(2, 2, arma::fill::zeros),
                                           Mat<double>{{1.0, 2.0}, {2.0, 4.0}},
                                           Mat<double>{{1.0, 0.0}, {0.0, 0.0}}};
  for (const auto& A : points) {
    double f = 0.0;
    Col<double> grad;
    std::string out;
    EXPECT_NO_THROW(out = captureStdout([&] { evaluate(A, data, f, grad); })) << A;
    EXPECT_FALSE(std::isfinite(f)) << A;
    EXPECT_EQ(out, "") << A;
  }
}

}  // namespace
}  // namespace vantrel
