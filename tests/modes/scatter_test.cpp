// The reduction mode's class-level work: the scatter matrices when labels end
// before the features, the memory bound of the class statistics, the
// summary of per-class warnings and the early check of the method.
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ReductionFixture.h"
#include "TestSupport.h"
#include "app/CommandLine.h"
#include "base/CpuVersions.h"
#include "htk/FrameLabels.h"
#include "htk/MLF.h"
#include "stats/ClassMoments.h"
#include "stats/ClassStatistics.h"
#include "base/MemoryLimit.h"

namespace vantrel {
namespace {

using arma::Col;
using arma::Mat;
using arma::uword;
using test::captureFatal;
using test::captureStdout;
using test::defaultParms;
using test::LabelledSet;
using test::ReductionRun;
using test::relativeDifference;
using test::runReduction;
using test::Utterance;

// Three Gaussian classes in D = 3, one utterance each, whose labels cover
// only the first 150 of 200 frames; the 50 frames after the labels lie
// elsewhere, as silence after the last label does. Those frames enter the
// total mean and deviation but no class, so the standardised labelled frames
// do not have mean zero.
LabelledSet labelsEndingBeforeTheFeatures() {
  std::mt19937 rng(53);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::vector<arma::Row<double>> shift = {{0, 0, 0}, {3, 1, 0}, {0, 2, 2}};
  std::vector<Utterance> utts;
  for (uword k = 0; k < shift.size(); ++k) {
    Mat<double> X(200, 3);
    X.imbue([&] { return normal(rng); });
    X.each_row() += shift[k];
    X.rows(150, 199).each_row() += arma::Row<double>{4.0, -3.0, 1.0};
    const std::string label(1, static_cast<char>('a' + k));
    utts.push_back({label + ".htk", test::floatExact(X), std::vector<int>(150, int(k)),
                    "0 15100000 " + label + "\n"});  // 150 frames of 20 ms every 10 ms
  }
  return LabelledSet(utts);
}

// Orthonormal bases of two subspaces of equal dimension: the cosines of
// their principal angles (all 1 for the same subspace).
Col<double> principalCosines(const Mat<double>& A, const Mat<double>& B) {
  return arma::svd(arma::orth(A).t() * arma::orth(B));
}

TEST(ScatterMatrices, BetweenClassScatterIsAboutTheMeanOfTheLabelledFrames) {
  const LabelledSet set = labelsEndingBeforeTheFeatures();
  const std::vector<Mat<double>> stats = test::fullStatistics(set);
  ASSERT_EQ(stats.size(), 4u);
  const Col<double> n = {150, 150, 150};
  Mat<double> Sw, Sb;
  scatterMatrices(n, stats[2], stats[3], Sw, Sb);

  // The same from the labelled frames, standardised with the written mean
  // and deviation: class means, their scatter about the labelled mean, and
  // the scatter of the frames about their class means.
  Mat<double> Z;
  std::vector<int> labels;
  for (const auto& u : set.utts) {
    Mat<double> z = u.X.rows(0, u.labels.size() - 1);
    z.each_row() -= stats[0];
    z.each_row() /= stats[1];
    Z = arma::join_cols(Z, z);
    labels.insert(labels.end(), u.labels.begin(), u.labels.end());
  }
  const double N = static_cast<double>(Z.n_rows);
  const arma::Row<double> labelledMean = arma::mean(Z, 0);
  ASSERT_GT(arma::norm(labelledMean), 0.1) << "the fixture must shift the labelled mean";
  Mat<double> SbDirect(3, 3, arma::fill::zeros), SwDirect(3, 3, arma::fill::zeros);
  for (int c = 0; c < 3; ++c) {
    const arma::uvec rows = arma::find(arma::Col<int>(labels) == c);
    const arma::Row<double> m = arma::mean(Z.rows(rows), 0);
    SbDirect += static_cast<double>(rows.n_elem) / N * (m - labelledMean).t() * (m - labelledMean);
    for (const uword r : rows) SwDirect += (Z.row(r) - m).t() * (Z.row(r) - m) / N;
  }
  EXPECT_LT(relativeDifference(Sb, SbDirect), 1e-12) << Sb << SbDirect;
  EXPECT_LT(relativeDifference(Sw, SwDirect), 1e-12);
  const Col<double> eigenvalues = arma::eig_sym(arma::symmatu(Sb));
  EXPECT_GE(eigenvalues.min(), -1e-12 * eigenvalues.max()) << eigenvalues.t();
  // Sw + Sb, which PCA decomposes, is the covariance of the standardised
  // labelled frames (divisor N).
  EXPECT_LT(relativeDifference(Sw + Sb, arma::cov(Z, 1)), 1e-12);

  // LDA spans the leading eigenvectors of SwDirect^-1 SbDirect (rank 2 for
  // three classes).
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 0;
  const ReductionRun run = runReduction(set, set.dir.file("lda"), parms);
  ASSERT_EQ(run.status, -1) << run.output;
  arma::cx_vec values;
  arma::cx_mat vectors;
  ASSERT_TRUE(arma::eig_gen(values, vectors, arma::solve(SwDirect, SbDirect)));
  const arma::uvec order = arma::sort_index(arma::real(values), "descend");
  const Mat<double> leading = arma::real(vectors.cols(order.head(2)));
  const Col<double> cosines = principalCosines(run.T.t(), leading);
  EXPECT_GT(cosines.min(), 1.0 - 1e-9) << cosines.t();
}

// The scatter of one utterance's class as the plain formula gives it: the deviations from the
// class mean (the frames' sums in frame order, divided by the count), and per block of 64
// frames of the class the sums of their products, one fused multiply-add per frame from 0, added
// to the blocks before. Column q's values r <= q, packed column after column.
std::vector<double> plainScatter(const std::vector<float>& frames,
                                 const std::vector<int32_t>& labels, std::size_t D, int32_t c) {
  std::vector<std::size_t> members;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (labels[k] == c) members.push_back(k);
  }
  std::vector<double> mean(D, 0.0);
  for (const std::size_t k : members) {
    for (std::size_t j = 0; j < D; ++j) mean[j] += static_cast<double>(frames[k * D + j]);
  }
  for (double& m : mean) m /= static_cast<double>(members.size());
  std::vector<double> S(D * (D + 1) / 2, 0.0);
  for (std::size_t b = 0; b < members.size(); b += 64) {
    for (std::size_t q = 0; q < D; ++q) {
      for (std::size_t r = 0; r <= q; ++r) {
        double acc = 0.0;
        for (std::size_t i = b; i < std::min(members.size(), b + 64); ++i) {
          const float* x = &frames[members[i] * D];
          acc = std::fma(static_cast<double>(x[r]) - mean[r], static_cast<double>(x[q]) - mean[q],
                         acc);
        }
        double& s = S[ClassMoments::packedIndex(r, q)];
        s = b == 0 ? acc : s + acc;
      }
    }
  }
  return S;
}

TEST(ClassMoments, ScatterIsThePlainSumsInTheSameBitsAtEveryInstructionSet) {
  // Dimensions around the kernels' tiles of 8 rows and class sizes around the blocks of 64
  // frames; a second utterance exercises the merge. Every instruction set this processor
  // runs gives the same bits, those of the plain formula for one utterance.
  struct Case {
    std::size_t D, frames;
  };
  const Case cases[] = {{1, 5}, {7, 63}, {8, 64}, {9, 65}, {17, 129}, {90, 300}};
  std::vector<simd::Isa> isas = {simd::Isa::kBaseline};
  if (simd::detectedIsa() >= simd::Isa::kAvx2) isas.push_back(simd::Isa::kAvx2);
  if (simd::detectedIsa() >= simd::Isa::kAvx512) isas.push_back(simd::Isa::kAvx512);
  const simd::Isa saved = simd::activeIsa();
  std::mt19937 rng(11);
  std::normal_distribution<float> value(3.0f, 2.0f);
  for (const Case& c : cases) {
    std::vector<float> frames(c.frames * c.D), second(c.frames * c.D);
    for (float& x : frames) x = value(rng);
    for (float& x : second) x = value(rng);
    std::vector<int32_t> labels(c.frames);
    for (std::size_t k = 0; k < c.frames; ++k) labels[k] = k % 5 == 4 ? -1 : (k % 3 == 0 ? 1 : 0);
    std::vector<std::vector<double>> merged;
    for (const simd::Isa isa : isas) {
      simd::useIsa(isa);
      ClassMoments one(2, c.D);
      one.addUtterance(frames.data(), c.frames, labels.data(), labels.size());
      for (int32_t k = 0; k < 2; ++k) {
        const double *high = nullptr, *low = nullptr;
        one.classScatterParts(static_cast<arma::uword>(k), high, low);
        const std::vector<double> expected = plainScatter(frames, labels, c.D, k);
        for (std::size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(high[i], expected[i])
              << simd::isaName(isa) << ", D " << c.D << ", class " << k << ", value " << i;
        }
      }
      one.addUtterance(second.data(), c.frames, labels.data(), labels.size());
      const double *high = nullptr, *low = nullptr;
      one.classScatterParts(1, high, low);
      std::vector<double> parts(high, high + c.D * (c.D + 1) / 2);
      parts.insert(parts.end(), low, low + c.D * (c.D + 1) / 2);
      merged.push_back(parts);
    }
    for (std::size_t i = 1; i < merged.size(); ++i) {
      EXPECT_EQ(merged[i], merged[0]) << simd::isaName(isas[i]) << ", D " << c.D;
    }
  }
  simd::useIsa(saved);
}

TEST(MemoryLimit, RefusesWhatExceedsTheAvailableBytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(saturatingProduct({uint64_t{1} << 32, uint64_t{1} << 32}), kMax);
  EXPECT_EQ(saturatingProduct({uint64_t{1} << 32, uint64_t{1} << 31}), uint64_t{1} << 63);
  EXPECT_EQ(saturatingProduct({kMax, 0}), 0u);
  EXPECT_EQ(saturatingSum(kMax - 1, 2), kMax);
  EXPECT_EQ(classStatisticsBytes(uint64_t{1} << 40, uint64_t{1} << 20), kMax);
  // The covariances alone are K * D^2 doubles.
  EXPECT_GE(classStatisticsBytes(45, 90), uint64_t{45} * 90 * 90 * 8);
  EXPECT_GT(physicalMemoryBytes(), 0u);

  struct Case {
    uint64_t bytes, available;
    bool refused;
  };
  const Case cases[] = {{100, 100, false}, {101, 100, true}, {kMax, 0, false}};
  for (const Case& c : cases) {
    const auto r = captureFatal([&] { requireMemory(c.bytes, "Tables of K = 3", c.available); });
    EXPECT_EQ(r.status, c.refused ? 10 : -1) << c.bytes;
    EXPECT_EQ(r.output, c.refused ? "[ERROR] Tables of K = 3 need 101 bytes, more than the 100 "
                                    "bytes of physical memory of this machine.\n"
                                  : "");
  }
}

// An MLF of 20,001 labels for feature files of 8191 components: the class
// covariances alone would take 20,001 x 8191^2 doubles (about 11 TB), which
// no machine running the tests has. Refused before a statistics pass.
TEST(ReductionMode, RefusesClassStatisticsBeyondPhysicalMemory) {
  Mat<double> X(2, 8191);
  X.imbue([k = 0]() mutable { return static_cast<double>(++k % 7); });
  LabelledSet set({{"wide.htk", X, {0, 0}, "0 300000 a\n"}});
  std::string segments;
  for (int k = 0; k < 20000; ++k) {
    segments += std::to_string(k * 100000) + " " + std::to_string((k + 1) * 100000) + " l" +
                std::to_string(k) + "\n";
  }
  set.addUnlistedUtterance(segments);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 5;
  const std::string base = set.dir.file("red");
  const ReductionRun run = runReduction(set, base, parms);
  EXPECT_EQ(run.status, 10);
  const std::string start =
      "Reading MLF " + set.mlf +
      " ...\n[ERROR] The class statistics of K = 20001 classes with D = 8191 feature "
      "components and d = 2 MLLT dimensions need ";
  EXPECT_EQ(run.output.substr(0, start.size()), start) << run.output;
  EXPECT_NE(run.output.find(" bytes of physical memory of this machine.\n"), std::string::npos);
  for (const char* suffix : {".T", ".mean", ".std"})
    EXPECT_FALSE(std::filesystem::exists(base + suffix)) << suffix;

  // The statistics passes refuse the same on their own, before reading.
  FileList files = set.files();
  MLFMap mlf;
  PhonemeMap phonemes;
  captureStdout([&] { mlf = readMlf(set.mlf); });
  phonemes = phonemeMapOf(mlf);
  const auto r =
      captureFatal([&] { classStatistics(test::statisticsInput(files), mlf, phonemes); });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output.rfind("[ERROR] The class statistics of K = 20001 classes with D = 8191 "
                           "feature components need ",
                           0),
            0u)
      << r.output;
}

// Eight classes without frames and seven with too few for MLLT: the first
// five of each kind are named as before, the rest counted in one line.
TEST(ReductionMode, PerClassWarningsAreSummedUpAfterTheFirstFive) {
  const Mat<double> I = arma::eye(3, 3);
  std::vector<Utterance> utts = test::gaussianUtterances({{0, 0, 0}, {3, 1, 0}}, {I, I}, 200);
  for (int k = 0; k < 7; ++k) {
    const std::string label = "r" + std::to_string(k);
    utts.push_back({label + ".htk",
                    Mat<double>{{1.0 + k, 2, 3}, {2, 1, 5.0 - k}},
                    {2 + k, 2 + k},
                    "0 300000 " + label + "\n"});
  }
  LabelledSet set(utts);
  std::string absent;
  for (int k = 0; k < 8; ++k) {
    absent += std::to_string(k * 100000) + " " + std::to_string((k + 1) * 100000) + " z" +
              std::to_string(k) + "\n";
  }
  set.addUnlistedUtterance(absent);
  inputparmstruct parms = defaultParms();
  parms.iifred_targetdim = 2;
  parms.iifred_mlltiters = 3;
  const ReductionRun run = runReduction(set, set.dir.file("red"), parms);
  ASSERT_EQ(run.status, -1) << run.output;

  std::string noFrames, tooFew;
  for (int k = 0; k < 5; ++k) {
    noFrames += "[WARNING] Class z" + std::to_string(k) +
                " has no frames in the listed feature files; it is left out of the reduction.\n";
    tooFew += "[WARNING] Class r" + std::to_string(k) +
              " has only 2 frames, too few for a regular 2 x 2 covariance; it is left out of "
              "MLLT.\n";
  }
  noFrames +=
      "[WARNING] ... and 3 more classes have no frames in the listed feature files; they are "
      "left out of the reduction.\n";
  tooFew +=
      "[WARNING] ... and 2 more classes have too few frames for a regular 2 x 2 covariance; "
      "they are left out of MLLT.\n";
  EXPECT_NE(run.output.find(" - class covariances\n" + noFrames + tooFew + "Estimation of MLLT:\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(run.T.is_finite());
}

// A misspelt method is refused from the configuration alone: no MLF or
// feature file is read.
TEST(ReductionMode, UnknownMethodIsRefusedBeforeAnyFileIsRead) {
  const Mat<double> I = arma::eye(3, 3);
  LabelledSet set = test::gaussianSet({{0, 0, 0}, {2, 0, 0}}, {I, I}, 50);
  for (const char* method : {"lda", "Pca", ""}) {
    inputparmstruct parms = defaultParms();
    parms.iifred_method = method;
    parms.iifred_targetdim = 2;
    const ReductionRun run = runReduction(set, set.dir.file("red"), parms);
    EXPECT_EQ(run.status, 20) << method;
    EXPECT_EQ(run.output, std::string("[SYNTAX] Unknown analysis method: ") + method + "\n");
  }
}

}  // namespace
}  // namespace vantrel
