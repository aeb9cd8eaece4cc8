// -C with -K: all features in one Kaldi archive with its index, read back
// here by a reader of the test's own and compared with the HTK files of the
// same inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace vantrel {
namespace {

using test::readFile;
using test::runVantrel;
using test::TempDir;

// One utterance as decoded from the archive. The tests rebuild the expected index text from id and
// offset, so offset counts bytes from the start of the archive file.
struct Entry {
  std::string id;
  std::size_t offset = 0;  // of the '\0' 'B'
  int32_t rows = 0, columns = 0;
  std::vector<float> values;  // row after row
};

int32_t littleEndian32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so bytes 5a 00 00 00 give 90. The cast to unsigned char
  // matters where char is signed: a byte of 0x80 would otherwise be sign-extended and set all
  // higher bits. at() throws on an archive that ends too early instead of reading past it.
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s.at(at + k));
  return static_cast<int32_t>(v);
}

// Reads "<id> \0BFM \4<rows>\4<columns><floats>" entries back to back.
std::vector<Entry> readArchive(const std::string& path) {
  const std::string s = readFile(path);
  std::vector<Entry> entries;
  std::size_t at = 0;
  // Ends only when the last value finishes exactly at the end of the file; stray trailing bytes
  // are taken for a further entry and fail there.
  while (at < s.size()) {
    Entry e;
    const std::size_t blank = s.find(' ', at);
    EXPECT_NE(blank, std::string::npos);
    e.id = s.substr(at, blank - at);
    e.offset = blank + 1;
    // The length 5 is given explicitly because the literal starts with a null byte; without it the
    // string would be empty.
    EXPECT_EQ(s.substr(e.offset, 5), std::string("\0BFM ", 5)) << e.id;
    EXPECT_EQ(s.at(e.offset + 5), '\4');
    e.rows = littleEndian32(s, e.offset + 6);
    EXPECT_EQ(s.at(e.offset + 10), '\4');
    e.columns = littleEndian32(s, e.offset + 11);
    // 5 bytes of marker, then twice a size byte '\4' with a 4-byte integer: 5 + 5 + 5 = 15, where
    // the values start.
    at = e.offset + 15;
    e.values.resize(static_cast<std::size_t>(e.rows) * static_cast<std::size_t>(e.columns));
    for (float& v : e.values) {
      const uint32_t bits = static_cast<uint32_t>(littleEndian32(s, at));
      std::memcpy(&v, &bits, sizeof v);
      at += 4;
    }
    entries.push_back(e);
  }
  return entries;
}

// The values of an HTK file, big-endian floats after the 12-byte header.
std::vector<float> htkValues(const std::string& path, int32_t& rows, int32_t& columns) {
  const std::string s = readFile(path);
  const auto bigEndian = [&s](std::size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(s.at(at + k));
    return v;
  };
  rows = static_cast<int32_t>(bigEndian(0, 4));
  // Bytes 8 and 9 hold the size of one frame in bytes, so 360 there means 90 floats.
  columns = static_cast<int32_t>(bigEndian(8, 2) / 4);
  // The count comes from the file size, not from rows and columns, so comparing it with an archive
  // entry also checks that the HTK header agrees with its data.
  std::vector<float> values((s.size() - 12) / 4);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const uint32_t bits = bigEndian(12 + 4 * k, 4);
    std::memcpy(&values[k], &bits, sizeof(float));
  }
  return values;
}

// Three recordings of the bundled example with its IIF set and settings.
struct Example {
  TempDir dir;
  std::string examples = test::sourceDir() + "/examples";
  std::string cfg = examples + "/vantrel.cfg";
  std::string def = examples + "/iifs.def";
  std::vector<std::string> wavs, htks;

  Example() {
    std::filesystem::create_directories(dir.path() / "htk");
    // Deliberately not in alphabetical order: an archive sorted by id would differ from one in
    // list order.
    for (const char* name : {"utt03", "utt01", "utt02"}) {
      wavs.push_back(examples + "/audio/" + name + ".wav");
      htks.push_back(dir.file(std::string("htk/") + name + ".htk"));
    }
  }
  std::string scriptList(const std::vector<std::string>& inputs) const {
    std::string text;
    // Input i is paired with htks[i], so the list may be shorter than htks but not longer.
    for (std::size_t i = 0; i < inputs.size(); ++i) text += inputs[i] + " " + htks[i] + "\n";
    return dir.write("s.scp", text);
  }
};

TEST(KaldiOutput, ArchiveHoldsTheValuesOfTheHTKFilesInListOrder) {
  Example ex;
  const std::string scp = ex.scriptList(ex.wavs);
  const auto htkRun = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-s", scp, "-S", "x"});
  ASSERT_EQ(htkRun.status, 0) << htkRun.output;
  std::vector<std::vector<float>> expected;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (const std::string& htk : ex.htks) {
    int32_t rows = 0, columns = 0;
    expected.push_back(htkValues(htk, rows, columns));
    sizes.emplace_back(rows, columns);
    // Removed once read, so that the existence check after the second run shows whether that run
    // wrote HTK files too.
    std::filesystem::remove(htk);
  }

  const std::string base = ex.dir.file("feats");
  const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-s", scp, "-K", base});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Writing Kaldi archive " + base + ".ark with index " + base + ".scp\n"),
            std::string::npos);
  for (const std::string& htk : ex.htks) EXPECT_FALSE(std::filesystem::exists(htk)) << htk;

  const std::vector<Entry> entries = readArchive(base + ".ark");
  ASSERT_EQ(entries.size(), 3u);
  std::string index;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    EXPECT_EQ(e.id, std::filesystem::path(ex.htks[k]).stem().string());
    EXPECT_EQ(e.rows, sizes[k].first);
    EXPECT_EQ(e.columns, sizes[k].second);
    EXPECT_EQ(e.columns, 90);
    // Must stop the test on a mismatch, since the loop below indexes expected[k] by the entry's
    // own length.
    ASSERT_EQ(e.values.size(), expected[k].size());
    for (std::size_t v = 0; v < e.values.size(); ++v) {
      ASSERT_EQ(e.values[v], expected[k][v]) << e.id << " value " << v;
    }
    // The offset points past the id and its blank: the first entry, utt03, has offset 6.
    index += e.id + " " + base + ".ark:" + std::to_string(e.offset) + "\n";
  }
  EXPECT_EQ(readFile(base + ".scp"), index);
}

TEST(KaldiOutput, SkippedFilesAreLeftOutOfArchiveAndIndex) {
  Example ex;
  std::vector<std::string> inputs = ex.wavs;
  // The gap is in the middle, so the offset of utt02 has to follow directly from the end of utt03.
  inputs[1] = ex.dir.file("missing.wav");
  const std::string base = ex.dir.file("feats");
  const auto r =
      runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-s", ex.scriptList(inputs), "-K", base});
  EXPECT_EQ(r.status, 10) << r.output;
  EXPECT_NE(r.output.find("[ERROR] Skipped input file '" + inputs[1] + "' (entry 2)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("[ERROR] 1 of 3 files could not be processed"), std::string::npos);
  const std::vector<Entry> entries = readArchive(base + ".ark");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "utt03");
  EXPECT_EQ(entries[1].id, "utt02");
  EXPECT_EQ(readFile(base + ".scp"), "utt03 " + base + ".ark:" +
                                         std::to_string(entries[0].offset) + "\nutt02 " + base +
                                         ".ark:" + std::to_string(entries[1].offset) + "\n");
}

TEST(KaldiOutput, UnusableIdsAreRefusedBeforeAnyAudioIsRead) {
  Example ex;
  const std::string base = ex.dir.file("feats");
  struct Case {
    std::string outputs;
    std::string message;
  };
  // Ids are file names without directory and extension, which is why a/utt01.htk and c/utt01.feat
  // collide. In the third case the escape \x01 ends at the y, which is no hex digit; a letter from
  // a to f there would become part of it. The message shows that byte in escaped form.
  const std::vector<Case> cases = {
      {"a/utt01.htk\nb/x.htk\nc/utt01.feat\n",
       "[ERROR] Output entry 1 ('a/utt01.htk') and entry 3 ('c/utt01.feat') give the same "
       "utterance id 'utt01'; the ids in a Kaldi archive must differ.\n"},
      {"a/utt01.htk\nb/my utt.htk\nc/utt02.htk\n",
       "[ERROR] Output entry 2 ('b/my utt.htk') gives the utterance id 'my utt', which holds "
       "white space (not allowed in a Kaldi archive).\n"},
      {"a/utt01.htk\nb/x\x01y.htk\nc/utt02.htk\n",
       "[ERROR] Output entry 2 ('b/x\\x01y.htk') gives the utterance id 'x\\x01y', which holds a "
       "control character (not allowed in a Kaldi archive).\n"}};
  // The third recording is never created, and the ids must be refused before the run gets as far
  // as reporting any processing.
  const std::string in = ex.dir.write("in.list", ex.wavs[0] + "\n" + ex.wavs[1] + "\n" +
                                                     ex.dir.file("never-read.wav") + "\n");
  for (const Case& c : cases) {
    const auto r = runVantrel({"-C", "-c", ex.cfg, "-d", ex.def, "-i", in, "-o",
                               ex.dir.write("out.list", c.outputs), "-K", base});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Processing"), std::string::npos);
    // Refusal leaves neither output behind, which also lets every case use the same base name.
    EXPECT_FALSE(std::filesystem::exists(base + ".ark"));
    EXPECT_FALSE(std::filesystem::exists(base + ".scp"));
  }
}

}  // namespace
}  // namespace vantrel
