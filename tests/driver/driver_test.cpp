// Command line, configuration, list files and the progress bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/ConsoleProgress.h"
#include "base/Errors.h"
#include "app/FileList.h"
#include "app/Parameters.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::captureStdout;
using test::runVantrel;
using test::TempDir;

// Goes through a real file so that the reading rules of FileList(path) apply, which push_back
// would bypass. The announcement line is captured and dropped to keep it out of the test's own
// output. The name is always list.txt, so two calls with the same directory share it.
FileList linesOf(const TempDir& dir, const std::string& content) {
  const std::string path = dir.write("list.txt", content);
  FileList list;
  captureStdout([&] { list = FileList(path); });
  return list;
}

// ---------------------------------------------------------------- FileList

TEST(FileList, ReadsLinesVerbatimSkippingEmptyAndCommentLines) {
  TempDir dir;
  // A carriage return before a line end (CR LF) is dropped, one elsewhere stays.
  const FileList list =
      linesOf(dir, "a.wav\r\n\r\n\n# comment\r\n #not comment\n  \t \nmid\rdle\r\r\nlast\r");
  EXPECT_EQ(list,
            (std::vector<std::string>{"a.wav", " #not comment", "  \t ", "mid\rdle\r", "last"}));
  // Entries know their line in the file (skipped lines counted).
  EXPECT_EQ(list.lineNumber(0), 1u);
  EXPECT_EQ(list.lineNumber(1), 5u);
  EXPECT_EQ(list.lineNumber(4), 8u);
}

TEST(FileList, AnnouncesTheFileAndRefusesOneThatCannotBeOpened) {
  TempDir dir;
  const std::string path = dir.write("x.list", "one\n");
  EXPECT_EQ(captureStdout([&] { FileList l(path); }), "Reading file list " + path + " ...\n");

  // A directory must fail like a missing file instead of passing for an empty list.
  for (const std::string& bad : {dir.file("missing.list"), dir.path().string()}) {
    const auto r = captureFatal([&] { FileList l(bad); });
    EXPECT_EQ(r.status, 10) << bad;
    EXPECT_EQ(r.output, "[ERROR] Error opening file " + bad + "\n");
  }
  // With an empty name there is nothing to quote, so the message says that no name was given.
  const auto r = captureFatal([&] { FileList l(""); });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output, "[ERROR] Error opening file (no file name given)\n");
}

TEST(FileList, TrimRemovesOnlyBlanksAndTabs) {
  // A carriage return is not trimmed and also shields what lies behind it: " \rx " loses its outer
  // blanks but keeps "\rx".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b\t", "a b"}, {"\t \t", ""}, {"", ""}, {"x\r", "x\r"}, {" \rx ", "\rx"}};
  for (const auto& [in, expected] : cases) {
    std::string s = in;
    FileList::trimSpaces(s);
    EXPECT_EQ(s, expected) << '"' << in << '"';
  }
  FileList list;
  list.push_back("  name.wav\t");
  // nextTrimmed returns the trimmed entry but leaves the iterator where it is, so a loop over the
  // list has to advance it itself.
  FileList::const_iterator it = list.begin();
  EXPECT_EQ(list.nextTrimmed(it), "name.wav");
  EXPECT_EQ(it, list.begin());
}

TEST(FileList, SplitCountsEmptyFields) {
  using V = std::vector<std::string>;
  // N separators give N + 1 fields, so "a=" has two and an empty text has one empty field; callers
  // may therefore read field 0 without a check. An empty separator leaves the text whole, and a
  // longer one such as "<>" is matched as a unit, not character by character.
  const std::vector<std::tuple<std::string, std::string, V>> cases = {
      {"a=b", "=", V{"a", "b"}},     {"a==b", "=", V{"a", "", "b"}}, {"a=", "=", V{"a", ""}},
      {"=", "=", V{"", ""}},         {"", "=", V{""}},               {"a=b", "", V{"a=b"}},
      {"a<>b<>", "<>", V{"a", "b", ""}}};
  for (const auto& [text, sep, expected] : cases) {
    EXPECT_EQ(FileList::split(text, sep), expected) << text;
  }
}

// The cases of tests/driver/script_list_cases.txt (shared with the test of
// the Slurm script, which must split script lists the same way).
struct ScriptListCase {
  std::string kind;           // "pair", "skip" or "refuse"
  std::string line;           // the list line, without its line feed
  std::string input, output;  // pair: the names it gives
  std::string reason;         // refuse: why
};

// Reads one case per line, with fields separated by '|': the kind, the list line, then two names
// for "pair" or one more field for "skip" and "refuse". A list line in the case file can't contain
// '|' itself, as that would change the field count.
std::vector<ScriptListCase> scriptListCases() {
  const auto unescape = [](const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
      // Just \t and \r are escapes; any other backslash is copied as it stands. The bounds check
      // keeps a backslash at the end of the text from reading past it.
      if (text[k] == '\\' && k + 1 < text.size() && (text[k + 1] == 't' || text[k + 1] == 'r')) {
        out += text[++k] == 't' ? '\t' : '\r';
      } else {
        out += text[k];
      }
    }
    return out;
  };
  const std::string path = test::sourceDir() + "/tests/driver/script_list_cases.txt";
  std::vector<ScriptListCase> cases;
  std::size_t number = 0;
  // The counter also runs over comments and empty lines, so that the failure message below gives
  // the true line of the case file.
  for (const std::string& line : FileList::split(test::readFile(path), "\n")) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto f = FileList::split(line, "|");
    const bool known = (f[0] == "pair" && f.size() == 4) || (f[0] == "skip" && f.size() == 3) ||
                       (f[0] == "refuse" && f.size() == 3);
    // ADD_FAILURE marks the test as failed without leaving the function, so a misspelt case can't
    // vanish unnoticed while the remaining cases are still checked.
    if (!known) {
      ADD_FAILURE() << path << " line " << number << " is no case: " << line;
      continue;
    }
    ScriptListCase c{f[0], unescape(f[1]), "", "", ""};
    if (c.kind == "pair") {
      c.input = unescape(f[2]);
      c.output = unescape(f[3]);
    } else if (c.kind == "refuse") {
      // The reason is taken without unescaping because it is compared literally with the program's
      // message.
      c.reason = f[2];
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(FileList, SplitColumnsTrimsEachLineAndSplitsAtOneBlank) {
  // Every line that is accepted, in one list file: the entries come in order.
  TempDir dir;
  std::string content;
  std::vector<std::string> inputs, outputs;
  for (const ScriptListCase& c : scriptListCases()) {
    if (c.kind == "refuse") continue;
    // "skip" lines go into the list as well, but add nothing to the expected names: if one of them
    // produced a pair, the columns compared below would no longer match.
    content += c.line + "\n";
    if (c.kind == "pair") {
      inputs.push_back(c.input);
      outputs.push_back(c.output);
    }
  }
  // Guards against a case file that has lost its entries, with which the comparisons below would
  // pass on empty lists.
  ASSERT_GE(inputs.size(), 5u);
  const FileList script = linesOf(dir, content);
  FileList in, out;
  script.splitColumns(in, out);
  EXPECT_EQ(in, inputs);
  EXPECT_EQ(out, outputs);
}

TEST(FileList, SplitColumnsRefusesLinesThatAreNotOnePair) {
  // Refused lines are named by their line in the file (comment and empty
  // lines counted), before any pair is used.
  TempDir dir;
  int refused = 0;
  for (const ScriptListCase& c : scriptListCases()) {
    if (c.kind != "refuse") continue;
    ++refused;
    SCOPED_TRACE(c.line);
    const std::string path = dir.write("s.scp", "# pairs\nin1 out1\n\n" + c.line + "\r\n");
    FileList script;
    captureStdout([&] { script = FileList(path); });
    FileList in, out;
    // The list was read beforehand under captureStdout, so the output here is the refusal alone
    // and can be compared as a whole.
    const auto r = captureFatal([&] { script.splitColumns(in, out); });
    EXPECT_EQ(r.status, 10);
    const std::string heading =
        "[ERROR] Error while splitting script list into input and output list.\n";
    EXPECT_EQ(r.output, heading + "(line 4 of " + path + ", '" + c.line + "', " + c.reason + ")\n");
  }
  // As with the accepted lines, this keeps the loop from passing without having tested anything.
  EXPECT_GE(refused, 5);
}

TEST(FileList, KeyValueRules) {
  // Entries are pushed directly, without a file, so the lookup is tested apart from the line
  // reading. That is why "CR = T\r" keeps its carriage return here: it is dropped when a file is
  // read, not by getKeyValue.
  FileList config;
  config.push_back("NOEQUALS");
  config.push_back(" \tKEY\t =  first value ");
  config.push_back("KEY = second");
  config.push_back("TWO = x = y");
  config.push_back("CR = T\r");
  config.push_back("key = lower");
  config.push_back("EMPTY =");
  // The first of several equal keys counts, after blanks and tabs around key and value are
  // trimmed. The comparison is case-sensitive, so "key" is a separate entry.
  EXPECT_EQ(config.getKeyValue("KEY", "d"), "first value");
  // The value ends at the second '=': "TWO = x = y" splits into three fields, and the second one,
  // trimmed, is "x".
  EXPECT_EQ(config.getKeyValue("TWO", "d"), "x");
  EXPECT_EQ(config.getKeyValue("CR", "d"), "T\r");
  EXPECT_EQ(config.getKeyValue("key", "d"), "lower");
  // A key that is present with nothing after '=' gives the empty string, not the default; an entry
  // without '=' sets nothing, so its name falls back to the default.
  EXPECT_EQ(config.getKeyValue("EMPTY", "d"), "");
  EXPECT_EQ(config.getKeyValue("NOEQUALS", "d"), "d");
  EXPECT_EQ(config.getKeyValue("ABSENT", "default"), "default");
}

// ------------------------------------------------------- parameter record

TEST(Parameters, ConversionsFollowTheKeyRules) {
  FileList config;
  // A boolean is true for exactly "T". Both "true" and "T # comment" read as false, the latter
  // because a '#' later in a line starts no comment.
  config.push_back("IN_RMSNORM = true");
  config.push_back("IN_ZMEANSOURCE = T");
  config.push_back("FB_PERCNORM = T # comment");
  // Numbers are taken from the start of the value and the rest is ignored: "64 channels" gives 64,
  // "0.5x" gives 0.5, and "low", which has no leading number, gives 0 without an error.
  config.push_back("FB_NFILTERS = 64 channels");
  config.push_back("FB_FREQMIN = low");
  config.push_back("FB_PREEMCOEF = 0.5x");
  config.push_back("IIFSEL_ORDERS = 1  2 3");
  config.push_back("IIFRED_METHOD = PCA");
  config.push_back("IIFSEL_SEED = 42");
  inputparmstruct p;
  readParameters(config, p);
  EXPECT_FALSE(p.in_rmsnorm);
  EXPECT_TRUE(p.in_zmeansource);
  EXPECT_FALSE(p.fb_percnorm);
  EXPECT_EQ(p.fb_nfilters, 64);
  EXPECT_EQ(p.fb_freqmin, 0);
  EXPECT_DOUBLE_EQ(p.fb_preemcoef, 0.5);
  // The two blanks between 1 and 2 enclose an empty token, which becomes 0, so "1  2 3" has four
  // elements.
  EXPECT_EQ(arma::conv_to<std::vector<double>>::from(p.iifsel_orders),
            (std::vector<double>{1, 0, 2, 3}));
  EXPECT_EQ(p.iifred_method, "PCA");
  // The seed is kept as text, unlike the numeric keys.
  EXPECT_EQ(p.iifsel_seed, "42");
  EXPECT_EQ(p.fb_freqmax, 8000);  // absent keys keep their defaults
}

TEST(Parameters, ConfigurationWithCRLFLineEndsReadsLikeOneWithLF) {
  const std::string text =
      "IN_RMSNORM = F\nFB_PERCNORM = T\nIIF_MEANNORM = F\nIIFRED_METHOD = PCA\n"
      "IIFSEL_TEMPOFFSETS = 0 1\nFB_NFILTERS = 64\n";
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TempDir dir;
  inputparmstruct unix, windows;
  // Both calls write the same list.txt, so each list is read and used up within its own statement.
  readParameters(linesOf(dir, text), unix);
  readParameters(linesOf(dir, crlf), windows);
  // This is the telling boolean: with a leftover carriage return the value would be "T\r", which
  // is not "T" and reads as false. The keys set to F would come out false either way.
  EXPECT_TRUE(windows.fb_percnorm);
  EXPECT_FALSE(windows.in_rmsnorm);
  EXPECT_FALSE(windows.iif_meannorm);
  EXPECT_EQ(windows.iifred_method, "PCA");
  EXPECT_EQ(windows.fb_nfilters, 64);
  EXPECT_TRUE(
      arma::approx_equal(windows.iifsel_tempoffsets, unix.iifsel_tempoffsets, "absdiff", 0.0));
}

TEST(Parameters, StringToVecTokens) {
  // Tokens are separated by single blanks. A leading blank yields an empty first token, read as 0,
  // whereas a trailing blank adds none. A tab does not separate, so "1\t2" is one token whose
  // leading number is 1.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"1 2 3", {1, 2, 3}},
      {"1  2", {1, 0, 2}},
      {" 1", {0, 1}},
      {"1 ", {1}},
      {"3abc 1e2 x", {3, 100, 0}},
      {"1\t2", {1}},
      {"-3 -2.5", {-3, -2.5}},
  };
  for (const auto& [text, expected] : cases) {
    arma::Col<double> v;
    stringtovec(text, v, "KEY");
    EXPECT_EQ(arma::conv_to<std::vector<double>>::from(v), expected) << '"' << text << '"';
  }
  // Shows that long lists are not cut off; the text ends in a blank, which must not add element
  // 2001.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += std::to_string(i) + " ";
  arma::Col<double> v;
  stringtovec(many, v, "KEY");
  EXPECT_EQ(v.n_elem, 2000u);
  EXPECT_EQ(v(1999), 1999.0);
}

TEST(Parameters, StringToVecWithoutTokenIsFatalNamingTheKey) {
  arma::Col<double> v;
  // An empty value has no token at all, unlike " 1", whose empty first token counts as 0. The
  // message has to name the key, as the value gives no clue to which setting is wrong.
  const auto r = captureFatal([&] { stringtovec("", v, "IIFSEL_ORDERS"); });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output.rfind("[ERROR] ", 0), 0u);
  EXPECT_NE(r.output.find("IIFSEL_ORDERS"), std::string::npos);
}

// ------------------------------------------------------------ progress bar

TEST(ProgressBar, SpinnerAndEstimateFollowTheMedianOfIntervals) {
  ConsoleProgressBar bar;
  double now = 100.0;
  // The injected clock reads the local variable by reference, so the test sets the time between
  // calls and the estimates don't depend on how fast it runs.
  bar.setClock([&now] { return now; });
  std::vector<std::string> lines;
  for (int percent : {1, 2, 3, 4, 5}) {
    lines.push_back(captureStdout([&] { bar.draw(percent); }));
    // The draws happen at 100, 103, 108, 113 and 118 s, giving the intervals 3, 5, 5 and 5.
    now += percent == 1 ? 3.0 : 5.0;  // 3 s before the call with 2, then 5 s each
  }
  // The spinner counter is shared by all bars: find the phase of the first call.
  const std::string spinner = "\\-/|";
  const auto first = spinner.find(lines[0][2]);
  // Must stop the test here: with npos the phase arithmetic below would compare against arbitrary
  // characters.
  ASSERT_NE(first, std::string::npos);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i][2], spinner[(first + i) % 4]) << i;
  }
  // The first draw has no interval to go by and so shows no estimate. Later ones multiply the
  // remaining percent by the median interval so far.
  EXPECT_EQ(lines[0].substr(3), " 1 %");
  EXPECT_EQ(lines[1].substr(3), " 2 % [ETA    4.9min]");  // 98 * 3 / 60
  EXPECT_EQ(lines[2].substr(3), " 3 % [ETA    6.5min]");  // 97 * median(3, 5) / 60
  EXPECT_EQ(lines[3].substr(3), " 4 % [ETA      8min]");  // 96 * 5 / 60
}

TEST(ProgressBar, ZeroIntervalShowsNoEstimate) {
  ConsoleProgressBar bar;
  // A clock that stands still makes the interval 0, from which no remaining time can be worked
  // out; the first draw just supplies the earlier time.
  bar.setClock([] { return 5.0; });
  captureStdout([&] { bar.draw(1); });
  EXPECT_EQ(captureStdout([&] { bar.draw(2); }).substr(3), " 2 %");
}

// ------------------------------------------------------- the whole program

std::string usageText() {
  return "\nUSAGE: Vantrel <parameters>\n\n Parameters\n\n"
         " -C                MODE: Perform feature computation\n"
         " -c configfile     Parameters for the filter bank and IIF-computation module\n"
         " -d iifdeffile     Parameters for the invariant-integration feature set\n"
         " -s filelist       File list containing pairs of input-output files (like, e.g., in HTK)\n"
         " -i inputlist      Input file list\n"
         " -o outputlist     Output file list\n"
         " -m reductionfile  Reduction data to use, OPTIONAL\n"
         " -A                Display given parameters for filter bank and IIF-computation module\n"
         "\n Either -s must be given or -i and -o. Also, -c and -d must be given.\n\n"
         " -T                MODE: Perform feature selection. If -d is provided, use given feature "
         "set as\n"
         "                      starting point for the selection.\n"
         " -M mlffile        MLF of training data with boundary information\n"
         " -F outputfile     File with IIF parameters\n"
         " If -T is set, the feature selection mode is enabled. It takes all files in the list "
         "given\n"
         "                      by -i as training data.\n\n"
         " -R                MODE: Compute feature reduction matrix. Also needs parameter -m to "
         "set\n"
         "                      output filename and -M for label data\n";
}

// What -A prints when the configuration sets no key, so a changed default must be changed here
// too. The two vectors are printed in aligned columns with four decimals, zero as a bare 0, so the
// spacing matters.
const char* kDefaultListing =
    "Read parameters:  \n"
    " IN_SAMPLERATE:   16000\n IN_ZMEANSOURCE:  1\n IN_RMSNORM:      1\n"
    " FB_TARGETRATE:   10\n FB_WINDOWSIZE:   20\n FB_PREEMCOEF:    0.97\n"
    " FB_FREQMIN:      40\n FB_FREQMAX:      8000\n FB_NFILTERS:     110\n"
    " FB_PERCNORM:     1\n FB_NONLINEARITY: 0.1\n IIF_ZEROPADCH:   1\n"
    " IIF_WITHDELTAS:  1\n IIF_MEANNORM:    1\n"
    " IIFSEL_ORDERS:           1.0000\n"
    " IIFSEL_TEMPOFFSETS:     -3.0000  -2.0000  -1.0000        0   1.0000   2.0000   3.0000\n"
    " IIFSEL_INTRADIUS_MIN: 1\n IIFSEL_INTRADIUS_MAX: 80\n IIFSEL_SELITERS:      1500\n"
    " IIFSEL_NUMFILES:      0\n IIFRED_METHOD:    LDA\n IIFRED_TARGETDIM: 55\n"
    " IIFRED_MLLTITERS: 2500\n\n";

TEST(Program, TooFewArgumentsShowUsage) {
  // The command line is complete in itself but has seven arguments, and it is the count that leads
  // to the usage text, with status 0.
  const auto r = runVantrel({"-C", "-c", "a", "-d", "b", "-s", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, usageText());

  // The eighth argument makes the same command line run: the configuration
  // file "a" is then read (and does not exist).
  const auto eight = runVantrel({"-C", "-c", "a", "-d", "b", "-s", "c", "-v"});
  EXPECT_EQ(eight.status, 10);
  EXPECT_EQ(eight.output, "[ERROR] Error opening file a\n");
}

TEST(Program, SyntaxChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Each case has exactly eight arguments, enough to get past the usage text and reach these
  // checks. Missing parameters are collected and reported together, not one per run. The named
  // files don't exist, yet no opening error is expected, since the refusal comes before any
  // reading.
  const std::vector<Case> cases = {
      {{"-C", "w1", "w2", "w3", "w4", "w5", "w6", "w7"},
       "[SYNTAX] Parameter '-c configfile' is not set\n"
       "[SYNTAX] Parameter '-d iifdeffile' is not set\n"
       "[SYNTAX] Parameter '-i inputlist' is not set\n"
       "[SYNTAX] Parameter '-o outputlist' is not set\n"},
      {{"-C", "-c", "cfg", "-i", "in", "-o", "out", "-A"},
       "[SYNTAX] Parameter '-d iifdeffile' is not set\n"},
      {{"-T", "-c", "cfg", "-i", "in", "-o", "out", "-M"},
       "[SYNTAX] If feature selection mode is enabled (-T), -M and -F parameters must also be "
       "given.\n"},
      {{"-R", "-c", "cfg", "-i", "in", "-M", "mlf", "-A"},
       "[SYNTAX] Parameter '-o outputlist' is not set (-T and -R need it, although they do not "
       "use its entries)\n"
       "[SYNTAX] If reduction matrix should be computed (-R), parameters -m and -M must also be "
       "given.\n"},
      // A value option given last has no value.
      {{"-C", "-d", "def", "-s", "scp", "-v", "-A", "-c"},
       "[SYNTAX] Parameter '-c configfile' is not set\n"},
  };
  // A refused command line ends with status 2, so a script sees the failure.
  for (const auto& c : cases) {
    const auto r = runVantrel(c.args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.output, c.expected) << c.args[0];
  }
}

TEST(Program, ListsDefaultParametersAndRunningTime) {
  TempDir dir;
  const std::string cfg = dir.write("empty.cfg", "# only a comment\n");
  const std::string list = dir.write("files.list", "");
  // "-S x" brings the count to nine; without it the seven arguments would just show the usage
  // text.
  const auto r = runVantrel({"-A", "-c", cfg, "-i", list, "-o", list, "-S", "x"});
  EXPECT_EQ(r.status, 0);
  // No mode option: the run says so, then reads and lists as before.
  const std::string expected = "[WARNING] Nothing was asked for: no mode option (-T, -C or -R) "
                               "is given\nReading file list " + cfg + " ...\n" + kDefaultListing +
                               "Reading file list " + list + " ...\nReading file list " + list +
                               " ...\nTotal running time [min]: ";
  // Just the beginning is compared because the running time after it differs from run to run.
  EXPECT_EQ(r.output.substr(0, expected.size()), expected);
}

TEST(Program, ListsEveryKeySet) {
  TempDir dir;
  // Every value differs from its default, so a key that is not read or not listed shows up as a
  // mismatch. 0.333333333 is listed with six significant digits.
  const std::string cfg = dir.write(
      "all.cfg",
      "IN_SAMPLERATE = 8000\nIN_ZMEANSOURCE = F\nIN_RMSNORM = F\nFB_TARGETRATE = 12\n"
      "FB_WINDOWSIZE = 25\nFB_PREEMCOEF = 0\nFB_FREQMIN = 100\nFB_FREQMAX = 3800\n"
      "FB_NFILTERS = 64\nFB_PERCNORM = F\nFB_NONLINEARITY = 0.333333333\nIIF_ZEROPADCH = F\n"
      "IIF_WITHDELTAS = F\nIIF_MEANNORM = F\nIIFSEL_ORDERS = 1 2\nIIFSEL_TEMPOFFSETS = 0 1.5\n"
      "IIFSEL_INTRADIUS_MIN = 2\nIIFSEL_INTRADIUS_MAX = 40\nIIFSEL_SELITERS = 10\n"
      "IIFSEL_NUMFILES = 3\nIIFRED_METHOD = PCA\nIIFRED_TARGETDIM = 20\nIIFRED_MLLTITERS = 0\n");
  const std::string list = dir.write("files.list", "");
  const auto r = runVantrel({"-A", "-c", cfg, "-i", list, "-o", list, "-v"});
  EXPECT_EQ(r.status, 0);
  const std::string expected =
      "Read parameters:  \n"
      " IN_SAMPLERATE:   8000\n IN_ZMEANSOURCE:  0\n IN_RMSNORM:      0\n"
      " FB_TARGETRATE:   12\n FB_WINDOWSIZE:   25\n FB_PREEMCOEF:    0\n"
      " FB_FREQMIN:      100\n FB_FREQMAX:      3800\n FB_NFILTERS:     64\n"
      " FB_PERCNORM:     0\n FB_NONLINEARITY: 0.333333\n IIF_ZEROPADCH:   0\n"
      " IIF_WITHDELTAS:  0\n IIF_MEANNORM:    0\n"
      " IIFSEL_ORDERS:           1.0000   2.0000\n"
      " IIFSEL_TEMPOFFSETS:           0   1.5000\n"
      " IIFSEL_INTRADIUS_MIN: 2\n IIFSEL_INTRADIUS_MAX: 40\n IIFSEL_SELITERS:      10\n"
      " IIFSEL_NUMFILES:      3\n IIFRED_METHOD:    PCA\n IIFRED_TARGETDIM: 20\n"
      " IIFRED_MLLTITERS: 0\n\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

TEST(Program, UnreadableFilesEndWithStatus10) {
  TempDir dir;
  const std::string cfg = dir.write("c.cfg", "");
  const std::string list = dir.write("in.list", "");
  // (-R with -i but neither -o nor -s is a [SYNTAX] refusal naming -o.)
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-A", "-c", dir.file("missing.cfg"), "-i", list, "-o", list, "-v"},
           {"-R", "-c", cfg, "-i", list, "-o", dir.file("missing.list"), "-M", "m.mlf", "-m",
            "base"},
       }) {
    const auto r = runVantrel(args);
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.output.find("[ERROR] Error opening file"), std::string::npos);
    // The closing time line must be missing: the run ends at the file it can't open.
    EXPECT_EQ(r.output.find("Total running time"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel
