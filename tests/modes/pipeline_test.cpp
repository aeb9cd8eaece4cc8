// The training pipeline on the bundled example: -C, then -R, then -C -m.
#include <gtest/gtest.h>

#include <armadillo>
#include <string>

#include "TestSupport.h"
#include "htk/HTKIO.h"

namespace vantrel {
namespace {

using test::runVantrel;
using test::TempDir;

// The first run writes full features, the second estimates the reduction from them, and the third
// analyses the same audio again and applies it. The result is checked against the first run's
// features and the stored matrices.
TEST(Pipeline, ReductionDataFromComputedFeaturesAreApplied) {
  TempDir dir;
  const std::string examples = test::sourceDir() + "/examples";
  const std::string cfg = dir.write(
      "p.cfg", "IIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 50\nIIFRED_METHOD = LDA\n");
  std::string audio, features, reduced;
  for (int i = 1; i <= 12; ++i) {
    // The bundled files are numbered with two digits: utt01 to utt09, then utt10 to utt12.
    const std::string name = (i < 10 ? "utt0" : "utt") + std::to_string(i);
    audio += examples + "/audio/" + name + ".wav\n";
    features += dir.file(name + ".htk") + "\n";
    reduced += dir.file(name + ".red") + "\n";
  }
  const std::string in = dir.write("audio.list", audio);
  const std::string feat = dir.write("features.list", features);
  const std::string red = dir.write("reduced.list", reduced);
  const std::string def = examples + "/iifs.def";
  const std::string mlf = examples + "/labels.mlf";
  const std::string base = dir.file("lda");

  auto r = runVantrel({"-C", "-c", cfg, "-d", def, "-i", in, "-o", feat});
  ASSERT_EQ(r.status, 0) << r.output;
  // Reduction reads the feature list from -i; the same list is passed for -o. The matrices go to
  // the base name given with -m.
  r = runVantrel({"-R", "-c", cfg, "-i", feat, "-o", feat, "-M", mlf, "-m", base});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Estimation of MLLT:\nPerforming optimization ...\n"),
            std::string::npos);
  r = runVantrel({"-C", "-c", cfg, "-d", def, "-i", in, "-o", red, "-m", base});
  ASSERT_EQ(r.status, 0) << r.output;

  HTKIO htk;
  arma::Mat<double> x, y;
  float period = 0;
  test::captureStdout([&] {
    x = htk.readHTKFile(dir.file("utt01.htk"), period);
    y = htk.readHTKFile(dir.file("utt01.red"), period);
  });
  ASSERT_EQ(y.n_cols, 16u);
  ASSERT_EQ(y.n_rows, x.n_rows);

  // Each reduced frame is T ((x - mean) ./ std), with the stored data.
  arma::Mat<double> T, M, S;
  ASSERT_TRUE(T.load(base + ".T", arma::raw_ascii));
  ASSERT_TRUE(M.load(base + ".mean", arma::raw_ascii));
  ASSERT_TRUE(S.load(base + ".std", arma::raw_ascii));
  // M and S are single rows with one value per component. The mean has to be subtracted before the
  // division.
  x.each_row() -= M;
  x.each_row() /= S;
  const arma::Mat<double> expected = x * T.t();
  // The tolerance covers the float rounding of both feature files and the limited digits of the
  // text matrices.
  EXPECT_LE(arma::abs(y - expected).max(), 1e-4 * arma::abs(expected).max());
}

}  // namespace
}  // namespace vantrel
