// libvantrel's Config, IifSet, Reduction and Extractor against the program:
// the same keys, the same messages, the same features.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "TestSupport.h"
#include "app/Parameters.h"
#include "htk/HTKIO.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

// Runs fn, which must throw vantrel::Error; returns it.
template <class Fn>
Error thrownBy(Fn fn) {
  // Only Error is caught. An exception of another type leaves this function and fails the test
  // through GoogleTest.
  try {
    fn();
  } catch (const Error& e) {
    return e;
  }
  // ADD_FAILURE records the failure and goes on, which a function with a return value needs, as
  // the fatal assertions can only return void. The placeholder error below has an empty message,
  // so the caller's comparisons of the text fail too.
  ADD_FAILURE() << "no vantrel::Error thrown";
  return Error("", Error::Kind::kInternal, 0);
}

// Guards against a key being added to the program's table or to the library but not to both.
TEST(LibraryConfig, KeysAreThoseTheProgramReads) {
  std::vector<std::string> program;
  for (const ConfigurationKey& k : configurationKeys()) program.push_back(k.name);
  std::vector<std::string> library = Config::keys();
  // Both lists are sorted since their order is not part of the promise. Comparing whole vectors
  // still catches a missing, extra or doubled name.
  std::sort(program.begin(), program.end());
  std::sort(library.begin(), library.end());
  EXPECT_EQ(library, program);
  // Each reads back as its default, in the form a configuration line holds.
  const Config c;
  EXPECT_EQ(c.get("IN_SAMPLERATE"), "16000");
  EXPECT_EQ(c.get("FB_PREEMCOEF"), "0.97");
  EXPECT_EQ(c.get("IN_RMSNORM"), "T");
  EXPECT_EQ(c.get("IIFSEL_TEMPOFFSETS"), "-3 -2 -1 0 1 2 3");
  EXPECT_EQ(c.get("IIFRED_METHOD"), "LDA");
}

// Checks that a value set as text comes back in one normal form, not as the text given: "+64"
// reads back as "64" and "1e-1" as "0.1".
TEST(LibraryConfig, SetTakesFileValuesAndGetWritesThem) {
  struct Case {
    const char* key;
    const char* value;
    const char* got;
  };
  // The empty IIFSEL_SEED is a legal value and must stay empty, whereas IIFSEL_ORDERS refuses an
  // empty one in the next test.
  const Case cases[] = {
      {"FB_NFILTERS", "64", "64"},         {"FB_NFILTERS", "+64", "64"},
      {"FB_FREQMIN", "-5", "-5"},          {"IN_RMSNORM", "F", "F"},
      {"FB_PREEMCOEF", "1e-1", "0.1"},     {"FB_NONLINEARITY", "0.333", "0.333"},
      {"IIFSEL_ORDERS", "1 2.5", "1 2.5"}, {"IIFSEL_SEED", "", ""},
      {"IIFRED_METHOD", "PCA", "PCA"},
  };
  for (const Case& c : cases) {
    // A fresh Config for each case keeps one key's value from influencing the next.
    Config config;
    config.set(c.key, c.value);
    EXPECT_EQ(config.get(c.key), c.got) << c.key << " = " << c.value;
  }
}

// Pins the exact message for each kind of refusal, and that a refused set leaves the configuration
// as it was.
TEST(LibraryConfig, RefusesKeysAndValuesAndKeepsTheOldValue) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  // Each value just misses what its key takes: 3000000000 is a whole number but above 2^31-1 =
  // 2147483647, "1  2" has two blanks between its numbers, and "0.9x" starts as a number but does
  // not end as one. The near miss FB_NFILTER gets a suggestion, while COLOUR is pointed to the
  // list of keys.
  const Case cases[] = {
      {"FB_NFILTER", "64",
       "[ERROR] 'FB_NFILTER' is not a configuration key; did you mean 'FB_NFILTERS'?"},
      {"COLOUR", "red", "[ERROR] 'COLOUR' is not a configuration key (Config::keys() lists them)"},
      {"FB_NFILTERS", "64.5",
       "[ERROR] FB_NFILTERS = '64.5' is not a whole number in the 32-bit range"},
      {"FB_NFILTERS", "", "[ERROR] FB_NFILTERS = '' is not a whole number in the 32-bit range"},
      {"FB_NFILTERS", "3000000000",
       "[ERROR] FB_NFILTERS = '3000000000' is not a whole number in the 32-bit range"},
      {"IN_RMSNORM", "yes", "[ERROR] IN_RMSNORM = 'yes' is neither T nor F"},
      {"FB_PREEMCOEF", "nan", "[ERROR] FB_PREEMCOEF = 'nan' is not a finite number"},
      {"FB_PREEMCOEF", "0.9x", "[ERROR] FB_PREEMCOEF = '0.9x' is not a finite number"},
      {"IIFSEL_ORDERS", "1  2",
       "[ERROR] IIFSEL_ORDERS = '1  2' is not a list of numbers separated by single blanks"},
      {"IIFSEL_ORDERS", "",
       "[ERROR] Configuration key IIFSEL_ORDERS needs at least one number, but its value is empty"},
      {"IIFSEL_SEED", "1\n2", "[ERROR] IIFSEL_SEED cannot hold a line end"},
  };
  for (const Case& c : cases) {
    Config config;
    const Error e = thrownBy([&] { config.set(c.key, c.value); });
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.kind(), Error::Kind::kValue) << c.message;
    EXPECT_EQ(e.code(), 10);
    // Only a known key has an old value to compare, so the cases refused for their key are left
    // out, told by their message. The others must still read as in an untouched Config.
    if (std::string(c.message).find("not a configuration key") == std::string::npos) {
      EXPECT_EQ(config.get(c.key), Config().get(c.key));
    }
  }
}

// Covers the file reader, which is more lenient than Config::set: it takes "yes" as false for a
// boolean where set refuses it.
TEST(LibraryConfig, ReadsFilesAsTheProgramAndCopiesAreIndependent) {
  TempDir dir;
  // The program's reader: the first line of a key counts, a boolean other
  // than T is false, numbers are read like strtol.
  const Config c = Config::fromFile(
      dir.write("a.cfg", "# comment\nFB_NFILTERS = 64abc\nFB_NFILTERS = 32\nIN_RMSNORM = yes\n"));
  // Reading stops at the "a" of "64abc" and gives 64, and the later line with 32 is ignored.
  EXPECT_EQ(c.get("FB_NFILTERS"), "64");
  EXPECT_EQ(c.get("IN_RMSNORM"), "F");
  // A key absent from the file reads as its default.
  EXPECT_EQ(c.get("FB_FREQMAX"), "8000");
  Config copy = c;
  // The copy changes to 20 while the original must keep 64, so the two may share no state that can
  // be written.
  copy.set("FB_NFILTERS", "20");
  EXPECT_EQ(c.get("FB_NFILTERS"), "64");

  const std::string missing = dir.file("none.cfg");
  const Error e = thrownBy([&] { Config::fromFile(missing); });
  EXPECT_EQ(std::string(e.what()), "[ERROR] Error opening file " + missing);
  EXPECT_EQ(e.kind(), Error::Kind::kFile);
}

// Mono samples of a WAV file as libsndfile gives them.
std::vector<double> readWav(const std::string& path) {
  // libsndfile expects a zeroed SF_INFO when it opens a file for reading, and fills it in.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  // sf_read_double counts single items, not frames, so this size and count fit only because the
  // file is mono.
  std::vector<double> x(static_cast<std::size_t>(info.frames));
  sf_read_double(f, x.data(), info.frames);
  sf_close(f);
  return x;
}

// Runs the program on a recording and compares the file it writes with what Extractor computes in
// memory from the same configuration, IIFs and samples, first without and then with reduction
// data.
TEST(LibraryExtractor, FeaturesAreTheProgramsBeforeRounding) {
  TempDir dir;
  const std::string wav = exampleFile("audio/utt02.wav");
  const std::string cfg = exampleFile("vantrel.cfg");
  const std::string iifPath = exampleFile("iifs.def");
  // The matrix has 4 rows and 90 columns, which makes 90 the input dimension and 4 the output
  // dimension checked below.
  const std::string reductionBase = writeReduction(dir, 4, 90);
  const Config config = Config::fromFile(cfg);
  const IifSet iifs = IifSet::load(iifPath);
  const Reduction reduction = Reduction::load(reductionBase);
  EXPECT_EQ(iifs.size(), 30);
  EXPECT_EQ(reduction.outputDim(), 4);
  EXPECT_EQ(reduction.inputDim(), 90);
  const std::vector<double> samples = readWav(wav);

  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "with reduction data" : "without reduction data");
    dir.write("in.list", wav + "\n");
    dir.write("out.list", dir.file("out.htk") + "\n");
    std::vector<std::string> args = {
        "-C", "-c", cfg, "-d", iifPath, "-i", dir.file("in.list"), "-o", dir.file("out.list"),
        "-q"};
    if (reduce) args.insert(args.end(), {"-m", reductionBase});
    // This must stop the test: both rounds write the same out.htk, so after a failed second run
    // the first round's file would be compared instead.
    ASSERT_EQ(runVantrel(args).status, 0);
    HTKIO htk;
    float period = 0;
    const arma::Mat<double> file = htk.readHTKFile(dir.file("out.htk"), period);

    // A null pointer means no reduction, so the features keep all 90 components.
    const Extractor extractor(config, iifs, reduce ? &reduction : nullptr);
    const Features f = extractor.features(samples.data(), samples.size(), 16000);
    // The sizes are asserted, not just expected, because the loops below index the file's matrix
    // with the bounds of f.
    ASSERT_EQ(f.frames(), file.n_rows);
    ASSERT_EQ(f.dim(), file.n_cols);
    EXPECT_EQ(extractor.dim(), reduce ? 4 : 90);
    for (std::size_t i = 0; i < f.frames(); ++i) {
      for (std::size_t j = 0; j < f.dim(); ++j) {
        // The file holds single-precision values while the library returns doubles, so both sides
        // are narrowed to float. After that they must be equal exactly, with no tolerance.
        ASSERT_EQ(static_cast<float>(f.row(i)[j]), static_cast<float>(file(i, j)))
            << "frame " << i << ", component " << j;
        // data() holds the frames one after another: component j of frame i stands at i * dim + j,
        // for example at 185 for i = 2, j = 5 and dim 90.
        ASSERT_EQ(f.data()[i * f.dim() + j], f.row(i)[j]);
      }
    }
    // Single-precision samples are the same signal.
    const std::vector<float> narrow(samples.begin(), samples.end());
    // The doubles are compared exactly, which holds only if narrowing loses nothing, that is, if
    // each sample fits the 24-bit significand of a float.
    const Features g = extractor.features(narrow.data(), narrow.size(), 16000);
    EXPECT_TRUE(std::equal(f.data(), f.data() + f.frames() * f.dim(), g.data()));
  }
}

// Each refusal of the library is the program's message, as `vantrel -C`
// prints it for the same configuration, IIF set and reduction data.
TEST(LibraryExtractor, RefusesWithTheProgramsMessages) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* configLines;
    int reductionRows;  // 0: none
    int reductionCols;
  };
  // The first case exceeds 8000 Hz, half of the default 16000. The last leaves the configuration
  // at its defaults and gives 30 input columns where the example's IIFs yield 90 features.
  const Case cases[] = {
      {"frequency above half the rate", "FB_FREQMAX = 9000\n", 0, 0},
      {"one channel", "FB_NFILTERS = 1\n", 0, 0},
      {"IIFs beyond the channels", "FB_NFILTERS = 8\n", 0, 0},
      {"reduction data for other features", "", 4, 30},
  };
  const std::string iifPath = exampleFile("iifs.def");
  dir.write("in.list", exampleFile("audio/utt01.wav") + "\n");
  dir.write("out.list", dir.file("out.htk") + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.cfg is rewritten for each case, and both the program and the library read that same file.
    const std::string cfg = dir.write("c.cfg", c.configLines);
    std::vector<std::string> args = {
        "-C", "-c", cfg, "-d", iifPath, "-i", dir.file("in.list"), "-o", dir.file("out.list"),
        "-q"};
    std::string base;
    if (c.reductionRows > 0) {
      base = writeReduction(dir, c.reductionRows, c.reductionCols);
      args.insert(args.end(), {"-m", base});
    }
    const RunResult run = runVantrel(args);
    EXPECT_EQ(run.status, 10);
    const Config config = Config::fromFile(cfg);
    const IifSet iifs = IifSet::load(iifPath);
    const Error e = thrownBy([&] {
      // The cases without reduction data go through Extractor and the one with it through
      // OnlineExtractor, so both constructors are seen to refuse. No samples are passed: the error
      // has to come before any audio is given.
      if (base.empty()) {
        Extractor x(config, iifs);
      } else {
        const Reduction r = Reduction::load(base);
        OnlineExtractor x(config, iifs, &r);
      }
    });
    EXPECT_EQ(e.kind(), Error::Kind::kValue);
    EXPECT_EQ(std::string(e.what()).rfind("[ERROR] ", 0), 0u) << e.what();
    // The program may print other text as well, so its output is searched. The added line end
    // makes sure the library's message is not merely the beginning of a longer one.
    EXPECT_NE(run.output.find(std::string(e.what()) + "\n"), std::string::npos)
        << "library: " << e.what() << "\nprogram: " << run.output;
  }
}

// Covers the errors raised by calls on a valid Extractor, as opposed to those its constructor
// raises.
TEST(LibraryExtractor, RefusesOtherRatesAndSignalsItCannotAnalyse) {
  const Extractor extractor(Config(), IifSet::load(exampleFile("iifs.def")));
  const std::vector<double> x = testSignal();
  const Error rate = thrownBy([&] { extractor.features(x.data(), x.size(), 8000); });
  EXPECT_EQ(std::string(rate.what()),
            "[ERROR] Extractor::features: samples at 8000 Hz, but the configuration's "
            "IN_SAMPLERATE is 16000 Hz (audio is not resampled)");
  const std::vector<double> silent(16000, 0.0);
  // The three signals are an empty one, one second of zeros, and 100 samples, which at 16 kHz last
  // only 6.25 ms.
  for (const std::vector<double>& bad :
       {std::vector<double>(), silent, std::vector<double>(x.begin(), x.begin() + 100)}) {
    const Error e = thrownBy([&] { extractor.features(bad.data(), bad.size(), 16000); });
    EXPECT_EQ(e.kind(), Error::Kind::kValue);
    EXPECT_EQ(std::string(e.what()).rfind("[ERROR] ", 0), 0u) << e.what();
  }
  // The same extractor is used again after its refusals and must still deliver features.
  const Features f = extractor.features(x.data(), x.size(), 16000);
  // Frames count from 0, so frames() is the first index past the end.
  const Error row = thrownBy([&] { f.row(f.frames()); });
  EXPECT_EQ(row.kind(), Error::Kind::kValue);
}

// Separates the two kinds of error: kFile for a file that cannot be opened, kValue for one that is
// read but makes no sense.
TEST(LibraryData, UnreadableFilesAreFileErrors) {
  TempDir dir;
  // The third field is not a number, so the file opens but cannot be parsed. The message has to
  // name the file.
  const std::string bad = dir.write("bad.def", "1 2 x\n");
  const Error malformed = thrownBy([&] { IifSet::load(bad); });
  EXPECT_EQ(malformed.kind(), Error::Kind::kValue);
  EXPECT_NE(std::string(malformed.what()).find(bad), std::string::npos) << malformed.what();
  const Error missing = thrownBy([&] { IifSet::load(dir.file("none.def")); });
  EXPECT_EQ(missing.kind(), Error::Kind::kFile);
  // Reduction::load takes a base name and appends the suffixes itself, so the message names the .T
  // file and not the argument.
  const Error reduction = thrownBy([&] { Reduction::load(dir.file("none")); });
  EXPECT_EQ(std::string(reduction.what()), "[ERROR] Cannot load " + dir.file("none") + ".T");
  EXPECT_EQ(reduction.kind(), Error::Kind::kFile);
}

}  // namespace
}  // namespace vantrel::test
