/*
 * Puts labelled HTK feature sets on disk and computes from them along separate paths that tests
 * can compare: plain loops over the frames, a direct call of the library's statistics, and a run
 * of the reduction mode whose output files are loaded back. A set keeps its features in memory
 * beside the files, so reference() works from utts while the other two paths start from list and
 * mlf. The paths can only agree closely if the features survive single-precision storage, hence
 * the rounding of the generated data.
 */
#include "ReductionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>

#include "app/CommandLine.h"
#include "app/Configuration.h"
#include "htk/FrameLabels.h"
#include "htk/HTKIO.h"
#include "htk/MLF.h"
#include "stats/ClassStatistics.h"
#include "app/Modes.h"

namespace vantrel::test {

using arma::Col;
using arma::Mat;
using arma::uword;

double relativeDifference(const Mat<double>& actual, const Mat<double>& expected) {
  EXPECT_EQ(actual.n_rows, expected.n_rows);
  EXPECT_EQ(actual.n_cols, expected.n_cols);
  // The expectations above do not stop the function, and arma rejects a subtraction of unequal
  // sizes. The huge return value also makes a caller's tolerance check fail.
  if (actual.n_rows != expected.n_rows || actual.n_cols != expected.n_cols) return 1e300;
  const double scale = std::max(1.0, arma::abs(expected).max());
  return arma::abs(actual - expected).max() / scale;
}

Mat<double> floatExact(Mat<double> X) {
  X.transform([](double v) { return static_cast<double>(static_cast<float>(v)); });
  return X;
}

LabelledSet::LabelledSet(std::vector<Utterance> utterances) : utts(std::move(utterances)) {
  HTKIO htk;
  std::string mlfText = "#!MLF!#\n", listText;
  for (const auto& u : utts) {
    const std::string path = dir.file(u.file);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    captureStdout([&] { htk.writeToHTKFile(path, u.X, 0.01f); });
    const std::string stem = std::filesystem::path(u.file).stem().string();
    // Each block ends with a line holding only a period, so segments must end in a line break. The
    // key uses the stem alone: files of the same stem in two directories would share it.
    mlfText += "\"*/" + stem + ".lab\"\n" + u.segments + ".\n";
    listText += " \t" + path + "  \n";
  }
  mlfText += extraMlf;
  mlf = dir.write("train.mlf", mlfText);
  list = dir.write("train.list", listText);
}

void LabelledSet::addUnlistedUtterance(const std::string& segments) {
  extraMlf = "\"*/unlisted.lab\"\n" + segments + ".\n";
  std::string text = readFile(mlf);
  dir.write("train.mlf", text + extraMlf);
}

FileList LabelledSet::files() const {
  FileList l;
  captureStdout([&] { l = FileList(list); });
  return l;
}

// Class c fills rows c * D to c * D + D - 1 of covs; with D = 3, class 2 has rows 6 to 8. Every
// class below K needs at least one labelled frame, since n(c) divides its sums.
void LabelledSet::reference(uword K, Mat<double>& mean, Mat<double>& sd, Mat<double>& means,
                            Mat<double>& covs, Col<double>& n) const {
  const uword D = utts[0].X.n_cols;
  mean.zeros(1, D);
  double N = 0;
  // Frames past the end of labels count towards the total mean and deviation, but the class loops
  // below stop at labels.size(), so they belong to no class.
  for (const auto& u : utts)
    for (uword k = 0; k < u.X.n_rows; ++k)
      if (k >= u.labels.size() || u.labels[k] != -1) {
        mean += u.X.row(k);
        N += 1;
      }
  mean /= N;
  sd.zeros(1, D);
  for (const auto& u : utts)
    for (uword k = 0; k < u.X.n_rows; ++k)
      if (k >= u.labels.size() || u.labels[k] != -1) sd += arma::square(u.X.row(k) - mean);
  sd = arma::sqrt(sd / N);
  means.zeros(K, D);
  n.zeros(K);
  for (const auto& u : utts)
    for (size_t k = 0; k < u.labels.size(); ++k)
      if (u.labels[k] >= 0) {
        means.row(u.labels[k]) += (u.X.row(k) - mean) / sd;
        n(u.labels[k]) += 1;
      }
  means.each_col() /= n;
  covs.zeros(K * D, D);
  for (const auto& u : utts)
    for (size_t k = 0; k < u.labels.size(); ++k)
      if (const int c = u.labels[k]; c >= 0) {
        const arma::Row<double> d = (u.X.row(k) - mean) / sd - means.row(c);
        // d is a row, so d.t() * d is a D x D outer product.
        covs.rows(c * D, c * D + D - 1) += d.t() * d;
      }
  for (uword c = 0; c < K; ++c) covs.rows(c * D, c * D + D - 1) /= n(c);
}

inputparmstruct defaultParms() { return inputparmstruct(); }

ReductionRun runReduction(const LabelledSet& set, const std::string& base,
                          const inputparmstruct& parms) {
  const std::vector<std::string> args = {"vantrel", "-R", "-c",    "unused.cfg", "-i",
                                         set.list,  "-M", set.mlf, "-m",         base};
  // argv only points into args, so args must outlive the parsing and stay unchanged.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  CommandLine console;
  captureStdout([&] { console.readConsoleParameters(static_cast<int>(argv.size()), argv.data()); });
  FileList files = set.files();
  inputparmstruct p = parms;
  ReductionRun run;
  const auto r = captureFatal([&] { runReductionMode(console, files, configurationOf(p)); });
  run.status = r.status;
  run.output = r.output;
  // After a fatal exit the matrices stay empty; check status before using them.
  if (run.status == -1) {
    run.T.load(base + ".T", arma::raw_ascii);
    run.mean.load(base + ".mean", arma::raw_ascii);
    run.sd.load(base + ".std", arma::raw_ascii);
  }
  return run;
}

StatisticsInput statisticsInput(const FileList& files) {
  StatisticsInput input;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    input.entries.push_back(files.nextTrimmed(it));
  }
  return input;
}

std::vector<Mat<double>> fullStatistics(const LabelledSet& set) {
  FileList files = set.files();
  MLFMap mlf;
  PhonemeMap phonemes;
  captureStdout([&] { mlf = readMlf(set.mlf); });
  phonemes = phonemeMapOf(mlf);
  ClassStatistics stats;
  captureStdout([&] { stats = classStatistics(statisticsInput(files), mlf, phonemes); });
  // Same order as the outputs of reference(), without its counts.
  return {stats.mean, stats.deviation, stats.classMeans, stats.classCovariances};
}

std::vector<Utterance> gaussianUtterances(const std::vector<arma::Row<double>>& shift,
                                          const std::vector<Mat<double>>& mix, uword frames) {
  // The fixed seed makes repeated calls with equal arguments return equal data. One generator
  // serves all classes, so their samples differ.
  std::mt19937 rng(29);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Utterance> utts;
  for (size_t k = 0; k < shift.size(); ++k) {
    Mat<double> Z(frames, shift[k].n_elem);
    Z.imbue([&] { return normal(rng); });
    // Rows of Z have unit covariance, so multiplying by the transpose gives the rows covariance
    // mix * mix'.
    Mat<double> X = Z * mix[k].t();
    X.each_row() += shift[k];
    const std::string label(1, static_cast<char>('a' + k));
    // The last 20 ms window reaches one shift beyond its frame's own: for 100 frames it spans 990
    // to 1010 ms, and the segment ends at 10100000, or 1010 ms.
    const long endTime = static_cast<long>(frames + 1) * 100000;  // frames + 1 shifts
    utts.push_back({"c" + label + ".htk", floatExact(X), std::vector<int>(frames, int(k)),
                    "0 " + std::to_string(endTime) + " " + label + "\n"});
  }
  return utts;
}

LabelledSet gaussianSet(const std::vector<arma::Row<double>>& shift,
                        const std::vector<Mat<double>>& mix, uword frames) {
  return LabelledSet(gaussianUtterances(shift, mix, frames));
}

}  // namespace vantrel::test
