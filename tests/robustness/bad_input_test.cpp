// Bad input through the built program: every case ends with the promised
// exit status and an "[ERROR] " line naming the culprit, and leaves no
// output behind for what failed -- or, where the input is odd but usable,
// ends normally with finite features.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Chirp.h"
#include "TestSupport.h"
#include "base/Errors.h"
#include "htk/HTKIO.h"

namespace vantrel {
namespace {

using test::runVantrel;
using test::writeAudio;
using test::TempDir;

// Half a second of a chirp, after `silence` samples of exact zeros.
std::vector<double> chirp(size_t silence) {
  std::vector<double> x(silence, 0.0);
  const std::vector<double> c = test::chirpSamples(8000);
  x.insert(x.end(), c.begin(), c.end());
  return x;
}

// The 36-bit total sample count of a FLAC file's STREAMINFO block: the low 36 bits of the
// big-endian 64-bit field at byte 18.
void setFlacTotalSamples(const std::string& path, uint64_t total) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char bytes[8];
  file.seekg(18);
  file.read(reinterpret_cast<char*>(bytes), 8);
  uint64_t field = 0;
  for (unsigned char b : bytes) field = (field << 8) | b;
  field = (field & ~((uint64_t{1} << 36) - 1)) | total;
  for (int i = 7; i >= 0; --i, field >>= 8) bytes[i] = static_cast<unsigned char>(field & 0xff);
  file.seekp(18);
  file.write(reinterpret_cast<const char*>(bytes), 8);
}

// One recording with labels, a small filter bank and two IIFs; each case changes a part.
struct Fixture {
  TempDir dir;
  Fixture() {
    std::filesystem::create_directory(dir.file("audio"));
    writeAudio(dir.file("audio/u1.wav"), chirp(0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    dir.write("c.cfg",
              "FB_NFILTERS = 16\nIIFSEL_SEED = 1\nIIFSEL_NUMIIFS = 2\n"
              "IIFSEL_SELITERS = 3\n");
    dir.write("set.def", "1 3 1 0\n0 5 1 -1 9 1 1\n");
    dir.write("in.list", "audio/u1.wav\n");
    dir.write("out.list", "u1.htk\n");
    dir.write("labels.mlf", "#!MLF!#\n\"*/u1.lab\"\n0 2500000 a\n2500000 5000000 b\n.\n");
  }
};

const std::vector<std::string> kCompute = {"-C", "-c",      "c.cfg", "-d",      "set.def",
                                           "-i", "in.list", "-o",    "out.list"};
const std::vector<std::string> kSelect = {"-T",      "-c", "c.cfg",      "-i", "in.list", "-o",
                                          "in.list", "-M", "labels.mlf", "-F", "sel.def"};

// True when the HTK file exists and holds only finite values.
bool finiteFeatures(const std::string& path) {
  if (!std::filesystem::exists(path)) return false;
  HTKIO htk;
  arma::Mat<double> m;
  float period = 0.0f;
  m = htk.readHTKFile(path, period);
  return m.n_elem > 0 && m.is_finite();
}

TEST(BadInput, EndsWithTheRightStatusAndMessage) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;
    int status;
    std::string message;  // a part of the output; empty when the run succeeds
    std::string absent;   // a file the run must not leave behind
  };
  const Case cases[] = {
      {"audio header announcing 2^31 - 1 frames in a file of 8000",
       [](const TempDir& d) {
         std::filesystem::remove(d.file("audio/u1.wav"));
         writeAudio(d.file("audio/u1.flac"), chirp(0), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
         setFlacTotalSamples(d.file("audio/u1.flac"), 2147483647);
         d.write("in.list", "audio/u1.flac\n");
       },
       kCompute, kExitError,
       "[ERROR] Skipped input file 'audio/u1.flac' (entry 1): the audio file cannot be read: "
       "its header announces 2147483647 frames, but the file ends after 8000\n",
       "u1.htk"},
      {"label file that is a directory",
       [](const TempDir& d) {
         std::filesystem::remove(d.file("labels.mlf"));
         std::filesystem::create_directory(d.file("labels.mlf"));
       },
       kSelect, kExitError, "[ERROR] Error opening file", "sel.def"},
      {"negative exponent meeting zero TF values",
       [](const TempDir& d) {
         writeAudio(d.file("audio/u1.wav"), chirp(4000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
         d.write("c.cfg",
                 "FB_NFILTERS = 16\nIN_ZMEANSOURCE = F\nFB_PREEMCOEF = 0\n"
                 "FB_PERCNORM = F\n");
         d.write("set.def", "0 8 2 0 9 -1 0\n");
       },
       kCompute, kExitError, "the features hold values that are not finite numbers", "u1.htk"},
      {"selection order whose exponent units overflow an IIF's order",
       [](const TempDir& d) {
         d.write("c.cfg", "FB_NFILTERS = 16\nIIFSEL_ORDERS = 1 2147483647.5\n");
       },
       kSelect, kExitError, "[ERROR] IIFSEL_ORDERS: order 2.14748e+09 is not a usable number",
       "sel.def"},
      {"selection order whose exponent units would run for ever",
       [](const TempDir& d) { d.write("c.cfg", "FB_NFILTERS = 16\nIIFSEL_ORDERS = 2147483647\n"); },
       kSelect, kExitError,
       "[ERROR] IIFSEL_ORDERS: order 2147483647 is above 64 after dropping its fraction\n",
       "sel.def"},
      {"offsets at the 32-bit limits and a huge window without zero padding",
       [](const TempDir& d) {
         d.write("c.cfg", "FB_NFILTERS = 16\nIIF_ZEROPADCH = F\n");
         d.write("set.def", "2147483647 1 1 2147483647 16 1 -2147483648\n0 0 1 -2147483647\n");
       },
       kCompute, kExitOk, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.prepare(f.dir);
    const test::RunResult r = runVantrel(c.args, f.dir.path().string());
    EXPECT_EQ(r.status, c.status) << r.output;
    if (c.status == kExitOk) {
      EXPECT_TRUE(finiteFeatures(f.dir.file("u1.htk"))) << r.output;
    } else {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
      EXPECT_FALSE(std::filesystem::exists(f.dir.file(c.absent)));
    }
  }
}

}  // namespace
}  // namespace vantrel
