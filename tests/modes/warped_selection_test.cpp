// The selection on frequency-warped copies of the training files (IIFSEL_WARPS) and the warp
// spread that judges the IIFs on them.
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "audio/Signal.h"
#include "audio/UtteranceAudio.h"
#include "filterbank/GammatoneFB.h"
#include "selection/FeatureSelection.h"
#include "iif/LinearRelevance.h"
#include "selection/WarpSpread.h"

namespace vantrel {
namespace {

using test::runVantrel;
using test::TempDir;

std::string exampleDir() { return test::sourceDir() + "/examples"; }

// The IIF lines of a definition file (its comments hold the date of the run).
std::string iifLines(const std::string& path) {
  std::istringstream in(test::readFile(path));
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines += line + "\n";
  }
  return lines;
}

TrainingInputs twoExampleFiles() {
  TrainingInputs inputs;
  inputs.files = {exampleDir() + "/audio/utt01.wav", exampleDir() + "/audio/utt02.wav"};
  inputs.mlfFile = exampleDir() + "/labels.mlf";
  return inputs;
}

SelectionOptions smallSelection() {
  SelectionOptions options;
  options.numIifs = 4;
  options.steps = 20;
  options.seed = "3";
  return options;
}

// Collected without a word on the console (the analyses' messages are not what is tested).
TrainingData collect(const SelectionOptions& options, int threads) {
  TrainingInputs inputs = twoExampleFiles();
  inputs.threads = threads;
  TrainingData data;
  test::captureStdout([&] { collectTrainingData(inputs, options, FeatureOptions(), nullptr,
                                                nullptr, data); });
  return data;
}

// The warped copies follow the plain analysis with its frames and labels; the plain part is
// that of a collection without warps, and the copies hold what the scaled banks give.
TEST(WarpedSelection, CopiesFollowThePlainAnalysisWithItsLabels) {
  const TrainingData plain = collect(smallSelection(), 1);
  SelectionOptions options = smallSelection();
  options.warpsCents = {-300.0, 200.0};
  for (const int threads : {1, 2}) {
    const TrainingData warped = collect(options, threads);
    const arma::uword n = plain.tfValues.n_rows;
    ASSERT_EQ(warped.tfValues.n_rows, 3 * n) << threads;
    EXPECT_EQ(warped.copyFirstRow, (std::vector<arma::uword>{0, n, 2 * n, 3 * n}));
    EXPECT_EQ(plain.copyFirstRow, (std::vector<arma::uword>{0, n}));
    EXPECT_TRUE(arma::approx_equal(warped.tfValues.rows(0, n - 1), plain.tfValues, "absdiff",
                                   0.0));
    for (arma::uword c = 1; c < 3; ++c) {
      EXPECT_TRUE(arma::approx_equal(warped.frameLabels.subvec(c * n, (c + 1) * n - 1),
                                     plain.frameLabels, "absdiff", 0.0));
      EXPECT_TRUE(warped.tfValues.rows(c * n, (c + 1) * n - 1).is_finite());
    }
  }
  // Copy 2 (+200 cents) is the files analysed by the bank scaled by 2^(-200 / 1200): the first
  // file's TF matrix from that bank, cropped to its labelled frames.
  const TrainingData warped = collect(options, 1);
  const arma::uword n = plain.tfValues.n_rows;
  GammatoneFB bank(FeatureOptions().filterbank, std::exp2(-200.0 / 1200.0));
  arma::Mat<double> tf;
  Signal signal;
  test::captureStdout([&] { loadUtteranceAudio(twoExampleFiles().files[0], signal); });
  bank.analyse(*signal.getData(), tf);
  ASSERT_GE(tf.n_rows, 10u);
  EXPECT_TRUE(arma::approx_equal(warped.tfValues.rows(2 * n, 2 * n + 9), tf.rows(0, 9),
                                 "absdiff", 0.0));
}

// Values on frames of classes k and copies w, rho = V_w / V_c as WarpSpread.h defines it.
TEST(WarpedSelection, WarpSpreadRatio) {
  // Two classes, two copies, two frames per class and copy.
  const arma::uvec classOf{0, 0, 0, 0, 1, 1, 1, 1};
  const arma::uvec copyOf{0, 0, 1, 1, 0, 0, 1, 1};
  const WarpSpread spread(classOf, copyOf, 2, 2);
  struct Case {
    const char* name;
    arma::Col<double> values;
    double rho;
  };
  const double inf = std::numeric_limits<double>::max();
  const std::vector<Case> cases = {
      // class means 0 and 2 in both copies: invariant
      {"invariant", {0, 0, 0, 0, 2, 2, 2, 2}, 0.0},
      // within-cell noise does not count
      {"noise within cells", {-1, 1, -1, 1, 1, 3, 1, 3}, 0.0},
      // a whole copy one level higher: what the per-file mean normalisation removes
      {"copy level", {0, 0, 1, 1, 2, 2, 3, 3}, 0.0},
      // copy 1 moves class 1 by 2; centred per copy (means 1 and 2): m_kw = -1, -2 | 1, 2,
      // m_k = -1.5, 1.5; V_w = 0.25, V_c = 2.25
      {"class moved in one copy", {0, 0, 0, 0, 2, 2, 4, 4}, 1.0 / 9.0},
      // the classes swap places between the copies: class means equal, no class spread
      {"only the warp tells them apart", {0, 0, 1, 1, 1, 1, 0, 0}, inf},
      {"constant", {5, 5, 5, 5, 5, 5, 5, 5}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(spread.ratio(c.values), c.rho, c.rho == inf ? 0.0 : 1e-12) << c.name;
  }
  // A class met in one copy only adds no warp spread of its own. Centred: -8/3, 0, 4/3, 4/3;
  // V_w = 8/9, V_c = 16/9.
  const WarpSpread partial(arma::uvec{0, 0, 1, 1}, arma::uvec{0, 1, 0, 0}, 2, 2);
  EXPECT_NEAR(partial.ratio(arma::Col<double>{0, 2, 4, 4}), 0.5, 1e-12);
}

// The cross fit from the cross-products against the fit done by hand: the plain frames' least
// squares without feature j, its squared error over all frames.
TEST(WarpedSelection, CrossFitErrorsMatchTheDirectFit) {
  arma::arma_rng::set_seed(5);
  const arma::uword plainRows = 60, rows = 150, d = 4, K = 3;
  const arma::Mat<double> X = arma::randn(rows, d);
  arma::Mat<double> Y(rows, K, arma::fill::zeros);
  for (arma::uword r = 0; r < rows; ++r) Y(r, (r * 7 + (X(r, 0) > 0 ? 1 : 0)) % K) = 1.0;
  const LinearRelevance plain(X.rows(0, plainRows - 1), Y.rows(0, plainRows - 1));
  const LinearRelevance all(X, Y);
  const arma::Col<double> E = crossFitErrors(plain, all, rows);
  ASSERT_EQ(E.n_elem, d);
  // Two warped copies of unequal size: rows 60 ... 99 and 100 ... 149; the worst-copy form
  // takes the larger of the fit's errors over each.
  const LinearRelevance copy1(X.rows(60, 99), Y.rows(60, 99));
  const LinearRelevance copy2(X.rows(100, rows - 1), Y.rows(100, rows - 1));
  const arma::Col<double> worst = worstCrossFitErrors(plain, {&copy1, &copy2}, {40, 50});
  ASSERT_EQ(worst.n_elem, d);
  for (arma::uword j = 0; j < d; ++j) {
    arma::Mat<double> X1 = arma::join_horiz(arma::ones(rows, 1), X);
    X1.shed_col(j + 1);
    const arma::Mat<double> P = X1.rows(0, plainRows - 1);
    const arma::Mat<double> B = arma::pinv(P.t() * P) * P.t() * Y.rows(0, plainRows - 1);
    const arma::Mat<double> residual = arma::square(Y - X1 * B);
    EXPECT_NEAR(E(j), arma::accu(residual) / rows, 1e-9) << j;
    const double e1 = arma::accu(residual.rows(60, 99)) / 40;
    const double e2 = arma::accu(residual.rows(100, rows - 1)) / 50;
    EXPECT_NEAR(worst(j), std::max(e1, e2), 1e-9) << j;
  }
}

// Through the program: the warps are refused before any audio when out of range, an empty
// IIFSEL_WARPS (or a weight without warps) selects what the defaults select, and a warped
// selection is reproducible and differs from the plain one.
TEST(WarpedSelection, ThroughTheProgram) {
  TempDir dir;
  const std::string base = "IIFSEL_SELITERS = 30\nIIFSEL_NUMIIFS = 5\nIIFSEL_SEED = 7\n";
  std::string inText;
  for (const char* name : {"utt01", "utt02", "utt03"}) {
    inText += exampleDir() + "/audio/" + name + ".wav\n";
  }
  const std::string in = dir.write("in.list", inText);
  const std::string mlf = exampleDir() + "/labels.mlf";
  auto select = [&](const std::string& extra, const std::string& tag) {
    const std::string cfg = dir.write(tag + ".cfg", extra + base);
    const std::string def = dir.file(tag + ".def");
    const auto r = runVantrel({"-T", "-c", cfg, "-i", in, "-o", in, "-M", mlf, "-F", def});
    return std::make_pair(r, def);
  };
  struct Bad {
    std::string config, message;
  };
  const std::vector<Bad> bad = {
      {"IIFSEL_WARPS = 200 1300\n",
       "[ERROR] IIFSEL_WARPS holds the warp 1300, outside -1200 ... 1200 cents.\n"},
      {"IIFSEL_WARPS = -1200.5\n", "[ERROR] IIFSEL_WARPS holds the warp -1200.5, outside"},
      {"IIFSEL_WARPS = 100\nIIFSEL_WARPWEIGHT = -1\n",
       "[ERROR] IIFSEL_WARPWEIGHT = -1 must be a finite number of at least 0.\n"},
      {"IIFSEL_WARPS = 100\nIIFSEL_WARPFIT = 1.5\n",
       "[ERROR] IIFSEL_WARPFIT = 1.5 must lie between 0 and 1.\n"},
  };
  for (const Bad& b : bad) {
    const auto [r, def] = select(b.config, "bad");
    EXPECT_EQ(r.status, 10) << b.config;
    EXPECT_NE(r.output.find(b.message), std::string::npos) << b.config << r.output;
    EXPECT_EQ(r.output.find("Generating time-frequency"), std::string::npos) << b.config;
    EXPECT_FALSE(std::filesystem::exists(def));
  }

  const auto [plainRun, plainDef] = select("", "plain");
  ASSERT_EQ(plainRun.status, 0) << plainRun.output;
  const std::string plain = iifLines(plainDef);
  for (const std::string extra :
       {"IIFSEL_WARPS =\n", "IIFSEL_WARPWEIGHT = 3\n", "IIFSEL_WARPFIT = 0.5\n",
        "IIFSEL_WARPFIT = 1\nIIFSEL_WARPWORST = T\n"}) {
    const auto [r, def] = select(extra, "same");
    ASSERT_EQ(r.status, 0) << extra << r.output;
    EXPECT_EQ(iifLines(def), plain) << extra;
  }
  std::vector<std::string> warpedSets;
  // The plain union, the warp spread, the cross fit and the cross fit on the worst copy.
  for (const std::string weight :
       {"IIFSEL_WARPWEIGHT = 0\n", "IIFSEL_WARPWEIGHT = 1\n", "IIFSEL_WARPFIT = 1\n",
        "IIFSEL_WARPFIT = 1\nIIFSEL_WARPWORST = T\n"}) {
    const std::string extra = "IIFSEL_WARPS = -200 200\n" + weight;
    const auto [r1, def1] = select(extra, "w1");
    ASSERT_EQ(r1.status, 0) << r1.output;
    const std::string set = iifLines(def1);
    const auto [r2, def2] = select(extra, "w2");
    ASSERT_EQ(r2.status, 0) << r2.output;
    EXPECT_EQ(iifLines(def2), set) << weight;
    EXPECT_NE(set, plain) << weight;
    warpedSets.push_back(set);
  }
  // The warp spread and the cross fits change which IIFs are replaced.
  EXPECT_NE(warpedSets[0], warpedSets[1]);
  EXPECT_NE(warpedSets[0], warpedSets[2]);
  EXPECT_NE(warpedSets[2], warpedSets[3]);
}

}  // namespace
}  // namespace vantrel
