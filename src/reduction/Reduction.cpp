// The reduction mode (-R): PCA or LDA on class statistics of standardised
// features, optionally refined by MLLT, written as three reduction data
// files that the feature computation mode applies with -m.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/ReplacingOutput.h"
#include "stats/ClassMoments.h"
#include "stats/ClassStatistics.h"
#include "base/MemoryLimit.h"
#include "reduction/Minimize.h"
#include "reduction/MlltObjective.h"
#include "app/Modes.h"
#include "stats/StatisticsFile.h"

namespace vantrel {

namespace {

using arma::uword;

// Writes m in the raw text layout of the reduction data files: no header,
// one line per row, every element as a blank followed by "%18.10e", each
// line ended by a line feed. Returns false when a write fails.
bool writeRawAscii(const arma::Mat<double>& m, std::FILE* raw) {
  bool ok = true;
  for (uword r = 0; r < m.n_rows && ok; ++r) {
    for (uword c = 0; c < m.n_cols && ok; ++c) ok = std::fprintf(raw, " %18.10e", m(r, c)) > 0;
    ok = ok && std::fputc('\n', raw) != EOF;
  }
  return ok;
}

// Writes B.T, B.mean and B.std. Each goes to a temporary file next to its
// target first (see ReplacingOutput); the three replace the old files as one
// set once all are complete, so a failed run leaves neither half-written
// reduction data nor a new matrix beside an old mean and deviation.
void saveReductionData(const std::string& base, const arma::Mat<double>& T,
                       const arma::Mat<double>& mean, const arma::Mat<double>& deviation) {
  const std::vector<std::pair<const arma::Mat<double>*, std::string>> outputs = {
      {&T, base + ".T"}, {&mean, base + ".mean"}, {&deviation, base + ".std"}};
  for (const auto& output : outputs) {
    if (!output.first->is_finite()) {
      fatal(kExitError, "[ERROR] The reduction data for " + output.second +
                            " hold non-finite values; no reduction data were written.\n");
    }
  }
  auto failed = [](const std::string& name, int error) {
    return "[ERROR] Could not write reduction data file " + name + ": " + systemReason(error);
  };
  // Unfinished temporaries are removed as the fatal error unwinds.
  ReplacingOutput files[3];
  for (size_t k = 0; k < outputs.size(); ++k) {
    std::FILE* file = files[k].open(outputs[k].second);
    if (file == nullptr || !writeRawAscii(*outputs[k].first, file) || std::fflush(file) != 0) {
      fatal(kExitError, failed(outputs[k].second, errno) + "\n", ErrorKind::kFile);
    }
  }
  ReplacingOutput::SetFailure failure;
  if (ReplacingOutput::commitTogether({&files[0], &files[1], &files[2]}, failure)) return;
  std::string name = failure.file;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (files[k].target() == failure.file) name = outputs[k].second;
  }
  std::string message = failed(name, failure.error);
  if (!failure.replaced.empty()) {
    // No old file to put back: say which files are new and which old.
    auto list = [](const std::vector<std::string>& names) {
      std::string text;
      for (size_t k = 0; k < names.size(); ++k) {
        text += (k == 0 ? "" : (k + 1 == names.size() ? " and " : ", ")) + names[k];
      }
      return text;
    };
    message += ". " + list(failure.replaced) + (failure.replaced.size() == 1 ? " is" : " are") +
               " new, " + list(failure.kept) + (failure.kept.size() == 1 ? " is" : " are") +
               " not: these reduction data do not belong together";
  }
  fatal(kExitError, message + "\n", ErrorKind::kFile);
}

// Per-class warnings: the first few are printed one per class, the rest are
// summed up in one line, so that an MLF of thousands of rare labels does not
// flood the output.
constexpr size_t kClassWarningsShown = 5;

void printClassWarnings(const std::vector<std::string>& lines, const std::string& summary) {
  for (size_t k = 0; k < lines.size() && k < kClassWarningsShown; ++k)
    std::cout << lines[k] << std::endl;
  if (lines.size() > kClassWarningsShown) {
    std::cout << "[WARNING] ... and " << lines.size() - kClassWarningsShown << " more classes "
              << summary << std::endl;
  }
}

// Eigenvectors of M as the columns of W (D x d): those of the d largest real
// parts of the eigenvalues, in descending order; equal real parts keep the
// order of the decomposition. False when the decomposition fails.
// A real eigenvalue gives its (real) eigenvector. A complex-conjugate pair
// a +- ib (the decomposition lists the member with positive imaginary part
// first) has eigenvectors u +- iv whose real parts are the same vector u;
// the second member gives v instead, so that W keeps full rank with the
// basis (u, v) of the pair's real invariant plane. Such pairs arise among the
// numerically zero eigenvalues of pinv(Sw) Sb when d exceeds its rank.
bool leadingEigenvectors(const arma::Mat<double>& M, uword d, arma::Mat<double>& W) {
  arma::cx_vec values;
  arma::cx_mat vectors;
  if (!arma::eig_gen(values, vectors, M)) return false;
  const arma::Col<double> lambda = arma::real(values);
  const arma::uvec order = arma::stable_sort_index(lambda, "descend");
  W.zeros(M.n_rows, d);
  for (uword i = 0; i < d; ++i) {
    const uword j = order(i);
    if (values(j).imag() < 0) {
      W.col(i) = arma::imag(vectors.col(j));
    } else {
      W.col(i) = arma::real(vectors.col(j));
    }
  }
  return true;
}

// -a: the class moments of the listed entries go to `name` (written under
// a temporary name and renamed into place) instead of a reduction.
void writeClassStatistics(ConsoleHelper& console, FileList& files, inputparmstruct& parms,
                          const MLFMap& mlf, const PhonemeMap& phonemes, uword K, uword D,
                          const std::string& name) {
  requireMemory(classStatisticsBytes(K, D), "The class statistics of K = " + std::to_string(K) +
                                                " classes with D = " + std::to_string(D) +
                                                " feature components");
  std::cout << "Gathering class statistics" << std::endl;
  ClassMoments moments(K, D);
  StatisticsInfo info;
  info.files = gatherClassMoments(console, files, parms, mlf, phonemes, D, moments);
  info.sampleRate = parms.in_samplerate;
  info.frameShift = parms.fb_targetrate;
  info.windowSize = parms.fb_windowsize;
  info.labels = classLabels(phonemes);
  ReplacingOutput output;
  std::FILE* file = output.open(name);
  if (file == nullptr || !writeStatistics(moments, info, file) || std::fflush(file) != 0 ||
      !output.commit()) {
    fatal(kExitError, "[ERROR] Could not write statistics file " + name + "\n");
  }
  std::cout << "Class statistics of " << moments.totalCount() << " frames written to " << name
            << std::endl;
}

}  // namespace

void declareReductionFiles(const ConsoleHelper& console, const FileList& inputs,
                           OutputGuard& guard) {
  guard.addInput(console.getMLFFilename(), "label file (-M)");
  for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - inputs.cbegin()) + 1;
    guard.addInput(inputs.nextTrimmed(it), "feature file of entry " + std::to_string(entry));
  }
  // With -a the class statistics are the only output.
  const std::string statistics = console.getStatisticsFileName();
  if (!statistics.empty()) {
    guard.addOutput(statistics, "class statistics written by -R (-a)");
    return;
  }
  const std::string base = console.getReductionMatrix();
  for (const char* extension : {".T", ".mean", ".std"}) {
    guard.addOutput(base + extension, "reduction data written by -R (-m)");
  }
}

void runReductionMode(HTKIO& htk, ConsoleHelper& console, FileList& files, inputparmstruct& parms) {
  // The frame timing of the labels: frame k is centred at window / 2 + k * shift.
  if (parms.fb_targetrate < 1) {
    fatal(kExitError, "[ERROR] FB_TARGETRATE = " + std::to_string(parms.fb_targetrate) +
                          " ms: the frame shift must be at least 1 ms.\n");
  }
  if (parms.fb_windowsize < 1) {
    fatal(kExitError, "[ERROR] FB_WINDOWSIZE = " + std::to_string(parms.fb_windowsize) +
                          " ms: the window must be at least 1 ms.\n");
  }
  // Known before a single file is read: a misspelt method costs no pass.
  if (parms.iifred_method != "PCA" && parms.iifred_method != "LDA") {
    fatal(kExitFormat, "[SYNTAX] Unknown analysis method: " + parms.iifred_method + "\n");
  }
  MLFMap mlf;
  htk.readMLFFile(console.getMLFFilename(), mlf);
  PhonemeMap phonemes;
  htk.generatePhonemeMap(mlf, phonemes);

  std::vector<arma::Mat<double>> stats;
  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 2, stats);
  const int K = static_cast<int>(stats.at(0)(0, 0));
  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 1, stats);
  const int D = static_cast<int>(stats.at(0)(0, 0));
  if (K < 1) {
    fatal(kExitError, "[ERROR] The MLF " + console.getMLFFilename() +
                          " holds no labels; the reduction needs at least one class.\n");
  }
  const std::string statisticsFile = console.getStatisticsFileName();
  if (!statisticsFile.empty()) {
    writeClassStatistics(console, files, parms, mlf, phonemes, uword(K), uword(D), statisticsFile);
    return;
  }
  const int d = parms.iifred_targetdim;
  if (d < 1 || d > D) {
    fatal(kExitError, "[ERROR] IIFRED_TARGETDIM = " + std::to_string(d) + " is outside 1 .. " +
                          std::to_string(D) + ", the number of components of the feature files.\n");
  }
  // Class statistics, and the projected class covariances of MLLT (K*d x d).
  const uint64_t mlltBytes =
      parms.iifred_mlltiters > 0
          ? saturatingProduct({uint64_t(K), uint64_t(d), uint64_t(d), sizeof(double)})
          : 0;
  requireMemory(saturatingSum(classStatisticsBytes(uint64_t(K), uint64_t(D)), mlltBytes),
                "The class statistics of K = " + std::to_string(K) +
                    " classes with D = " + std::to_string(D) + " feature components" +
                    (mlltBytes > 0 ? " and d = " + std::to_string(d) + " MLLT dimensions" : ""));

  std::cout << "Computing statistics" << std::endl;
  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 3, stats);
  const arma::Col<double> n = arma::vectorise(stats.at(0));
  const double N = arma::accu(n);
  if (N == 0.0) {
    fatal(kExitError,
          "[ERROR] No frame of the listed feature files belongs to a class of the MLF " +
              console.getMLFFilename() + ".\n");
  }
  const arma::Col<double> p = n / N;

  getincrementalStatistics(htk, console, files, parms, mlf, phonemes, 0, stats);
  const arma::Col<double> mu = arma::vectorise(stats.at(0));
  const arma::Col<double> sigma = arma::vectorise(stats.at(1));
  const arma::Mat<double>& classMeans = stats.at(2);
  const arma::Mat<double>& classCovariances = stats.at(3);
  auto covarianceOf = [&](uword c) {
    return classCovariances.rows(c * uword(D), c * uword(D) + uword(D) - 1);
  };

  // Scatter matrices. A class without frames has NaN statistics and would
  // spoil every sum, so it is left out (with a warning).
  const std::vector<std::string> labels = classLabels(phonemes);
  std::vector<uword> present;
  std::vector<std::string> warnings;
  for (uword c = 0; c < uword(K); ++c) {
    if (n(c) == 0.0) {
      warnings.push_back("[WARNING] Class " + labels[c] +
                         " has no frames in the listed feature files; it is left out of the "
                         "reduction.");
    } else {
      present.push_back(c);
    }
  }
  printClassWarnings(warnings,
                     "have no frames in the listed feature files; they are left out of the "
                     "reduction.");
  arma::Mat<double> Sw, Sb;
  scatterMatrices(n, classMeans, classCovariances, Sw, Sb);

  arma::Mat<double> W(D, d, arma::fill::zeros);
  if (parms.iifred_method == "PCA") {
    // Covariance of the standardised labelled frames.
    if (!leadingEigenvectors(Sw + Sb, uword(d), W)) {
      fatal(kExitError, "[ERROR] Error while computing Eigen decomposition for PCA.\n");
    }
  } else {  // LDA
    arma::Mat<double> SwInverse;
    if (!arma::pinv(SwInverse, Sw) || !leadingEigenvectors(SwInverse * Sb, uword(d), W)) {
      fatal(kExitError, "[ERROR] Error while computing Eigen decomposition for LDA.\n");
    }
  }
  arma::Mat<double> T = W.t();

  if (parms.iifred_mlltiters > 0) {
    // A class of at most d frames has a projected covariance of rank below
    // d: ln det is -inf at every A, and the objective would be non-finite
    // everywhere, so such a class is left out of MLLT (with a warning).
    std::vector<uword> regular;
    std::vector<std::string> rare;
    const std::string shape = std::to_string(d) + " x " + std::to_string(d);
    for (const uword c : present) {
      if (n(c) > d) {
        regular.push_back(c);
      } else {
        rare.push_back("[WARNING] Class " + labels[c] + " has only " +
                       std::to_string(static_cast<long long>(n(c))) +
                       " frames, too few for a regular " + shape +
                       " covariance; it is left out of MLLT.");
      }
    }
    printClassWarnings(rare, "have too few frames for a regular " + shape +
                                 " covariance; they are left out of MLLT.");
    arma::Mat<double> R(regular.size() * uword(d), d, arma::fill::zeros);
    arma::Col<double> priors(regular.size());
    for (uword i = 0; i < regular.size(); ++i) {
      R.rows(i * d, i * d + d - 1) = T * covarianceOf(regular[i]) * T.t();
      priors(i) = p(regular[i]);
    }
    std::vector<arma::Mat<double>> data = {R, priors, mlltClassLogDets(R, regular.size())};
    std::cout << "Estimation of MLLT:" << std::endl;
    const arma::Col<double> start = arma::vectorise(arma::eye<arma::Mat<double>>(d, d));
    arma::Col<double> optimum;
    minimize(start, mlltobjfun, parms.iifred_mlltiters, optimum, data);
    const arma::Mat<double> A = arma::reshape(optimum, d, d);
    T = A * T;
  }

  saveReductionData(console.getReductionMatrix(), T, mu.t(), sigma.t());
}

}  // namespace vantrel
