// Reduction mode: conjugate-gradient minimiser, MLLT objective, class
// statistics over HTK feature files, PCA/LDA(+MLLT) and the reduction data
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <armadillo>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ReductionFixture.h"
#include "TestSupport.h"
#include "app/CommandLine.h"
#include "base/Errors.h"
#include "base/Progress.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "htk/FeatureFileReader.h"
#include "htk/FrameLabels.h"
#include "htk/HTKIO.h"
#include "htk/MLF.h"
#include "stats/ClassStatistics.h"
#include "reduction/Minimize.h"
#include "reduction/MlltObjective.h"
#include "app/Modes.h"

namespace vantrel {
namespace {

using arma::Col;
using arma::Mat;
using arma::uword;
using test::captureFatal;
using test::captureStdout;
using test::defaultParms;
using test::floatExact;
using test::fullStatistics;
using test::gaussianSet;
using test::gaussianUtterances;
using test::LabelledSet;
using test::ReductionRun;
using test::relativeDifference;
using test::runReduction;
using test::statisticsInput;
using test::TempDir;
using test::Utterance;

// ------------------------------------------------------------------ minimize

// Every point the objective was asked for, across one test.
std::vector<Col<double>> trace;

// The simplest objective: the minimum is at the origin and the gradient 2x points straight away
// from it, so one exact line search solves it.
void squaredNorm(const Col<double>& x, double& f, Col<double>& g) {
  trace.push_back(x);
  f = arma::dot(x, x);
  g = 2.0 * x;
}

// sum_i a_i x_i^2 with a = (1, 10, 100): not solved by one line search.
void scaledSquares(const Col<double>& x, double& f, Col<double>& g) {
  trace.push_back(x);
  // The unequal weights make the steepest descent direction miss the minimum. The value at the
  // usual start (1, 1, 1) is 1 + 10 + 100 = 111, the bound used in the tests.
  const Col<double> a = {1.0, 10.0, 100.0};
  f = arma::dot(a, x % x);
  g = 2.0 * a % x;
}

// x - ln x, minimum at 1; NaN for x <= 0, where big extrapolation steps land.
void logBarrier(const Col<double>& x, double& f, Col<double>& g) {
  trace.push_back(x);
  // For x < 0 the gradient is still finite while the value is NaN, so a minimiser has to check the
  // value and not just the gradient.
  f = x(0) > 0 ? x(0) - std::log(x(0)) : std::numeric_limits<double>::quiet_NaN();
  g = Col<double>{1.0 - 1.0 / x(0)};
}

// A flat function: the gradient is zero and no trial value is below the start, so every line
// search must fail.
void constant(const Col<double>& x, double& f, Col<double>& g) {
  trace.push_back(x);
  f = 7.0;
  g.zeros(x.n_elem);
}

using TestFunction = void (*)(const Col<double>& x, double& f, Col<double>& g);

// Adapts a plain function to the Objective interface. The functions record their points in the
// global trace, because evaluate() is const and a captureless function pointer has no state of its
// own.
class FunctionObjective : public Objective {
 public:
  explicit FunctionObjective(TestFunction function) : function_(function) {}
  void evaluate(const Col<double>& x, double& f, Col<double>& g) const override {
    function_(x, f, g);
  }

 private:
  TestFunction function_;
};

// Clears the trace first, so its size is the number of evaluations of this run alone. The
// minimiser's printed text is returned and the point found goes to X.
std::string runMinimize(TestFunction f, const Col<double>& x0, int length, Col<double>& X) {
  trace.clear();
  return captureStdout([&] { X = minimize(FunctionObjective(f), x0, length); });
}

// The start itself is evaluated even with no line search allowed, hence one entry in the trace.
// The header and the closing line end are printed all the same.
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
  // No trial improves on the start, so it must come back unchanged, bit for bit.
  EXPECT_TRUE(arma::approx_equal(X, Col<double>{2.0, -3.0}, "absdiff", 0.0));
  EXPECT_EQ(trace.size(), 1u + 2u * 20u);  // start + two line searches of 20 evaluations
}

TEST(Minimize, SquaredNormFirstLineSearchTriesTheDocumentedSteps) {
  Col<double> X;
  const std::string out = runMinimize(squaredNorm, Col<double>{1.0, 1.0}, 1, X);
  // s = (-2, -2): steps 1/9, 1/3 (the cubic's 1/2 capped at 3 * 1/9), then 1/2.
  ASSERT_EQ(trace.size(), 4u);
  // From (1, 1) a step a leads to 1 - 2a in both components: 1/9 gives 7/9, 1/3 gives 1/3, and 1/2
  // gives 0, the minimum.
  const double steps[] = {1.0 / 9.0, 1.0 / 3.0, 0.5};
  for (int k = 0; k < 3; ++k) {
    const double expected = 1.0 - 2.0 * steps[k];
    // trace[0] is the start, so trial k is found at k + 1.
    EXPECT_NEAR(trace[k + 1](0), expected, 1e-12) << "trial " << k + 1;
    EXPECT_NEAR(trace[k + 1](1), expected, 1e-12) << "trial " << k + 1;
  }
  EXPECT_LT(arma::norm(X), 1e-12);
  std::ostringstream value;
  value.precision(8);
  // The value printed is a rounding remainder near zero, so the expected text is formatted from
  // the returned point rather than written as a constant.
  value << std::setw(15) << arma::dot(X, X);
  EXPECT_EQ(out, "Performing optimization ...\n\rLinesearch    1, Value " + value.str() + "\n");
}

TEST(Minimize, ProgressLinesCountLineSearchesAndValuesNeverRise) {
  Col<double> X;
  const std::string out = runMinimize(scaledSquares, Col<double>{1.0, 1.0, 1.0}, 3, X);
  // Each record starts with a carriage return and has no line end, so that it overwrites the one
  // before. The whole run is thus one line, and the expression picks the number and value out of
  // each record.
  const std::regex line("\rLinesearch +([0-9]+), Value +([^\r\n]+)");
  std::vector<int> numbers;
  std::vector<double> values;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
    values.push_back(std::stod((*it)[2]));
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  // Each line search may keep its old point but must not end on a worse one.
  for (size_t k = 1; k < values.size(); ++k) EXPECT_LE(values[k], values[k - 1]);
  EXPECT_LT(values.back(), 111.0);
  // The header with its line end has 28 characters.
  EXPECT_EQ(out.substr(0, 28), "Performing optimization ...\n");
  EXPECT_EQ(out.back(), '\n');
  // One line end belongs to the header and one closes the run; the records must not add more.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(Minimize, NegativeLengthCountsFunctionEvaluations) {
  Col<double> X;
  const std::string out = runMinimize(scaledSquares, Col<double>{1.0, 1.0, 1.0}, -7, X);
  // A length of -7 limits the evaluations instead of the line searches. The trace holds the start
  // as well, so it counts among the 7.
  EXPECT_LE(trace.size(), 7u);
  EXPECT_NE(out.find("\rFunction evaluation "), std::string::npos);
  EXPECT_LT(arma::dot(Col<double>{1.0, 10.0, 100.0}, X % X), 111.0);
}

TEST(Minimize, NonFiniteTrialPointsShortenTheStepAndNeverWin) {
  Col<double> X;
  runMinimize(logBarrier, Col<double>{20.0}, 30, X);
  // Without this check the test would also pass if no step ever reached x <= 0, and then it would
  // prove nothing about NaN handling.
  bool metNaN = false;
  for (const auto& x : trace) metNaN = metNaN || x(0) <= 0.0;
  EXPECT_TRUE(metNaN) << "the test should reach the non-finite region";
  EXPECT_NEAR(X(0), 1.0, 1e-6);
}

// ------------------------------------------------------------ MlltObjective

Mat<double> randomSpd(std::mt19937& rng, uword d) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat<double> B(d, d);
  B.imbue([&] { return u(rng); });
  return B * B.t() + 0.5 * arma::eye(d, d);
}

std::vector<Mat<double>> objectiveData(const std::vector<Mat<double>>& R, const Col<double>& p) {
  Mat<double> stacked;
  // The classes are stacked in order, so class c takes rows c d to c d + d - 1. Three 4 x 4
  // classes give a 12 x 4 matrix, and the priors must follow the same order.
  for (const auto& r : R) stacked = arma::join_cols(stacked, r);
  return {stacked, Mat<double>(p)};
}

// data[0] = R (K*d x d), data[1] = the K priors.
void evaluateAt(const Col<double>& x, const std::vector<Mat<double>>& data, double& f,
                Col<double>& grad) {
  // The objective is built anew at each call, so nothing computed for one point can influence the
  // next.
  const MlltObjective objective(data[0], arma::vectorise(data[1]));
  objective.evaluate(x, f, grad);
}

// Takes A as a matrix and flattens it column by column. The gradient comes back in the same order
// and is compared with vectorised matrices.
void evaluate(const Mat<double>& A, const std::vector<Mat<double>>& data, double& f,
              Col<double>& grad) {
  evaluateAt(arma::vectorise(A), data, f, grad);
}

TEST(MlltObjective, DiagonalCasesGiveZeroValueAndGradient) {
  // The value is zero whenever the class matrices A R A' are diagonal, since the log of the
  // diagonal's product is then the log-determinant. For d = 1 this holds for any A: -2.5 and R = 3
  // give 18.75 in both terms.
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
    // The start value -1 makes the check fail if f is not written at all.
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
  // A common factor on R adds d ln 4.5 to both the diagonal term and the log-determinant, so value
  // and gradient must not change.
  auto scaled = objectiveData({4.5 * R[0], 4.5 * R[1], 4.5 * R[2]}, p);
  double f1 = 0, f2 = 0;
  Col<double> g1, g2;
  evaluate(A, plain, f1, g1);
  evaluate(A, scaled, f2, g2);
  // A zero value would make the scaling check meaningless, and its relative tolerance would be
  // zero as well.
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
  // With this step the truncation error is of order h^2 = 1e-12 and the rounding error of order
  // 1e-10, both well below the tolerance of 1e-7.
  const double h = 1e-6;
  Col<double> x = arma::vectorise(A), numeric(d * d);
  for (uword k = 0; k < d * d; ++k) {
    // Each component is moved on fresh copies of x, so the steps do not add up.
    Col<double> plus = x, minus = x, unused;
    plus(k) += h;
    minus(k) -= h;
    double fp = 0, fm = 0;
    evaluateAt(plus, data, fp, unused);
    evaluateAt(minus, data, fm, unused);
    numeric(k) = (fp - fm) / (2 * h);
  }
  EXPECT_LT(arma::abs(grad - numeric).max(), 1e-7) << grad.t() << numeric.t();
}

TEST(MlltObjective, AgreesWithThePlainFormulasOnIllConditionedClasses) {
  // The objective avoids factorising C_c = A R_c A'; here it is compared with
  // the formulas as written, on classes whose covariances span six orders of
  // magnitude, at a point well away from the identity.
  std::mt19937 rng(3);
  const uword d = 12, K = 5;
  std::vector<Mat<double>> R;
  Col<double> p(K);
  for (uword c = 0; c < K; ++c) {
    Mat<double> Q, unusedR;
    // The orthogonal factor of a random matrix serves as eigenvectors; the spread below sets the
    // eigenvalues from 1e-3 to 1e3.
    arma::qr(Q, unusedR, randomSpd(rng, d));
    const Col<double> spread = arma::exp10(arma::linspace<Col<double>>(-3.0, 3.0, d));
    R.push_back(Q * arma::diagmat(spread) * Q.t());
    // Rounding in the product leaves small asymmetries, and averaging with the transpose makes the
    // matrix exactly symmetric.
    R.back() = 0.5 * (R.back() + R.back().t());
    p(c) = 1.0 + static_cast<double>(c);
  }
  // The weights 1 to 5 add up to 15, so the priors become 1/15 to 5/15. Unequal priors reveal
  // classes weighted in the wrong order.
  p /= arma::accu(p);
  const Mat<double> A = arma::eye(d, d) + 0.4 * randomSpd(rng, d);
  double plainF = 0.0;
  Mat<double> plainG(d, d, arma::fill::zeros);
  for (uword c = 0; c < K; ++c) {
    const Mat<double> C = A * R[c] * A.t();
    const Col<double> diag = C.diag();
    double logDet = 0.0, sign = 0.0;
    arma::log_det(logDet, sign, C);
    plainF += 0.5 * p(c) * (arma::accu(arma::log(diag)) - logDet);
    // The gradient of one class is diag(C)^-1 A R - C^-1 A R. The second term is solved for rather
    // than formed with an explicit inverse.
    plainG += p(c) * (arma::diagmat(1.0 / diag) * A * R[c] - arma::solve(C, A * R[c]));
  }
  auto data = objectiveData(R, p);
  double f = 0.0;
  Col<double> grad;
  evaluate(A, data, f, grad);
  EXPECT_NEAR(f, plainF, 1e-10 * plainF);
  EXPECT_LT(arma::abs(grad - arma::vectorise(plainG)).max(), 1e-8 * arma::abs(plainG).max());
  // The class log-determinants the objective computes once, against the
  // matrix library's.
  const Col<double> logDets = mlltClassLogDets(data[0], K);
  for (uword c = 0; c < K; ++c) {
    double logDet = 0.0, sign = 0.0;
    arma::log_det(logDet, sign, R[c]);
    // The exponents run evenly from -3 to 3, so each log-determinant is zero up to rounding. A
    // relative tolerance alone would then be almost zero, which is why 1e-12 is added.
    EXPECT_NEAR(logDets(c), logDet, 1e-12 * std::fabs(logDet) + 1e-12) << "class " << c;
  }
}

// The minimiser shortens its step when a trial value is not finite, so a singular A has to give
// such a value instead of an exception or printed text. The points have rank 0, 1 and 1.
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

// ------------------------------------------------------- labelled HTK files

// Two short utterances with gap frames and a feature file longer than its
// labels, plus a long one that fills the accumulation blocks several times.
// Classes in MLF key order: a = 0, b = 1.
std::vector<Utterance> mixedUtterances() {
  // The values are whole numbers between -4 and 8, so float storage in the HTK file does not
  // change them. Each column and seed follows another pattern.
  auto values = [](uword rows, int seed) {
    Mat<double> X(rows, 3);
    for (uword k = 0; k < rows; ++k)
      for (uword j = 0; j < 3; ++j)
        X(k, j) = static_cast<double>((k * 7 + j * 5 + seed * 3 + k * k * j) % 11) - 4.0 + j;
    return X;
  };
  // The file has 13 rows and 11 labels. The entries of -1 are the gap between the two segments;
  // the last two rows have no label at all and are treated differently from the gap in the total
  // statistics.
  Utterance u1{"set.v1/u1.htk",
               values(13, 1),
               {0, 0, 0, 0, -1, -1, -1, 1, 1, 1, 1},  // a 0-50 ms, gap, b 80-120 ms
               "0 500000 a\n800000 1200000 b\n"};
  Utterance u2{
      "u2.htk", values(9, 2), {1, 1, 1, 1, 1, 0, 0, 0, 0}, "0 600000 b\n600000 1000000 a\n"};
  std::mt19937 rng(17);
  std::normal_distribution<double> normal(0.0, 1.0);
  Mat<double> X3(700, 3);
  X3.imbue([&] { return normal(rng); });
  // Adding half of column 0 to column 1 correlates them, so the off-diagonal covariances are not
  // all close to zero.
  X3.col(1) += 0.5 * X3.col(0);
  // Label times are in units of 100 ns, so 70000000 is 7 s. That labels 699 frames, one fewer than
  // the file holds.
  Utterance u3{"u3.htk", floatExact(X3), std::vector<int>(699, 0), "0 70000000 a\n"};
  return {u1, u2, u3};
}

TEST(ClassStatistics, PassesMatchPlainFormulas) {
  LabelledSet set(mixedUtterances());
  CommandLine console;
  FileList files = set.files();
  inputparmstruct parms = defaultParms();
  MLFMap mlf;
  PhonemeMap phonemes;
  captureStdout([&] { mlf = readMlf(set.mlf); });
  phonemes = phonemeMapOf(mlf);
  // The class index selects the row of the means and the block of the covariances, so the order
  // has to match the labels used in mixedUtterances().
  ASSERT_EQ(phonemes.at("a"), 0);

  const StatisticsInput input = statisticsInput(files);
  uword D = 0;
  EXPECT_EQ(captureStdout([&] { D = featureDimensionOf(input, phonemes); }), "");
  EXPECT_EQ(D, 3u);
  EXPECT_EQ(phonemes.size(), 2u);
  Col<double> counts;
  captureStdout([&] { counts = framesPerClass(input, mlf, phonemes); });
  // Class a has 4 + 4 + 699 = 707 frames and class b 4 + 5 = 9. Gap frames and rows past the
  // labels belong to no class.
  EXPECT_TRUE(arma::approx_equal(counts, Col<double>{4 + 4 + 699, 4 + 5}, "absdiff", 0.0));

  ClassStatistics result;
  const std::string out = captureStdout([&] { result = classStatistics(input, mlf, phonemes); });
  // The passes report in the order in which they run; the deviation needs the mean, and the
  // covariances need the class means.
  EXPECT_EQ(out,
            " - total mean\n - total standard deviation\n - class means\n"
            " - class covariances\n");
  const std::vector<Mat<double>> stats = {result.mean, result.deviation, result.classMeans,
                                          result.classCovariances};
  Mat<double> mean, sd, means, covs;
  Col<double> n;
  set.reference(2, mean, sd, means, covs, n);
  // Same formulas, other summation order: agreement to rounding.
  EXPECT_LT(relativeDifference(stats[0], mean), 1e-13);
  EXPECT_LT(relativeDifference(stats[1], sd), 1e-13);
  EXPECT_LT(relativeDifference(stats[2], means), 1e-12);
  EXPECT_LT(relativeDifference(stats[3], covs), 1e-12);
  // Hand count: 13 + 9 + 700 frames minus 3 gap frames.
  const Mat<double>& u1 = set.utts[0].X;
  // Rows 4 to 6 of the first file are the gap and are taken out, while the rows past the labels
  // stay in. The total is thus 13 + 9 + 700 - 3 = 719 frames, more than the 716 labelled ones.
  EXPECT_NEAR(stats[0](0, 0) * 719,
              arma::accu(u1.col(0)) - u1(4, 0) - u1(5, 0) - u1(6, 0) +
                  arma::accu(set.utts[1].X.col(0)) + arma::accu(set.utts[2].X.col(0)),
              1e-9);
}

TEST(ClassStatistics, RefusesInputItCannotStandardiseOrLabel) {
  struct Case {
    const char* name;
    std::vector<Utterance> utts;
    int status;
    std::string message;  // expected part of the output
  };
  // The numbers 1 to 20 fill the matrix column by column, so no component is constant unless a
  // case makes it so.
  const Mat<double> X4 = arma::reshape(arma::regspace<Col<double>>(1, 20), 5, 4);
  const Mat<double> X3 = X4.cols(0, 2);
  Mat<double> constant = X4;
  // Column index 2 is component 3 in the message, which counts from 1. Its deviation is 0 and
  // would be a divisor in the standardisation.
  constant.col(2).fill(1.5);
  // A label end of 400000 gives 3 frames and 900000 gives 8, against the 5 rows of the files. The
  // first case needs two files, because the first one sets the expected component count.
  const std::vector<Case> cases = {
      {"column count differs",
       {{"a.htk", X4, {0, 0, 0}, "0 400000 x\n"}, {"b.htk", X3, {0, 0, 0}, "0 400000 x\n"}},
       10,
       "has 3 components per frame, but the first listed file has 4"},
      {"labels longer than the file",
       {{"a.htk", X4, {}, "0 900000 x\n"}},
       10,
       "labels 8 frames, but the file holds only 5"},
      {"constant component",
       {{"a.htk", constant, {}, "0 400000 x\n"}},
       10,
       "Feature component 3 of 4 is constant"},
  };
  for (const auto& c : cases) {
    LabelledSet set(c.utts);
    CommandLine console;
    FileList files = set.files();
    inputparmstruct parms = defaultParms();
    MLFMap mlf;
    PhonemeMap phonemes;
    captureStdout([&] { mlf = readMlf(set.mlf); });
    phonemes = phonemeMapOf(mlf);
    // captureFatal() keeps the exit status and the output of a fatal error; a status of -1 means
    // that the call returned.
    const auto r = captureFatal([&] { classStatistics(statisticsInput(files), mlf, phonemes); });
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.output.find("[ERROR] "), std::string::npos) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
  }

  // An empty list, and a list line without MLF entry.
  LabelledSet set({{"a.htk", X4, {}, "0 400000 x\n"}});
  CommandLine console;
  inputparmstruct parms = defaultParms();
  MLFMap mlf;
  PhonemeMap phonemes;
  captureStdout([&] { mlf = readMlf(set.mlf); });
  phonemes = phonemeMapOf(mlf);
  FileList none;
  auto r = captureFatal([&] { classStatistics(statisticsInput(none), mlf, phonemes); });
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("names no feature files"), std::string::npos) << r.output;
  FileList unknown;
  unknown.push_back(set.dir.file("a.htk"));
  // No file of this name was written, yet the message is about the MLF entry. The label lookup
  // must therefore come before the file is opened.
  unknown.push_back(set.dir.file("other.htk"));
  r = captureFatal([&] { framesPerClass(statisticsInput(unknown), mlf, phonemes); });
  // The missing label entry has its own exit status, 20, unlike the value 10 for unusable feature
  // data.
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.output,
            "[ERROR] Did not find entry in MLF for input file " + set.dir.file("other.htk") + "\n");
}

// ------------------------------------------------------ streaming reader

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  // The most significant byte comes first whatever the byte order of the host: 0x00010203 becomes
  // the bytes 00 01 02 03.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return s;
}

// An HTK file: header fields as given, then the values as big-endian floats.
std::string htkBytes(int32_t nSamples, int32_t sampPeriod, int16_t sampSize,
                     const std::vector<float>& values, int16_t kind = 9) {
  // The 12-byte header is two 32-bit fields and two 16-bit fields. The latter are packed into one
  // word: size 12 and kind 9 give 0x000C0009. The cast to uint16_t keeps a negative kind from
  // spreading its sign bits over the size.
  std::string s = be32(static_cast<uint32_t>(nSamples)) + be32(static_cast<uint32_t>(sampPeriod)) +
                  be32((static_cast<uint32_t>(static_cast<uint16_t>(sampSize)) << 16) |
                       static_cast<uint16_t>(kind));
  for (const float v : values) {
    uint32_t bits;
    // Copying the bytes gets the bit pattern of the float without a conversion and without
    // breaking the aliasing rules.
    std::memcpy(&bits, &v, 4);
    s += be32(bits);
  }
  return s;
}

// Exit status (-1: returned) and output of a read, and on success the
// matrix (frames x components) and period.
struct ReadResult {
  int status = -1;
  std::string output;
  Mat<double> X;
  float period = 0.0f;
};

ReadResult readWithHTKIO(const std::string& path) {
  // This reader supplies the expected result. A new object per file means that it carries nothing
  // over from an earlier read.
  HTKIO htk;
  ReadResult r;
  const auto f = captureFatal([&] { r.X = htk.readHTKFile(path, r.period); });
  r.status = f.status;
  r.output = f.output;
  return r;
}

ReadResult readStreaming(FeatureFileReader& reader, const std::string& path) {
  ReadResult r;
  const auto f = captureFatal([&] {
    reader.read(path);
    // The copy is made inside the capture, so after a failed read X stays empty. It is needed
    // because the shared reader is used again for the next file.
    r.X.set_size(reader.frames(), reader.components());
    for (uword k = 0; k < reader.frames(); ++k)
      for (uword j = 0; j < reader.components(); ++j) r.X(k, j) = reader.frame(k)[j];
    r.period = reader.period();
  });
  r.status = f.status;
  r.output = f.output;
  return r;
}

// The table holds no expected results: each file is read by both readers, and values, exit status
// and messages must agree. A change in HTKIO's messages therefore has to be made in the streaming
// reader too.
TEST(FeatureFileReader, GivesTheValuesAndFailuresOfReadHTKFile) {
  std::vector<float> many(7 * 45);
  // Factors from 2^-4 to 2^4 and both signs vary the bytes, while all values remain exact floats.
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = std::ldexp(static_cast<float>(i) - 100.5f, int(i % 9) - 4);
  const std::vector<float> two = {1.0f, 2.0f};
  // The order matters because one reader object reads all files: a small file after a larger one
  // shows stale data or sizes, and a good file after the failures shows a reader left in a bad
  // state. In the kind, 0x1000 marks a two-byte checksum and 0x400 compression.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"two frames of three", htkBytes(2, 250000, 12, {1.5f, -2.25f, 3e-7f, 1e30f, -0.0f, 7.0f})},
      {"larger file (45 components, not a multiple of 4 values per frame)",
       htkBytes(7, 100000, 4 * 45, many)},
      {"smaller file after a larger one", htkBytes(1, 100000, 8, two)},
      {"any parameter kind", htkBytes(1, 120000, 8, two, 6)},
      {"checksum after the data", htkBytes(1, 100000, 8, two, 0x1009) + "ck"},
      {"checksum flag without checksum", htkBytes(1, 100000, 8, two, 0x1009)},
      {"compressed", htkBytes(1, 100000, 8, two, 0x406)},
      {"shorter than a header", std::string(11, '\0')},
      {"negative frame count", htkBytes(-1, 100000, 8, two)},
      {"negative sample size", htkBytes(1, 100000, -8, two)},
      {"sample size not a multiple of 4", htkBytes(1, 100000, 6, two)},
      {"sample size 0", htkBytes(1, 100000, 0, two)},
      {"no frames", htkBytes(0, 100000, 8, {})},
      {"more frames than data", htkBytes(2, 100000, 8, two)},
      {"data after the last frame", htkBytes(1, 100000, 4, two)},
      {"huge frame count", htkBytes(0x7fffffff, 100000, 0x7ffc, two)},
      {"good again after failures", htkBytes(3, 100000, 4, {5.0f, -6.0f, 0.125f})},
  };
  TempDir dir;
  FeatureFileReader reader;  // one reader for all files, as the passes use it
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    const std::string path = dir.write("f.htk", content);
    const ReadResult expected = readWithHTKIO(path), actual = readStreaming(reader, path);
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.output, expected.output);
    // After a failure there is no matrix to compare; status and message are the whole result.
    if (expected.status == -1) {
      EXPECT_TRUE(arma::approx_equal(actual.X, expected.X, "absdiff", 0.0));
      EXPECT_EQ(actual.period, expected.period);
    }
  }
  const std::string missing = dir.file("none.htk");
  const ReadResult expected = readWithHTKIO(missing), actual = readStreaming(reader, missing);
  EXPECT_EQ(actual.status, kExitError);
  EXPECT_EQ(actual.output, expected.output);
}

TEST(FeatureFileReader, ReadsAPipeInBlocksAndRefusesWrongLengths) {
  // A reader that refuses the data closes the pipe while the writer may still be writing. The
  // signal this raises would end the whole test program; ignored, it becomes a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string fifo = dir.file("pipe.htk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 220 frames of 8000 components: more values than one block of the pipe path.
  const uword frames = 220, components = 8000;
  std::vector<float> values(frames * components);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) - 0.5f;
  const std::string good = htkBytes(frames, 100000, 4 * components, values);
  const std::string dataMessage =
      "[ERROR] Error while reading data part of HTK file " + fifo + "\n";
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"exact length", good, true},
      {"one byte more", good + "x", false},
      {"one value short", good.substr(0, good.size() - 4), false},
      {"checksum after the data", htkBytes(frames, 100000, 4 * components, values, 0x1009) + "ck",
       true},
      {"checksum flag, one byte of it",
       htkBytes(frames, 100000, 4 * components, values, 0x1009) + "c", false},
  };
  FeatureFileReader reader;
  for (const auto& [what, content, ok] : cases) {
    SCOPED_TRACE(what);
    // Opening a pipe blocks until the other end is opened too, so writer and reader need separate
    // threads. The content is copied under a new name because C++17 lambdas cannot capture a
    // structured binding.
    std::thread writer([&, text = content] {
      std::ofstream out(fifo, std::ios::binary);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    });
    const ReadResult r = readStreaming(reader, fifo);
    // The join comes before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable would terminate the program. It also keeps two writers off
    // the same pipe.
    writer.join();
    if (ok) {
      ASSERT_EQ(r.status, -1) << r.output;
      ASSERT_EQ(r.X.n_rows, frames);
      ASSERT_EQ(r.X.n_cols, components);
      EXPECT_EQ(r.X(0, 1), 0.5);
      // The last index is 1759999, so its value is 999 - 0.5 = 998.5. Together with the early
      // element this shows that no block was lost or moved.
      EXPECT_EQ(r.X(frames - 1, components - 1), (frames * components - 1) % 1000 - 0.5);
      // The header's 100000 units of 100 ns are 0.01 s.
      EXPECT_EQ(r.period, 0.01f);
    } else {
      EXPECT_EQ(r.status, kExitError);
      EXPECT_EQ(r.output, dataMessage);
    }
  }
}

// ------------------------------------------------------------ reduction mode

// sum_c p_c * 0.5 (sum ln diag - ln det) of T Sigma_c T': zero when every
// projected class covariance is diagonal.
double mlltCriterion(const Mat<double>& T, const std::vector<Mat<double>>& stats,
                     const Col<double>& p) {
  // T has one column per feature component, so its width D is also the height of each class block
  // in the stacked covariances.
  const uword D = T.n_cols;
  double f = 0;
  for (uword c = 0; c < p.n_elem; ++c) {
    // With D = 3, class 1 is rows 3 to 5. The projection has to be positive definite for the
    // log-determinant that follows.
    const Mat<double> C = T * stats[3].rows(c * D, c * D + D - 1) * T.t();
    f += 0.5 * p(c) * (arma::accu(arma::log(C.diag())) - arma::log_det_sympd(C));
  }
  return f;
}

// Several tests match this text exactly or by position, so a change to the progress lines of the
// statistics has to be made here as well.
const std::string kStatisticsLines =
    "Computing statistics\n - total mean\n - total standard deviation\n - class means\n"
    " - class covariances\n";

// The classes differ by 6 in component 0 alone and have unit covariances, so the single LDA
// direction must lie along that axis.
TEST(ReductionMode, LdaFindsTheSeparatingDirectionAndWritesTheDataFiles) {
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = gaussianSet({{0, 0, 0}, {6, 0, 0}}, {I, I}, 400);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 1;
  parms.iifred_mlltiters = 0;
  const std::string base = set.dir.file("red");
  const ReductionRun run = runReduction(set, base, parms);
  ASSERT_EQ(run.status, -1) << run.output;
  // With no MLLT iterations the output ends after the statistics, so the whole text can be
  // compared.
  EXPECT_EQ(run.output, "Reading MLF " + set.mlf + " ...\n" + kStatisticsLines);

  ASSERT_EQ(run.T.n_rows, 1u);
  ASSERT_EQ(run.T.n_cols, 3u);
  // The quotient is the cosine of the angle between T and the first axis. The absolute value is
  // taken because the sign of an eigenvector is arbitrary.
  EXPECT_GT(std::fabs(run.T(0, 0)) / arma::norm(run.T), 0.99) << run.T;

  // Mean and deviation of the unstandardised features, 11 significant digits.
  const auto stats = fullStatistics(set);
  EXPECT_LT(relativeDifference(run.mean, stats[0]), 1e-10);
  EXPECT_LT(relativeDifference(run.sd, stats[1]), 1e-10);
  // " " + "%18.10e" per element: 19 characters a cell.
  const std::regex layout("((   [0-9]|  -[0-9])\\.[0-9]{10}e[+-][0-9]{2})+\n");
  // The expression allows one line end, at the very end. It fits T here because the target
  // dimension is 1; a larger T would have one line per row.
  for (const char* suffix : {".T", ".mean", ".std"}) {
    const std::string text = test::readFile(base + suffix);
    EXPECT_TRUE(std::regex_match(text, layout)) << suffix << ": " << text;
  }
  // No temporary file is left next to them.
  for (const auto& entry : std::filesystem::directory_iterator(set.dir.path())) {
    const std::string name = entry.path().filename().string();
    // Checks the start of the name, so the feature files, list and labels of the set are passed
    // over and something like red.T.part would be caught.
    if (name.rfind("red", 0) == 0) {
      EXPECT_TRUE(name == "red.T" || name == "red.mean" || name == "red.std") << name;
    }
  }
}

TEST(ReductionMode, PcaComponentsAreOrthonormalWithDescendingVariance) {
  Mat<double> mix = {{1.0, 0.0, 0.0}, {0.8, 0.6, 0.0}, {0.1, -0.3, 0.9}};
  LabelledSet set = gaussianSet({{0, 0, 0}, {1, 2, 0}}, {mix, 0.5 * mix}, 300);
  inputparmstruct parms = defaultParms();
  parms.iifred_method = "PCA";
  parms.iifred_targetdim = 3;
  // A non-zero iteration count is set on purpose: PCA must not start MLLT whatever the setting
  // says.
  parms.iifred_mlltiters = -4;
  const ReductionRun run = runReduction(set, set.dir.file("pca"), parms);
  ASSERT_EQ(run.status, -1) << run.output;
  EXPECT_EQ(run.output.find("Estimation of MLLT:"), std::string::npos);
  // No gap frames and no unlabelled rows: Sw + Sb is the covariance
  // (correlation) matrix of the standardised features.
  Mat<double> all;
  for (const auto& u : set.utts) all = arma::join_cols(all, u.X);
  // The covariance of standardised features is the correlation matrix of the raw ones, so it can
  // be computed without the program's own statistics.
  const Mat<double> correlation = arma::cor(all);
  EXPECT_LT(relativeDifference(run.T * run.T.t(), arma::eye(3, 3)), 1e-9);
  // For principal components this product is diagonal, with the variances of the components on the
  // diagonal in falling order.
  const Mat<double> projected = run.T * correlation * run.T.t();
  EXPECT_LT(arma::abs(projected - arma::diagmat(projected)).max(), 1e-8) << projected;
  EXPECT_GT(projected(0, 0), projected(1, 1));
  EXPECT_GT(projected(1, 1), projected(2, 2));
}

TEST(ReductionMode, MlltMakesProjectedClassCovariancesMoreDiagonal) {
  const Mat<double> I = arma::eye(3, 3);
  const Mat<double> skewA = {{1.0, 0.0, 0.0}, {0.9, 0.4, 0.0}, {0.0, 0.0, 1.0}};
  const Mat<double> skewB = {{1.0, 0.0, 0.0}, {-0.7, 0.7, 0.0}, {0.0, 0.5, 1.0}};
  LabelledSet set = gaussianSet({{0, 0, 0}, {3, 1, 0}, {0, 3, 1}}, {skewA, skewB, I}, 300);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 0;
  // Both runs start from the same statistics and the same LDA. The iteration count is the one
  // difference, so a change in the criterion comes from MLLT.
  const ReductionRun lda = runReduction(set, set.dir.file("lda"), parms);
  parms.iifred_mlltiters = 25;
  const ReductionRun mllt = runReduction(set, set.dir.file("mllt"), parms);
  ASSERT_EQ(lda.status, -1) << lda.output;
  ASSERT_EQ(mllt.status, -1) << mllt.output;
  // The expected position is the length of the first line, which means that nothing is printed
  // between it and the statistics.
  EXPECT_EQ(mllt.output.find(kStatisticsLines + "Estimation of MLLT:\nPerforming optimization ...\n"
                                                "\rLinesearch    1, Value "),
            std::string("Reading MLF " + set.mlf + " ...\n").size());
  EXPECT_EQ(mllt.output.back(), '\n');

  const auto stats = fullStatistics(set);
  // Each class has the same number of frames, so the priors are equal.
  const Col<double> p = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  const double before = mlltCriterion(lda.T, stats, p);
  const double after = mlltCriterion(mllt.T, stats, p);
  // LDA must leave some correlation within the classes; with a value near zero there would be
  // nothing for MLLT to improve.
  EXPECT_GT(before, 1e-3);
  EXPECT_LT(after, 0.5 * before);
}

// -q: the same run without the line-search records and the line end after
// them; every other line and the estimate are the same.
TEST(ReductionMode, QuietRunLeavesOutTheLineSearchRecords) {
  const Mat<double> skew = {{1.0, 0.0, 0.0}, {0.9, 0.4, 0.0}, {0.0, 0.0, 1.0}};
  LabelledSet set = gaussianSet({{0, 0, 0}, {3, 1, 0}, {0, 3, 1}}, {skew, skew, skew}, 200);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 5;
  const std::string base = set.dir.file("mllt");
  const ReductionRun shown = runReduction(set, base, parms);
  // The switch is global. It is set back right after the run and before any assertion, so a
  // failure here cannot silence the tests that follow.
  setProgressShown(false);
  const ReductionRun quiet = runReduction(set, base, parms);
  setProgressShown(true);
  ASSERT_EQ(shown.status, -1) << shown.output;
  ASSERT_EQ(quiet.status, -1) << quiet.output;
  ASSERT_NE(shown.output.find("\rLinesearch"), std::string::npos);
  EXPECT_EQ(quiet.output.find('\r'), std::string::npos) << quiet.output;
  // Removes the run of records together with the one line end that closes them, which is exactly
  // what the quiet run leaves out.
  EXPECT_EQ(quiet.output,
            std::regex_replace(shown.output, std::regex("(\rLinesearch[^\r\n]*)+\n"), ""));
  // Showing progress must not affect the computation, so the two estimates are compared without
  // tolerance.
  EXPECT_TRUE(arma::approx_equal(quiet.T, shown.T, "absdiff", 0.0));
}

TEST(ReductionMode, LdaBeyondTheRankOfTheBetweenClassScatterKeepsFullRank) {
  // Two classes in D = 10: pinv(Sw) Sb has rank 1, its other eigenvalues
  // are zero up to rounding and come partly as complex-conjugate pairs,
  // whose eigenvectors share one real part. T must still have d independent
  // rows (and MLLT a regular start).
  std::mt19937 rng(41);
  const uword D = 10;
  const Mat<double> mixA = arma::eye(D, D) + 0.3 * randomSpd(rng, D);
  const Mat<double> mixB = arma::eye(D, D) + 0.2 * randomSpd(rng, D);
  arma::Row<double> shift(D, arma::fill::zeros);
  // The class means differ in two components, but two classes still span just one direction
  // between them.
  shift(0) = 2.0;
  shift(3) = 1.0;
  LabelledSet set =
      gaussianSet({arma::Row<double>(D, arma::fill::zeros), shift}, {mixA, mixB}, 400);
  inputparmstruct parms = defaultParms();
  // The target is the full dimension 10, so nine of the ten directions come from the eigenvalues
  // that are zero up to rounding.
  parms.iifred_targetdim = int(D);
  parms.iifred_mlltiters = 0;
  const ReductionRun run = runReduction(set, set.dir.file("lda"), parms);
  ASSERT_EQ(run.status, -1) << run.output;
  const Col<double> singular = arma::svd(run.T);
  // Dependent rows would make the smallest singular value vanish. Comparing it with the largest
  // makes the check independent of the scale of T.
  EXPECT_GT(singular.min(), 1e-6 * singular.max()) << singular.t();
}

TEST(ReductionMode, RefusesBadSettingsAndUnwritableData) {
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = gaussianSet({{0, 0, 0}, {2, 0, 0}}, {I, I}, 50);
  struct Case {
    const char* name;
    int targetdim;
    std::string method;
    std::string base;
    int status;
    std::string ending;  // expected end of the output
  };
  // The directory does not exist, so the first of the three files already fails to open.
  const std::string missingDir = set.dir.file("missing/red");
  // The dimension is refused on both sides of 1 .. 3, and method names are compared with their
  // case. An unknown method ends with status 20, the other cases with 10.
  const std::vector<Case> cases = {
      {"target dimension 0", 0, "LDA", set.dir.file("r0"), 10,
       "[ERROR] IIFRED_TARGETDIM = 0 is outside 1 .. 3, the number of components of the "
       "feature files.\n"},
      {"target dimension above D", 4, "LDA", set.dir.file("r4"), 10,
       "[ERROR] IIFRED_TARGETDIM = 4 is outside 1 .. 3, the number of components of the "
       "feature files.\n"},
      {"method in lower case", 2, "lda", set.dir.file("rl"), 20,
       "[SYNTAX] Unknown analysis method: lda\n"},
      {"unwritable reduction data", 2, "PCA", missingDir, 10,
       "[ERROR] Could not write reduction data file " + missingDir +
           ".T: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    inputparmstruct parms = defaultParms();
    parms.iifred_targetdim = c.targetdim;
    parms.iifred_method = c.method;
    parms.iifred_mlltiters = 3;
    const ReductionRun run = runReduction(set, c.base, parms);
    EXPECT_EQ(run.status, c.status) << c.name;
    ASSERT_GE(run.output.size(), c.ending.size()) << c.name;
    // Only the end is compared, because progress lines may come before the error.
    EXPECT_EQ(run.output.substr(run.output.size() - c.ending.size()), c.ending) << c.name;
    // Neither a result nor a temporary file may remain, whether the run stopped before the writing
    // or during it.
    for (const char* suffix : {".T", ".mean", ".std", ".T.part", ".mean.part"})
      EXPECT_FALSE(std::filesystem::exists(c.base + suffix)) << c.name << suffix;
  }

  // Frame timing that gives the labels no frames is a setting error (10), not
  // a label file error.
  inputparmstruct parms = defaultParms();
  parms.fb_targetrate = 0;
  const ReductionRun run = runReduction(set, set.dir.file("rt"), parms);
  EXPECT_EQ(run.status, 10);
  // Position 0 means that the setting is refused before any other output, even before the line
  // about reading the MLF.
  EXPECT_EQ(run.output.find("[ERROR] FB_TARGETRATE = 0 ms"), 0u) << run.output;
}

TEST(ReductionMode, FailedWriteOfOneFileKeepsAllOldFiles) {
  // B.std cannot be written (a directory has that name) after B.T and
  // B.mean were: none of the old files is replaced and no temporary stays.
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = gaussianSet({{0, 0, 0}, {2, 0, 0}}, {I, I}, 50);
  const std::string base = set.dir.file("old");
  set.dir.write("old.T", "T\n");
  set.dir.write("old.mean", "mean\n");
  // A directory in place of the third file makes it the one that fails. Old files can stay intact
  // in this case only if none is replaced until all three have been written.
  std::filesystem::create_directory(base + ".std");
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_method = "PCA";
  const ReductionRun run = runReduction(set, base, parms);
  EXPECT_EQ(run.status, 10);
  const std::string ending =
      "[ERROR] Could not write reduction data file " + base + ".std: Is a directory\n";
  ASSERT_GE(run.output.size(), ending.size());
  // The error names the final file rather than a temporary one, so the user sees the path that was
  // asked for.
  EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
  EXPECT_EQ(test::readFile(base + ".T"), "T\n");
  EXPECT_EQ(test::readFile(base + ".mean"), "mean\n");
  for (const auto& entry : std::filesystem::directory_iterator(set.dir.path())) {
    const std::string name = entry.path().filename().string();
    // Hidden names are searched as well, in case a temporary file is given a leading dot.
    if (name.rfind("old", 0) == 0 || name.rfind(".old", 0) == 0) {
      EXPECT_TRUE(name == "old.T" || name == "old.mean" || name == "old.std") << name;
    }
  }
}

TEST(ReductionMode, ClassWithTooFewFramesIsLeftOutOfMllt) {
  const Mat<double> I = arma::eye(3, 3);
  const Mat<double> skew = {{1.0, 0.0, 0.0}, {0.9, 0.4, 0.0}, {0.0, 0.0, 1.0}};
  std::vector<Utterance> utts = gaussianUtterances({{0, 0, 0}, {3, 1, 0}}, {skew, I}, 200);
  // Class r with 2 frames: its projected 2 x 2 covariance has rank 1.
  utts.push_back({"rare.htk", Mat<double>{{1, 2, 3}, {2, 1, 5}}, {2, 2}, "0 300000 r\n"});
  LabelledSet set(utts);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 5;
  const ReductionRun run = runReduction(set, set.dir.file("red"), parms);
  ASSERT_EQ(run.status, -1) << run.output;
  // The warning has to come before the estimation starts, and the estimation must then go on with
  // the two other classes.
  EXPECT_NE(run.output.find("[WARNING] Class r has only 2 frames, too few for a regular 2 x 2 "
                            "covariance; it is left out of MLLT.\nEstimation of MLLT:\n"
                            "Performing optimization ...\n\rLinesearch    1, Value "),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(run.T.is_finite());
}

TEST(ReductionMode, ClassWithoutFramesIsLeftOutWithAWarning) {
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = gaussianSet({{0, 0, 0}, {4, 0, 0}}, {I, I}, 200);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 1;
  parms.iifred_mlltiters = 0;
  // The run with complete classes comes first, before the label file is extended. Its direction is
  // the reference for the second run.
  const ReductionRun complete = runReduction(set, set.dir.file("full"), parms);
  // The entry adds class zz to the labels but no file to the list. The class therefore exists with
  // 0 frames, and its mean would be 0 / 0.
  set.addUnlistedUtterance("0 300000 zz\n");
  parms.iifred_mlltiters = 5;
  const ReductionRun run = runReduction(set, set.dir.file("red"), parms);
  ASSERT_EQ(run.status, -1) << run.output;
  EXPECT_NE(run.output.find("[WARNING] Class zz has no frames in the listed feature files; it is "
                            "left out of the reduction.\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(run.T.is_finite());
  // d = 1: MLLT only scales; the direction is that of the complete classes.
  EXPECT_NEAR(std::fabs(arma::dot(run.T, complete.T)) / arma::norm(run.T) / arma::norm(complete.T),
              1.0, 1e-9);
}

// The built program: -R with a configuration file, reading the input list
// given with -i (the -o list is read as well, so the same list is passed).
TEST(ReductionMode, ProgramWritesReductionDataOfTheTargetDimension) {
  // Three classes allow two directions between them, as many as the target dimension asks for.
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = gaussianSet({{0, 0, 0}, {2, 1, 0}, {0, 2, 2}}, {I, 0.5 * I, I}, 100);
  const std::string cfg = set.dir.write(
      "red.cfg", "IIFRED_TARGETDIM = 2\nIIFRED_MLLTITERS = 10\nIIFRED_METHOD = LDA\n");
  const std::string base = set.dir.file("model");
  const auto r = test::runVantrel(
      {"-R", "-c", cfg, "-i", set.list, "-o", set.list, "-M", set.mlf, "-m", base});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(kStatisticsLines + "Estimation of MLLT:\n"), std::string::npos)
      << r.output;
  Mat<double> T, mean, sd;
  ASSERT_TRUE(T.load(base + ".T", arma::raw_ascii));
  ASSERT_TRUE(mean.load(base + ".mean", arma::raw_ascii));
  ASSERT_TRUE(sd.load(base + ".std", arma::raw_ascii));
  // T maps 3 components to 2, one row per target component, while mean and deviation are single
  // rows over the 3 input components.
  EXPECT_EQ(T.n_rows, 2u);
  EXPECT_EQ(T.n_cols, 3u);
  EXPECT_EQ(mean.n_rows, 1u);
  EXPECT_EQ(sd.n_cols, 3u);
  EXPECT_TRUE(T.is_finite());
}
}  // namespace
}  // namespace vantrel
