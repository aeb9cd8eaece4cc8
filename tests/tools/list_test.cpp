// vantrel-list on small fixtures made here: HTK files, a Kaldi archive and
// an IIF definition file, good and bad.
#include <gtest/gtest.h>

#include <armadillo>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "htk/HTKIO.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "stats/ClassMoments.h"
#include "stats/StatisticsFile.h"
#include "tools/ListTool.h"

namespace vantrel {
namespace {

using test::TempDir;

// What one call of runListTool gives back: the return value that the program would end with and
// the whole text it wrote to its stream. Error messages are part of that text, so the tests can
// check where they fall among the listings.
struct Listing {
  int status;
  std::string output;
};

// Calls the tool in this process, with a string stream in place of standard output. The program
// name goes in front as argv[0], so `args` holds only what a user would type. The pointers refer
// to the strings in `args`, which outlive the call. The array has no closing null pointer, so the
// tool has to go by the count it is passed.
Listing list(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"vantrel-list"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  const int status = runListTool(static_cast<int>(argv.size()), argv.data(), out);
  return {status, out.str()};
}

// Builds binary content from integers. Values above 127 such as 0xe0 can be given without a
// narrowing error in the braces, and zero bytes are kept, where a string literal converted to
// std::string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// An HTK file and an archive of the same 2 x 3 matrix (the archive with a
// second entry, written here by hand as the writer refuses NaN), and an IIF
// definition file.
struct Fixtures {
  // Owns the files that the paths below name: they exist only as long as the Fixtures object does,
  // and each test that makes one gets its own directory.
  TempDir dir;
  std::string htk, ark, def;
  Fixtures() {
    // The values are doubles here, but both formats are listed as 32-bit floats. That is why 1e-3
    // comes back as 0.00100000005 in the raw listings, while 0.5 and 0.25 are exact.
    const arma::Mat<double> m = {{1.0, -2.0, 0.5}, {0.0, 0.25, 1e-3}};
    htk = dir.file("f.htk");
    HTKIO writer;
    // The capture keeps anything the writer prints on std::cout out of the test log. The period of
    // 0.01 s is what the header listing shows as 100000 x 100 ns.
    test::captureStdout([&] { writer.writeToHTKFile(htk, m, 0.01f); });
    KaldiArchiveWriter archive(dir.file("a"));
    archive.write("u1", m);
    // The archive has to be finished before the second entry is appended by hand, as the tests
    // expect u2 directly behind a complete u1.
    archive.finish();
    ark = dir.file("a.ark");
    // 1 x 3: 7, NaN, 1e30 (as a float).
    std::ofstream(ark, std::ios::binary | std::ios::app)
        << "u2 " << bytes({0, 'B'}) << "FM " << bytes({4, 1, 0, 0, 0, 4, 3, 0, 0, 0})
        << bytes({0, 0, 0xe0, 0x40, 0, 0, 0xc0, 0x7f, 0xca, 0xf2, 0x49, 0x71});
    // After the window, each IIF is a row of triples: component, exponent, frame offset. So 7 1 -1
    // is listed as 7^1@-1, and the order is the sum of the exponents: 1 + 1 = 2 for the first
    // line, 2 for the second. The line starting with # is not counted as an IIF.
    def = dir.write("s.def", "# two IIFs\n5 3 1 0 7 1 -1\n0 110 2 1\n");
  }
};

// Runs good files through the options and compares the whole output, so a change of a single blank
// in the layout fails here.
TEST(ListTool, ShowsHeadersFramesRawValuesAndStatistics) {
  Fixtures f;
  const std::string htkTitle = "---------- " + f.htk + " ----------\n";
  const std::string u1 = "---------- u1 in " + f.ark + ":3 ----------\n";
  // A position is the byte where the '\0' 'B' of an entry starts, after the id and its blank. For
  // u1 that is 3. Adding its 15 header bytes (2 for the mark, 3 for "FM ", 5 for each count), 24
  // bytes of data (6 floats) and the 3 bytes of "u2 " gives 45, the number written out in the
  // cases below.
  const std::string u2 = "---------- u2 in " + f.ark + ":" + std::to_string(3 + 15 + 24 + 3) +
                         " ----------\n";
  // The listing of both frames. The -s 1 case reuses its tail, which shows that a frame keeps its
  // own number when the listing starts later.
  const std::string frames =
      "      0:  1.0000e+00 -2.0000e+00  5.0000e-01\n"
      "      1:  0.0000e+00  2.5000e-01  1.0000e-03\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // -S replaces the frames by statistics, but together with -r both are printed, the rows of
  // statistics holding component, mean, deviation, minimum, maximum and non-finite count. The
  // deviation divides by the number of frames: for 1 and 0 it is 0.5, not 0.707. A component with
  // no finite value at all gives nan in all four figures. A start beyond the last frame is no
  // error and leaves just the title.
  const std::vector<Case> cases = {
      {{f.htk}, htkTitle + frames},
      {{"-h", f.htk},
       htkTitle +
           "  Format:          HTK parameter file\n"
           "  Frames:          2\n"
           "  Sample period:   100000 x 100 ns = 10 ms\n"
           "  Parameter kind:  USER (9)\n"
           "  Components:      3 per frame\n"},
      {{"-r", f.htk}, "1 -2 0.5\n0 0.25 0.00100000005\n"},
      {{"-s", "1", f.htk}, htkTitle + frames.substr(frames.find("      1:"))},
      {{"-e", "0", "-r", f.htk}, "1 -2 0.5\n"},
      {{"-s", "5", f.htk}, htkTitle},
      {{"-S", f.htk},
       htkTitle +
           "  Statistics over 2 frames:\n"
           "  Component         Mean    Std. dev.      Minimum      Maximum  Non-finite\n"
           "          0  5.00000e-01  5.00000e-01  0.00000e+00  1.00000e+00           0\n"
           "          1 -8.75000e-01  1.12500e+00 -2.00000e+00  2.50000e-01           0\n"
           "          2  2.50500e-01  2.49500e-01  1.00000e-03  5.00000e-01           0\n"},
      // Each utterance of an archive, in order; a value that is not finite
      // is counted apart.
      {{"-r", "-S", f.ark},
       "1 -2 0.5\n0 0.25 0.00100000005\n0 0.5 0.5 0 1 0\n1 -0.875 1.125 -2 0.25 0\n"
       "2 0.2505 0.2495 0.00100000005 0.5 0\n"
       "7 nan 1.00000002e+30\n0 7 0 7 7 0\n1 nan nan nan nan 1\n"
       "2 1.00000002e+30 0 1.00000002e+30 1.00000002e+30 0\n"},
      {{"-h", f.ark},
       u1 +
           "  Format:          Kaldi archive entry, 32-bit floats (FM)\n"
           "  Utterance:       u1\n"
           "  Position:        " + f.ark + ":3\n"
           "  Frames:          2\n"
           "  Components:      3 per frame\n" +
           u2 +
           "  Format:          Kaldi archive entry, 32-bit floats (FM)\n"
           "  Utterance:       u2\n"
           "  Position:        " + f.ark + ":45\n"
           "  Frames:          1\n"
           "  Components:      3 per frame\n"},
      {{f.ark + ":45"},
       "---------- " + f.ark + ":45 ----------\n      0:  7.0000e+00         nan  1.0000e+30\n"},
      {{"-h", f.def},
       "---------- " + f.def + " ----------\n"
       "  Format:          IIF definition file\n"
       "  IIFs:            2\n"},
      {{f.def},
       "---------- " + f.def + " ----------\n"
       "      0: window 5, components 3^1@0 7^1@-1, order 2\n"
       "      1: window 0, components 110^2@1, order 2\n"},
      {{"-r", "-s", "1", f.def}, "0 110 2 1\n"},
  };
  for (const Case& c : cases) {
    const Listing r = list(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    // The whole text is compared; the first and last arguments are added to the message since many
    // cases share the same file or the same option.
    EXPECT_EQ(r.output, c.expected) << c.args[0] << " " << c.args.back();
  }
}

TEST(ListTool, NamesTheParameterKindWithItsQualifiers) {
  TempDir dir;
  // 1 frame of 1 component, period 250000 (25 ms), kind MFCC_E_D_A_Z_0 (0x2b46).
  const std::string path = dir.write(
      "k.htk", bytes({0, 0, 0, 1, 0, 3, 0xd0, 0x90, 0, 4, 0x2b, 0x46, 0x3f, 0x80, 0, 0}));
  const Listing r = list({"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("  Sample period:   250000 x 100 ns = 25 ms\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("  Parameter kind:  MFCC_E_D_A_Z_0 (11078)\n"), std::string::npos)
      << r.output;
}

// Covers the difference between a matrix that is empty and a range that selects nothing: here the
// tool says so in words, except with -r, which prints nothing, and with -h alone, where the frame
// count of 0 already tells it.
TEST(ListTool, SaysInOneLineThatAMatrixHasNoFrames) {
  TempDir dir;
  // An HTK header announcing 0 frames of 3 components (period 10 ms), and an
  // archive of a 0 x 3 entry followed by a 1 x 1 entry whose id is empty (a
  // blank directly before its '\0' 'B').
  const std::string htk = dir.write("none.htk", bytes({0, 0, 0, 0, 0, 1, 0x86, 0xa0, 0, 12, 0, 9}));
  // The first entry starts at byte 2, after "e ". Its 15 header bytes carry no data, so the blank
  // of the empty id is byte 17 and the second entry starts at 18.
  const std::string ark =
      dir.write("none.ark", "e " + bytes({0, 'B'}) + "FM " + bytes({4, 0, 0, 0, 0, 4, 3, 0, 0, 0}) +
                                " " + bytes({0, 'B'}) + "FM " +
                                bytes({4, 1, 0, 0, 0, 4, 1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f}));
  const std::string htkTitle = "---------- " + htk + " ----------\n";
  const std::string empty = "---------- (empty utterance id) in " + ark + ":18 ----------\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The same entry is described in two ways. Reached by walking the archive, it is named with
  // "(empty utterance id)"; reached by its position, it has no Utterance line, since the id stands
  // before that position.
  const std::vector<Case> cases = {
      {{htk}, htkTitle + "  No frames.\n"},
      {{"-S", htk}, htkTitle + "  No frames.\n"},
      {{"-h", htk},
       htkTitle + "  Format:          HTK parameter file\n"
                  "  Frames:          0\n"
                  "  Sample period:   100000 x 100 ns = 10 ms\n"
                  "  Parameter kind:  USER (9)\n"
                  "  Components:      3 per frame\n"},
      {{"-r", "-S", htk}, ""},
      {{ark},
       "---------- e in " + ark + ":2 ----------\n  No frames.\n" + empty +
           "      0:  1.0000e+00\n"},
      {{"-h", ark + ":18"},
       "---------- " + ark +
           ":18 ----------\n"
           "  Format:          Kaldi archive entry, 32-bit floats (FM)\n"
           "  Position:        " +
           ark +
           ":18\n"
           "  Frames:          1\n"
           "  Components:      1 per frame\n"},
      {{"-h", "-S", ark},
       "---------- e in " + ark +
           ":2 ----------\n"
           "  Format:          Kaldi archive entry, 32-bit floats (FM)\n"
           "  Utterance:       e\n"
           "  Position:        " +
           ark +
           ":2\n"
           "  Frames:          0\n"
           "  Components:      3 per frame\n"
           "  No frames.\n" +
           empty +
           "  Format:          Kaldi archive entry, 32-bit floats (FM)\n"
           "  Utterance:       (empty utterance id)\n"
           "  Position:        " +
           ark +
           ":18\n"
           "  Frames:          1\n"
           "  Components:      1 per frame\n"
           "  Statistics over 1 frames:\n"
           "  Component         Mean    Std. dev.      Minimum      Maximum  Non-finite\n"
           "          0  1.00000e+00  0.00000e+00  1.00000e+00  1.00000e+00           0\n"},
  };
  for (const Case& c : cases) {
    const Listing r = list(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.output, c.expected) << c.args[0] << " " << c.args.back();
  }
}

TEST(ListTool, SummarisesAStatisticsFile) {
  // Two classes of 2-component frames: 2 frames of "sil", 1 of "a", and one
  // frame beyond the labels, from one feature file.
  ClassMoments moments(2, 2);
  // Four frames as pairs: (1, 2), (3, 5), (-1, 0), (4, 4). With three labels the last pair belongs
  // to no class, so the header reports 4 frames while the class counts add up to 3.
  const std::vector<float> frames = {1, 2, 3, 5, -1, 0, 4, 4};
  const std::vector<int32_t> labels = {0, 1, 0};
  moments.addUtterance(frames.data(), 4, labels.data(), labels.size());
  StatisticsInfo info;
  info.sampleRate = 16000;
  info.frameShift = 10;
  info.windowSize = 25;
  info.files = 1;
  info.labels = {"sil", "a"};
  TempDir dir;
  // Within this test the name hides the helper function bytes().
  const std::string bytes = encodeStatistics(moments, info);
  const std::string path = dir.write("part.stats", bytes);
  const std::string title = "---------- " + path + " ----------\n";
  const std::string header =
      "  Format:          class statistics file\n"
      "  Classes:         2\n"
      "  Frames:          4 (1 beyond the labels)\n"
      "  Components:      2 per frame\n"
      "  Feature files:   1\n"
      "  Frame timing:    IN_SAMPLERATE = 16000, FB_TARGETRATE = 10, FB_WINDOWSIZE = 25\n";
  const std::string classes =
      "      0:            2 frames  sil\n"
      "      1:            1 frames  a\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"-h", path}, title + header},
      {{path}, title + classes},
      {{"-r", path}, "2 sil\n1 a\n"},
      {{"-r", "-s", "1", path}, "1 a\n"},
  };
  for (const Case& c : cases) {
    const Listing r = list(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.output, c.expected) << c.args[0];
  }

  std::string damaged = bytes;
  // Flips one bit and leaves the length as it was, so the damage has to be found through the
  // checksum. The expected output is the error alone, without a title before it.
  damaged[40] = static_cast<char>(damaged[40] ^ 1);
  const std::string bad = dir.write("bad.stats", damaged);
  const Listing r = list({bad});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output, "[ERROR] Statistics file " + bad +
                          " cannot be used: its checksum does not match its content (the file "
                          "is truncated or damaged).\n");
}

// Puts each bad file between two listings of a good one: the error must neither stop the run nor
// be forgotten in the status, which stays 10 although the last file is fine.
TEST(ListTool, RefusesBadFilesAndListsTheOthers) {
  Fixtures f;
  struct Case {
    std::string file;
    std::string message;
  };
  // The sizes are chosen to break one rule each. short.htk announces 9 frames of 4 bytes and holds
  // 4 bytes; cut.ark is 14 bytes long, so it ends where the message points; position 4 in the good
  // archive is one past the real start at 3. In wide.ark the column count 0x75000003 is
  // 1962934275, refused even though 0 rows would need no data.
  const std::vector<Case> cases = {
      {f.dir.write("short.htk", bytes({0, 0, 0, 9, 0, 1, 0x86, 0xa0, 0, 4, 0, 9, 1, 2, 3, 4})),
       "[ERROR] Error while reading data part of HTK file"},
      {f.dir.write("cut.ark", "u " + bytes({0, 'B'}) + "FM " + bytes({4, 9, 0, 0, 0, 4, 1})),
       "[ERROR] Kaldi archive " + f.dir.file("cut.ark") +
           ", byte 14: the file ends inside the column count"},
      {f.dir.write("bad.def", "5 3 1\n"),
       "[ERROR] IIF definition file " + f.dir.file("bad.def") + ", line 1: the last triple"},
      {f.dir.write("empty", ""), "[ERROR] " + f.dir.file("empty") + " is empty"},
      {f.dir.file("missing.htk"),
       "[ERROR] Could not open input file " + f.dir.file("missing.htk") + " for reading.\n"},
      {f.dir.path().string(), "[ERROR] " + f.dir.path().string() + " is not a regular file.\n"},
      {f.ark + ":4", "[ERROR] Kaldi archive " + f.ark + ", byte 4: no binary entry starts here"},
      // Frames without components; no frames but a column count no matrix
      // has (the shape of an archive a fuzzer found, which printed a line
      // of statistics for each of its 1962934275 columns).
      {f.dir.write("nocolumns.htk", bytes({0, 0, 0, 5, 0, 1, 0x86, 0xa0, 0, 0, 0, 9})),
       "[ERROR] Error while reading data part of HTK file"},
      {f.dir.write("wide.ark",
                   "u " + bytes({0, 'B'}) + "FM " + bytes({4, 0, 0, 0, 0, 4, 3, 0, 0, 0x75})),
       "[ERROR] Kaldi archive " + f.dir.file("wide.ark") +
           ", byte 2: 1962934275 columns, more than the 1048576 a matrix read here may have\n"},
  };
  for (const Case& c : cases) {
    // With -r there are no titles, so the good listing is the same text before and after the
    // error.
    const Listing r = list({"-r", f.htk, c.file, f.htk});
    EXPECT_EQ(r.status, 10) << c.file;
    const std::string good = "1 -2 0.5\n0 0.25 0.00100000005\n";
    // rfind with position 0 can match only at the start, so this checks a prefix; the last check
    // does the same for the end of the output.
    EXPECT_EQ(r.output.rfind(good, 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - good.size()), good) << r.output;
  }
}

// Errors in the command line end with 2, apart from the 10 for bad files. The file "f" is not
// created by the test, and the output has to be the syntax message alone, so the arguments are
// judged before any file is reported on.
TEST(ListTool, RefusesBadCommandLinesWithStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-s", "x", "f"}, "[SYNTAX] -s needs a frame number (0, 1, 2, ...), not 'x'\n"},
      {{"f", "-e"}, "[SYNTAX] -e needs a frame number (0, 1, 2, ...)\n"},
      {{"-s", "-1", "f"}, "[SYNTAX] -s needs a frame number (0, 1, 2, ...), not '-1'\n"},
      {{"-s", "5", "-e", "3", "f"}, "[SYNTAX] The first frame (-s 5) comes after the last (-e 3)\n"},
      {{"-q", "f"}, "[SYNTAX] Unknown option -q\n"},
      {{"-h"}, "[SYNTAX] No FILE given\n"},
  };
  for (const auto& [args, expected] : cases) {
    const Listing r = list(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.output, expected);
  }
  // No arguments at all counts as asking for help and gives 0, while an option without a file is
  // an error. The short -h is taken by the header listing, so only --help is compared with it
  // here.
  const Listing usage = list({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.output.find("USAGE: vantrel-list [-h] [-s START] [-e END] [-r] [-S] FILE...\n"),
            std::string::npos);
  EXPECT_EQ(list({"--help"}).output, usage.output);
}

// Runs the real executable, which the other tests bypass by calling runListTool, to check that its
// result becomes the exit status of the process and its text reaches standard output.
TEST(ListTool, TheBuiltProgramEndsWithTheStatusOfItsListing) {
  Fixtures f;
  const auto ok = test::runProgram(VANTREL_LIST_BINARY, {"-r", f.htk});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.output, "1 -2 0.5\n0 0.25 0.00100000005\n");
  const auto bad = test::runProgram(VANTREL_LIST_BINARY, {f.dir.file("missing")});
  EXPECT_EQ(bad.status, 10);
  const auto version = test::runProgram(VANTREL_LIST_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the beginning is checked, so the test does not depend on the version number.
  EXPECT_EQ(version.output.rfind("vantrel-list ", 0), 0u);
}

}  // namespace
}  // namespace vantrel
