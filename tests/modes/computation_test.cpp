// The feature computation mode, end to end through the built program.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <armadillo>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/Configuration.h"
#include "app/FeatureComputation.h"
#include "app/Parameters.h"
#include "audio/Signal.h"
#include "extract/FeatureExtractor.h"
#include "filterbank/GammatoneFB.h"
#include "htk/HTKIO.h"
#include "iif/IifDefinitionFile.h"
#include "reduction/ReductionData.h"

namespace vantrel {
namespace {

using test::runVantrel;
using test::TempDir;

// A 16 kHz mono 16-bit file: two tones and a little noise.
void writeWav(const std::string& path, double seconds, double f1) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // The assertion leaves only this helper. The calling test goes on without the file and fails
  // again later.
  ASSERT_NE(f, nullptr) << path;
  const auto n = static_cast<sf_count_t>(seconds * 16000);
  // The seed comes from the tone frequency, so a file has the same noise whenever it is written,
  // whatever random numbers were drawn before.
  arma::arma_rng::set_seed(static_cast<arma::uword>(f1));
  arma::Col<double> x = 0.01 * arma::randn<arma::Col<double>>(n);
  for (sf_count_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // The second tone rises: its momentary frequency is 3.1 * f1 * (1 + 2t), for f1 = 200 from 620
    // Hz at the start to 1240 Hz after half a second. The amplitudes add up to 0.5, which leaves
    // room for the noise below full scale.
    x(i) += 0.3 * std::sin(2 * M_PI * f1 * t) + 0.2 * std::sin(2 * M_PI * 3.1 * f1 * t * (1 + t));
  }
  sf_write_double(f, x.memptr(), n);
  sf_close(f);
}

// Three IIFs for a 110-channel bank: order 1, order 2 with offsets, W = 0.
const char* kIIFs =
    "# small set\n"
    "5 30 1 0\n"
    "10 20 1 -1 60 1 2\n"
    "0 100 2 1\n";

// Holds the inputs of one run. Line i of the input list belongs to line i of the output list, and
// no output file exists until the program writes it. With 0 files the configuration and the IIF
// set are still there, for tests that bring their own lists.
struct Example {
  TempDir dir;
  std::string cfg, def, in, out;
  std::vector<std::string> wavs, htks;

  explicit Example(int files = 3) {
    cfg = dir.write("c.cfg", "FB_NFILTERS = 110\n");
    def = dir.write("set.def", kIIFs);
    std::string inText, outText;
    for (int i = 0; i < files; ++i) {
      wavs.push_back(dir.file("a" + std::to_string(i) + ".wav"));
      htks.push_back(dir.file("a" + std::to_string(i) + ".htk"));
      // Length and pitch differ per file, so mixed-up outputs show: file 0 has 0.5 s and 200 Hz,
      // file 2 has 1 s and 400 Hz.
      writeWav(wavs.back(), 0.5 + 0.25 * i, 200.0 + 100.0 * i);
      inText += wavs.back() + "\n";
      outText += htks.back() + "\n";
    }
    in = dir.write("in.list", inText);
    out = dir.write("out.list", outText);
  }
};

// Features of one file computed in-process with the library.
arma::Mat<double> expectedFeatures(const std::string& wav, const std::string& def) {
  // Uses the default parameters, not ex.cfg. The comparisons hold only while both describe the
  // same features, so a setting added to the configuration of Example has to be matched here.
  inputparmstruct p;
  arma::Mat<double> features;
  test::captureStdout([&] {
    const IifSetData iifs = readIifDefinitionFile(def);
    // The result is the feature matrix before any reduction; AppliesReductionData applies mean,
    // deviation and matrix to it by itself.
    const FeatureExtractor extractor(configurationOf(p).features, iifs.iifs(), def, nullptr);
    FeatureExtractor::Workspace workspace(extractor);
    processUtterance(wav, extractor, workspace, features);
  });
  return features;
}

arma::Mat<double> readHTK(const std::string& path, float* period = nullptr) {
  HTKIO htk;
  arma::Mat<double> m;
  float p = 0;
  // The reader wants a float to fill, so the period goes through a local and is passed on only
  // when the caller asked for it.
  test::captureStdout([&] { m = htk.readHTKFile(path, p); });
  if (period) *period = p;
  return m;
}

void expectClose(const arma::Mat<double>& actual, const arma::Mat<double>& expected) {
  // Unequal sizes end the helper here, before the subtraction that arma would reject. The calling
  // test continues.
  ASSERT_EQ(actual.n_rows, expected.n_rows);
  ASSERT_EQ(actual.n_cols, expected.n_cols);
  // HTK files hold single-precision floats: about 6e-8 relative rounding.
  const double scale = std::max(1.0, arma::abs(expected).max());
  // The tolerance grows with the largest expected value but never falls below 1e-6: values up to
  // 50 may differ by 5e-5.
  EXPECT_LE(arma::abs(actual - expected).max(), 1e-6 * scale);
}

TEST(FeatureComputation, WritesOneHTKFilePerInput) {
  Example ex;
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Processing 3 files ...\n"), std::string::npos);
  EXPECT_NE(r.output.find("\ndone.\n"), std::string::npos);
  EXPECT_NE(r.output.find("Total running time [min]: "), std::string::npos);
  for (std::size_t i = 0; i < ex.wavs.size(); ++i) {
    float period = 0;
    const arma::Mat<double> m = readHTK(ex.htks[i], &period);
    EXPECT_FLOAT_EQ(period, 0.01f);
    EXPECT_EQ(m.n_cols, 9u);  // 3 IIFs, deltas, accelerations
    expectClose(m, expectedFeatures(ex.wavs[i], ex.def));
    // Mean normalisation: every IIF column has zero mean.
    EXPECT_LT(arma::abs(arma::mean(m.cols(0, 2), 0)).max(), 1e-5);
  }
}

// -q prints the run's lines without the progress bar and writes the same
// files; a failed entry's line comes without the line end that would close
// a bar.
TEST(FeatureComputation, QuietRunPrintsNoProgress) {
  Example ex;
  // Separate output names keep these files apart from those of the second run, so the two can be
  // compared at the end.
  const std::string out = ex.dir.write(
      "q.list", ex.dir.file("q1.htk") + "\n" + ex.dir.file("q2.htk") + "\n" + ex.dir.file("q3.htk") +
                    "\n");
  // Entry 2 is a text file instead of audio. It makes the quiet run pass through its error path
  // between two good entries.
  const std::string in = ex.dir.write("qin.list", ex.wavs[0] + "\n" + ex.dir.write("bad.wav", "x") +
                                                      "\n" + ex.wavs[2] + "\n");
  const auto r = runVantrel({"-C", "-q", "-c", ex.cfg, "-d", ex.def, "-i", in, "-o", out});
  EXPECT_EQ(r.status, 10);
  // Each drawing of the bar starts with a carriage return, so one anywhere in the output would
  // give it away.
  EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
  // The error must follow the first line directly, although entry 1 was processed in between: a
  // good entry prints nothing.
  EXPECT_NE(r.output.find("Processing 3 files ...\n[ERROR] Skipped input file '"), std::string::npos)
      << r.output;
  const auto shown = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out});
  ASSERT_EQ(shown.status, 0) << shown.output;
  // The files are compared byte by byte. Entry 2 is left out because the quiet run had bad audio
  // there.
  EXPECT_EQ(test::readFile(ex.dir.file("q1.htk")), test::readFile(ex.htks[0]));
  EXPECT_EQ(test::readFile(ex.dir.file("q3.htk")), test::readFile(ex.htks[2]));
}

TEST(FeatureComputation, VerboseScriptListPairsLinesWithBlanksAround) {
  Example ex(2);
  // Blanks before and after a pair belong to neither name: the line pairs as
  // meant, and a line of blanks only pairs nothing.
  const std::string scp = ex.dir.write("s.scp", ex.wavs[0] + " " + ex.htks[0] + "\n   \n" + " " +
                                                    ex.wavs[1] + " " + ex.htks[1] + " \n");
  // Every name stands on the same line as its partner, so a pairing shifted by one blank could
  // make a recording an output. The saved bytes show that the first one was left alone.
  const std::string before = test::readFile(ex.wavs[0]);
  const auto r = runVantrel({"-C", "-v", "-c", ex.cfg, "-d", ex.def, "-s", scp});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Processing 2 files ...\n"), std::string::npos);
  EXPECT_NE(r.output.find("Processing '" + ex.wavs[0] + "' -> " + ex.htks[0] + "\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("Processing '" + ex.wavs[1] + "' -> " + ex.htks[1] + "\n"),
            std::string::npos);
  EXPECT_EQ(r.output.find("%"), std::string::npos);  // no progress bar with -v
  EXPECT_EQ(test::readFile(ex.wavs[0]), before);
  for (std::size_t i = 0; i < 2; ++i) {
    expectClose(readHTK(ex.htks[i]), expectedFeatures(ex.wavs[i], ex.def));
  }
}

TEST(FeatureComputation, BadFilesAreReportedSkippedAndFailTheRun) {
  Example ex(4);
  // Entry 2 goes to a missing directory, entry 3 is too short to analyse,
  // entry 4 does not exist; entry 1 is fine.
  writeWav(ex.wavs[2], 0.01, 300.0);
  // The file is removed after the input list was written, so the list still names it and the run
  // finds out only when it reaches entry 4.
  std::filesystem::remove(ex.wavs[3]);
  const std::string badOut = ex.dir.file("missing/dir/a1.htk");
  const std::string out = ex.dir.write(
      "out2.list", ex.htks[0] + "\n" + badOut + "\n" + ex.htks[2] + "\n" + ex.htks[3] + "\n");
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", out});
  EXPECT_EQ(r.status, 10) << r.output;
  // The good entry keeps its output even though the run as a whole returns 10.
  EXPECT_TRUE(std::filesystem::exists(ex.htks[0]));
  EXPECT_FALSE(std::filesystem::exists(badOut));
  EXPECT_FALSE(std::filesystem::exists(ex.htks[2]));
  EXPECT_FALSE(std::filesystem::exists(ex.htks[3]));
  // The output that cannot be created is its entry's failure, on one line.
  EXPECT_NE(
      r.output.find("[ERROR] Skipped input file '" + ex.wavs[1] + "' (entry 2): cannot write '" +
                    badOut + "': No such file or directory\n"),
      std::string::npos)
      << r.output;
  // Indices count from 0 while the messages count entries from 1, so these are entries 2 to 4.
  for (int i : {1, 2, 3}) {
    EXPECT_NE(r.output.find("[ERROR] Skipped input file '" + ex.wavs[i] + "'"), std::string::npos)
        << r.output;
  }
  EXPECT_NE(r.output.find("[ERROR] 3 of 4 files could not be processed"), std::string::npos);
  // A run with failures ends with the count of failed files and leaves out the running time.
  EXPECT_EQ(r.output.find("Total running time"), std::string::npos);
}

// Entries of blanks only have an empty name: each is counted, drawn on the
// progress bar and then refused, so the rule can be seen without audio.
TEST(FeatureComputation, ProgressBarStepAndSinglePrecisionPercentages) {
  struct Case {
    int entries;
    std::vector<std::pair<int, int>> drawn;  // {call number (1-based), percentage}
    std::size_t calls;
  };
  // Percentages are cut, not rounded: 2 of 3 entries show 66. With 250 entries call c stands for
  // entry 2c, so call 1 is 2 / 250 = 0.8 %, shown as 0, call 2 is 1.6 %, shown as 1, and call 6 is
  // 4.8 %, shown as 4.
  const std::vector<Case> cases = {
      // Fewer than 100 entries: every entry draws the bar.
      {3, {{1, 33}, {2, 66}, {3, 100}}, 3},
      // 250 entries: every second entry; i / 250 is a float, and 10 / 250
      // as a float lies just below 0.04, so entry 10 shows 3, not 4.
      {250, {{1, 0}, {2, 1}, {5, 3}, {6, 4}, {125, 100}}, 125},
  };
  for (const auto& c : cases) {
    // Only the configuration, the IIF set and the directory are used; both lists are replaced by
    // the ones built below.
    Example ex(0);
    std::string in, out;
    for (int i = 0; i < c.entries; ++i) {
      in += " \n";
      out += ex.dir.file("o" + std::to_string(i) + ".htk") + "\n";
    }
    const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.dir.write("b.list", in),
                               "-o", ex.dir.write("o.list", out)});
    EXPECT_EQ(r.status, 10);
    std::vector<int> percentages;
    // Matches one drawing: carriage return, one of the four spinner characters, then the number.
    // The minus sign stands first in the brackets so that it is not read as a range.
    const std::regex bar("\r [-\\\\/|] ([0-9]+) %");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), bar), end; it != end; ++it) {
      percentages.push_back(std::stoi((*it)[1]));
    }
    // Has to stop the test on a wrong count, because the loop below indexes percentages by call
    // number.
    ASSERT_EQ(percentages.size(), c.calls) << c.entries;
    for (const auto& [call, percent] : c.drawn) {
      EXPECT_EQ(percentages[call - 1], percent) << c.entries << " entries, call " << call;
    }
  }
}

TEST(FeatureComputation, NeverOverwritesItsInput) {
  Example ex(2);
  const std::string before = test::readFile(ex.wavs[1]);
  // An output that is the input itself, under a second name: the run is
  // refused before any file is processed.
  const std::string link = ex.dir.file("link.wav");
  // The two names differ as text, so only a comparison that follows the link can tell that they
  // are one file.
  std::filesystem::create_symlink(ex.wavs[1], link);
  const std::string out = ex.dir.write("out2.list", ex.htks[0] + "\n" + link + "\n");
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", out});
  EXPECT_EQ(r.status, 10) << r.output;
  EXPECT_EQ(test::readFile(ex.wavs[1]), before);
  EXPECT_NE(r.output.find("[ERROR] Output file '" + link +
                          "' (output of entry 2) would overwrite '" + ex.wavs[1] +
                          "' (input of entry 2), which this run reads; no file was written.\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Processing"), std::string::npos);
  // Entry 1 had a harmless output, yet it is not written either: the whole list is checked before
  // the first file.
  EXPECT_FALSE(std::filesystem::exists(ex.htks[0]));
}

// Double results beyond the single-precision range would be written as
// infinities: the file is skipped instead, as other unusable files are.
TEST(FeatureComputation, ValuesBeyondSinglePrecisionSkipTheFile) {
  struct Case {
    const char* what;
    std::string config;         // added to the configuration
    arma::Mat<double> T, M, S;  // reduction data, none when T is empty
  };
  // Ten outputs from nine features: the first nine rows pass one feature each, the last adds them
  // all up. Rows are outputs and columns are features, as in the saved .T file.
  const arma::Mat<double> T = arma::join_rows(arma::eye(9, 9), arma::ones(9, 1)).t();
  const arma::Mat<double> zeros(1, 9, arma::fill::zeros), ones(1, 9, arma::fill::ones);
  arma::Mat<double> hugeT = T;
  // The first output now also takes feature 5 times 1e300. Such products are still finite as
  // doubles, whose limit is about 1.8e308, but far above the 3.4e38 of a float. A check for
  // infinite doubles alone would miss them.
  hugeT(0, 4) = 1e300;
  const std::vector<Case> cases = {
      {"power law exponent 3", "FB_NONLINEARITY = 3\n", {}, {}, {}},
      {"mean 1e300", "", T, arma::Mat<double>(1, 9, arma::fill::value(1e300)), ones},
      {"standard deviation 1e-300", "", T, zeros,
       arma::Mat<double>(1, 9, arma::fill::value(1e-300))},
      {"reduction matrix element 1e300", "", hugeT, zeros, ones},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Example ex(0);
    // The bundled example recording.
    const std::string wav = test::sourceDir() + "/examples/audio/utt01.wav";
    const std::string htk = ex.dir.file("utt01.htk");
    const std::string in = ex.dir.write("one.list", wav + "\n");
    const std::string out = ex.dir.write("one.out", htk + "\n");
    const std::string cfg = ex.dir.write("x.cfg", c.config + "FB_NFILTERS = 110\n");
    std::vector<std::string> args = {"-C", "-c", cfg, "-d", ex.def, "-i", in, "-o", out};
    // An empty T means a run without -m, where the configuration alone drives the values out of
    // range.
    if (!c.T.is_empty()) {
      const std::string base = ex.dir.file("red");
      c.T.save(base + ".T", arma::raw_ascii);
      c.M.save(base + ".mean", arma::raw_ascii);
      c.S.save(base + ".std", arma::raw_ascii);
      // The program gets the common base name and adds the three endings itself.
      args.insert(args.end(), {"-m", base});
    }
    const auto r = runVantrel(args);
    EXPECT_EQ(r.status, 10) << r.output;
    EXPECT_NE(r.output.find("[ERROR] Skipped input file '" + wav +
                            "' (entry 1): the features hold values beyond the single-precision "
                            "range\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[ERROR] 1 of 1 files could not be processed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(htk));
  }
}

TEST(FeatureComputation, RefusesFramesTooWideForHTKBeforeReadingAudio) {
  Example ex(1);
  // 2731 IIFs with deltas give 8193 components per frame.
  std::string def;
  // An HTK header holds the bytes per frame in a signed 16-bit field. 2730 IIFs give 8190 floats
  // or 32760 bytes, which fits; one more gives 8193 floats or 32772 bytes, above 32767. The
  // remainder keeps the second number between 1 and 110, within the bank.
  for (int i = 0; i < 2731; ++i) def += "0 " + std::to_string(1 + i % 110) + " 1 0\n";
  const std::string wide = ex.dir.write("wide.def", def);
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", wide, "-i", ex.in, "-o", ex.out});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] 8193 feature components per frame do not fit in an HTK file"),
            std::string::npos)
      << r.output;
  // The width is known from the IIF set alone, so the refusal comes before the line that announces
  // the files.
  EXPECT_EQ(r.output.find("Processing"), std::string::npos);
}

TEST(ReductionData, FilesWithoutNumbersAreRefused) {
  // Found by fuzzing: a .T file of blanks loads as an empty matrix, which
  // must be refused before it is transposed or checked.
  TempDir dir;
  const std::string base = dir.file("red");
  dir.write("red.T", " \n ");
  dir.write("red.mean", "2\xf5\xcf\xdf\xcd\xd8" "5 1.0 0 0\n\n ");
  dir.write("red.std", "2\xf5\xcf\xdf\xcd\xd8" "5 -3\n");
  ReductionData data;
  // Loading and checking share one captured call, so the test does not depend on which of them
  // refuses the data.
  const auto r = test::captureFatal([&] {
    loadReductionData(base, data);
    checkReductionData(base, data, 3);
  });
  EXPECT_EQ(r.status, 10);
  // Compares the whole output: the .T file is reported alone, whatever the other two files hold.
  EXPECT_EQ(r.output, "[ERROR] Cannot load " + base + ".T (it holds no numbers)\n");
}

TEST(FeatureComputation, ListsOfDifferentLengthsAreRefused) {
  Example ex(2);
  // The output list has one line for two inputs. Even the first pair, which is complete, must not
  // be processed.
  const std::string out = ex.dir.write("one.list", ex.htks[0] + "\n");
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", out});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] Input file list and output file list do not have the same "
                          "lengths!\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(ex.htks[0]));
}

TEST(FeatureComputation, EmptyListsProcessNothing) {
  Example ex(0);
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out});
  EXPECT_EQ(r.status, 0);
  // With no entries no bar is drawn, so only the line break before "done." stands between the two
  // messages. Nothing to do counts as success.
  EXPECT_NE(r.output.find("Processing 0 files ...\n\ndone.\n"), std::string::npos);
}

TEST(FeatureComputation, AppliesReductionData) {
  Example ex(2);
  // 9 feature components -> 2 outputs.
  arma::Mat<double> T = {{1, 0, 0, 0, 0, 0, 0, 0, 0.5}, {0, 2, -1, 0, 0, 0, 0, 1, 0}};
  // The mean runs from -0.1 to 0.1 and the deviation below from 0.5 to 2, so every column has its
  // own values and a mixed-up column changes the result.
  arma::Mat<double> M = arma::linspace<arma::Row<double>>(-0.1, 0.1, 9);
  arma::Mat<double> S = arma::linspace<arma::Row<double>>(0.5, 2.0, 9);
  const std::string base = ex.dir.file("red");
  T.save(base + ".T", arma::raw_ascii);
  M.save(base + ".mean", arma::raw_ascii);
  S.save(base + ".std", arma::raw_ascii);
  const auto r =
      runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out, "-m", base});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Using reduction data " + base + ".[T|mean|std] \n"), std::string::npos);
  for (std::size_t i = 0; i < ex.wavs.size(); ++i) {
    arma::Mat<double> x = expectedFeatures(ex.wavs[i], ex.def);
    x.each_row() -= M;
    x.each_row() /= S;
    // Frames are rows, so the transposed matrix is multiplied from the right. With standardised
    // features z1 to z9 the outputs are z1 + 0.5 * z9 and 2 * z2 - z3 + z8. The mean has to be
    // subtracted before the division.
    expectClose(readHTK(ex.htks[i]), x * T.t());
  }
}

TEST(FeatureComputation, RefusesReductionDataThatDoesNotFit) {
  Example ex(1);
  const std::string base = ex.dir.file("red");
  struct Case {
    arma::Mat<double> T, M, S;
    std::string message;
  };
  // Each case has one fault, and its message tells which check refused it. The 2x3 matrix is
  // reported as 3x2 because the message gives the transposed size. Columns are counted from 1: the
  // -0.5 at index 5 is column 6.
  const std::vector<Case> cases = {
      {arma::Mat<double>(2, 3, arma::fill::ones), arma::Mat<double>(1, 9, arma::fill::zeros),
       arma::Mat<double>(1, 9, arma::fill::ones),
       "[ERROR] Matrix dimensions of reduction matrix (3x2) do not fit to number of feature "
       "components (9).\n"},
      {arma::Mat<double>(2, 9, arma::fill::ones), arma::Mat<double>(1, 8, arma::fill::zeros),
       arma::Mat<double>(1, 9, arma::fill::ones), "[ERROR] " + base + ".mean holds a 1x8 matrix"},
      {arma::Mat<double>(2, 9, arma::fill::ones), arma::Mat<double>(1, 9, arma::fill::zeros),
       arma::Mat<double>(1, 9, arma::fill::zeros), "[ERROR] " + base + ".std holds the unusable"},
      // A standard deviation is never negative: refused like a zero one.
      {arma::Mat<double>(2, 9, arma::fill::ones), arma::Mat<double>(1, 9, arma::fill::zeros),
       arma::Mat<double>{{1, 1, 1, 1, 1, -0.5, 1, 1, 1}},
       "[ERROR] " + base + ".std holds the unusable value -0.500000 in column 6.\n"},
  };
  // All cases write to the same base name, so each one replaces the three files of the case
  // before.
  for (const auto& c : cases) {
    c.T.save(base + ".T", arma::raw_ascii);
    c.M.save(base + ".mean", arma::raw_ascii);
    c.S.save(base + ".std", arma::raw_ascii);
    const auto r =
        runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out, "-m", base});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(ex.htks[0]));
  }
  // The .T and .mean files left by the last case are usable, so the missing .std file is the only
  // reason to refuse the run.
  std::filesystem::remove(base + ".std");
  const auto r =
      runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", ex.in, "-o", ex.out, "-m", base});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] Cannot load " + base + ".std\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
