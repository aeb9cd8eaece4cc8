// Timing of the reduction mode (-R) on synthetic labelled HTK feature files:
// 10 minutes of frames (60000 at 10 ms), D = 90 components, 45 classes,
// LDA to d = 55 with the default 2500 MLLT line searches.
//
// Reports: one plain read of all listed files; the statistics passes as the
// mode runs them (passes 2, 1, 3, 0) and their ratio to the plain read; one
// evaluation of the MLLT objective; the whole mode, and the part after the
// statistics (eigen-decomposition + MLLT + writing). BLAS is held to one
// thread so the figures are those of one core.
#include <sys/resource.h>
#include <sys/time.h>

#include <armadillo>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Configuration.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "htk/FrameLabels.h"
#include "htk/HTKIO.h"
#include "htk/MLF.h"
#include "stats/ClassStatistics.h"
#include "reduction/MlltObjective.h"
#include "app/Modes.h"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

using namespace vantrel;

constexpr int kUtterances = 200;
constexpr int kFramesPerUtterance = 300;  // 200 x 300 frames x 10 ms = 10 minutes
constexpr int kD = 90;
constexpr int kK = 45;
// The plain read and the statistics passes are each timed this many times
// and the best run kept: both take a fraction of a second, and the best of
// several runs is the figure least disturbed by other work on the machine.
constexpr int kRepeats = 5;

double wallSeconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

struct Timer {
  double wall0 = wallSeconds(), cpu0 = cpuSeconds();
  double wall() const { return wallSeconds() - wall0; }
  double cpu() const { return cpuSeconds() - cpu0; }
};

// Output of fn is dropped (the mode prints headings and progress).
template <class Fn>
void quietly(Fn&& fn) {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  try {
    fn();
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
}

// Class-dependent Gaussian frames: x = mu_c + M_c z, segments of 3 to 20
// frames with random classes, no gaps. Writes the HTK files, the MLF and the
// list; returns the list path.
std::string writeData(const std::filesystem::path& dir) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> length(3, 20), label(0, kK - 1);
  std::vector<arma::Row<double>> mu(kK);
  std::vector<arma::Mat<double>> mix(kK);
  arma::Mat<double> shared(kD, kD);
  shared.imbue([&] { return normal(rng); });
  shared *= 0.1;
  for (int c = 0; c < kK; ++c) {
    mu[c].set_size(kD);
    mu[c].imbue([&] { return normal(rng); });
    mix[c].set_size(kD, kD);
    mix[c].imbue([&] { return 0.05 * normal(rng); });
    mix[c] += arma::eye(kD, kD) + shared;
  }
  HTKIO htk;
  std::ofstream mlf(dir / "train.mlf"), list(dir / "train.list");
  mlf << "#!MLF!#\n";
  int nextLabel = 0;  // the first utterances cycle through every class
  for (int u = 0; u < kUtterances; ++u) {
    const std::string name = "u" + std::to_string(u);
    arma::Mat<double> X(kFramesPerUtterance, kD);
    mlf << "\"*/" << name << ".lab\"\n";
    for (int s = 0; s < kFramesPerUtterance;) {
      const int e = std::min(kFramesPerUtterance, s + length(rng));
      const int c = nextLabel < kK ? nextLabel++ : label(rng);
      arma::Mat<double> Z(e - s, kD);
      Z.imbue([&] { return normal(rng); });
      X.rows(s, e - 1) = Z * mix[c].t();
      X.rows(s, e - 1).each_row() += mu[c];
      // Times in 100 ns: frame k is centred at 10 k + 10 ms.
      const long start = s == 0 ? 0 : (10L * s + 10) * 10000;
      mlf << start << ' ' << (10L * e + 10) * 10000 << " p" << c << "\n";
      s = e;
    }
    mlf << ".\n";
    const std::string file = (dir / (name + ".htk")).string();
    htk.writeToHTKFile(file, X, 0.01f);
    list << file << "\n";
  }
  return (dir / "train.list").string();
}

}  // namespace

int main() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vantrel-reduction-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string listPath = writeData(dir);
  const std::string mlfPath = (dir / "train.mlf").string();
  const std::string base = (dir / "model").string();

  FileList files;
  quietly([&] { files = FileList(listPath); });
  const std::vector<std::string> args = {"vantrel", "-R", "-c",    "unused", "-i",
                                         listPath,  "-M", mlfPath, "-m",     base};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  CommandLine console;
  quietly([&] { console.readConsoleParameters(static_cast<int>(argv.size()), argv.data()); });
  inputparmstruct parms;  // defaults: LDA, d = 55, 2500 line searches
  HTKIO htk;

  std::printf(
      "reduction: %d files, %d frames (%.1f min), D = %d, K = %d, d = %d, %d MLLT line "
      "searches, BLAS threads: %s\n",
      kUtterances, kUtterances * kFramesPerUtterance,
      kUtterances * kFramesPerUtterance * 0.01 / 60.0, kD, kK, parms.iifred_targetdim,
      parms.iifred_mlltiters, openblas_set_num_threads != nullptr ? "1" : "library default");

  // One plain read of every listed file.
  double plainRead = 1e300;
  for (int r = 0; r < kRepeats; ++r) {
    Timer t;
    arma::Mat<double> X;
    float period = 0.0f;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
      X = htk.readHTKFile(files.nextTrimmed(it), period);
    plainRead = std::min(plainRead, t.wall());
  }

  // The statistics passes in the mode's order.
  MLFMap mlf;
  PhonemeMap phonemes;
  quietly([&] { mlf = readMlf(mlfPath); });
  phonemes = phonemeMapOf(mlf);
  StatisticsInput input;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    input.entries.push_back(files.nextTrimmed(it));
  }
  input.threads = console.getThreads();
  ClassStatistics stats;
  double statistics = 1e300;
  for (int r = 0; r < kRepeats; ++r) {
    Timer t;
    quietly([&] {
      featureDimensionOf(input, phonemes);
      framesPerClass(input, mlf, phonemes);
      stats = classStatistics(input, mlf, phonemes);
    });
    statistics = std::min(statistics, t.wall());
  }
  std::printf("  plain read of all files:     %8.3f s\n", plainRead);
  std::printf("  statistics passes (D, n, all): %8.3f s = %.2f x plain read (target <= 6)\n",
              statistics, statistics / plainRead);

  // One objective evaluation at d = 55, K = 45 on projected class covariances.
  {
    const arma::uword D = kD, d = parms.iifred_targetdim;
    arma::Mat<double> T = arma::orth(arma::randn<arma::Mat<double>>(D, d)).t();
    arma::Mat<double> R(kK * d, d);
    for (arma::uword c = 0; c < kK; ++c)
      R.rows(c * d, c * d + d - 1) = T * stats.classCovariances.rows(c * D, c * D + D - 1) * T.t();
    const MlltObjective objective(R, arma::Col<double>(kK, arma::fill::value(1.0 / kK)));
    const arma::Col<double> x = arma::vectorise(arma::eye(d, d) + 0.01 * arma::randn(d, d));
    double f = 0.0;
    arma::Col<double> grad;
    const int calls = 200;
    Timer t;
    for (int i = 0; i < calls; ++i) objective.evaluate(x, f, grad);
    std::printf("  MLLT objective, one call:    %8.3f ms (wall), %.3f ms (cpu)\n",
                t.wall() / calls * 1e3, t.cpu() / calls * 1e3);
  }

  // The whole mode.
  Timer whole;
  std::string out;
  {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    runReductionMode(console, files, configurationOf(parms));
    std::cout.rdbuf(old);
    out = sink.str();
  }
  const double total = whole.wall(), totalCpu = whole.cpu();
  if (std::getenv("VANTREL_BENCH_SHOW")) std::fputs(out.c_str(), stdout);
  const size_t lastProgress = out.rfind("\rLinesearch");
  const std::string last =
      lastProgress == std::string::npos
          ? "(none)"
          : out.substr(lastProgress + 1, out.find('\n', lastProgress) - lastProgress - 1);
  std::printf("  whole -R mode:               %8.3f s (wall), %.3f s (cpu)\n", total, totalCpu);
  std::printf(
      "  after the statistics (eigen + MLLT + write): %.3f s (target MLLT < 60 s); last: %s\n",
      total - statistics, last.c_str());

  if (std::getenv("VANTREL_BENCH_SHOW")) {
    std::printf("  data kept in %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
