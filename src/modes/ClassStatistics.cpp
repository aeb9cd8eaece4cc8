#include "modes/ClassStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

#include "driver/Errors.h"
#include "htk/FeatureFileReader.h"
#include "htk/FrameLabels.h"
#include "htk/MLFIndex.h"
#include "modes/MemoryLimit.h"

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
    storeLabels(htk_.getFrameLabels(entries, phonemes_, parms_.in_samplerate,
                                    parms_.fb_targetrate, parms_.fb_windowsize),
                classes);
  }

  // Labels of a file with `frames` frames: a label vector longer than the
  // file is refused before it is built, so an MLF entry claiming a huge
  // duration costs no memory.
  void labels(const std::string& name, uword frames, std::vector<int32_t>& classes) {
    const std::vector<MLFEntry>& entries =
        index_.require(name, parms_.fb_targetrate, parms_.fb_windowsize);
    const auto n = static_cast<uword>(htk_.getNumFrames(
        entries, parms_.in_samplerate, parms_.fb_targetrate, parms_.fb_windowsize));
    if (n > frames) {
      fatal(kExitError, "[ERROR] The MLF entry of feature file " + name + " labels " +
                            std::to_string(n) + " frames, but the file holds only " +
                            std::to_string(frames) + ".\n");
    }
    storeLabels(htk_.getFrameLabels(entries, phonemes_, parms_.in_samplerate,
                                    parms_.fb_targetrate, parms_.fb_windowsize),
                classes);
  }

  // Adds the frames of each class of one listed file to counts, without
  // holding its label vector (whose length only the MLF entry claims).
  void countLabels(const std::string& name, arma::Col<double>& counts) {
    const std::vector<MLFEntry>& entries =
        index_.require(name, parms_.fb_targetrate, parms_.fb_windowsize);
    const auto n = static_cast<uword>(htk_.getNumFrames(
        entries, parms_.in_samplerate, parms_.fb_targetrate, parms_.fb_windowsize));
    reportInternalErrors("getFrameLabels", [&] {
      countFrameLabels(entries, phonemes_, parms_.fb_targetrate, parms_.fb_windowsize, n, counts);
    });
  }

  void storeLabels(const arma::Col<double>& frameLabels, std::vector<int32_t>& classes) {
    classes.resize(frameLabels.n_elem);
    for (uword k = 0; k < frameLabels.n_elem; ++k) {
      const double label = frameLabels(k);
      if (!(label >= -1.0 && label < K_)) {
        throw Error("frame label " + std::to_string(label) + " out of range", Error::kInternal);
      }
      classes[k] = static_cast<int32_t>(label);
    }
  }

  // The frames and labels of one listed file; the frames stay in the reader
  // until the next read.
  const FeatureFileReader& read(const std::string& name, std::vector<int32_t>& classes) {
    features_.read(name);
    if (features_.components() != D_) {
      fatal(kExitError, "[ERROR] Feature file " + name + " has " +
                            std::to_string(features_.components()) +
                            " components per frame, but the first listed file has " +
                            std::to_string(D_) + ".\n");
    }
    labels(name, features_.frames(), classes);
    return features_;
  }

 private:
  HTKIO& htk_;
  const inputparmstruct& parms_;
  MLFIndex index_;
  const PhonemeMap& phonemes_;
  int32_t K_;
  uword D_;
  FeatureFileReader features_;
};

// Frame kernels of the passes. On x86-64 each is compiled twice, for AVX2
// and for the baseline instruction set, and the loader picks the one the
// host runs. Both apply the same operations to every element in the same
// order (vectorised across the components of a frame, never reassociated,
// no fused multiply-add), so their results are bit for bit the same.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_FRAME_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VANTREL_FRAME_KERNEL
#endif

// `frames` holds `count` frames of D values each, frame after frame; frame k
// is a gap frame when k < labelled and labels[k] == -1. Standardisation
// divides by the deviation as the formula does (a multiplication by its
// reciprocal would be no faster here, where the loads dominate): the
// statistics keep the plain formula's rounding bit for bit, and the MLLT
// search downstream, which amplifies last-bit differences, gives the same
// transform.

// sum[j] += x_kj over the frames k that are not gap frames; returns their
// number.
VANTREL_FRAME_KERNEL
size_t addNonGapFrames(const float* __restrict frames, size_t count, size_t D,
                       const int32_t* __restrict labels, size_t labelled, double* __restrict sum) {
  size_t added = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k < labelled && labels[k] == -1) continue;
    const float* __restrict x = frames + k * D;
    for (size_t j = 0; j < D; ++j) sum[j] += static_cast<double>(x[j]);
    ++added;
  }
  return added;
}

// sum[j] += (x_kj - mean[j])^2 over the frames k that are not gap frames.
VANTREL_FRAME_KERNEL
void addNonGapSquares(const float* __restrict frames, size_t count, size_t D,
                      const int32_t* __restrict labels, size_t labelled,
                      const double* __restrict mean, double* __restrict sum) {
  for (size_t k = 0; k < count; ++k) {
    if (k < labelled && labels[k] == -1) continue;
    const float* __restrict x = frames + k * D;
    for (size_t j = 0; j < D; ++j) {
      const double v = static_cast<double>(x[j]) - mean[j];
      sum[j] += v * v;
    }
  }
}

// For every labelled frame k of class c = labels[k] >= 0: column c of the
// D x K matrix sums (column-major) += (x_k - mean) ./ sd, n[c] += 1.
VANTREL_FRAME_KERNEL
void addClassDeviations(const float* __restrict frames, size_t D, const int32_t* __restrict labels,
                        size_t labelled, const double* __restrict mean, const double* __restrict sd,
                        double* __restrict sums, double* __restrict n) {
  for (size_t k = 0; k < labelled; ++k) {
    const int32_t c = labels[k];
    if (c < 0) continue;
    n[c] += 1.0;
    const float* __restrict x = frames + k * D;
    double* __restrict s = sums + static_cast<size_t>(c) * D;
    for (size_t j = 0; j < D; ++j) s[j] += (static_cast<double>(x[j]) - mean[j]) / sd[j];
  }
}

// d[j] = (x[j] - mean[j]) / sd[j] - classMean[j]: the standardised
// frame minus its class mean.
VANTREL_FRAME_KERNEL
void standardisedDeviation(const float* __restrict x, size_t D, const double* __restrict mean,
                           const double* __restrict sd, const double* __restrict classMean,
                           double* __restrict d) {
  for (size_t j = 0; j < D; ++j)
    d[j] = (static_cast<double>(x[j]) - mean[j]) / sd[j] - classMean[j];
}

// Sums d'd over the frames of each class c, d = standardised frame - class
// mean, straight into block c (rows c*D .. c*D+D-1) of the K*D x D result:
// the deviations are gathered in blocks of frames per class and added with
// one symmetric rank-k update (upper triangle) per full block. 64 frames a
// block keep all blocks of a typical phone set (45 classes, D = 90: 2 MB) in
// cache while the update runs near full speed.
constexpr uword kBlockFrames = 64;

class CovarianceAccumulator {
 public:
  CovarianceAccumulator(uword K, uword D, arma::Mat<double>& C)
      : D_(D), blocks_(K), fill_(K, 0), C_(C) {
    C_.zeros(K * D, D);
  }

  // Free column of the block of class c for one frame's deviation.
  double* nextColumn(uword c) {
    if (blocks_[c].n_elem == 0) blocks_[c].set_size(D_, kBlockFrames);
    if (fill_[c] == kBlockFrames) flush(c);
    return blocks_[c].colptr(fill_[c]++);
  }

  // Completes every block c of the result: mirrors the upper triangle and
  // divides by n(c) (0/0 = NaN for a class without frames).
  void finish(const arma::Col<double>& n) {
    const uword K = blocks_.size(), ld = K * D_;
    for (uword c = 0; c < K; ++c) {
      if (fill_[c] > 0) flush(c);
      double* block = C_.memptr() + c * D_;  // element (r, q) at block[r + q * ld]
      const double count = n(c);
      for (uword q = 0; q < D_; ++q)
        for (uword r = 0; r <= q; ++r) block[r + q * ld] /= count;
      for (uword q = 0; q < D_; ++q)
        for (uword r = q + 1; r < D_; ++r) block[r + q * ld] = block[q + r * ld];
    }
  }

 private:
  void flush(uword c) {
    char upper = 'U', noTrans = 'N';
    arma::blas_int n = static_cast<arma::blas_int>(D_);
    arma::blas_int k = static_cast<arma::blas_int>(fill_[c]);
    arma::blas_int ldc = static_cast<arma::blas_int>(C_.n_rows);
    const double one = 1.0;
    arma::blas::syrk<double>(&upper, &noTrans, &n, &k, &one, blocks_[c].memptr(), &n, &one,
                             C_.memptr() + c * D_, &ldc);
    fill_[c] = 0;
  }

  uword D_;
  std::vector<arma::Mat<double>> blocks_;  // D x kBlockFrames, one column per frame
  std::vector<uword> fill_;
  arma::Mat<double>& C_;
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
  requireMemory(classStatisticsBytes(K, D), "The class statistics of K = " + std::to_string(K) +
                                                " classes with D = " + std::to_string(D) +
                                                " feature components");

  UtteranceReader reader(htk, parms, mlf, phonemes, D);
  std::vector<int32_t> classes;
  // Sums of one file, added to the totals once the file is done.
  std::vector<double> fileSum(D);

  std::cout << " - total mean" << std::endl;
  arma::Row<double> sum(D, arma::fill::zeros);
  int64_t N = 0;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const FeatureFileReader& data = reader.read(files.nextTrimmed(it), classes);
    std::fill(fileSum.begin(), fileSum.end(), 0.0);
    N += static_cast<int64_t>(addNonGapFrames(data.frame(0), data.frames(), D, classes.data(),
                                              classes.size(), fileSum.data()));
    for (uword j = 0; j < D; ++j) sum(j) += fileSum[j];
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
    const FeatureFileReader& data = reader.read(files.nextTrimmed(it), classes);
    std::fill(fileSum.begin(), fileSum.end(), 0.0);
    addNonGapSquares(data.frame(0), data.frames(), D, classes.data(), classes.size(), mean.memptr(),
                     fileSum.data());
    for (uword j = 0; j < D; ++j) sq(j) += fileSum[j];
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
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const FeatureFileReader& data = reader.read(files.nextTrimmed(it), classes);
    addClassDeviations(data.frame(0), D, classes.data(), classes.size(), mean.memptr(),
                       deviation.memptr(), sumsT.memptr(), n.memptr());
  }
  arma::Mat<double> S = sumsT.t();
  S.each_col() /= n;  // a class without frames: 0/0 = NaN
  stats.push_back(S);

  std::cout << " - class covariances" << std::endl;
  arma::Mat<double> C;
  CovarianceAccumulator covariances(K, D, C);
  const arma::Mat<double> classMeansT = S.t();  // D x K, one column per class
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const FeatureFileReader& data = reader.read(files.nextTrimmed(it), classes);
    for (size_t k = 0; k < classes.size(); ++k) {
      const int32_t c = classes[k];
      if (c < 0) continue;
      standardisedDeviation(data.frame(k), D, mean.memptr(), deviation.memptr(),
                            classMeansT.colptr(c), covariances.nextColumn(c));
    }
  }
  covariances.finish(n);
  stats.push_back(std::move(C));
}

}  // namespace

uint64_t classStatisticsBytes(uint64_t K, uint64_t D) {
  const uint64_t perClass = saturatingSum(saturatingSum(D, kBlockFrames), 3);  // doubles per D
  return saturatingProduct({K, D, perClass, sizeof(double)});
}

void scatterMatrices(const arma::Col<double>& n, const arma::Mat<double>& classMeans,
                     const arma::Mat<double>& classCovariances, arma::Mat<double>& Sw,
                     arma::Mat<double>& Sb) {
  const uword K = n.n_elem, D = classMeans.n_cols;
  Sw.zeros(D, D);
  arma::Mat<double> between(D, D, arma::fill::zeros);
  arma::Col<double> u(D, arma::fill::zeros);
  double N = 0.0;
  for (uword c = 0; c < K; ++c) {
    if (n(c) == 0.0) continue;  // no frames: NaN statistics
    const arma::Col<double> m = classMeans.row(c).t();
    Sw += n(c) * classCovariances.rows(c * D, c * D + D - 1);
    between += n(c) * (m * m.t());
    u += n(c) * m;
    N += n(c);
  }
  Sw /= N;
  Sb = between / N - (u * u.t()) / (N * N);
}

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
      FeatureFileReader features;
      features.read(name);
      stats.push_back(
          arma::Mat<double>(1, 1, arma::fill::value(static_cast<double>(features.components()))));
      break;
    }
    case 2:
      stats.push_back(
          arma::Mat<double>(1, 1, arma::fill::value(static_cast<double>(phonemes.size()))));
      break;
    case 3: {
      const uword D = 0;  // no feature file is read in this pass
      UtteranceReader reader(htk, parms, mlf, phonemes, D);
      arma::Col<double> counts(phonemes.size(), arma::fill::zeros);
      for (auto it = files.cbegin(); it != files.cend(); ++it) {
        reader.countLabels(files.nextTrimmed(it), counts);
      }
      stats.push_back(arma::Mat<double>(counts));
      break;
    }
    default:
      break;
  }
}

}  // namespace vantrel
