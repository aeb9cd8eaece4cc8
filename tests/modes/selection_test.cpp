// The feature selection mode, end to end on the bundled example.
#include <gtest/gtest.h>

#include <armadillo>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "htk/HTKIO.h"
#include "selection/FeatureSelection.h"

namespace vantrel {
namespace {

using test::runVantrel;
using test::TempDir;

std::string exampleDir() { return test::sourceDir() + "/examples"; }

// Lines of an IIF definition file that are not comments.
std::vector<std::string> iifLines(const std::string& path) {
  std::istringstream in(test::readFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

struct Training {
  TempDir dir;
  std::string cfg, in, out, mlf;

  explicit Training(const std::string& extraConfig = "", int files = 4) {
    cfg = dir.write("t.cfg", "IIFSEL_SELITERS = 40\nIIFSEL_NUMIIFS = 5\nIIFSEL_SEED = 7\n"
                             "IIFSEL_ORDERS = 1 2\n" + extraConfig);
    std::string inText, outText;
    for (int i = 1; i <= files; ++i) {
      const std::string name = (i < 10 ? "utt0" : "utt") + std::to_string(i);
      inText += exampleDir() + "/audio/" + name + ".wav\n";
      outText += dir.file(name + ".htk") + "\n";
    }
    in = dir.write("in.list", inText);
    out = dir.write("out.list", outText);
    mlf = exampleDir() + "/labels.mlf";
  }
};

TEST(FeatureSelection, SelectsReproduciblyAndFeedsTheComputation) {
  Training t;
  const std::string def1 = t.dir.file("sel1.def"), def2 = t.dir.file("sel2.def");
  // -C before -T on the command line: the selection still runs first.
  const auto r1 = runVantrel(
      {"-C", "-T", "-c", t.cfg, "-i", t.in, "-o", t.out, "-M", t.mlf, "-F", def1});
  ASSERT_EQ(r1.status, 0) << r1.output;
  EXPECT_NE(r1.output.find("Generating time-frequency representations and frame-label mappings\n"),
            std::string::npos);
  EXPECT_NE(r1.output.find("Computing initial IIF values\n"), std::string::npos);
  EXPECT_NE(r1.output.find("Performing feature selection with "), std::string::npos);
  EXPECT_NE(r1.output.find("Saving IIF set to file " + def1 + "\n"), std::string::npos);
  const auto lines = iifLines(def1);
  EXPECT_EQ(lines.size(), 5u);

  // The computation of the same run used the selected set: 5 IIFs x 3.
  HTKIO htk;
  arma::Mat<double> m;
  float period = 0;
  test::captureStdout([&] { m = htk.readHTKFile(t.dir.file("utt01.htk"), period); });
  EXPECT_EQ(m.n_cols, 15u);

  // The same seed gives the same set.
  const auto r2 = runVantrel(
      {"-T", "-c", t.cfg, "-i", t.in, "-o", t.out, "-M", t.mlf, "-F", def2, "-v"});
  ASSERT_EQ(r2.status, 0) << r2.output;
  EXPECT_EQ(iifLines(def2), lines);
  // So do three workers collecting the training data.
  const std::string def3 = t.dir.file("sel3.def");
  const auto r3 = runVantrel(
      {"-T", "-c", t.cfg, "-i", t.in, "-o", t.out, "-M", t.mlf, "-F", def3, "-j", "3"});
  ASSERT_EQ(r3.status, 0) << r3.output;
  EXPECT_EQ(iifLines(def3), lines);

  // Every written IIF has order 1 or 2 and elements inside the filter bank.
  for (const auto& line : lines) {
    std::istringstream in(line);
    int W = -1, e, x, o, order = 0;
    in >> W;
    EXPECT_GE(W, 1);
    EXPECT_LE(W, 80);
    while (in >> e >> x >> o) {
      EXPECT_GE(e, 1);
      EXPECT_LE(e, 110);
      EXPECT_GE(o, -3);
      EXPECT_LE(o, 3);
      order += x;
    }
    EXPECT_TRUE(order == 1 || order == 2) << line;
  }
}

TEST(FeatureSelection, StartsFromAGivenSet) {
  Training t("IIFSEL_SELITERS = 1\n");
  // Seven IIFs given, six kept (IIFSEL_NUMIIFS + 1), one replaced, five written.
  const std::string start =
      t.dir.write("start.def", "1 10 1 0\n2 20 1 0\n3 30 1 0\n4 40 1 0\n5 50 1 0\n6 60 1 0\n"
                               "7 70 1 0\n");
  const std::string def = t.dir.file("sel.def");
  const auto r = runVantrel(
      {"-T", "-c", t.cfg, "-d", start, "-i", t.in, "-o", t.out, "-M", t.mlf, "-F", def});
  ASSERT_EQ(r.status, 0) << r.output;
  const auto lines = iifLines(def);
  ASSERT_EQ(lines.size(), 5u);
  // The seventh IIF was dropped before the selection began.
  for (const auto& line : lines) EXPECT_NE(line, "7 70 1 0");
}

TEST(FeatureSelection, RefusesImpossibleSettingsBeforeReadingAudio) {
  struct Case {
    std::string config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"IIFSEL_NUMFILES = 5\n", "[ERROR] IIFSEL_NUMFILES = 5"},
      {"IIFSEL_NUMFILES = -1\n", "[ERROR] IIFSEL_NUMFILES = -1"},
      {"IIFSEL_INTRADIUS_MIN = 9\nIIFSEL_INTRADIUS_MAX = 3\n", "[ERROR] IIFSEL_INTRADIUS_MAX = 3"},
      {"IIFSEL_SELITERS = 0\n", "[ERROR] IIFSEL_SELITERS = 0"},
      {"IIFSEL_NUMIIFS = 0\n", "[ERROR] IIFSEL_NUMIIFS = 0"},
      {"IIFSEL_NUMIIFS = 2147483647\n", "[ERROR] IIFSEL_NUMIIFS = 2147483647"},
      {"IIFSEL_INTRADIUS_MAX = 2147483647\n", "[ERROR] IIFSEL_INTRADIUS_MAX = 2147483647"},
      {"IIFSEL_INTRADIUS_MIN = -1\n", "[ERROR] IIFSEL_INTRADIUS_MIN = -1"},
      {"IIFSEL_SEED = abc\n", "IIFSEL_SEED"},
      {"FB_NFILTERS = 1\n", "FB_NFILTERS"},
  };
  for (const auto& c : cases) {
    // The first line of a configuration file wins: prepend the case.
    Training t(c.config);
    const std::string cfg = t.dir.write("bad.cfg", c.config + test::readFile(t.cfg));
    const std::string def = t.dir.file("sel.def");
    const auto r =
        runVantrel({"-T", "-c", cfg, "-i", t.in, "-o", t.out, "-M", t.mlf, "-F", def});
    EXPECT_EQ(r.status, 10) << c.config;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.config << r.output;
    EXPECT_EQ(r.output.find("Generating time-frequency"), std::string::npos) << c.config;
    EXPECT_FALSE(std::filesystem::exists(def));
  }

  Training empty("", 0);
  const auto r = runVantrel({"-T", "-c", empty.cfg, "-i", empty.in, "-o", empty.out, "-M",
                             empty.mlf, "-F", empty.dir.file("x.def")});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] The input list for the feature selection is empty"),
            std::string::npos);
}

// The validation of the options on their own: with two bad settings, the
// one checked first is named (selection keys, then the filter bank, then the
// seed), and good options pass without a word.
TEST(FeatureSelection, OptionsCheckNamesTheFirstBadSettingInItsOrder) {
  struct Case {
    const char* name;
    void (*spoil)(SelectionOptions&, FeatureOptions&);
    std::size_t entries;
    std::string message;  // the start of the output; "" = accepted
  };
  const std::vector<Case> cases = {
      {"defaults", [](SelectionOptions&, FeatureOptions&) {}, 4, ""},
      {"empty list before a bad seed",
       [](SelectionOptions& s, FeatureOptions&) { s.seed = "x"; }, 0,
       "[ERROR] The input list for the feature selection is empty.\n"},
      {"numfiles before steps",
       [](SelectionOptions& s, FeatureOptions&) {
         s.numFiles = 9;
         s.steps = 0;
       },
       4, "[ERROR] IIFSEL_NUMFILES = 9"},
      {"steps before the filter bank",
       [](SelectionOptions& s, FeatureOptions& f) {
         s.steps = 0;
         f.filterbank.channels = 1;
       },
       4, "[ERROR] IIFSEL_SELITERS = 0"},
      {"filter bank before the seed",
       [](SelectionOptions& s, FeatureOptions& f) {
         s.seed = "x";
         f.filterbank.freqMaxHz = 9000;
       },
       4, "[ERROR] FB_FREQMAX = 9000"},
      {"seed last", [](SelectionOptions& s, FeatureOptions&) { s.seed = "x"; }, 4,
       "[ERROR] IIFSEL_SEED"},
  };
  for (const Case& c : cases) {
    SelectionOptions selection;
    FeatureOptions features;
    c.spoil(selection, features);
    const auto r = test::captureFatal([&] { check(selection, features, c.entries); });
    EXPECT_EQ(r.status, c.message.empty() ? -1 : 10) << c.name;
    EXPECT_EQ(r.output.substr(0, c.message.size()), c.message) << c.name << ": " << r.output;
    if (c.message.empty()) {
      EXPECT_EQ(r.output, "") << c.name;
    }
  }
}

// An MLF entry of 200,000 labels makes 200,000 classes: the label matrix and
// its cross-products grow with them and are refused beyond the memory.
TEST(FeatureSelection, ClassTablesBeyondTheMemoryAreRefused) {
  // 290 x 200000 + 2 x 32 x 200000 doubles: 566,400,000 bytes.
  struct Case {
    uint64_t available;
    bool refused;
  };
  for (const Case& c : {Case{566400000, false}, Case{566399999, true}}) {
    const auto r = test::captureFatal([&] { checkSelectionMemory(290, 200000, 31, c.available); });
    EXPECT_EQ(r.status, c.refused ? 10 : -1);
    EXPECT_EQ(r.output, c.refused ? "[ERROR] The label matrix of 290 frames x K = 200000 classes "
                                    "and its cross-products with 31 IIFs need 566400000 bytes, "
                                    "more than the 566399999 bytes of physical memory of this "
                                    "machine.\n"
                                  : "");
  }
}

TEST(FeatureSelection, LabelsClaimingMoreThanTheAudioCostOnlyTheAudio) {
  Training t("IIFSEL_SELITERS = 3\n", 1);
  // The last segment claims 23 days: only the frames the audio gives are used.
  const std::string mlf = t.dir.write(
      "long.mlf", "#!MLF!#\n\"*/utt01.lab\"\n0 1000000 sil\n1000000 20000000000000 aa\n.\n");
  const auto r = runVantrel({"-T", "-c", t.cfg, "-i", t.in, "-o", t.out, "-M", mlf, "-F",
                             t.dir.file("x.def")});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(iifLines(t.dir.file("x.def")).size(), 5u);
}

TEST(FeatureSelection, FileWithoutLabelsEndsWithStatus20) {
  Training t;
  const std::string in = t.dir.write("in2.list", test::readFile(t.in) + t.dir.file("other.wav") + "\n");
  const auto r = runVantrel({"-T", "-c", t.cfg, "-i", in, "-o", in, "-M", t.mlf, "-F",
                             t.dir.file("x.def")});
  EXPECT_EQ(r.status, 20);
  EXPECT_NE(r.output.find("[ERROR] Did not find entry in MLF for input file " +
                          t.dir.file("other.wav") + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel
