// Fixtures of the reduction tests: labelled sets of HTK feature files with
// their MLF and list, runs of the reduction mode on them, and the plain
// per-frame formulas the statistics are checked against.
#pragma once

#include <armadillo>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "stats/ClassStatistics.h"

namespace vantrel::test {

// Largest element-wise difference relative to the largest magnitude of
// `expected` (1 when that is smaller).
double relativeDifference(const arma::Mat<double>& actual, const arma::Mat<double>& expected);

// One utterance of a fixture: its features, the frame labels that its MLF
// segments give with a 20 ms window and a 10 ms shift (-1: gap), and the
// segments as MLF label lines (times in 100 ns).
struct Utterance {
  std::string file;  // list entry, relative to the fixture directory
  arma::Mat<double> X;
  std::vector<int> labels;
  std::string segments;
};

// Values that survive the single-precision HTK file unchanged.
arma::Mat<double> floatExact(arma::Mat<double> X);

// Writes the utterances as HTK files, an MLF ("*/<name>.lab" keys) and a
// list file whose lines carry surrounding blanks and tabs.
class LabelledSet {
 public:
  explicit LabelledSet(std::vector<Utterance> utterances);

  // Rewrites the MLF with one more utterance that no list line names.
  void addUnlistedUtterance(const std::string& segments);

  FileList files() const;

  // Plain per-frame formulas: total mean and deviation over non-gap frames,
  // class means and maximum-likelihood covariances of standardised frames.
  void reference(arma::uword K, arma::Mat<double>& mean, arma::Mat<double>& sd,
                 arma::Mat<double>& means, arma::Mat<double>& covs, arma::Col<double>& n) const;

  TempDir dir;
  std::vector<Utterance> utts;
  std::string mlf, list, extraMlf;
};

inputparmstruct defaultParms();

struct ReductionRun {
  int status = -1;  // -1: returned normally
  std::string output;
  arma::Mat<double> T, mean, sd;
};

// runReductionMode on the set's list and MLF, reduction data base `base`;
// on success the three written files are loaded.
ReductionRun runReduction(const LabelledSet& set, const std::string& base,
                          const inputparmstruct& parms);

// The class statistics input of a list read as the reduction mode reads it
// (entries trimmed; default timing, one thread, no list name).
StatisticsInput statisticsInput(const FileList& files);

// The class statistics of the set as {mean, deviation, class means, class
// covariances}.
std::vector<arma::Mat<double>> fullStatistics(const LabelledSet& set);

// Gaussian classes in D = shift(k).n_elem dimensions: class k has mean
// shift(k) and covariance mix(k) * mix(k)'. One utterance per class, one
// segment each; labels a, b, c, ...
std::vector<Utterance> gaussianUtterances(const std::vector<arma::Row<double>>& shift,
                                          const std::vector<arma::Mat<double>>& mix,
                                          arma::uword frames);

LabelledSet gaussianSet(const std::vector<arma::Row<double>>& shift,
                        const std::vector<arma::Mat<double>>& mix, arma::uword frames);

}  // namespace vantrel::test
