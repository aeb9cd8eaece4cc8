// What the program says about a configuration file or command line it reads
// without error but probably not as meant, --help and --version, and the
// manual page that documents all of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "app/ConfigurationCheck.h"
#include "app/FileList.h"
#include "app/Parameters.h"

namespace vantrel {
namespace {

using test::readFile;
using test::runVantrel;
using test::TempDir;

const char* kNothingAsked =
    "[WARNING] Nothing was asked for: no mode option (-T, -C or -R) is given\n";

TEST(ConfigurationCheck, WarnsAboutTyposDuplicatesAndBooleansEndToEnd) {
  TempDir dir;
  dir.write("train.cfg",
            "# settings\n"              // 1
            "IN_RMSNORM = TRUE\n"       // 2: read as false
            "FB_NFILTER = 64\n"         // 3: typo
            "FB_NFILTERS = 32\n"        // 4
            "\n"                        // 5
            "fb_percnorm = T\n"         // 6: letter case
            "FB_NFILTERS = 16\n"        // 7: second time, line 4 counts
            "SOMETHING_ELSE = 1\n"      // 8: nothing close
            "IIF_MEANNORM = F\n"        // 9: fine
            "IN_ZMEANSOURCE = t\n"      // 10: read as false
            "FB_FREQMAX\n"              // 11: no '=': sets nothing, as ever
            "IIF_ZEROPADCH = T\r\n");   // 12: CR LF line end: the CR is dropped
  dir.write("files.list", "");
  const auto r = runVantrel(
      {"-A", "-c", "train.cfg", "-i", "files.list", "-o", "files.list", "-S", "x"},
      dir.path().string());
  EXPECT_EQ(r.status, 0);
  const std::string expected =
      std::string(kNothingAsked) +
      "Reading file list train.cfg ...\n"
      "[WARNING] IN_RMSNORM = TRUE in line 2 of train.cfg is read as false; write T or F\n"
      "[WARNING] Unknown configuration key 'FB_NFILTER' in line 3 of train.cfg; did you mean "
      "'FB_NFILTERS'?\n"
      "[WARNING] Unknown configuration key 'fb_percnorm' in line 6 of train.cfg; did you mean "
      "'FB_PERCNORM'?\n"
      "[WARNING] Configuration key 'FB_NFILTERS' is set in line 4 and again in line 7 of "
      "train.cfg; line 4 counts\n"
      "[WARNING] Unknown configuration key 'SOMETHING_ELSE' in line 8 of train.cfg\n"
      "[WARNING] IN_ZMEANSOURCE = t in line 10 of train.cfg is read as false; write T or F\n"
      "Read parameters:  \n";
  EXPECT_EQ(r.output.substr(0, expected.size()), expected) << r.output;
  // The run reads the values as before the warnings existed.
  EXPECT_NE(r.output.find(" IN_ZMEANSOURCE:  0\n IN_RMSNORM:      0\n"), std::string::npos);
  EXPECT_NE(r.output.find(" FB_NFILTERS:     32\n FB_PERCNORM:     1\n"), std::string::npos);
  EXPECT_NE(r.output.find(" IIF_ZEROPADCH:   1\n"), std::string::npos);
}

TEST(ConfigurationCheck, AGoodConfigurationGivesNoWarning) {
  TempDir dir;
  std::string text;
  for (const ConfigurationKey& key : configurationKeys()) {
    text += key.name + (key.boolean ? " = F\n" : " = 1\n");
  }
  const std::string path = dir.write("all.cfg", text);
  FileList config;
  test::captureStdout([&] { config = FileList(path); });
  std::ostringstream out;
  warnAboutConfiguration(config, out);
  EXPECT_EQ(out.str(), "");
  // The keys whose value must be T or F.
  std::vector<std::string> booleans;
  for (const ConfigurationKey& key : configurationKeys()) {
    if (key.boolean) booleans.push_back(key.name);
  }
  EXPECT_EQ(booleans, (std::vector<std::string>{"IN_ZMEANSOURCE", "IN_RMSNORM", "FB_PERCNORM",
                                                "IIF_ZEROPADCH", "IIF_WITHDELTAS",
                                                "IIF_MEANNORM", "IIFSEL_WARPWORST"}));
}

TEST(ConfigurationCheck, KeyDistanceCountsEditsIgnoringCase) {
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"FB_NFILTER", "FB_NFILTERS", 1}, {"FB_NFLITERS", "FB_NFILTERS", 1},
      {"fb_nfilters", "FB_NFILTERS", 0}, {"", "ABC", 3},
      {"ABC", "", 3},                    {"kitten", "sitting", 3},
      {"IIF_MEANNROM", "IIF_MEANNORM", 1}};
  for (const auto& [a, b, d] : cases) EXPECT_EQ(keyDistance(a, b), d) << a << " " << b;
}

TEST(CommandLine, UnknownOptionsAreReportedAndIgnored) {
  TempDir dir;
  const std::string cfg = dir.write("c.cfg", "");
  const std::string def = dir.write("one.def", "0 1 1 0\n");
  const std::string list = dir.write("files.list", "");
  // "-X" is the value of -S, not an option.
  const auto r = runVantrel({"-C", "-c", cfg, "-d", def, "-i", list, "-o", list, "-Q",
                             "--verbose", "-S", "-X"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.rfind("[WARNING] Unknown option -Q is ignored\n"
                           "[WARNING] Unknown option --verbose is ignored\n"
                           "Reading file list",
                           0),
            0u)
      << r.output;
  EXPECT_EQ(r.output.find("-X"), std::string::npos);
  EXPECT_NE(r.output.find("Processing 0 files ...\n"), std::string::npos);
}

TEST(CommandLine, KaldiArchiveOnlyWithComputation) {
  TempDir dir;
  const std::string cfg = dir.write("c.cfg", "");
  const std::string list = dir.write("files.list", "");
  const auto r = runVantrel({"-A", "-c", cfg, "-i", list, "-o", list, "-K", "feats"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind(
                "[WARNING] -K feats is ignored: it applies to feature computation (-C) only\n" +
                    std::string(kNothingAsked) + "Reading file list",
                0),
            0u)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("feats.ark")));
}

// -T and -R read the list of -i; the list of -o is needed but its entries
// are not used. A missing list is refused by its option, before any file is read.
TEST(CommandLine, SelectionAndReductionNameAMissingList) {
  TempDir dir;
  const std::string cfg = dir.write("c.cfg", "");
  const std::string list = dir.write("files.list", "");
  const std::string noOutput =
      "[SYNTAX] Parameter '-o outputlist' is not set (-T and -R need it, although they do not "
      "use its entries)\n";
  const std::string noInput = "[SYNTAX] Parameter '-i inputlist' is not set\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-R", "-c", cfg, "-i", list, "-M", "l.mlf", "-m", "x"}, noOutput},
      {{"-T", "-c", cfg, "-i", list, "-M", "l.mlf", "-F", "s.def"}, noOutput},
      {{"-R", "-c", cfg, "-o", list, "-M", "l.mlf", "-m", "x"}, noInput},
      {{"-R", "-c", cfg, "-M", "l.mlf", "-a", "x.stats", "-S", "x"}, noInput + noOutput},
  };
  for (const auto& [args, expected] : cases) {
    const auto r = runVantrel(args, dir.path().string());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output, expected) << r.output;
  }
}

TEST(CommandLine, StatisticsOutputWarnsThatReductionDataIsIgnored) {
  TempDir dir;
  const std::string cfg = dir.write("c.cfg", "");
  const std::string list = dir.write("files.list", "");
  const auto r = runVantrel(
      {"-R", "-c", cfg, "-i", list, "-o", list, "-M", "l.mlf", "-m", "out/lda", "-a", "x.stats"},
      dir.path().string());
  EXPECT_EQ(r.output.rfind("[WARNING] -m out/lda is ignored: with -a x.stats the reduction "
                           "writes class statistics, not reduction data\nReading file list",
                           0),
            0u)
      << r.output;
  // Without -a, or with -C reading the reduction data, no such warning.
  const auto plain = runVantrel({"-R", "-c", cfg, "-i", list, "-o", list, "-M", "l.mlf", "-m", "x"},
                                dir.path().string());
  EXPECT_EQ(plain.output.find("is ignored"), std::string::npos) << plain.output;
}

TEST(CommandLine, HelpAndVersion) {
  const std::string usage = runVantrel({}).output;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-C", "-c", "x", "-d", "y", "-s", "z", "-v", "--help"}}) {
    const auto r = runVantrel(args);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.output.substr(0, usage.size()), usage);
    const std::string more = r.output.substr(usage.size());
    EXPECT_EQ(more.rfind("\n Further options\n\n -K base           With -C: write all features", 0),
              0u)
        << more;
    for (const char* option : {"\n --help            ", "\n --version         ",
                               "\n Environment\n\n VANTREL_ISA       "}) {
      EXPECT_NE(more.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(r.output.find("Reading file list"), std::string::npos);
  }
  const auto version = runVantrel({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.output, std::regex("vantrel [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.output;
}

// Every option the program knows, as the documentation lists it.
const char* const kEveryOption[] = {"-C", "-T", "-R", "-c", "-d", "-i", "-o", "-s",
                                    "-m", "-M", "-F", "-A", "-v", "-q", "-S", "-K", "-D", "-j",
                                    "-a", "-r", "--help", "--version"};

// --help and the option table of docs/reference.md (README's reference page)
// name every option the manual page does.
TEST(CommandLine, HelpAndReferenceListEveryOption) {
  const std::string help = runVantrel({"--help"}).output;
  const std::string reference = readFile(test::sourceDir() + "/docs/reference.md");
  for (const char* option : kEveryOption) {
    const std::string name(option);
    EXPECT_NE(help.find("\n " + name + " "), std::string::npos) << option << " in --help";
    EXPECT_TRUE(reference.find("| `" + name + "` |") != std::string::npos ||
                reference.find("| `" + name + " ") != std::string::npos)
        << option << " in the option table of docs/reference.md";
  }
}

// The manual page is hand-written: every configuration key the program
// reads and every option it knows must be in it.
TEST(ManualPage, DocumentsEveryKeyAndOption) {
  const std::string page = readFile(test::sourceDir() + "/man/vantrel.1");
  for (const ConfigurationKey& key : configurationKeys()) {
    EXPECT_NE(page.find(".B " + key.name + "\n"), std::string::npos) << key.name;
  }
  for (const char* option : kEveryOption) {
    std::string escaped;
    for (const char* c = option; *c != '\0'; ++c) escaped += *c == '-' ? "\\-" : std::string(1, *c);
    // ".B -C" for a flag, ".BI -c " followed by the value's name for an option with a value.
    const bool found = page.find(".B " + escaped + "\n") != std::string::npos ||
                       page.find(".BI " + escaped + " ") != std::string::npos;
    EXPECT_TRUE(found) << option;
  }
}

}  // namespace
}  // namespace vantrel
