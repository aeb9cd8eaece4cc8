#include "modes/ClassStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "driver/Errors.h"
#include "htk/MLFIndex.h"

namespace vantrel {

namespace {

using arma::uword;

std::string listFileName(const ConsoleHelper& console) {
  const std::string inputs = console.getInputlistFileName();
  return inputs.empty() ? console.getScriptlistFileName() : inputs;
}

void requireNonEmpty(const ConsoleHelper& console, const FileList& files) {
  if (files.empty()) {
    const std::string name = listFileName(console);
    fatal(kExitError, "[ERROR] The input list " + (name.empty() ? "" : name + " ") +
                          "names no feature files.\n");
  }
}

// Reads the listed feature files and their frame labels for the passes.
class UtteranceReader {
 public:
  UtteranceReader(HTKIO& htk, const inputparmstruct& parms, const MLFMap& mlf,
                  const PhonemeMap& phonemes, uword D)
      : htk_(htk),
        parms_(parms),
        index_(mlf),
        phonemes_(phonemes),
        K_(static_cast<int32_t>(phonemes.size())),
        D_(D) {}

  // Class of every labelled frame (-1: gap frame); the vector may be shorter
  // than the feature file, never longer (read() checks).
  void labels(const std::string& name, std::vector<int32_t>& classes) {
    const std::vector<MLFEntry>& entries =
        index_.require(name, parms_.fb_targetrate, parms_.fb_windowsize);
    const arma::Col<double> frameLabels = htk_.getFrameLabels(
        entries, phonemes_, parms_.in_samplerate, parms_.fb_targetrate, parms_.fb_windowsize);
    classes.resize(frameLabels.n_elem);
    for (uword k = 0; k < frameLabels.n_elem; ++k) {
      const double label = frameLabels(k);
      if (!(label >= -1.0 && label < K_)) {
        throw Error("frame label " + std::to_string(label) + " out of range", Error::kInternal);
      }
      classes[k] = static_cast<int32_t>(label);
    }
  }

  // The feature matrix (frames x D) and labels of one listed file.
  void read(const std::string& name, arma::Mat<double>& X, std::vector<int32_t>& classes) {
    float period = 0.0f;
    htk_.readHTKFile(name, X, period);
    if (X.n_cols != D_) {
      fatal(kExitError, "[ERROR] Feature file " + name + " has " + std::to_string(X.n_cols) +
                            " components per frame, but the first listed file has " +
                            std::to_string(D_) + ".\n");
    }
    labels(name, classes);
    if (classes.size() > X.n_rows) {
      fatal(kExitError, "[ERROR] The MLF entry of feature file " + name + " labels " +
                            std::to_string(classes.size()) + " frames, but the file holds only " +
                            std::to_string(X.n_rows) + ".\n");
    }
  }

 private:
  HTKIO& htk_;
  const inputparmstruct& parms_;
  MLFIndex index_;
  const PhonemeMap& phonemes_;
  int32_t K_;
  uword D_;
};

// Adds, for every column j of X, the sum over the rows k with keep[k] of
// term(X(k, j), j) to out[j]. Four columns run side by side to hide the
// latency of the additions; each column is still summed in row order.
template <class Term>
void addKeptColumnSums(const arma::Mat<double>& X, const std::vector<unsigned char>& keep,
                       Term term, double* out) {
  const uword rows = X.n_rows, cols = X.n_cols;
  const unsigned char* kept = keep.data();
  uword j = 0;
  for (; j + 4 <= cols; j += 4) {
    const double* x0 = X.colptr(j);
    const double* x1 = X.colptr(j + 1);
    const double* x2 = X.colptr(j + 2);
    const double* x3 = X.colptr(j + 3);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (uword k = 0; k < rows; ++k) {
      if (!kept[k]) continue;
      s0 += term(x0[k], j);
      s1 += term(x1[k], j + 1);
      s2 += term(x2[k], j + 2);
      s3 += term(x3[k], j + 3);
    }
    out[j] += s0;
    out[j + 1] += s1;
    out[j + 2] += s2;
    out[j + 3] += s3;
  }
  for (; j < cols; ++j) {
    const double* x = X.colptr(j);
    double s = 0.0;
    for (uword k = 0; k < rows; ++k)
      if (kept[k]) s += term(x[k], j);
    out[j] += s;
  }
}

// keep[k] = 0 for the gap frames (label -1) of X, 1 for every other row,
// including rows beyond the label vector.
uword markNonGapRows(const std::vector<int32_t>& classes, uword rows,
                     std::vector<unsigned char>& keep) {
  keep.assign(rows, 1);
  uword kept = rows;
  for (size_t k = 0; k < classes.size(); ++k) {
    if (classes[k] == -1) {
      keep[k] = 0;
      --kept;
    }
  }
  return kept;
}

// Sum over classes of d'd, d = standardised frame - class mean, gathered in
// blocks of frames per class and added with one symmetric rank-k update per
// full block (upper triangle only until finish()). 64 frames a block keep
// all blocks of a typical phone set (45 classes, D = 90: 2 MB) in cache
// while the update runs near full speed.
constexpr uword kBlockFrames = 64;

class CovarianceAccumulator {
 public:
  CovarianceAccumulator(uword K, uword D)
      : D_(D), capacity_(kBlockFrames), blocks_(K), fill_(K, 0), sums_(K) {}

  // Free column of the block of class c for one frame's deviation.
  double* nextColumn(uword c) {
    if (blocks_[c].n_elem == 0) {
      blocks_[c].set_size(D_, capacity_);
      sums_[c].zeros(D_, D_);
    }
    if (fill_[c] == capacity_) flush(c);
    return blocks_[c].colptr(fill_[c]++);
  }

  // Block c of the result: the summed outer products divided by n(c)
  // (0/0 = NaN for a class without frames).
  void finish(const arma::Col<double>& n, arma::Mat<double>& C) {
    const uword K = blocks_.size();
    C.zeros(K * D_, D_);
    for (uword c = 0; c < K; ++c) {
      if (fill_[c] > 0) flush(c);
      arma::Mat<double> full = sums_[c].n_elem == 0 ? arma::Mat<double>(D_, D_, arma::fill::zeros)
                                                    : arma::symmatu(sums_[c]);
      C.rows(c * D_, c * D_ + D_ - 1) = full / n(c);
    }
  }

 private:
  void flush(uword c) {
    char upper = 'U', noTrans = 'N';
    arma::blas_int n = static_cast<arma::blas_int>(D_);
    arma::blas_int k = static_cast<arma::blas_int>(fill_[c]);
    const double one = 1.0;
    arma::blas::syrk<double>(&upper, &noTrans, &n, &k, &one, blocks_[c].memptr(), &n, &one,
                             sums_[c].memptr(), &n);
    fill_[c] = 0;
  }

  uword D_;
  uword capacity_;
  std::vector<arma::Mat<double>> blocks_;  // D x capacity, one column per frame
  std::vector<uword> fill_;
  std::vector<arma::Mat<double>> sums_;  // D x D, upper triangle
};

// Pass 0: the four statistics passes.
void fullStatistics(HTKIO& htk, ConsoleHelper& console, FileList& files, inputparmstruct& parms,
                    const MLFMap& mlf, const PhonemeMap& phonemes,
                    std::vector<arma::Mat<double>>& stats) {
  std::vector<arma::Mat<double>> scratch;
  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 2, scratch);
  const uword K = static_cast<uword>(scratch.at(0)(0, 0));
  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 1, scratch);
  const uword D = static_cast<uword>(scratch.at(0)(0, 0));

  UtteranceReader reader(htk, parms, mlf, phonemes, D);
  arma::Mat<double> X;
  std::vector<int32_t> classes;
  std::vector<unsigned char> keep;

  std::cout << " - total mean" << std::endl;
  arma::Row<double> sum(D, arma::fill::zeros);
  int64_t N = 0;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const std::string name = files.nextTrimmed(it);
    reader.read(name, X, classes);
    N += static_cast<int64_t>(markNonGapRows(classes, X.n_rows, keep));
    addKeptColumnSums(
        X, keep, [](double x, uword) { return x; }, sum.memptr());
  }
  if (N == 0) {
    fatal(kExitError, "[ERROR] The feature files of the input list " + listFileName(console) +
                          " hold no labelled frame: every frame lies in a gap of its MLF entry.\n");
  }
  const arma::Row<double> mean = sum / static_cast<double>(N);
  stats.push_back(mean);

  std::cout << " - total standard deviation" << std::endl;
  arma::Row<double> sq(D, arma::fill::zeros);
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const std::string name = files.nextTrimmed(it);
    reader.read(name, X, classes);
    markNonGapRows(classes, X.n_rows, keep);
    const double* m = mean.memptr();
    addKeptColumnSums(
        X, keep,
        [m](double x, uword j) {
          const double v = x - m[j];
          return v * v;
        },
        sq.memptr());
  }
  const arma::Row<double> deviation = arma::sqrt(sq / static_cast<double>(N));
  for (uword j = 0; j < D; ++j) {
    const std::string component =
        "Feature component " + std::to_string(j + 1) + " of " + std::to_string(D);
    if (!std::isfinite(mean(j)) || !std::isfinite(deviation(j))) {
      fatal(kExitError, "[ERROR] " + component +
                            " has a non-finite mean or standard deviation over the files of "
                            "the input list " +
                            listFileName(console) + ".\n");
    }
    if (deviation(j) == 0.0) {
      fatal(kExitError,
            "[ERROR] " + component + " is constant over the labelled frames of the input list " +
                listFileName(console) + " (standard deviation 0); it cannot be standardised.\n");
    }
  }
  stats.push_back(deviation);

  std::cout << " - class means" << std::endl;
  arma::Mat<double> sumsT(D, K, arma::fill::zeros);  // one column per class
  arma::Col<double> n(K, arma::fill::zeros);
  const double* __restrict meanp = mean.memptr();
  const double* __restrict sdp = deviation.memptr();
  arma::Mat<double> Xt;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const std::string name = files.nextTrimmed(it);
    reader.read(name, X, classes);
    Xt = X.t();  // one contiguous column per frame
    for (size_t k = 0; k < classes.size(); ++k) {
      const int32_t c = classes[k];
      if (c < 0) continue;
      n(c) += 1.0;
      const double* __restrict x = Xt.colptr(k);
      double* __restrict s = sumsT.colptr(c);
      for (uword j = 0; j < D; ++j) s[j] += (x[j] - meanp[j]) / sdp[j];
    }
  }
  arma::Mat<double> S = sumsT.t();
  S.each_col() /= n;  // a class without frames: 0/0 = NaN
  stats.push_back(S);

  std::cout << " - class covariances" << std::endl;
  CovarianceAccumulator covariances(K, D);
  const arma::Mat<double> classMeansT = S.t();  // D x K, one column per class
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const std::string name = files.nextTrimmed(it);
    reader.read(name, X, classes);
    Xt = X.t();  // one contiguous column per frame
    for (size_t k = 0; k < classes.size(); ++k) {
      const int32_t c = classes[k];
      if (c < 0) continue;
      const double* __restrict x = Xt.colptr(k);
      const double* __restrict m = classMeansT.colptr(c);
      double* __restrict dev = covariances.nextColumn(c);
      for (uword j = 0; j < D; ++j) dev[j] = (x[j] - meanp[j]) / sdp[j] - m[j];
    }
  }
  arma::Mat<double> C;
  covariances.finish(n, C);
  stats.push_back(C);
}

}  // namespace

void getincrementalStatistics(HTKIO& htk, ConsoleHelper& console, FileList& files,
                              inputparmstruct& parms, MLFMap mlf, PhonemeMap phonemes, int pass,
                              std::vector<arma::Mat<double>>& stats) {
  stats.clear();
  switch (pass) {
    case 0:
      fullStatistics(htk, console, files, parms, mlf, phonemes, stats);
      break;
    case 1: {
      requireNonEmpty(console, files);
      auto first = files.cbegin();
      const std::string name = files.nextTrimmed(first);
      arma::Mat<double> X;
      float period = 0.0f;
      htk.readHTKFile(name, X, period);
      stats.push_back(arma::Mat<double>(1, 1, arma::fill::value(static_cast<double>(X.n_cols))));
      break;
    }
    case 2:
      stats.push_back(
          arma::Mat<double>(1, 1, arma::fill::value(static_cast<double>(phonemes.size()))));
      break;
    case 3: {
      const uword D = 0;  // no feature file is read in this pass
      UtteranceReader reader(htk, parms, mlf, phonemes, D);
      arma::Mat<double> counts(phonemes.size(), 1, arma::fill::zeros);
      std::vector<int32_t> classes;
      for (auto it = files.cbegin(); it != files.cend(); ++it) {
        reader.labels(files.nextTrimmed(it), classes);
        for (const int32_t c : classes)
          if (c >= 0) counts(c) += 1.0;
      }
      stats.push_back(counts);
      break;
    }
    default:
      break;
  }
}

}  // namespace vantrel
