// The IIF set: definition file reading and writing, maintenance operations,
// set-wide extremes and the check against the channel count.
#include "iif/IifSetData.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "iif/IifDefinitionFile.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::captureStdout;
using test::readFile;
using test::TempDir;

// Reads a definition file with whatever the reader prints kept out of the test log. The set is
// declared outside the lambda and filled by reference, because the call runs inside captureStdout.
IifSetData readSet(const std::string& path) {
  IifSetData f;
  captureStdout([&] { f = readIifDefinitionFile(path); });
  return f;
}

// Zero padding switched on, the setting in which the channel check limits the elements. The
// channel table below builds the same options from its own flag.
const IifOptions kZeroPad{true};

// One expected component as the set stores it, so element counts from 0 while the file counts from
// 1: a 3 in the file is a 2 here. The brace lists below depend on this field order.
struct Comp {
  int element, exponent, offset;
};

// Compares an IIF with its expected components and recomputes the cached order and extremes from
// them, so no test has to spell those out. For {{2, 1, 0}, {6, 1, -1}} it expects order 2,
// elements 2 to 6 and offsets -1 to 0. The size assertion comes before the loop because the loop
// indexes both vectors by the length of comps.
void expectIIF(const Iif& f, int W, const std::vector<Comp>& comps) {
  ASSERT_EQ(f.W, W);
  ASSERT_EQ(f.components.size(), comps.size());
  // The extremes start at the opposite ends of the int range so that the first component replaces
  // them. The list passed in therefore needs at least one component.
  int order = 0, minE = INT_MAX, maxE = INT_MIN, minO = INT_MAX, maxO = INT_MIN;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    EXPECT_EQ(f.components[i].element, comps[i].element) << "component " << i;
    EXPECT_EQ(f.components[i].exponent, comps[i].exponent) << "component " << i;
    EXPECT_EQ(f.components[i].offset, comps[i].offset) << "component " << i;
    order += comps[i].exponent;
    minE = std::min(minE, comps[i].element);
    maxE = std::max(maxE, comps[i].element);
    minO = std::min(minO, comps[i].offset);
    maxO = std::max(maxO, comps[i].offset);
  }
  EXPECT_EQ(f.order, order);
  EXPECT_EQ(f.minElement, minE);
  EXPECT_EQ(f.maxElement, maxE);
  EXPECT_EQ(f.minOffset, minO);
  EXPECT_EQ(f.maxOffset, maxO);
}

// Everything the writer puts between the time-stamp line and the first IIF. The tests compare it
// byte for byte, so a change of wording, spacing or line breaks in the written header has to be
// made here as well.
const char* const kHeaderAfterStamp =
    "#\n"
    "# This is a comment line. A comment line has to start with a # character.\n"
    "# Each line corresponds to one defintion of an invariant integration feature (IIF).\n"
    "#\n"
    "# The following scheme is used:\n"
    "# <window length> <element number> <exponent> <time offset> <element number> <exponent> "
    "<time offset> ...\n"
    "# In other words, the first element of each line corresponds to the window length W,\n"
    "# followed by triples describing the element number, the exponent and an offset in time.\n"
    "# Each element is separated by an empty space.\n"
    "#\n";

// Splits a written file into its time-stamp line and the rest.
void splitWritten(const std::string& content, std::string& stampLine, std::string& rest) {
  // The newline stays with the stamp line, so stampLine and rest joined together give the whole
  // content again.
  const auto end = content.find('\n');
  // ASSERT_NE can only be used in a function returning void, which is why the two parts come back
  // through reference parameters. On failure only this helper returns; the caller goes on with its
  // strings unchanged.
  ASSERT_NE(end, std::string::npos);
  stampLine = content.substr(0, end + 1);
  rest = content.substr(end + 1);
}

TEST(IIFDefinitionFile, ReadsLinesCommentsAndBlankLines) {
  TempDir dir;
  const std::string path = dir.write("set.iif",
                                     "# comment\n"
                                     "5 3 1 0 7 1 -1\n"
                                     "\n"
                                     "   \r\n"
                                     "2 0 2 0\r\n"
                                     "  2 110 1 3   # trailing note\n"
                                     "1 2 -1 0 2 2 0\n");
  // Seven lines give four IIFs: the comment, the empty line and the line of blanks with a carriage
  // return add nothing. Leading blanks, a CR at the line end and a note after # do not change the
  // values read.
  const IifSetData f = readSet(path);
  const std::vector<Iif>& set = f.iifs();
  // This has to stop the test on failure, since the lines below index set[0] to set[3].
  ASSERT_EQ(f.size(), 4);
  expectIIF(set[0], 5, {{2, 1, 0}, {6, 1, -1}});
  expectIIF(set[1], 2, {{-1, 2, 0}});  // element number 0 -> -1
  expectIIF(set[2], 2, {{109, 1, 3}});
  expectIIF(set[3], 1, {{1, -1, 0}, {1, 2, 0}});  // negative exponents stay allowed
  // The order is the sum of the exponents, here -1 + 2 = 1, written out as a number besides the
  // sum expectIIF computes.
  EXPECT_EQ(set[3].order, 1);
}

TEST(IIFDefinitionFile, OnlyCommentsGiveAnEmptySet) {
  TempDir dir;
  for (const char* content : {"", "# only\n#comments\n"}) {
    const IifSetData f = readSet(dir.write("c.iif", content));
    EXPECT_EQ(f.size(), 0);
  }
}

// Each malformed line has to end the read with status 10 and a message giving the path, the line
// number and a reason.
TEST(IIFDefinitionFile, MalformedLinesAreRefusedWithFileAndLine) {
  struct Case {
    std::string line;
    std::string reason;
  };
  // A # in the first column makes a comment line, while one after blanks is refused. Later in a
  // line it cuts off the rest, so "5 3 1 # 0" loses its offset and counts as cut short. Exponents
  // must not sum to 0, which 1 + -1 and a single 0 both do. 99999999999 is an integer but lies
  // above the 32-bit limit of 2147483647.
  const std::vector<Case> cases = {
      {" # indented comment", "neither a comment"},
      {"x 1 1 0", "neither a comment"},
      {"5 3 1", "cut short"},
      {"5 3 1 0 4", "cut short"},
      {"5 3 1 # 0", "cut short"},
      {"-1 3 1 0", "negative window length -1"},
      {"4", "no components"},
      {"4 # no components", "no components"},
      {"4 1 1 0 2 -1 0", "sum to 0"},
      {"4 1 0 0", "sum to 0"},
      {"4 1 1.5 0", "'1.5' is not a 32-bit integer"},
      {"4 1 1 0 abc 1 0", "'abc' is not a 32-bit integer"},
      {"4 1 1 99999999999", "'99999999999' is not a 32-bit integer"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.iif", "# header\n2 1 1 0\n" + c.line + "\n");
    const test::FatalResult r = captureFatal([&] { readIifDefinitionFile(path); });
    EXPECT_EQ(r.status, 10) << c.line;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(r.output.rfind("[ERROR] IIF definition file " + path + ", line 3: ", 0), 0u)
        << c.line << " -> " << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.line << " -> " << r.output;
  }
}

TEST(IIFDefinitionFile, MissingFileIsFatal) {
  TempDir dir;
  // The second path is the temporary directory itself: it exists but cannot be read as a
  // definition file, and it has to fail in the same way as an absent one.
  for (const std::string& path : {dir.file("absent.iif"), dir.path().string()}) {
    const test::FatalResult r = captureFatal([&] { readIifDefinitionFile(path); });
    EXPECT_EQ(r.status, 10) << path;
    EXPECT_EQ(r.output.rfind("[ERROR] Error ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(path), std::string::npos);
  }
}

TEST(IIFDefinitionFile, WritesHeaderAndTheWorkedExampleLine) {
  TempDir dir;
  const IifSetData f = readSet(dir.write("in.iif", "5 3 1 0 7 1 -1\n"));
  const std::string out = dir.file("out.iif");
  const std::string printed = captureStdout([&] { writeIifDefinitionFile(out, f); });
  EXPECT_EQ(printed, "Saving IIF set to file " + out + "\n");
  std::string stamp, rest;
  splitWritten(readFile(out), stamp, rest);
  // "# Generated with Vantrel on " + ctime text: "Www Mmm dd hh:mm:ss yyyy\n".
  ASSERT_EQ(stamp.rfind("# Generated with Vantrel on ", 0), 0u);
  // The clock decides the text, so only its length is checked: 24 characters of date and time plus
  // the newline make 25.
  EXPECT_EQ(stamp.size(), std::string("# Generated with Vantrel on ").size() + 25);
  // The elements stored as 2 and 6 have to come out as 3 and 7 again, so the writer undoes the
  // reader's shift to counting from 0.
  EXPECT_EQ(rest, std::string(kHeaderAfterStamp) + "5 3 1 0 7 1 -1\n");
}

// SOURCE_DATE_EPOCH dates the file in UTC, so a seeded selection writes the
// same bytes on every run; a value that is not a count of seconds is
// reported and the current time is used (an empty one is as if unset).
TEST(IIFDefinitionFile, SourceDateEpochDatesTheFile) {
  struct Case {
    const char* value;
    const char* stamp;  // nullptr: the current time
    bool warns;
  };
  // 1766016000 seconds are exactly 20440 days, hence midnight. A negative number, trailing letters
  // and a value too large for 64 bits all lead to the warning; the empty string falls back to the
  // current time without one.
  const Case cases[] = {{"0", "Thu Jan  1 00:00:00 1970\n", false},
                        {"1766016000", "Thu Dec 18 00:00:00 2025\n", false},
                        {"-5", nullptr, true},
                        {"12x", nullptr, true},
                        {"99999999999999999999", nullptr, true},
                        {"", nullptr, false}};
  TempDir dir;
  const IifSetData f = readSet(dir.write("in.iif", "5 3 1 0 7 1 -1\n"));
  const std::string out = dir.file("out.iif");
  const std::string prefix = "# Generated with Vantrel on ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("SOURCE_DATE_EPOCH", c.value, 1);
    // The variable is set only around this call, so neither the next case nor a later test
    // inherits it.
    const std::string printed = captureStdout([&] { writeIifDefinitionFile(out, f); });
    ::unsetenv("SOURCE_DATE_EPOCH");
    std::string stamp, rest;
    splitWritten(readFile(out), stamp, rest);
    if (c.stamp != nullptr) {
      EXPECT_EQ(stamp, prefix + c.stamp);
    } else {
      EXPECT_EQ(stamp.size(), prefix.size() + 25);
    }
    // The whole output is compared, which also fixes the order: the saving message first, then the
    // warning where one is due.
    EXPECT_EQ(printed, "Saving IIF set to file " + out + "\n" +
                           (c.warns ? "[WARNING] SOURCE_DATE_EPOCH = '" + std::string(c.value) +
                                          "' is not a number of seconds since 1970; the IIF "
                                          "definition file is dated with the current time\n"
                                    : std::string()));
    EXPECT_EQ(rest, std::string(kHeaderAfterStamp) + "5 3 1 0 7 1 -1\n");
  }
}

TEST(IIFDefinitionFile, RoundTripKeepsIIFsAndCaches) {
  TempDir dir;
  // The last line mixes signs to exercise the caches: elements 109, 0 and 54, exponents 1 + 1 - 1
  // = 1, and offsets from -3 to 3.
  const IifSetData a =
      readSet(dir.write("a.iif", "5 3 1 0 7 1 -1\n0 1 2 0\n80 110 1 -3 1 1 3 55 -1 2\n"));
  captureStdout([&] { writeIifDefinitionFile(dir.file("b.iif"), a); });
  const std::vector<Iif> x = a.iifs();
  // Taken by value because the set returned by readSet is a temporary that ends with this
  // statement.
  const std::vector<Iif> y = readSet(dir.file("b.iif")).iifs();
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    std::vector<Comp> comps;
    for (const IifComponent& c : x[k].components)
      comps.push_back({c.element, c.exponent, c.offset});
    expectIIF(y[k], x[k].W, comps);
  }
}

TEST(IIFDefinitionFile, OrderVectorAndSkippedComponent) {
  TempDir dir;
  const IifSetData f = readSet(dir.write("a.iif", "1 1 1 0\n2 2 1 0 3 1 1\n3 4 1 0\n"));
  std::string stamp, rest;
  // The vector lists positions in the set in the order they are to be written. {2, 0} puts the
  // third IIF first and leaves out position 1.
  captureStdout([&] { writeIifDefinitionFile(dir.file("o.iif"), f, arma::Col<arma::u32>{2, 0}); });
  splitWritten(readFile(dir.file("o.iif")), stamp, rest);
  EXPECT_EQ(rest, std::string(kHeaderAfterStamp) + "3 4 1 0\n1 1 1 0\n");

  // Running component numbers: 0 (IIF 0), 1 and 2 (IIF 1), 3 (IIF 2).
  captureStdout([&] { writeIifDefinitionFileWithoutComponent(dir.file("s.iif"), f, 2); });
  splitWritten(readFile(dir.file("s.iif")), stamp, rest);
  // Component 2 is the second triple of the middle IIF, so that line shrinks to "2 2 1 0" and its
  // neighbours stay whole.
  EXPECT_EQ(rest, std::string(kHeaderAfterStamp) + "1 1 1 0\n2 2 1 0\n3 4 1 0\n");
}

TEST(IIFDefinitionFile, UnwritableFileIsFatal) {
  TempDir dir;
  const IifSetData f = readSet(dir.write("a.iif", "1 1 1 0\n"));
  const std::string out = dir.file("missing/dir/out.iif");
  const test::FatalResult r = captureFatal([&] { writeIifDefinitionFile(out, f); });
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] "), std::string::npos);
  EXPECT_NE(r.output.find(out), std::string::npos);
}

TEST(IIFDefinitionFile, FailedRewriteKeepsTheOldFileAndLeavesNoTemporary) {
  // A file size limit of 100 bytes cuts the header lines; run in a child so
  // the limit does not outlive the test.
  TempDir dir;
  const IifSetData f = readSet(dir.write("a.iif", "1 1 1 0\n"));
  const std::string out = dir.write("out.iif", "2 1 1 0\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends a process that exceeds the file size limit. Once it is ignored, the
    // write fails with an error instead, which the writer can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const test::FatalResult r = captureFatal([&] { writeIifDefinitionFile(out, f); });
    const bool reported =
        r.output.find("[ERROR] Cannot write IIF definition file " + out) != std::string::npos;
    // Leaves without running destructors or exit handlers, so the child's copy of dir does no
    // clean-up while the parent still needs the directory. The findings travel in the exit status
    // because test failures recorded in the child would not reach the parent.
    _exit(r.status == 10 && reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "status or message differ";
  EXPECT_EQ(readFile(out), "2 1 1 0\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before the comparison. A
  // leftover temporary would show up as a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.iif", "out.iif"}));

  // A successful rewrite replaces it.
  captureStdout([&] { writeIifDefinitionFile(out, f); });
  std::string stamp, rest;
  splitWritten(readFile(out), stamp, rest);
  EXPECT_EQ(rest, std::string(kHeaderAfterStamp) + "1 1 1 0\n");
}

TEST(IIFDefinitionFile, DeviceThatFailsWritesIsKept) {
  // A device like /dev/full (opens, refuses every write), made in the temporary directory so
  // that a faulty clean-up cannot delete the system's one. Making it needs privileges.
  TempDir dir;
  const std::string device = dir.file("full");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  const IifSetData f = readSet(dir.write("a.iif", "1 1 1 0\n"));
  const test::FatalResult r = captureFatal([&] { writeIifDefinitionFile(device, f); });
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.output.find("[ERROR] Cannot write IIF definition file " + device), std::string::npos);
  // Cleaning up after a failed write must not remove an output path that is a device.
  EXPECT_TRUE(std::filesystem::exists(device));
}

TEST(IIFSet, RemovalAndPermutation) {
  TempDir dir;
  IifSetData f = readSet(dir.write("a.iif", "1 1 1 -2\n2 5 1 0 9 1 1\n3 4 1 3\n4 2 1 0\n"));
  const auto Ws = [&] {
    std::vector<int> w;
    for (const Iif& x : f.iifs()) w.push_back(x.W);
    return w;
  };
  // The set-wide offset extremes follow every edit.
  const auto offsets = [&] { return std::pair{f.lowestOffset(), f.highestOffset()}; };
  EXPECT_EQ(offsets(), (std::pair<int64_t, int64_t>{-2, 3}));
  // Entry i names the old position that moves to place i, so {3, 0, 2, 1} turns windows 1, 2, 3, 4
  // into 4, 1, 3, 2. Read the other way round it would give 2, 4, 3, 1.
  f.permute(arma::Col<arma::u32>{3, 0, 2, 1, 7});  // extra entries unused
  EXPECT_EQ(Ws(), (std::vector<int>{4, 1, 3, 2}));
  // This removes the IIF with W = 1, the only one with offset -2, so the lowest offset has to rise
  // to 0.
  f.remove(1);
  EXPECT_EQ(Ws(), (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(offsets(), (std::pair<int64_t, int64_t>{0, 3}));
  // Removing none is allowed and changes nothing.
  f.removeLast(0);
  EXPECT_EQ(f.size(), 3);
  f.removeLast(2);
  EXPECT_EQ(Ws(), (std::vector<int>{4}));
  EXPECT_EQ(offsets(), (std::pair<int64_t, int64_t>{0, 0}));

  // What remains must still pass the channel test; an emptied set does not.
  EXPECT_EQ(captureFatal([&] { f.checkForChannels(2, kZeroPad, "set"); }).status, -1);
  f.removeLast(1);
  EXPECT_EQ(captureFatal([&] { f.checkForChannels(2, kZeroPad, "set"); }).status, 10);
  // The last argument lets an empty set pass the check that has just refused it.
  EXPECT_EQ(captureFatal([&] { f.checkForChannels(2, kZeroPad, "set", true); }).status, -1);

  // The set is empty by now, so there is neither a last IIF nor a position 0 to remove.
  const std::vector<std::function<void()>> misuse = {[&] { f.removeLast(1); },
                                                     [&] { f.remove(0); }};
  for (const auto& call : misuse) EXPECT_EQ(captureFatal(call).status, 10);
}

TEST(IIFSet, PermutationMustNameEachPositionOnce) {
  TempDir dir;
  IifSetData f = readSet(dir.write("a.iif", "1 1 1 0\n2 1 1 0\n"));
  // The set has positions 0 and 1. The vectors are in turn too short, naming one position twice,
  // and naming position 2, which does not exist.
  for (const arma::Col<arma::u32>& perm :
       {arma::Col<arma::u32>{0}, arma::Col<arma::u32>{1, 1}, arma::Col<arma::u32>{0, 2}}) {
    EXPECT_EQ(captureFatal([&] { f.permute(perm); }).status, 10);
  }
  EXPECT_EQ(f.size(), 2);
}

TEST(IIFSet, ChannelCheckFindsIIFsWithoutAdmissibleShift) {
  struct Case {
    std::string line;
    bool zeroPad;
    int channels;
    bool accepted;
  };
  // With zero padding, some shift between -W and W has to bring all elements of an IIF into 0 to
  // channels - 1. The file's elements count from 1, so "0 1 1 0 4 1 0" covers 0 to 3.
  const std::vector<Case> cases = {
      {"0 1 1 0 4 1 0", true, 4, true},   // elements 0..3 fit 4 channels at shift 0
      {"0 1 1 0 5 1 0", true, 4, false},  // span 5 > 4 channels
      {"3 1 1 0 5 1 0", true, 4, false},  // no shift can shrink the span
      {"2 0 1 0", true, 4, true},         // element -1: shift +1 reaches channel 0
      {"0 0 1 0", true, 4, false},        // element -1 and W = 0
      {"2 7 1 0", true, 4, false},        // element 6: shift -2 reaches channel 4 only
      {"3 7 1 0", true, 4, true},         // element 6: shift -3 reaches channel 3
      {"0 1 1 0 5 1 0", false, 4, true},  // without zero padding channels are limited
      {"0 200 1 0", false, 4, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const IifSetData f = readSet(dir.write("c.iif", c.line + "\n"));
    const test::FatalResult r =
        captureFatal([&] { f.checkForChannels(c.channels, IifOptions{c.zeroPad}, "c.iif"); });
    // Status 10 stands for a refusal and -1 for a call that came back normally.
    EXPECT_EQ(r.status, c.accepted ? -1 : 10) << c.line << " -> " << r.output;
    if (!c.accepted) {
      // The message counts IIFs from 1, so the only one in the set, at position 0, is reported as
      // IIF 1.
      EXPECT_EQ(r.output.rfind("[ERROR] IIF set c.iif: IIF 1 (W = ", 0), 0u) << r.output;
    }
  }
  const IifSetData f = readSet(dir.write("d.iif", "1 1 1 0\n"));
  // With no channels there is nowhere to place even a single element.
  EXPECT_EQ(captureFatal([&] { f.checkForChannels(0, kZeroPad, "d.iif"); }).status, 10);
}

}  // namespace
}  // namespace vantrel
