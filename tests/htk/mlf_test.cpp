// Master label files: reader and wildcard comparison.
#include "htk/MLF.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/Errors.h"
#include "htk/Wildcard.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::captureStdout;
using test::TempDir;

// Compact form of a map for comparisons: key{start-end-label,...} per key.
std::string describe(const MLFMap& mlf) {
  std::string s;
  for (const auto& [key, entries] : mlf) {
    // An utterance without label lines still yields its key with empty braces, so a stored empty
    // list and a missing key give different strings.
    s += "[" + key + "]{";
    for (const MLFEntry& e : entries) {
      s += std::to_string(e.startTime) + "-" + std::to_string(e.endTime) + "-" + e.label + ";";
    }
    s += "}";
  }
  return s;
}

// Goes through a real file because readMlf takes a path. The line readMlf prints is captured on
// every call and handed back only when output is non-null.
MLFMap readString(const TempDir& dir, const std::string& content, std::string* output = nullptr) {
  const std::string path = dir.write("t.mlf", content);
  MLFMap mlf;
  const std::string out = captureStdout([&] { mlf = readMlf(path); });
  if (output != nullptr) *output = out;
  return mlf;
}

// One input covers the tolerated variations: leading blanks, words after the label, a blank line
// inside an utterance, equal start and end times, a plus sign (+7 reads as 7) and text after the
// closing dot.
TEST(MLFReaderTest, ReadsUtterancesInFileOrder) {
  TempDir dir;
  std::string output;
  const MLFMap mlf = readString(dir,
                                "#!MLF!#\n"
                                "\"*/b.lab\"\n"
                                "0 1000000 sil\n"
                                "  1000000 2500000 a extra words\n"
                                "\n"
                                "2500000 2500000 b\n"
                                ".\n"
                                "\"*/a.lab\"\n"
                                "5 +7 x\n"
                                ". trailing text\n",
                                &output);
  // Equality rather than a search, so an additional warning on standard output would fail the
  // test.
  EXPECT_EQ(output, "Reading MLF " + dir.file("t.mlf") + " ...\n");
  // Keys appear in map order, a.lab before b.lab although the file has b.lab first; only the
  // entries within an utterance keep file order.
  EXPECT_EQ(describe(mlf),
            "[*/a.lab]{5-7-x;}"
            "[*/b.lab]{0-1000000-sil;1000000-2500000-a;2500000-2500000-b;}");
}

TEST(MLFReaderTest, CRLFLineEndsReadLikeLF) {
  TempDir dir;
  const std::string lf = "#!MLF!#\n\"*/u.lab\"\n0 100 a\n100 200 b\n.\n\"v\"\n\n0 5 c\n.\n";
  std::string crlf;
  // Both branches build a std::string because the conditional operator needs a common type for the
  // two-character and the one-character case.
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(describe(readString(dir, crlf)), describe(readString(dir, lf)));
  // The comparison above would also pass if both forms were misread alike, so the result itself is
  // pinned too.
  EXPECT_EQ(describe(readString(dir, crlf)), "[*/u.lab]{0-100-a;100-200-b;}[v]{0-5-c;}");
}

TEST(MLFReaderTest, NameLinesEndLinesAndDuplicates) {
  struct Case {
    const char* what;
    std::string body;  // after the first line
    std::string expected;
  };
  // An utterance is stored only when its end line is reached, which is why an unfinished list
  // disappears at a new name line or at the end of the file. In the first case the key x.lab" is
  // what is left of the line without its first and last characters, the last one being the blank.
  const Case cases[] = {
      {"blank after the closing quote stays in the key", "\"x.lab\" \n0 1 a\n.\n",
       "[x.lab\"]{0-1-a;}"},
      {"lone quote gives the empty name", "\"\n0 1 a\n.\n", "[]{0-1-a;}"},
      {"label lines before any name line", "0 1 a\n.\n", "[]{0-1-a;}"},
      {"first of two equal names wins", "\"u\"\n0 1 a\n.\n\"u\"\n0 1 b\n.\n", "[u]{0-1-a;}"},
      {"final utterance without end line is dropped", "\"u\"\n0 1 a\n.\n\"v\"\n0 1 b\n",
       "[u]{0-1-a;}"},
      {"stray lines after an end line are not stored", "\"u\"\n0 1 a\n.\n0 2 z\n.\n",
       "[u]{0-1-a;}"},
      {"utterance without label lines", "\"u\"\n.\n", "[u]{}"},
      {"name line discards an unfinished list", "\"u\"\n0 1 a\n\"v\"\n0 2 b\n.\n", "[v]{0-2-b;}"},
  };
  // Shared by all cases: each one writes t.mlf again, so a case relies on its content replacing
  // that of the case before.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(readString(dir, "#!MLF!#\n" + c.body)), c.expected);
  }
}

TEST(MLFReaderTest, Failures) {
  struct Case {
    const char* what;
    std::string content;
    int status;
    std::string message;  // with @ standing for the file name
  };
  const std::string notMLF = "[ERROR] The file @ does not start with #!MLF!#. Stopping.\n";
  const std::string notLabel =
      " is not a label line (start and end time in 100 ns units, then a label): ";
  // Reported line numbers count the first line and blank lines: in "100 x2 b" the blank second
  // line makes the bad line number 5. The quoted text lacks the line end, including the CR in the
  // "7 6 b" case, but keeps trailing blanks, as "5 9 \t" shows. The pair -9223372036854775808 and
  // -1 is in ascending order, so only the sign can refuse it.
  const Case cases[] = {
      {"blank before the first line", " #!MLF!#\n", kExitFormat, notMLF},
      {"CR after the first line's CR LF", "#!MLF!#\r\r\n", kExitFormat, notMLF},
      {"empty file", "", kExitFormat, notMLF},
      {"label without times", "#!MLF!#\n\"u\"\nsil\n.\n", kExitFormat,
       "[ERROR] Line 3 of MLF @ is not a label line (start and end time in 100 ns units, then a "
       "label): \"sil\"\n"},
      {"end time not an integer", "#!MLF!#\n\n\"u\"\n0 1 a\n100 x2 b\n.\n", kExitFormat,
       "[ERROR] Line 5 of MLF @ is not a label line (start and end time in 100 ns units, then a "
       "label): \"100 x2 b\"\n"},
      {"time beyond 64 bits", "#!MLF!#\n0 99999999999999999999 a\n", kExitFormat,
       "[ERROR] Line 2 of MLF @ is not a label line (start and end time in 100 ns units, then a "
       "label): \"0 99999999999999999999 a\"\n"},
      {"start after end", "#!MLF!#\n\"u\"\n0 5 a\n7 6 b\r\n.\n", kExitFormat,
       "[ERROR] Line 4 of MLF @ gives a start time after the end time: \"7 6 b\"\n"},
      {"negative start", "#!MLF!#\n\"u\"\n-5 7 a\n.\n", kExitFormat,
       "[ERROR] Line 3 of MLF @ gives a negative time: \"-5 7 a\"\n"},
      {"negative start and end", "#!MLF!#\n\"u\"\n-9223372036854775808 -1 a\n.\n", kExitFormat,
       "[ERROR] Line 3 of MLF @ gives a negative time: \"-9223372036854775808 -1 a\"\n"},
      {"no label", "#!MLF!#\n\"u\"\n0 5 a\n5 9 \t\n.\n", kExitFormat,
       "[ERROR] Line 4 of MLF @ gives no label after the start and end time: \"5 9 \t\"\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad.mlf", c.content);
    std::string expected = c.message;
    // Each message must contain exactly one @: without any, find returns npos and replace throws,
    // and a second one would stay in the expected text.
    expected.replace(expected.find('@'), 1, path);
    const auto result = captureFatal([&] { readMlf(path); });
    EXPECT_EQ(result.status, c.status);
    // The progress line comes before the error even for an empty file, so the content is judged
    // only after reading has been announced.
    EXPECT_EQ(result.output, "Reading MLF " + path + " ...\n" + expected);
  }

  // A missing file and a directory cannot be opened for reading.
  for (const std::string& path : {dir.file("none.mlf"), dir.path().string()}) {
    const auto result = captureFatal([&] { readMlf(path); });
    EXPECT_EQ(result.status, kExitError) << path;
    // Here no progress line is expected: the failure to open is reported first, and with
    // kExitError instead of the format status.
    EXPECT_EQ(result.output, "[ERROR] Error opening file " + path + "\n");
  }
}

TEST(MLFReaderTest, ExtremeTimesAreKept) {
  TempDir dir;
  const MLFMap mlf = readString(dir, "#!MLF!#\n\"u\"\n0 9223372036854775807 a\n.\n");
  // Asserted, not merely expected, because the element accesses below would be out of range on an
  // empty list.
  ASSERT_EQ(mlf.at("u").size(), 1u);
  EXPECT_EQ(mlf.at("u")[0].startTime, 0);
  // 9223372036854775807 is the largest signed 64-bit value, so it must come through without
  // rounding or wrapping.
  EXPECT_EQ(mlf.at("u")[0].endTime, INT64_MAX);
}

// The pattern has to cover the whole text, and case counts. A star takes any run of characters,
// including none and including slashes; a question mark takes exactly one. Brackets and
// backslashes are ordinary characters, so a star after a backslash is still a wildcard.
TEST(WildcmpTest, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    int expected;
  };
  // Several cases need a star to give up its first attempt. For "*aab" on "aaab", an empty star
  // matches two letters and then meets a where b is needed; only a star that takes one a succeeds.
  // For "a*b*c" on "abcbc", the first c is not the end of the text, so the second star must extend
  // to the last one.
  const Case cases[] = {
      {"*/a.lab", "x/y/a.lab", 1},
      {"*/a.lab", "a.lab", 0},
      {"*/a.lab", "/a.lab", 1},
      {"*/a.lab", "x/ba.lab", 0},
      {"*", "", 1},
      {"?", "", 0},
      {"?", "a", 1},
      {"?", "ab", 0},
      {"a\\*b\\*c", "a\\xxb\\yyc", 1},
      {"a*b*c", "axxbyyc", 1},
      {"a*b*c", "axxbyyca", 0},
      {"a*b*c", "abcbc", 1},
      {"*/A.LAB", "x/A.lab", 0},
      {"*.LAB", "x.lab", 0},
      {"[ab].lab", "[ab].lab", 1},
      {"[ab].lab", "a.lab", 0},
      {"", "", 1},
      {"", "a", 0},
      {"abc", "abc", 1},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"a??d", "abcd", 1},
      {"a?*", "a", 0},
      {"a**", "a", 1},
      {"*a*", "bab", 1},
      {"*ab", "aab", 1},
      {"*aab", "aaab", 1},
      {"*a?c*d", "xxabcxaxcyd", 1},
      {"x*/s?/*.lab", "x/data/s1/u.lab", 1},
      {"x*/s?/*.lab", "x/data/s12/u.lab", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.expected == 1)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace vantrel
