// Kaldi archives: the bytes the writer produces, the reader on good and bad
// archives, and the utterance ids of the feature computation mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <armadillo>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Errors.h"
#include "kaldi/KaldiArchiveReader.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "kaldi/KaldiIndex.h"
#include "kaldi/UtteranceIds.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::readFile;
using test::TempDir;

// Takes numbers instead of a string literal because a literal passed as a C string would end at
// the first zero byte, and these headers are full of zeros.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The bytes of a base64 text (without line ends).
std::string base64Decoded(const std::string& text) {
  // The position of a character in this string is its 6-bit value. The text must hold no
  // characters other than these and the '=' at the end.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The low held bits of bits are the ones not yet written out. Older bits shift out at the top,
  // which is well defined for an unsigned type.
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    held += 6;
    // A byte is written as soon as eight bits are there. For "QQ==", Q is 16: two characters give
    // 16 * 64 + 16 = 1040 with held = 12, and 1040 >> 4 = 65 is 'A'. The four bits left over are
    // dropped at the '='.
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return out;
}

// A matrix of one row (frame).
arma::Mat<double> frame(std::initializer_list<double> values) {
  return arma::Mat<double>(arma::Row<double>(values));
}

// Files in dir other than the named ones (temporary files left behind).
std::vector<std::string> otherFiles(const TempDir& dir, const std::vector<std::string>& known) {
  // Names are compared without their folder, and a directory counts like a file. The order is that
  // of the directory listing, so callers test the result for being empty.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

TEST(KaldiArchiveWriter, RollBackDropsTheEntriesSinceTheMark) {
  TempDir dir;
  {
    // The reference: u1 and u4 written straight through. The second archive must end up the same
    // after u2 and u3 have been written and taken back.
    KaldiArchiveWriter writer(dir.file("plain"));
    writer.write("u1", frame({1.0, 2.0}));
    writer.write("u4", frame({4.0}));
    writer.finish();
  }
  KaldiArchiveWriter writer(dir.file("cut"));
  ASSERT_TRUE(writer.canRollBack());
  writer.write("u1", frame({1.0, 2.0}));
  // Taken after u1, so that rolling back has to keep an entry that was already written.
  const KaldiArchiveWriter::Mark mark = writer.mark();
  writer.write("u2", frame({2.0, 3.0, 4.0}));
  // Makes the dropped part longer than what follows it: u2 and u3 take 30 + 78 = 108 bytes, u4
  // takes 22. If rollBack() moved the write position without cutting the file, old bytes would
  // remain after u4.
  writer.write("u3", arma::Mat<double>(5, 3, arma::fill::ones));
  writer.rollBack(mark);
  writer.write("u4", frame({4.0}));
  writer.finish();
  EXPECT_EQ(readFile(dir.file("cut.ark")), readFile(dir.file("plain.ark")));
  std::string index = readFile(dir.file("plain.scp"));
  // The index lines contain the archive name, which differs between the two writers, so it is
  // replaced before comparing. The offsets are left alone: u1 takes 26 bytes, which puts u4 at 26
  // + 3 = 29 in both. The loop ends because the new name does not contain the old one.
  for (std::size_t at; (at = index.find("plain.ark")) != std::string::npos;) {
    index.replace(at, 9, "cut.ark");
  }
  EXPECT_EQ(readFile(dir.file("cut.scp")), index);
}

TEST(KaldiArchiveWriter, WritesTheDocumentedBytes) {
  TempDir dir;
  const std::string base = dir.file("feats");
  {
    KaldiArchiveWriter writer(base);
    // Armadillo keeps a matrix column by column, the archive holds it row by row. Two rows of
    // three different values show a missing transposition, which a single row could not.
    writer.write("utt1", arma::Mat<double>{{1.0, -2.0, 0.5}, {0.0, 0.25, -0.125}});
    writer.write("u2", frame({3.0}));
    writer.finish();
  }
  // id, blank, "\0B", "FM ", size byte 4 + int32 LE rows, 4 + int32 LE
  // columns, float32 LE row after row.
  const std::string first =
      "utt1 " + bytes({0, 'B'}) + "FM " + bytes({4, 2, 0, 0, 0, 4, 3, 0, 0, 0}) +
      bytes({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x3f,  // row 0
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x00, 0xbe});
  const std::string second = "u2 " + bytes({0, 'B'}) + "FM " +
                             bytes({4, 1, 0, 0, 0, 4, 1, 0, 0, 0, 0x00, 0x00, 0x40, 0x40});
  // The first entry takes 5 + 2 + 3 + 10 + 24 = 44 bytes: id and blank, binary mark, type, sizes,
  // six floats. The index must therefore give 5 for utt1 and 44 + 3 = 47 for u2.
  EXPECT_EQ(readFile(base + ".ark"), first + second);
  // The offset of each entry's '\0'.
  EXPECT_EQ(readFile(base + ".scp"), "utt1 " + base + ".ark:5\n" + "u2 " + base + ".ark:" +
                                         std::to_string(first.size() + 3) + "\n");
  // After finish() the temporary names must be gone, leaving the archive and its index.
  EXPECT_TRUE(otherFiles(dir, {"feats.ark", "feats.scp"}).empty());
}

TEST(KaldiArchiveWriter, RefusesAnUtteranceItCannotStoreAndKeepsTheOthers) {
  TempDir dir;
  const std::string base = dir.file("f");
  const double tooLarge = 1e39;  // finite as a double, infinite as a float
  KaldiArchiveWriter writer(base);
  writer.write("good", frame({1.0}));
  // Values that are not finite as a float, then ids that are empty or hold white space or control
  // characters. The literal with \x01 is split because a hex escape takes in every hex digit after
  // it, and b is one.
  const std::vector<std::pair<std::string, arma::Mat<double>>> refused = {
      {"big", frame({1.0, tooLarge})},
      {"nan", frame({std::nan("")})},
      {"inf", frame({-std::numeric_limits<double>::infinity()})},
      {"", frame({1.0})},
      {"a b", frame({1.0})},
      {"a\tb", frame({1.0})},
      {"a\x01"
       "b",
       frame({1.0})},
      {"a\x7f", frame({1.0})}};
  for (const auto& [id, m] : refused) {
    // An unusable utterance throws an Error instead of ending the run, so that a caller can skip
    // it and go on with the same writer.
    EXPECT_THROW(writer.write(id, m), Error) << id;
  }
  // A refused id is named with its control characters written out.
  try {
    writer.write(
        "a\x01"
        "b",
        frame({1.0}));
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "its utterance id 'a\\x01b' holds a control character");
  }
  // Written after the refusals to show that they left nothing behind. Part of a refused entry
  // would make the reader below stop with a fault or return another id.
  writer.write("last", frame({2.0}));
  writer.finish();

  KaldiArchiveReader reader(base + ".ark");
  KaldiMatrix m;
  std::vector<std::string> ids;
  while (reader.next(m)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"good", "last"}));
}

TEST(KaldiArchiveWriter, WritesUnderTemporaryNamesUntilFinished) {
  TempDir dir;
  const std::string base = dir.file("f");
  dir.write("f.ark", "old archive");
  dir.write("f.scp", "old index");
  {
    // The inner block ends the writer's life without finish(), which stands for a run that breaks
    // off.
    KaldiArchiveWriter writer(base);
    writer.write("a", frame({1.0}));
    // Checked while the writer is open and already holds an entry: neither old file may be touched
    // before finish().
    EXPECT_EQ(readFile(base + ".ark"), "old archive");
    EXPECT_EQ(readFile(base + ".scp"), "old index");
    // Not finished: an interrupted run keeps the old files and leaves nothing else.
  }
  EXPECT_EQ(readFile(base + ".ark"), "old archive");
  EXPECT_EQ(readFile(base + ".scp"), "old index");
  EXPECT_TRUE(otherFiles(dir, {"f.ark", "f.scp"}).empty());

  // The fault comes from the constructor, before any entry is written, so an output folder that
  // does not exist is noticed at the start of a run.
  const auto r = captureFatal([&] { KaldiArchiveWriter writer(dir.file("missing/f")); });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output, "[ERROR] Cannot create Kaldi archive " + dir.file("missing/f") +
                          ".ark: No such file or directory\n");
}

TEST(KaldiArchiveWriter, AnIndexThatCannotBePlacedPutsTheOldArchiveBack) {
  // The archive is renamed into place first; when the index cannot follow
  // (a directory took its name meanwhile), the old archive is put back, so
  // that no index describes an archive it was not written for.
  TempDir dir;
  const std::string base = dir.file("f");
  dir.write("f.ark", "old archive");
  const auto r = captureFatal([&] {
    KaldiArchiveWriter writer(base);
    writer.write("a", frame({1.0}));
    // Created after the writer was opened, so that the constructor succeeds and the fault arises
    // inside finish(). A file cannot be renamed over a directory.
    std::filesystem::create_directory(base + ".scp");
    writer.finish();
  });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.output, "[ERROR] Error while writing " + base +
                          ".scp: Is a directory. The run stops here, as one archive holds every "
                          "entry; the old archive and index are left as they were.\n");
  EXPECT_EQ(readFile(base + ".ark"), "old archive");
  // f.scp is the directory made above. What must not be left is a temporary file or a set-aside
  // copy of the old archive.
  EXPECT_TRUE(otherFiles(dir, {"f.ark", "f.scp"}).empty());
}

// An archive of a float and a double matrix, as another tool may write it.
std::string mixedArchive() {
  // x takes 2 + 2 + 3 + 10 + 8 = 25 bytes, so the '\0' of y lies at 25 + 2 = 27. Tests that use
  // offsets into this archive depend on this layout.
  std::string a = "x " + bytes({0, 'B'}) + "FM " + bytes({4, 1, 0, 0, 0, 4, 2, 0, 0, 0}) +
                  bytes({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc1});  // 1, -10
  // "DM" changes the width of the values to eight bytes; the row and column counts keep their
  // four.
  a += "y " + bytes({0, 'B'}) + "DM " + bytes({4, 1, 0, 0, 0, 4, 1, 0, 0, 0}) +
       bytes({0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f});  // 0.1
  return a;
}

TEST(KaldiArchiveReader, ReadsFloatAndDoubleMatricesInOrderAndByOffset) {
  TempDir dir;
  const std::string path = dir.write("m.ark", mixedArchive() + "\n");
  KaldiArchiveReader reader(path);
  KaldiMatrix m;
  ASSERT_TRUE(reader.next(m));
  EXPECT_EQ(m.id, "x");
  EXPECT_EQ(m.offset, 2u);
  EXPECT_FALSE(m.doublePrecision);
  // A tolerance of 0 works because 1 and -10 are exact in both float and double.
  EXPECT_TRUE(arma::approx_equal(m.values, frame({1.0, -10.0}), "absdiff", 0.0));
  ASSERT_TRUE(reader.next(m));
  EXPECT_EQ(m.id, "y");
  EXPECT_TRUE(m.doublePrecision);
  // Holds only if all eight bytes are used: 0.1 rounded to a float and widened again is a
  // different double.
  EXPECT_EQ(m.values(0, 0), 0.1);
  EXPECT_FALSE(reader.next(m));  // only a line end left

  KaldiArchiveReader again(path);
  // Uses the offset that the last successful next() stored, so the next() that found the end must
  // not have changed it. A new reader shows that no earlier entry has to be read first.
  again.readAt(m.offset, m);
  // An offset points behind the id, so readAt() cannot know the id and must clear the one left in
  // m.
  EXPECT_EQ(m.id, "");
  EXPECT_EQ(m.values(0, 0), 0.1);
}

TEST(KaldiArchiveReader, RefusesMalformedArchivesNamingTheByte) {
  // A valid start of seven bytes: id and blank are bytes 0 and 1, the binary mark 2 and 3, the
  // type 4 to 6. The row count's size marker is therefore byte 7, as one message below says.
  const std::string fm = "u " + bytes({0, 'B'}) + "FM ";
  // Two entries declare more data than the file holds. One wants 2 rows of 1 float, 8 bytes, and
  // has 4. The other has 2147483647 rows of 1048576 columns, just within the column limit; that is
  // about 2^51 values, so the size must be computed in 64 bits and checked before memory is
  // requested.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"u [ 1 2 ]\n", "byte 2: no binary entry starts here"},
      {"u\n" + bytes({0, 'B'}), "byte 2: the utterance id 'u' is not followed by a blank"},
      {"u " + bytes({0, 'B'}) + "CM " + bytes({1, 2, 3}), "compressed matrix (CM)"},
      {"u " + bytes({0, 'B'}) + "FV " + bytes({4, 1, 0, 0, 0}), "holds 'FV', not a matrix"},
      {fm + bytes({8, 1, 0, 0, 0, 0, 0, 0, 0}), "byte 7: the row count has a size marker of 8"},
      {fm + bytes({4, 0xff, 0xff, 0xff, 0xff, 4, 1, 0, 0, 0}), "negative row count -1"},
      {fm + bytes({4, 0xff, 0xff, 0xff, 0x7f, 4, 0, 0, 0x10, 0}), "go past the end"},
      {fm + bytes({4, 2, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0x80, 0x3f}), "go past the end"},
      {fm + bytes({4, 1, 0, 0}), "the file ends inside the row count"},
      {"u " + bytes({0, 'B'}) + "FM", "the file ends inside the object type"},
      {"u", "the utterance id 'u' is not followed by a blank"},
      // Sizes that the data cannot back: rows without columns, and more
      // columns than any matrix read here (the bytes a fuzzer found: an
      // entry of 0 x 1962934275 values, then a broken one).
      {fm + bytes({4, 3, 0, 0, 0, 4, 0, 0, 0, 0}), "byte 2: 3 rows of 0 columns"},
      {fm + bytes({4, 0, 0, 0, 0, 4, 1, 0, 0x10, 0}), "1048577 columns, more than the 1048576"},
      {base64Decoded(
           "dXR0MSAAQkZNIAQAAAAABAMAAHV0dDEgAEJGTSA6AAAAAFgCAAAAAAAAAAB1AAAABAEBAAAAAACAvw=="),
       "byte 5: 1962934275 columns, more than the 1048576 a matrix read here may have"},
  };
  TempDir dir;
  for (const auto& [content, expected] : cases) {
    const std::string path = dir.write("bad.ark", content);
    const auto r = captureFatal([&] {
      KaldiArchiveReader reader(path);
      KaldiMatrix m;
      // Reads to the end, since the broken entry need not be the first one. A reader that accepts
      // the file leaves the loop normally, and the status check below fails.
      while (reader.next(m)) {
      }
    });
    EXPECT_EQ(r.status, 10) << expected;
    // The start of the message is fixed up to the byte number; the case's own text is then looked
    // for anywhere in it, so a case may include the byte or leave it out.
    EXPECT_EQ(r.output.rfind("[ERROR] Kaldi archive " + path + ", byte ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  }

  const std::string path = dir.write("m.ark", mixedArchive());
  // Offset 0 is the id of x, 3 is the 'B' just after the '\0' at 2, and 100000 lies far beyond the
  // 50 bytes of the file.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{3}, uint64_t{100000}}) {
    const auto r = captureFatal([&] {
      KaldiArchiveReader reader(path);
      KaldiMatrix m;
      reader.readAt(offset, m);
    });
    EXPECT_EQ(r.status, 10) << offset;
  }
  const auto missing = captureFatal([&] { KaldiArchiveReader reader(dir.file("none.ark")); });
  EXPECT_EQ(missing.output, "[ERROR] Could not open input file " + dir.file("none.ark") +
                                " for reading.\n");
}

TEST(KaldiArchiveReader, ReadsEntriesWithoutFramesAndWithAnEmptyId) {
  // "e": 0 x 3 (no values); then an entry whose id is empty (a blank
  // directly before '\0' 'B'), at the start of a file and after another entry.
  const std::string noFrames =
      "e " + bytes({0, 'B'}) + "FM " + bytes({4, 0, 0, 0, 0, 4, 3, 0, 0, 0});
  const std::string emptyId =
      " " + bytes({0, 'B'}) + "FM " + bytes({4, 1, 0, 0, 0, 4, 1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f});
  TempDir dir;
  // The line end between the entries must be skipped and not become part of the empty id that
  // follows.
  const std::string path = dir.write("e.ark", noFrames + "\n" + emptyId);
  KaldiArchiveReader reader(path);
  KaldiMatrix m;
  ASSERT_TRUE(reader.next(m));
  EXPECT_EQ(m.id, "e");
  EXPECT_EQ(m.values.n_rows, 0u);
  // The column count survives although there are no values to read.
  EXPECT_EQ(m.values.n_cols, 3u);
  ASSERT_TRUE(reader.next(m));
  EXPECT_EQ(m.id, "");
  // The first entry has 17 bytes; the line end and the blank of the empty id follow, so the '\0'
  // is at 19.
  EXPECT_EQ(m.offset, noFrames.size() + 2);
  EXPECT_EQ(m.values(0, 0), 1.0);
  EXPECT_FALSE(reader.next(m));

  // The same entry without anything before it: the blank is byte 0 and the '\0' byte 1.
  KaldiArchiveReader first(dir.write("f.ark", emptyId));
  ASSERT_TRUE(first.next(m));
  EXPECT_EQ(m.id, "");
  EXPECT_EQ(m.offset, 1u);
}

TEST(KaldiArchiveReader, TellsArchivesAndOffsetsApart) {
  EXPECT_TRUE(KaldiArchiveReader::looksLikeArchive("utt1 " + bytes({0, 'B'}) + "FM "));
  // An entry with an empty id.
  EXPECT_TRUE(KaldiArchiveReader::looksLikeArchive(" " + bytes({0, 'B'}) + "FM "));
  // Near misses: no zero byte before the B, a wrong letter after it, a line end inside the id, a
  // head that stops after the blank, and binary data that starts with a zero byte instead of an id
  // and a blank.
  for (const std::string& head :
       {std::string("utt1 B"), " " + bytes({0, 'C'}), "a\nb " + bytes({0, 'B'}),
        std::string("utt1 "), bytes({0, 0, 0, 1, 0, 1, 0x86, 0xa0})}) {
    EXPECT_FALSE(KaldiArchiveReader::looksLikeArchive(head)) << head;
  }
  std::string file;
  uint64_t offset = 0;
  // The last colon separates the offset, so a colon within the file name stays part of the name.
  EXPECT_TRUE(KaldiArchiveReader::splitOffset("dir/a:b.ark:1234", file, offset));
  EXPECT_EQ(file, "dir/a:b.ark");
  EXPECT_EQ(offset, 1234u);
  // No colon, no digits, no file name, a letter after the digits, and a number above 2^64 - 1,
  // which must be refused and not wrapped around.
  for (const char* spec : {"a.ark", "a.ark:", ":12", "a.ark:12x", "a.ark:99999999999999999999"}) {
    EXPECT_FALSE(KaldiArchiveReader::splitOffset(spec, file, offset)) << spec;
  }
}

TEST(UtteranceIds, AreOutputNamesWithoutFoldersAndExtension) {
  // Only the last extension goes: a.b.htk gives a.b. A name ending in a slash gives an empty id,
  // which utteranceIdOf() returns as it is; refusing it is the job of checkedUtteranceIds().
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out/spk1/utt01.htk", "utt01"}, {"utt01", "utt01"}, {"a.b.htk", "a.b"},
      {"/abs/x.y", "x"},               {"dir/", ""},       {"with space.htk", "with space"}};
  for (const auto& [name, id] : cases) EXPECT_EQ(utteranceIdOf(name), id) << name;

  // The folders differ and the ids do not clash, so the list passes and the ids come back in the
  // order of the entries.
  const std::vector<OutputEntry> good = {{1, "a/u1.htk"}, {2, "a/u2.htk"}, {3, "b/u3"}};
  EXPECT_EQ(checkedUtteranceIds(good), (std::vector<std::string>{"u1", "u2", "u3"}));
}

TEST(UtteranceIds, RefusesDuplicatesAndUnusableIdsNamingTheEntries) {
  // A clash names both entries by their own numbers, here 1 and 3 with a harmless one between
  // them. Folders do not tell ids apart, since a/u1.htk and b/u1.htk both give u1. Control
  // characters appear escaped, so that a name cannot send codes to the terminal.
  const std::vector<std::pair<std::vector<OutputEntry>, std::string>> cases = {
      {{{1, "a/u1.htk"}, {2, "x.htk"}, {3, "b/u1.htk"}},
       "[ERROR] Output entry 1 ('a/u1.htk') and entry 3 ('b/u1.htk') give the same utterance id "
       "'u1'; the ids in a Kaldi archive must differ.\n"},
      {{{1, "a/u1.htk"}, {2, "my utt.htk"}},
       "[ERROR] Output entry 2 ('my utt.htk') gives the utterance id 'my utt', which holds white "
       "space (not allowed in a Kaldi archive).\n"},
      {{{1, ""}},
       "[ERROR] Output entry 1 ('') gives the utterance id '', which is empty (not "
       "allowed in a Kaldi archive).\n"},
      // Control characters are refused like white space and written out.
      {{{1,
         "out/a\x01"
         "b.htk"}},
       "[ERROR] Output entry 1 ('out/a\\x01b.htk') gives the utterance id 'a\\x01b', which holds a "
       "control character (not allowed in a Kaldi archive).\n"},
      {{{1, "u1.htk"}, {2, "x\x1b[0m.htk"}},
       "[ERROR] Output entry 2 ('x\\x1b[0m.htk') gives the utterance id 'x\\x1b[0m', which holds a "
       "control character (not allowed in a Kaldi archive).\n"},
      {{{1, "my\tutt.htk"}},
       "[ERROR] Output entry 1 ('my\\tutt.htk') gives the utterance id 'my\\tutt', which holds "
       "white space (not allowed in a Kaldi archive).\n"},
      {{{1, "del\x7f.htk"}},
       "[ERROR] Output entry 1 ('del\\x7f.htk') gives the utterance id 'del\\x7f', which holds a "
       "control character (not allowed in a Kaldi archive).\n"}};
  for (const auto& [entries, expected] : cases) {
    const auto r = captureFatal([&] { checkedUtteranceIds(entries); });
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.output, expected);
  }
}

// The index lines as the writer writes them, and with the white space other
// tools leave (tabs, runs of blanks, CR line ends, empty lines); the
// archive name is kept as written, a colon in it included.
TEST(KaldiIndexTest, ReadsLinesWithTheirNumbers) {
  TempDir dir;
  const std::string index =
      dir.write("x.scp", "utt01 out/x.ark:6\n\n \t\r\n\tutt02\t \tout/x.ark:104427 \r\n"
                         "a.b c:d/x.ark:0");
  const std::vector<KaldiIndexEntry> lines = readKaldiIndex(index);
  ASSERT_EQ(lines.size(), 3u);
  const KaldiIndexEntry expected[] = {{"utt01", "out/x.ark", 6, 1},
                                      {"utt02", "out/x.ark", 104427, 4},
                                      {"a.b", "c:d/x.ark", 0, 5}};
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].id, expected[k].id);
    EXPECT_EQ(lines[k].archive, expected[k].archive);
    EXPECT_EQ(lines[k].offset, expected[k].offset);
    EXPECT_EQ(lines[k].line, expected[k].line);
  }

  const std::pair<const char*, const char*> refusals[] = {
      {"u x.ark", "'x.ark' is not <archive>:<offset> with a decimal byte offset"},
      {"u x.ark:-1", "'x.ark:-1' is not <archive>:<offset> with a decimal byte offset"},
      {"u x.ark:6 more", "'x.ark:6 more' is not <archive>:<offset> with a decimal byte offset"},
      {"u :6", "':6' is not <archive>:<offset> with a decimal byte offset"},
      {"u", "'u' is not followed by <archive>:<offset>"},
  };
  for (const auto& [line, what] : refusals) {
    const std::string name = dir.write("bad.scp", std::string("v y.ark:0\n") + line + "\n");
    const auto result = captureFatal([&] { readKaldiIndex(name); });
    EXPECT_EQ(result.status, kExitError) << line;
    EXPECT_EQ(result.output, "[ERROR] Kaldi index " + name + ", line 2: " + what + "\n");
  }
  const auto missing = captureFatal([&] { readKaldiIndex(dir.file("none.scp")); });
  EXPECT_EQ(missing.output,
            "[ERROR] Could not open Kaldi index " + dir.file("none.scp") + " for reading.\n");
}

// "scp:NAME" names an index unless a file has that very name.
TEST(KaldiIndexTest, ListEntriesNamingAnIndex) {
  TempDir dir;
  std::string index;
  // No file a.scp exists here, so the decision rests on the form of the entry and not on whether
  // the index can be opened.
  EXPECT_TRUE(isIndexListEntry("scp:" + dir.file("a.scp"), index));
  EXPECT_EQ(index, dir.file("a.scp"));
  // The prefix must stand at the very start, in lower case and with a name after it.
  for (const std::string entry : {"scp:", "a.scp", "x/scp:a.scp", "SCP:a.scp"}) {
    EXPECT_FALSE(isIndexListEntry(entry, index)) << entry;
  }
  dir.write("scp:b.htk", "");
  const std::filesystem::path here = std::filesystem::current_path();
  // The check for a file with the entry's full name uses the path as given, and a path starting
  // with "scp:" is relative. The test therefore has to work inside the temporary directory.
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(isIndexListEntry("scp:b.htk", index));
  // The same form of entry in the same directory, but without a file of that name, is an index
  // again.
  EXPECT_TRUE(isIndexListEntry("scp:c.htk", index));
  // The current directory belongs to the whole process, so it is set back for the tests that
  // follow and before the temporary directory goes away.
  std::filesystem::current_path(here);
}

}  // namespace
}  // namespace vantrel

