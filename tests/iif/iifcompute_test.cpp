// IIF values and deltas: hand-computed cases on a small TF matrix, the fast
// kernel against the plain formula, and the delta regression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "iif/Deltas.h"
#include "iif/IifDefinitionFile.h"
#include "iif/IifEvaluator.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::captureStdout;
using test::TempDir;

// Definition lines -> evaluator.
IifEvaluator makeSet(const std::string& lines, bool zeroPad) {
  TempDir dir;
  const std::string path = dir.write("set.iif", lines);
  IifSetData set;
  captureStdout([&] { set = readIifDefinitionFile(path); });
  return IifEvaluator(set, IifOptions{zeroPad});
}

// X(t, c) = (t + 1) * 0.5 + (c + 1) * 1.7 + 0.1 * t * c: distinct positive values.
arma::Mat<double> smallTF(int T, int C) {
  arma::Mat<double> X(T, C);
  for (int t = 0; t < T; ++t) {
    for (int c = 0; c < C; ++c) X(t, c) = (t + 1) * 0.5 + (c + 1) * 1.7 + 0.1 * t * c;
  }
  return X;
}

// The formula evaluated literally: time extension by copies of the first and
// last frame, pow per component and shift, root, mean over kept shifts.
arma::Col<double> plainIIF(const arma::Mat<double>& X, const Iif& f, bool zeroPad) {
  const int T = X.n_rows, C = X.n_cols;
  const int A = f.components.empty() ? 0 : std::abs(f.minOffset);
  const int B = f.components.empty() ? 0 : std::abs(f.maxOffset);
  arma::Mat<double> P(A + T + B, C);
  for (int r = 0; r < A + T + B; ++r) P.row(r) = X.row(std::clamp(r - A, 0, T - 1));
  arma::Col<double> out(T, arma::fill::zeros);
  for (int t = 0; t < T; ++t) {
    double sum = 0.0;
    int kept = 0;
    for (int w = -f.W; w <= f.W; ++w) {
      if (zeroPad && (f.minElement + w < 0 || f.maxElement + w > C - 1)) continue;
      double product = 0.0;
      for (std::size_t i = 0; i < f.components.size(); ++i) {
        const IifComponent& c = f.components[i];
        const int channel = std::clamp(c.element + w, 0, C - 1);
        const double v = std::pow(P(A + t + c.offset, channel), static_cast<double>(c.exponent));
        product = i == 0 ? v : product * v;
      }
      sum += std::pow(product, 1.0 / static_cast<double>(f.order));
      ++kept;
    }
    out(t) = sum / kept;
  }
  return out;
}

void expectColumnNear(const arma::Col<double>& actual, const arma::Col<double>& expected,
                      double relTol, const std::string& what) {
  ASSERT_EQ(actual.n_elem, expected.n_elem) << what;
  for (arma::uword t = 0; t < actual.n_elem; ++t) {
    EXPECT_NEAR(actual(t), expected(t), relTol * std::max(1.0, std::abs(expected(t))))
        << what << ", frame " << t;
  }
}

TEST(IifEvaluator, HandComputedValuesOnSmallMatrix) {
  const int T = 6, C = 5;
  const arma::Mat<double> X = smallTF(T, C);
  const auto at = [&](int t, int c) { return X(std::clamp(t, 0, T - 1), std::clamp(c, 0, C - 1)); };
  struct Case {
    std::string line;
    bool zeroPad;
    std::function<double(int)> expected;
  };
  const std::vector<Case> cases = {
      // W = 0: a single shift, (X(t,2)^2 X(t-1,4))^(1/3).
      {"0 3 2 0 5 1 -1", true,
       [&](int t) { return std::cbrt(at(t, 2) * at(t, 2) * at(t - 1, 4)); }},
      // One component, exponent 1: the mean over the shifts.
      {"2 3 1 0", true,
       [&](int t) { return (at(t, 0) + at(t, 1) + at(t, 2) + at(t, 3) + at(t, 4)) / 5; }},
      // Element 0, W = 3, zero padding: shifts -3..-1 dropped, 4 kept.
      {"3 1 1 0", true, [&](int t) { return (at(t, 0) + at(t, 1) + at(t, 2) + at(t, 3)) / 4; }},
      // Without zero padding shifts -3..-1 read channel 0: 7 shifts.
      {"3 1 1 0", false,
       [&](int t) { return (4 * at(t, 0) + at(t, 1) + at(t, 2) + at(t, 3)) / 7; }},
      // Highest channel, without zero padding: shifts above read channel 4.
      {"2 5 1 0", false, [&](int t) { return (at(t, 2) + at(t, 3) + 3 * at(t, 4)) / 5; }},
      // A huge window: runs of shifts reading the same edge channel.
      {"2000000000 1 1 0", false,
       [&](int t) {
         const double W = 2e9;
         return ((W + 1) * at(t, 0) + at(t, 1) + at(t, 2) + at(t, 3) + (W - 3) * at(t, 4)) /
                (2 * W + 1);
       }},
      {"2000000000 1 1 0", true,
       [&](int t) { return (at(t, 0) + at(t, 1) + at(t, 2) + at(t, 3) + at(t, 4)) / 5; }},
      // Offsets reaching past the first and the last frame.
      {"0 2 1 -2", true, [&](int t) { return at(t - 2, 1); }},
      {"0 2 1 3", true, [&](int t) { return at(t + 3, 1); }},
      // Order 2 with a shift range cut by both channel edges (span 4 of 5).
      {"1 1 1 1 5 1 -1", true, [&](int t) { return std::sqrt(at(t + 1, 0) * at(t - 1, 4)); }},
      // A negative exponent: (X(t,1)^3 / X(t,2))^(1/2), shifts -1..1.
      {"1 2 3 0 3 -1 0", true,
       [&](int t) {
         double s = 0;
         for (int w = -1; w <= 1; ++w) s += std::sqrt(std::pow(at(t, 1 + w), 3) / at(t, 2 + w));
         return s / 3;
       }},
  };
  for (const Case& c : cases) {
    const IifEvaluator f = makeSet(c.line + "\n", c.zeroPad);
    arma::Mat<double> out;
    f.compute(X, out);
    ASSERT_EQ(out.n_rows, static_cast<arma::uword>(T));
    ASSERT_EQ(out.n_cols, 1u);
    arma::Col<double> expected(T);
    for (int t = 0; t < T; ++t) expected(t) = c.expected(t);
    expectColumnNear(out.col(0), expected, 1e-13,
                     c.line + (c.zeroPad ? " zero-padded" : " limited"));
  }
}

TEST(IifEvaluator, IIFWithoutComponentsGivesZeros) {
  Iif empty;
  empty.W = 2;
  arma::Mat<double> out;
  computeIifValues(smallTF(4, 3), empty, IifOptions{true}, out);
  ASSERT_EQ(out.n_rows, 4u);
  EXPECT_TRUE(arma::all(arma::vectorise(out) == 0.0));
}

TEST(IifEvaluator, NoAdmissibleShiftIsRefused) {
  const IifEvaluator f = makeSet("0 1 1 0 6 1 0\n", true);
  arma::Mat<double> out;
  for (const unsigned workers : {1u, 2u}) {
    // The worker that meets the IIF reports it; the calling thread refuses it.
    const test::FatalResult r =
        captureFatal([&] { f.compute(smallTF(5000, 5), out, workers, nullptr); });
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.output.rfind("[ERROR] IIF 1 (W = 0) has no admissible channel shift for 5", 0), 0u)
        << r.output;
  }
}

TEST(IifEvaluator, EmptyTimeAxisGivesNoRows) {
  const IifEvaluator f = makeSet("1 1 1 -1\n2 2 1 2\n", true);
  arma::Mat<double> out;
  f.compute(arma::Mat<double>(0, 5), out);
  EXPECT_EQ(out.n_rows, 0u);
  EXPECT_EQ(out.n_cols, 2u);
}

// Many random IIFs (1..3 components, exponents -2..6, offsets beyond the
// matrix, elements beyond the channels, W up to past the channel count) on
// random TF matrices: the kernel agrees with the plain formula.
TEST(IifEvaluator, FastKernelAgreesWithPlainFormula) {
  std::mt19937 rng(12345);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
  int checked = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Every fourth trial is longer than several blocks of the kernel and has one of the two
    // monomials with a path of their own (X, or sqrt(X1 X2)).
    const bool common = trial % 4 == 3;
    const int T = common ? uniform(200, 900) : uniform(1, 40), C = uniform(1, 12);
    arma::Mat<double> X(T, C);
    for (double& v : X) v = std::uniform_real_distribution<>(0.2, 3.0)(rng);
    Iif f;
    f.W = uniform(0, C + 3);
    const int n = common ? uniform(1, 2) : uniform(1, 3);
    for (int i = 0; i < n; ++i) {
      IifComponent c;
      c.element = uniform(-3, C + 2);
      c.exponent = common ? 1 : uniform(-2, 6);
      c.offset = common ? uniform(-3, 3) : uniform(-T - 2, T + 2);
      f.components.push_back(c);
      f.order += c.exponent;
      f.minElement = std::min(f.minElement, c.element);
      f.maxElement = std::max(f.maxElement, c.element);
      f.minOffset = std::min(f.minOffset, c.offset);
      f.maxOffset = std::max(f.maxOffset, c.offset);
    }
    if (f.order == 0) continue;
    const bool zeroPad = trial % 2 == 0;
    if (zeroPad && std::max(-f.W, -f.minElement) > std::min(f.W, C - 1 - f.maxElement)) continue;
    arma::Mat<double> out;
    computeIifValues(X, f, IifOptions{zeroPad}, out);
    expectColumnNear(out.col(0), plainIIF(X, f, zeroPad), 1e-12, "trial " + std::to_string(trial));
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

TEST(IifEvaluator, SingleIIFEqualsItsColumnOfTheWholeSet) {
  std::mt19937 rng(7);
  // More frames than one chunk of the whole-set computation, and fewer frames than the time
  // offsets reach.
  for (const arma::uword frames : {4500, 5}) {
    for (const bool zeroPad : {true, false}) {
      arma::Mat<double> X(frames, 20);
      for (double& v : X) v = std::uniform_real_distribution<>(0.1, 2.0)(rng);
      const IifEvaluator f =
          makeSet("0 1 1 0\n3 5 2 -3 9 1 2\n19 20 1 3\n7 2 1 1 2 1 -1\n2 3 1 -6 4 1 4\n", zeroPad);
      arma::Mat<double> all, one;
      f.compute(X, all);
      ASSERT_EQ(all.n_cols, 5u);
      const std::vector<Iif>& set = f.set().iifs();
      for (std::size_t j = 0; j < set.size(); ++j) {
        computeIifValues(X, set[j], f.options(), one);
        EXPECT_TRUE(arma::approx_equal(one.col(0), all.col(j), "absdiff", 0.0)) << j;
        expectColumnNear(all.col(j), plainIIF(X, set[j], zeroPad), 1e-12, std::to_string(j));
      }
      EXPECT_EQ(f.set().size(), 5);
      arma::Mat<double> inPlace = X;  // input and output may be one matrix
      f.compute(inPlace, inPlace);
      EXPECT_TRUE(arma::approx_equal(inPlace, all, "absdiff", 0.0));
      // Written over the TF matrix, each chunk's values once the next chunk is done.
      arma::Mat<double> over = X;
      const double* memory = over.memptr();
      ASSERT_TRUE(f.computeInPlace(over, nullptr));
      EXPECT_EQ(over.memptr(), memory);
      EXPECT_TRUE(arma::approx_equal(over, all, "absdiff", 0.0));
      // On worker threads, chunk by chunk: the same bits.
      for (const unsigned workers : {2u, 3u}) {
        arma::Mat<double> threaded;
        f.compute(X, threaded, workers, nullptr);
        EXPECT_TRUE(arma::approx_equal(threaded, all, "absdiff", 0.0)) << workers << " workers";
      }
    }
  }
}

TEST(IifEvaluator, InPlaceOnlyWhereEveryTfRowIsReadBeforeItIsOverwritten) {
  // Chunks of 2048 frames: an offset of -2048 still reads only rows of the
  // chunk before, whose values wait until the chunk is done; -2049 would read
  // rows already overwritten. Nor can more IIFs than channels be written over
  // them. A refused matrix is left as it is.
  const arma::Mat<double> X = smallTF(4200, 3);
  const struct {
    std::string lines;
    bool inPlace;
  } cases[] = {
      {"1 1 1 -2048 2 1 0\n0 3 2 3\n", true},
      {"1 1 1 -2049 2 1 0\n", false},
      {"0 1 1 0\n0 2 1 0\n0 3 1 0\n0 1 2 0\n", false},
  };
  for (const auto& c : cases) {
    const IifEvaluator f = makeSet(c.lines, false);
    arma::Mat<double> expected, over = X;
    f.compute(X, expected, nullptr);
    const double* memory = over.memptr();
    EXPECT_EQ(f.computeInPlace(over, nullptr), c.inPlace) << c.lines;
    if (c.inPlace) {
      EXPECT_EQ(over.memptr(), memory);
      EXPECT_TRUE(arma::approx_equal(over, expected, "absdiff", 0.0)) << c.lines;
    } else {
      EXPECT_TRUE(arma::approx_equal(over, X, "absdiff", 0.0)) << c.lines;
    }
  }
}

// Chunks of 2048 frames are reported to the Progress the caller passes: one
// begin with their number, every chunk done in order, one end; the values do
// not depend on it.
TEST(IifEvaluator, ReportsChunksToTheProgressItIsGiven) {
  struct Recorder : Progress {
    std::vector<int64_t> calls;  // begin(n) as -n - 1000, advance(d) as d, end() as 0
    void begin(int64_t total) override { calls.push_back(-total - 1000); }
    void advance(int64_t done) override { calls.push_back(done); }
    void end() override { calls.push_back(0); }
  };
  const std::vector<int64_t> threeChunks = {-1003, 1, 2, 3, 0};
  const arma::Mat<double> X = smallTF(5000, 4);
  const IifEvaluator f = makeSet("1 1 1 0\n0 2 1 1 3 1 -1\n", true);
  arma::Mat<double> silent;
  f.compute(X, silent);
  for (const unsigned workers : {1u, 3u}) {
    Recorder progress;
    arma::Mat<double> values;
    f.compute(X, values, workers, &progress);
    EXPECT_EQ(progress.calls, threeChunks) << workers << " workers";
    EXPECT_TRUE(arma::approx_equal(values, silent, "absdiff", 0.0));
  }
  Recorder progress;
  arma::Mat<double> over = X;
  ASSERT_TRUE(f.computeInPlace(over, &progress));
  EXPECT_EQ(progress.calls, threeChunks);
  EXPECT_TRUE(arma::approx_equal(over, silent, "absdiff", 0.0));
}

TEST(AppendDeltas, LayoutConstantAndRamp) {
  // Constant columns, including a single frame: deltas and accelerations 0.
  for (const int T : {1, 2, 12}) {
    arma::Mat<double> F(T, 2);
    F.col(0).fill(3.5);
    F.col(1).fill(-1.25);
    appendDeltas(F);
    ASSERT_EQ(F.n_cols, 6u);
    EXPECT_TRUE(arma::all(F.col(0) == 3.5));
    EXPECT_TRUE(arma::all(F.col(1) == -1.25));
    EXPECT_TRUE(arma::all(arma::vectorise(F.cols(2, 5)) == 0.0)) << T;
  }
  // No frames: the layout grows, nothing is read.
  arma::Mat<double> empty(0, 2);
  appendDeltas(empty);
  EXPECT_EQ(empty.n_rows, 0u);
  EXPECT_EQ(empty.n_cols, 6u);
  // Column 0 grows by 1 per frame, column 1 is its negative.
  const int T = 20;
  arma::Mat<double> F(T, 2);
  for (int t = 0; t < T; ++t) {
    F(t, 0) = t;
    F(t, 1) = -t;
  }
  const arma::Mat<double> before = F;
  appendDeltas(F);
  ASSERT_EQ(F.n_cols, 6u);
  EXPECT_TRUE(arma::approx_equal(F.cols(0, 1), before, "absdiff", 0.0));
  for (int t = 3; t < T - 3; ++t) {
    EXPECT_EQ(F(t, 2), 1.0) << t;
    EXPECT_EQ(F(t, 3), -1.0) << t;
  }
  for (int t = 5; t < T - 5; ++t) EXPECT_EQ(F(t, 4), 0.0) << t;
  // Edges repeat the first and the last frame: D[0] = (1 + 2*2 + 3*3) / 28;
  // A[0] = (10*1 + 2*2 - 4*3 - 7*4 - 6*5) / 510.
  EXPECT_DOUBLE_EQ(F(0, 2), 14.0 / 28.0);
  EXPECT_DOUBLE_EQ(F(0, 4), -56.0 / 510.0);
  EXPECT_DOUBLE_EQ(F(T - 1, 2), 14.0 / 28.0);
  EXPECT_DOUBLE_EQ(F(T - 1, 4), 56.0 / 510.0);
  EXPECT_DOUBLE_EQ(F(0, 5), 56.0 / 510.0);
  // In the matrix's own memory when it has room for the deltas, else as
  // appendDeltas: the same values either way.
  arma::Mat<double> roomy(T, 6);
  roomy.set_size(T, 2);  // keeps its allocation of 6 T values
  roomy = before;
  const double* memory = roomy.memptr();
  appendDeltasInPlace(roomy);
  EXPECT_EQ(roomy.memptr(), memory);
  EXPECT_TRUE(arma::approx_equal(roomy, F, "absdiff", 0.0));
  arma::Mat<double> tight = before;
  appendDeltasInPlace(tight);
  EXPECT_TRUE(arma::approx_equal(tight, F, "absdiff", 0.0));
  // Any range of rows on its own, at the edges and inside, with fewer
  // frames than the regression reaches as well.
  for (const int frames : {3, T}) {
    const arma::Mat<double> values = before.rows(0, frames - 1);
    arma::Mat<double> whole = values, block;
    appendDeltas(whole);
    for (const auto& [first, rows] : {std::pair{0, frames}, std::pair{0, 1}, std::pair{frames - 2, 2},
                                      std::pair{1, frames - 2}, std::pair{frames / 2, 0}}) {
      deltaRows(values, first, rows, block);
      ASSERT_EQ(arma::size(block), arma::size(rows, 6));
      if (rows > 0) {
        EXPECT_TRUE(arma::approx_equal(block, whole.rows(first, first + rows - 1), "absdiff", 0.0))
            << frames << " frames, rows " << first << " + " << rows;
      }
    }
  }
}

TEST(IifEvaluator, RowsOfAWindowGiveTheBitsOfTheWholeMatrix) {
  // A long recording's IIF values are computed chunk by chunk from a window
  // that holds only the TF rows a chunk reads (its frames widened by the
  // set's lowest and highest offsets, limited to the matrix), column after
  // column at a stride of its own. Chunks at both ends and inside, offsets
  // reaching past both ends, both channel edge handlings, the two fast shapes
  // and a general monomial.
  const std::string lines =
      "1 1 1 -2100 2 1 40\n"
      "0 3 1 0 4 1 -5\n"
      "2 5 1 7\n"
      "1 2 2 -3 3 -1 0 6 1 3\n"
      "0 8 1 0\n";
  const arma::Mat<double> X = smallTF(5000, 8);
  for (const bool zeroPad : {true, false}) {
    const IifEvaluator f = makeSet(lines, zeroPad);
    const int64_t low = std::min<int64_t>(f.set().lowestOffset(), 0);
    const int64_t high = std::max<int64_t>(f.set().highestOffset(), 0);
    EXPECT_EQ(low, -2100);
    EXPECT_EQ(high, 40);
    arma::Mat<double> expected;
    f.compute(X, expected, nullptr);
    const int64_t T = X.n_rows;
    IifScratch scratch;
    for (const auto& [from, to] : {std::pair<int64_t, int64_t>{0, 2048}, {2048, 4096},
                                   {4096, 5000}, {4990, 5000}, {1000, 1001}}) {
      const int64_t lo = std::clamp<int64_t>(from + low, 0, T - 1);
      const int64_t hi = std::clamp<int64_t>(to - 1 + high, 0, T - 1);
      const int64_t rows = hi - lo + 1, stride = rows + 13;
      std::vector<double> window(static_cast<std::size_t>(stride * X.n_cols), -1.0);
      for (arma::uword c = 0; c < X.n_cols; ++c) {
        std::copy(X.colptr(c) + lo, X.colptr(c) + hi + 1, window.begin() + c * stride);
      }
      const TfRows tf{window.data(), stride, lo, rows, T, static_cast<int64_t>(X.n_cols)};
      arma::Mat<double> values(to - from, f.set().size());
      f.computeRows(tf, from, to, values.memptr(), to - from, scratch);
      EXPECT_TRUE(arma::approx_equal(values, expected.rows(from, to - 1), "absdiff", 0.0))
          << (zeroPad ? "zero padding" : "limited channels") << ", frames " << from << ".." << to;
    }
  }
}

TEST(IifEvaluator, FramesOneAtATimeGiveTheBitsOfTheWholeMatrix) {
  // A stream computes a frame or a few per call from a window that moves on
  // over the TF rows (frame t final once row t + highest offset exists, all
  // at the end), its scratch keeping the square roots of rows it has taken.
  // Every value must be that of the whole matrix: a frame's operations do not
  // depend on how many frames a call computes. The two fast shapes, powers
  // 0, 3, 5 and -1, an order-3 root, offsets past both ends, both channel
  // edge handlings.
  const std::string lines =
      "1 1 1 -4 2 1 3\n"
      "0 3 1 0 4 1 -2\n"
      "2 5 1 2\n"
      "1 2 2 -3 3 -1 0 6 1 1\n"
      "1 7 3 0 1 0 1\n"
      "0 2 5 -1 4 -2 0\n"
      "3 8 1 0\n";
  const arma::Mat<double> X = smallTF(300, 8);
  const int64_t T = X.n_rows;
  for (const bool zeroPad : {true, false}) {
    const IifEvaluator f = makeSet(lines, zeroPad);
    const int64_t low = std::min<int64_t>(f.set().lowestOffset(), 0);
    const int64_t high = std::max<int64_t>(f.set().highestOffset(), 0);
    arma::Mat<double> expected;
    f.compute(X, expected, nullptr);
    for (const int64_t step : {1, 3}) {
      IifScratch scratch;
      scratch.keepRowRoots();
      arma::Mat<double> values(T, f.set().size());
      values.fill(-1.0);
      std::vector<double> out;
      int64_t next = 0;
      // Rows arrive one by one (frames seen so far: `seen`), then the end.
      for (int64_t seen = 1; seen <= T; ++seen) {
        const int64_t limit = seen == T ? T : seen - high;
        while (next < limit) {
          const int64_t to = std::min(limit, next + step);
          const int64_t lo = std::max<int64_t>(0, next + low), hi = seen - 1;
          const int64_t rows = hi - lo + 1, stride = rows + 5;
          std::vector<double> window(static_cast<std::size_t>(stride * X.n_cols), -1.0);
          for (arma::uword c = 0; c < X.n_cols; ++c) {
            std::copy(X.colptr(c) + lo, X.colptr(c) + hi + 1, window.begin() + c * stride);
          }
          // T of a stream: the rows analysed so far.
          const TfRows tf{window.data(), stride, lo, rows, seen, static_cast<int64_t>(X.n_cols)};
          out.assign(static_cast<std::size_t>((to - next) * f.set().size()), 0.0);
          f.computeRows(tf, next, to, out.data(), to - next, scratch);
          for (int j = 0; j < f.set().size(); ++j) {
            for (int64_t t = next; t < to; ++t) values(t, j) = out[j * (to - next) + (t - next)];
          }
          next = to;
        }
      }
      EXPECT_TRUE(arma::approx_equal(values, expected, "absdiff", 0.0))
          << (zeroPad ? "zero padding" : "limited channels") << ", " << step << " frames per call";
    }
  }
}

}  // namespace
}  // namespace vantrel
