// Files, lists and messages through the built program: outputs never
// destroy what a run reads, lists pair as meant whatever their line ends,
// and every refusal names its culprit once.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Chirp.h"
#include "TestSupport.h"
#include "base/Errors.h"
#include "htk/HTKIO.h"

namespace vantrel {
namespace {

using test::readFile;
using test::runVantrel;
using test::TempDir;

// Half a second of a chirp as a mono 16-bit WAV file at `rate` Hz.
void writeChirp(const std::string& path, int rate = 16000) {
  // The sample count is fixed at 8000, so the duration follows `rate`: 0.5 s at 16000 Hz, 1 s at
  // 8000 Hz.
  test::writeAudio(path, test::chirpSamples(8000), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate);
}

// Two labelled recordings, a small filter bank and two IIFs.
struct Fixture {
  TempDir dir;
  Fixture() {
    // Made by hand, since the recordings bypass `dir.write`, which creates parent folders itself.
    std::filesystem::create_directory(dir.file("audio"));
    writeChirp(dir.file("audio/u1.wav"));
    writeChirp(dir.file("audio/u2.wav"));
    // This file and the lists hold relative names, so a run must have `dir` as its working
    // directory to find them.
    dir.write("c.cfg",
              "FB_NFILTERS = 16\nIIFSEL_SEED = 1\nIIFSEL_NUMIIFS = 2\nIIFSEL_SELITERS = 3\n"
              "IIFRED_TARGETDIM = 2\nIIFRED_MLLTITERS = 0\n");
    dir.write("set.def", "1 3 1 0\n0 5 1 -1 9 1 1\n");
    dir.write("in.list", "audio/u1.wav\naudio/u2.wav\n");
    dir.write("out.list", "u1.htk\nu2.htk\n");
    // Label times count 100 ns units, as in HTK: 5000000 is the end of a 0.5 s recording. The
    // label changes at 0.25 s in u1 and at 0.2 s in u2, with a and b in opposite order.
    dir.write("labels.mlf",
              "#!MLF!#\n\"*/u1.lab\"\n0 2500000 a\n2500000 5000000 b\n.\n"
              "\"*/u2.lab\"\n0 2000000 b\n2000000 5000000 a\n.\n");
  }
  // Every file of the fixture with its content, to show none was touched.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) files.emplace_back(e.path().string(), readFile(e.path().string()));
    }
    // Directory iteration has no specified order; without sorting, two snapshots of the same files
    // could compare unequal.
    std::sort(files.begin(), files.end());
    return files;
  }
};

const std::vector<std::string> kCompute = {"-C", "-c",      "c.cfg", "-d",      "set.def",
                                           "-i", "in.list", "-o",    "out.list"};
// `-o` repeats the input list here; the case that adds `-C` swaps in out.list through `replaced`.
const std::vector<std::string> kSelect = {"-T",      "-c", "c.cfg",      "-i", "in.list", "-o",
                                          "in.list", "-M", "labels.mlf", "-F", "sel.def"};

// `args` is taken by value, so extending kCompute or kSelect leaves the shared constant as it was
// for the next case.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> replaced(std::vector<std::string> args, const std::string& option,
                                  const std::string& value) {
  // The bound `k + 1 < size` keeps the value slot inside the vector and also holds for an empty
  // one. An absent option changes nothing. Example: `replaced(kSelect, "-F", "c.cfg")` turns the
  // last argument, sel.def, into c.cfg.
  for (std::size_t k = 0; k + 1 < args.size(); ++k) {
    if (args[k] == option) args[k + 1] = value;
  }
  return args;
}

TEST(Outputs, ThatAreInputsOrEachOtherAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    // Runs on a complete fixture and may overwrite its files; an empty function means the
    // arguments alone cause the collision.
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;
    // A fragment of the refusal. Some cases give both names with their roles, others only the role
    // of the file that would be lost.
    std::string message;
  };
  const std::string refused = "[ERROR] Output file '";
  // Several cases spell one file in two ways, such as ./c.cfg and c.cfg, or audio/../u1.htk and
  // u1.htk. Comparing the names as text would miss these, so the refusal has to rest on which file
  // a name leads to.
  const Case cases[] = {
      {"output entry naming another entry's audio",
       [](const TempDir& d) { d.write("out.list", "audio/u2.wav\nu2.htk\n"); }, kCompute,
       "'audio/u2.wav' (output of entry 1) would overwrite 'audio/u2.wav' (input of entry 2)"},
      {"output entry naming the configuration",
       [](const TempDir& d) { d.write("out.list", "u1.htk\n./c.cfg\n"); }, kCompute,
       "'./c.cfg' (output of entry 2) would overwrite 'c.cfg' (configuration file (-c))"},
      {"output entry naming the IIF definition file",
       [](const TempDir& d) { d.write("out.list", "set.def\nu2.htk\n"); }, kCompute,
       "(IIF definition file (-d))"},
      {"output entry naming the output list",
       [](const TempDir& d) { d.write("out.list", "u1.htk\nout.list\n"); }, kCompute,
       "(output list (-o))"},
      {"output entry naming reduction data read with -m",
       [](const TempDir& d) {
         // `-m red` gives only a stem, from which the names red.T, red.mean and red.std follow.
         // The output entry hits red.std, so a check of red.T alone would not pass this case.
         d.write("red.T", "1 0 0 0 0 0\n");
         d.write("red.mean", "0 0 0 0 0 0\n");
         d.write("red.std", "1 1 1 1 1 1\n");
         d.write("out.list", "u1.htk\nred.std\n");
       },
       with(kCompute, {"-m", "red"}), "(reduction data (-m))"},
      {"two entries naming one output",
       [](const TempDir& d) { d.write("out.list", "u1.htk\naudio/../u1.htk\n"); }, kCompute,
       "'audio/../u1.htk' (output of entry 2) is the same file as 'u1.htk' (output of entry 1); "
       "one output would replace the other"},
      {"selection writing its set over the label file", [](const TempDir&) {},
       replaced(kSelect, "-F", "labels.mlf"),
       "'labels.mlf' (IIF set written by the selection (-F)) would overwrite 'labels.mlf' (label "
       "file (-M))"},
      {"selection writing its set over the configuration", [](const TempDir&) {},
       replaced(kSelect, "-F", "c.cfg"), "would overwrite 'c.cfg' (configuration file (-c))"},
      {"selection writing its set over its start set", [](const TempDir&) {},
       with(replaced(kSelect, "-F", "set.def"), {"-d", "set.def"}),
       "(start set of the selection (-d))"},
      {"selection set also an output entry of the computation",
       [](const TempDir& d) { d.write("out.list", "u1.htk\nsel.def\n"); },
       replaced(with(kSelect, {"-C"}), "-o", "out.list"),
       "'sel.def' (output of entry 2) is the same file as 'sel.def' (IIF set written by the "
       "selection (-F))"},
      {"reduction data written over a feature file",
       [](const TempDir& d) {
         // The content "x" is no HTK file. Expecting the overwrite message therefore also shows
         // that the collision is found before the features are parsed, which would give another
         // error.
         d.write("f.T", "x");
         d.write("feat.list", "f.T\n");
       },
       {"-R", "-c", "c.cfg", "-i", "feat.list", "-o", "feat.list", "-M", "labels.mlf", "-m", "f"},
       "'f.T' (reduction data written by -R (-m)) would overwrite 'f.T' (feature file of entry 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, because `prepare` changes files that the next case expects in
    // their first state.
    Fixture f;
    c.prepare(f.dir);
    // Taken after `prepare`, so that the files a case sets up belong to the expected state and
    // only changes by the run can make the comparison fail.
    const auto before = f.snapshot();
    const test::RunResult r = runVantrel(c.args, f.dir.path().string());
    EXPECT_EQ(r.status, kExitError) << r.output;
    EXPECT_NE(r.output.find(refused), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("; no file was written.\n"), std::string::npos) << r.output;
    EXPECT_EQ(f.snapshot(), before);  // nothing written, nothing replaced
  }
}

TEST(Outputs, ScriptListLinesPairAsMeantOrAreRefusedBeforeAnyFile) {
  Fixture f;
  // The bytes are kept to show later that a leading blank did not shift the pair and turn the
  // input into an output.
  const auto audio = readFile(f.dir.file("audio/u1.wav"));
  f.dir.write("s.scp", " audio/u1.wav u1.htk\n\taudio/u2.wav u2.htk \n");
  auto r = runVantrel({"-C", "-c", "c.cfg", "-d", "set.def", "-s", "s.scp", "-v"},
                      f.dir.path().string());
  EXPECT_EQ(r.status, kExitOk) << r.output;
  EXPECT_EQ(readFile(f.dir.file("audio/u1.wav")), audio);
  for (const char* out : {"u1.htk", "u2.htk"}) {
    EXPECT_TRUE(std::filesystem::exists(f.dir.file(out))) << out;
    // The outputs must go before the second run, or the check that u1.htk does not exist would
    // find the file of this first run.
    std::filesystem::remove(f.dir.file(out));
  }

  // A line that is not one pair stops the run before the first file.
  f.dir.write("s.scp", "audio/u1.wav u1.htk\n# note\naudio/u2.wav  u2.htk\n");
  r = runVantrel({"-C", "-c", "c.cfg", "-d", "set.def", "-s", "s.scp", "-v"},
                 f.dir.path().string());
  EXPECT_EQ(r.status, kExitError);
  EXPECT_NE(r.output.find("(line 3 of s.scp, 'audio/u2.wav  u2.htk', does not hold exactly an "
                          "input and an output name separated by one blank)\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(f.dir.file("u1.htk")));
}

TEST(Outputs, NamesUpTo255BytesAreWritten) {
  Fixture f;
  // 255 bytes is the usual limit for one file name. A temporary file whose name were this one plus
  // a suffix could not be created, so the run must name its temporaries another way.
  const std::string name(255, 'x');
  f.dir.write("out.list", "u1.htk\n" + name + "\n");
  const auto r = runVantrel(kCompute, f.dir.path().string());
  EXPECT_EQ(r.status, kExitOk) << r.output;
  EXPECT_TRUE(std::filesystem::exists(f.dir.file(name)));
}

TEST(LineEnds, CRLFInputsGiveTheResultsOfLFInputs) {
  // Every text input written with CR LF line ends: configuration (booleans
  // included), lists, script list, MLF, IIF definition file, reduction data.
  const auto crlf = [](const std::string& text) {
    std::string out;
    // Expects text with bare LF; "a\nb\n" grows from 4 to 6 bytes as "a\r\nb\r\n".
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // Both fixtures hold the same recordings, so differing outputs can only come from the line ends
  // of the text inputs.
  Fixture lf, windows;
  for (const Fixture* f : {&lf, &windows}) {
    const auto write = [&](const std::string& name, const std::string& text) {
      // The fixture is recognised by its address; the files written here replace those of its
      // constructor, which have LF ends in both.
      f->dir.write(name, f == &windows ? crlf(text) : text);
    };
    write("c.cfg",
          "FB_NFILTERS = 16\nIIFSEL_SEED = 1\nIIFSEL_NUMIIFS = 2\nIIFSEL_SELITERS = 3\n"
          "IIF_MEANNORM = F\nFB_PERCNORM = T\n");
    // The comment and the empty line matter: with CR LF the empty line still holds a CR and must
    // not be taken for a definition.
    write("set.def", "# set\n1 3 1 0\n\n0 5 1 -1 9 1 1\n");
    write("in.list", "audio/u1.wav\naudio/u2.wav\n");
    write("out.list", "u1.htk\nu2.htk\n");
    write("s.scp", "audio/u1.wav s1.htk\naudio/u2.wav s2.htk\n");
    write("labels.mlf",
          "#!MLF!#\n\"*/u1.lab\"\n0 2500000 a\n2500000 5000000 b\n.\n"
          "\"*/u2.lab\"\n0 2000000 b\n2000000 5000000 a\n.\n");
    // Two rows of six values, against one row of six in red.mean and red.std.
    write("red.T", "1 0 0 0 0 0.5\n0 1 0 0 2 0\n");
    write("red.mean", "0.1 0 0 0 0 0\n");
    write("red.std", "2 1 1 1 1 1\n");
    const std::string cwd = f->dir.path().string();
    // The three runs write to separate names (sel.def, then s1 and s2, then u1 and u2), so all
    // their results are still there to compare afterwards.
    for (const auto& args : std::vector<std::vector<std::string>>{
             kSelect,
             {"-C", "-c", "c.cfg", "-d", "set.def", "-s", "s.scp", "-m", "red"},
             with(kCompute, {"-S", "x"})}) {
      const auto r = runVantrel(args, cwd);
      // A failed run ends the test here, because `readFile` below throws on a missing output.
      ASSERT_EQ(r.status, kExitOk) << args[0] << (f == &windows ? " CR LF\n" : " LF\n") << r.output;
    }
  }
  for (const char* out : {"u1.htk", "u2.htk", "s1.htk", "s2.htk"}) {
    EXPECT_EQ(readFile(windows.dir.file(out)), readFile(lf.dir.file(out))) << out;
  }
  // The selected sets agree after their first line (a time stamp).
  const auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
  // `body` keeps the text from the first newline on, and `substr` would throw for a file without
  // one.
  EXPECT_EQ(body(readFile(windows.dir.file("sel.def"))), body(readFile(lf.dir.file("sel.def"))));
}

TEST(Messages, AudioAtAnotherRateIsAnalysedWithAWarningOnALineOfItsOwn) {
  Fixture f;
  // Replaces u2 by the same samples at 8000 Hz, while u1 stays at the expected 16000 Hz and must
  // cause no warning.
  writeChirp(f.dir.file("audio/u2.wav"), 8000);
  const std::string warning =
      "[WARNING] audio/u2.wav is sampled at 8000 Hz; it is analysed as if sampled at "
      "IN_SAMPLERATE = 16000 Hz\n";
  for (const auto& args : {kCompute, kSelect}) {
    SCOPED_TRACE(args[0]);
    const auto r = runVantrel(args, f.dir.path().string());
    EXPECT_EQ(r.status, kExitOk) << r.output;
    const auto at = r.output.find(warning);
    // Has to be an ASSERT, since `at` is used as an index below.
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[WARNING]", at + 1), std::string::npos);  // once, for u2 only
    // The progress line of u1 is ended first.
    EXPECT_EQ(r.output[at - 1], '\n') << r.output;
  }
}

TEST(Messages, AMissingOrUnreadableFileIsReportedOnceByName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;
    int status;
    std::string message;  // the one "[ERROR]" line naming the culprit
    // Text looked for in each error line to count the reports. The short "u2" also matches a
    // second report that gives the name without its folder or ending.
    std::string culprit;
  };
  const Case cases[] = {
      {"-C, missing audio",
       [](const TempDir& d) { std::filesystem::remove(d.file("audio/u2.wav")); }, kCompute,
       kExitError,
       "[ERROR] Skipped input file 'audio/u2.wav' (entry 2): the audio file cannot be opened (",
       "u2"},
      {"-T, missing audio",
       [](const TempDir& d) { std::filesystem::remove(d.file("audio/u2.wav")); }, kSelect,
       kExitError,
       "[ERROR] Cannot use training file 'audio/u2.wav': the audio file cannot be opened (", "u2"},
      {"-R, a WAV file listed as features",
       [](const TempDir& d) { d.write("feat.list", "audio/u2.wav\n"); },
       {"-R", "-c", "c.cfg", "-i", "feat.list", "-o", "feat.list", "-M", "labels.mlf", "-m", "r"},
       kExitError,
       "[ERROR] Cannot read HTK file audio/u2.wav: it is not an HTK parameter file (its header "
       "announces",
       "u2"},
      {"-T, label line with start after end",
       [](const TempDir& d) {
         // The u1 block has no closing period, so "7 6 b" is the fifth line; its start 7 lies
         // after its end 6.
         d.write("labels.mlf", "#!MLF!#\n\"*/u1.lab\"\n0 2500000 a\n\"*/u2.lab\"\n7 6 b\n.\n");
       },
       kSelect, kExitFormat,
       "[ERROR] Line 5 of MLF labels.mlf gives a start time after the end time: \"7 6 b\"\n",
       "labels.mlf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.prepare(f.dir);
    const auto r = runVantrel(c.args, f.dir.path().string());
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    std::size_t naming = 0;
    for (std::size_t at = r.output.find("[ERROR]"); at != std::string::npos;
         at = r.output.find("[ERROR]", at + 1)) {
      // If the last line has no newline, the length becomes huge and `substr` stops at the end of
      // the output.
      const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
      if (line.find(c.culprit) != std::string::npos) ++naming;
    }
    // 0 would mean that the culprit is not named, 2 that one failure is reported twice. Error
    // lines without the culprit, such as a closing summary, are not counted.
    EXPECT_EQ(naming, 1u) << r.output;
  }
}

}  // namespace
}  // namespace vantrel
