// HTK parameter files: header layout, period rounding, read-back, failures.
#include "htk/HTKIO.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Errors.h"

namespace vantrel {
namespace {

using test::captureFatal;
using test::captureStdout;
using test::readFile;
using test::TempDir;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string be32(uint32_t v) {
  return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff),
                static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)});
}

std::string be16(uint16_t v) { return bytes({v >> 8, v & 0xff}); }

std::string header(int32_t nSamples, int32_t sampPeriod, int16_t sampSize, int16_t kind = 9) {
  return be32(static_cast<uint32_t>(nSamples)) + be32(static_cast<uint32_t>(sampPeriod)) +
         be16(static_cast<uint16_t>(sampSize)) + be16(static_cast<uint16_t>(kind));
}

std::string floatsBE(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    s += be32(bits);
  }
  return s;
}

// What a write that fails reports: the text of its WriteError ("" when none
// is thrown) and what it printed (nothing: the caller reports the error).
struct WriteFailure {
  std::string error, printed;
};
WriteFailure writeFailure(const std::function<void()>& write) {
  WriteFailure result;
  result.printed = captureStdout([&] {
    try {
      write();
    } catch (const WriteError& e) {
      result.error = e.what();
    }
  });
  return result;
}

TEST(HTKIOTest, LittleEndianHostSwapsBytes) {
  HTKIO htk;
  const uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  EXPECT_EQ(HTKIO::littleEndianHost(), little);
}

TEST(HTKIOTest, HeaderAndDataLayoutOf99By20Matrix) {
  TempDir dir;
  arma::Mat<double> m(99, 20);
  for (arma::uword r = 0; r < m.n_rows; ++r)
    for (arma::uword c = 0; c < m.n_cols; ++c) m(r, c) = r * 100.0 + c + 0.25;
  HTKIO htk;
  const std::string path = dir.file("a.htk");
  std::string out;
  out = captureStdout([&] { htk.writeToHTKFile(path, m, 0.01f); });
  EXPECT_EQ(out, "");

  const std::string file = readFile(path);
  ASSERT_EQ(file.size(), 12u + 99 * 20 * 4);
  EXPECT_EQ(file.substr(0, 12),
            bytes({0x00, 0x00, 0x00, 0x63, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x50, 0x00, 0x09}));
  // Row-major big-endian floats: frame 0 components 0, 1, then frame 1.
  EXPECT_EQ(file.substr(12, 8), floatsBE({0.25f, 1.25f}));
  EXPECT_EQ(file.substr(12 + 20 * 4, 4), floatsBE({100.25f}));
  EXPECT_EQ(file.substr(file.size() - 4), floatsBE({9819.25f}));
}

TEST(HTKIOTest, PeriodIsRoundedUpFromSinglePrecision) {
  struct Case {
    float period;
    int32_t sampPeriod;  // 100 ns units in the header
    float readBack;
  };
  // 0.025f and 0.012f lie slightly above their decimal values, 0.01f below.
  const Case cases[] = {
      {0.01f, 100000, 0.01f}, {0.012f, 120001, 0.0120001f}, {0.025f, 250001, 0.0250001f}};
  TempDir dir;
  HTKIO htk;
  const arma::Mat<double> m(2, 3, arma::fill::ones);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    const std::string path = dir.file("p.htk");
    htk.writeToHTKFile(path, m, c.period);
    EXPECT_EQ(readFile(path).substr(4, 4), be32(static_cast<uint32_t>(c.sampPeriod)));
    arma::Mat<double> back;
    float period = 0;
    back = htk.readHTKFile(path, period);
    EXPECT_EQ(period, static_cast<float>(c.sampPeriod) / 1e7f);
    EXPECT_FLOAT_EQ(period, c.readBack);
  }
}

TEST(HTKIOTest, ReadBackGivesSinglePrecisionValues) {
  TempDir dir;
  arma::Mat<double> m = {{1.0 / 3.0, -2.5e-7, 1e30}, {0.0, 123456.789, -1.0}};
  HTKIO htk;
  const std::string path = dir.file("r.htk");
  htk.writeToHTKFile(path, m, 0.01f);
  arma::Mat<double> back(1, 1, arma::fill::value(42.0));
  float period = 0;
  back = htk.readHTKFile(path, period);
  ASSERT_EQ(back.n_rows, 2u);
  ASSERT_EQ(back.n_cols, 3u);
  for (arma::uword r = 0; r < 2; ++r)
    for (arma::uword c = 0; c < 3; ++c)
      EXPECT_EQ(back(r, c), static_cast<double>(static_cast<float>(m(r, c)))) << r << "," << c;
  EXPECT_EQ(period, 0.01f);
  // The same object goes on writing and reading other files.
  htk.writeToHTKFile(path, m.t(), 0.02f);
  back = htk.readHTKFile(path, period);
  EXPECT_EQ(back.n_rows, 3u);
}

TEST(HTKIOTest, UnopenableOutputIsReportedAndTheNextFileIsWritten) {
  TempDir dir;
  HTKIO htk;
  const arma::Mat<double> m(4, 2, arma::fill::ones);
  // A missing directory, and a directory in place of the file: one error
  // naming the file and the system's reason, nothing printed.
  const std::string bad = dir.file("missing/dir/x.htk");
  const auto missing = writeFailure([&] { htk.writeToHTKFile(bad, m, 0.01f); });
  EXPECT_EQ(missing.error, "cannot write '" + bad + "': No such file or directory");
  EXPECT_EQ(missing.printed, "");
  EXPECT_FALSE(std::filesystem::exists(bad));
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  const auto directory = writeFailure([&] { htk.writeToHTKFile(folder, m, 0.01f); });
  EXPECT_EQ(directory.error, "cannot write '" + folder + "': Is a directory");
  EXPECT_EQ(directory.printed, "");

  const std::string good = dir.file("y.htk");
  EXPECT_NO_THROW(htk.writeToHTKFile(good, m, 0.01f));
  EXPECT_EQ(readFile(good).size(), 12u + 4 * 2 * 4);
}

TEST(HTKIOTest, BlocksWrittenInTurnGiveTheFileOfOneWrite) {
  TempDir dir;
  HTKIO htk;
  arma::arma_rng::set_seed(3);
  const arma::Mat<double> m = arma::randn<arma::Mat<double>>(1003, 7);
  const std::string whole = dir.file("whole.htk"), blocks = dir.file("blocks.htk");
  ASSERT_NO_THROW(htk.writeToHTKFile(whole, m, 0.01f));
  // An existing file keeps its content until the last block is committed.
  std::ofstream(blocks) << "old";
  ASSERT_NO_THROW(htk.beginHTKFile(blocks, m.n_rows, m.n_cols, 0.01f));
  for (arma::uword r0 = 0; r0 < m.n_rows; r0 += 250) {
    htk.appendToHTKFile(m.rows(r0, std::min<arma::uword>(r0 + 249, m.n_rows - 1)));
    EXPECT_EQ(readFile(blocks), "old");
  }
  htk.commitHTKFile();
  EXPECT_EQ(readFile(blocks), readFile(whole));

  // Abandoned before its last row, or with rows short or beyond what the
  // header announced: the old file stays and no temporary is left.
  ASSERT_NO_THROW(htk.beginHTKFile(blocks, 10, 7, 0.01f));
  htk.appendToHTKFile(m.rows(0, 4));
  htk.discardHTKFile();
  ASSERT_NO_THROW(htk.beginHTKFile(blocks, 10, 7, 0.01f));
  htk.appendToHTKFile(m.rows(0, 4));
  EXPECT_THROW(htk.commitHTKFile(), Error);
  ASSERT_NO_THROW(htk.beginHTKFile(blocks, 10, 7, 0.01f));
  EXPECT_THROW(htk.appendToHTKFile(m.rows(0, 10)), Error);
  EXPECT_EQ(readFile(blocks), readFile(whole));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST(HTKIOTest, WhatTheHeaderCannotHoldIsRefusedBeforeWriting) {
  TempDir dir;
  HTKIO htk;
  const std::string path = dir.file("wide.htk");
  // 8191 columns give 32764 bytes per frame, the widest that fits.
  EXPECT_NO_THROW(htk.writeToHTKFile(path, arma::Mat<double>(1, 8191, arma::fill::zeros), 0.01f));
  EXPECT_EQ(readFile(path).substr(8, 2), be16(32764));
  std::filesystem::remove(path);

  struct Case {
    arma::uword columns;
    float period;
    std::string reason;
  };
  const Case cases[] = {
      {8192, 0.01f, "8192 components per frame, at most 8191 fit in the 16-bit sample size."},
      {2, 1000.0f, "frame period 1000 s does not fit in the header."},
      {2, std::nanf(""), "frame period nan s does not fit in the header."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto result =
        captureFatal([&] { htk.writeToHTKFile(path, arma::Mat<double>(1, c.columns), c.period); });
    EXPECT_EQ(result.status, kExitError);
    EXPECT_EQ(result.output, "[ERROR] Cannot write HTK file " + path + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(HTKIOTest, MatrixWithoutRowsGivesHeaderOnlyFileThatCannotBeRead) {
  TempDir dir;
  HTKIO htk;
  const std::string path = dir.file("empty.htk");
  EXPECT_NO_THROW(htk.writeToHTKFile(path, arma::Mat<double>(0, 5), 0.01f));
  EXPECT_EQ(readFile(path), header(0, 100000, 20));
  arma::Mat<double> back;
  float period;
  const auto result = captureFatal([&] { back = htk.readHTKFile(path, period); });
  EXPECT_EQ(result.status, kExitError);
  EXPECT_EQ(result.output, "[ERROR] Error while reading data part of HTK file " + path + "\n");
}

TEST(HTKIOTest, ReadFailures) {
  const std::string dataMsg = "[ERROR] Error while reading data part of HTK file ";
  const std::string headerMsg = "[ERROR] Error while reading HTK header of file ";
  struct Case {
    const char* what;
    std::string content;
    bool headerFault;  // else a data-part fault
  };
  const std::string twoFloats = floatsBE({1.0f, 2.0f});
  const Case cases[] = {
      {"shorter than a header", std::string(11, '\0'), true},
      {"negative frame count", header(-1, 100000, 8) + twoFloats, true},
      {"negative sample size", header(1, 100000, -8) + twoFloats, true},
      {"sample size not a multiple of 4", header(1, 100000, 6) + twoFloats, true},
      {"sample size 0", header(1, 100000, 0) + twoFloats, false},
      {"more frames than data", header(2, 100000, 8) + twoFloats, false},
      {"data after the last frame", header(1, 100000, 4) + twoFloats, false},
      {"huge frame count", header(0x7fffffff, 100000, 0x7ffc) + twoFloats, false},
  };
  TempDir dir;
  HTKIO htk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad.htk", c.content);
    arma::Mat<double> m;
    float period;
    const auto result = captureFatal([&] { m = htk.readHTKFile(path, period); });
    EXPECT_EQ(result.status, kExitError);
    EXPECT_EQ(result.output, (c.headerFault ? headerMsg : dataMsg) + path + "\n");
  }

  const std::string missing = dir.file("none.htk");
  arma::Mat<double> m;
  float period;
  const auto result = captureFatal([&] { m = htk.readHTKFile(missing, period); });
  EXPECT_EQ(result.status, kExitError);
  EXPECT_EQ(result.output, "[ERROR] Could not open input file " + missing + " for reading.\n");

  // Any parameter kind is read as plain floats.
  const std::string other = dir.write("kind.htk", header(1, 250000, 8, 6) + twoFloats);
  m = htk.readHTKFile(other, period);
  ASSERT_EQ(m.n_rows, 1u);
  ASSERT_EQ(m.n_cols, 2u);
  EXPECT_EQ(m(0, 0), 1.0);
  EXPECT_EQ(m(0, 1), 2.0);
  EXPECT_EQ(period, 0.025f);
}

TEST(HTKIOTest, ParameterKinds) {
  // Every known kind is read as plain floats; the checksum flag (0x1000) adds
  // two bytes after the data, the compression flag (0x400) cannot be read.
  const std::string data = floatsBE({1.0f, 2.0f});
  const std::string dataMsg = "[ERROR] Error while reading data part of HTK file ";
  struct Case {
    const char* what;
    int kind;
    std::string after;  // bytes after the data part
    bool ok;
  };
  const Case cases[] = {
      {"base kind with energy and deltas", 6 | 0x40 | 0x100, "", true},
      {"the last known base kind with every flag but compression", 11 | 0xfb00 | 0xc0, "ck", true},
      {"checksum", 9 | 0x1000, "\x12\x34", true},
      {"checksum missing", 9 | 0x1000, "", false},
      {"checksum and one byte more", 9 | 0x1000, "\x12\x34x", false},
      {"two bytes without the checksum flag", 9, "\x12\x34", false},
      {"compressed", 6 | 0x400, "", false},
      {"compressed with checksum", 6 | 0x400 | 0x1000, "\x12\x34", false},
  };
  TempDir dir;
  HTKIO htk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        dir.write("k.htk", header(1, 100000, 8, static_cast<int16_t>(c.kind)) + data + c.after);
    arma::Mat<double> m;
    float period;
    const auto result = captureFatal([&] { m = htk.readHTKFile(path, period); });
    if (c.ok) {
      ASSERT_EQ(result.status, -1) << result.output;
      EXPECT_TRUE(arma::approx_equal(m, arma::Mat<double>{{1.0, 2.0}}, "absdiff", 0.0));
    } else {
      EXPECT_EQ(result.status, kExitError);
      char kind[8];
      std::snprintf(kind, sizeof kind, "0x%04x", static_cast<unsigned>(c.kind));
      EXPECT_EQ(result.output, (c.kind & 0x400) == 0
                                   ? dataMsg + path + "\n"
                                   : "[ERROR] Cannot read HTK file " + path +
                                         ": its parameter kind " + kind +
                                         " marks compressed data (flag 0x400), which is not "
                                         "supported.\n");
    }
  }
}

TEST(HTKIOTest, FilesThatAreNotHTKParameterFiles) {
  // Audio and text files read as a header give an unknown basic kind or the
  // compression flag with sizes that do not fit the file: they are refused as
  // not HTK files, not as compressed ones.
  TempDir dir;
  const std::string wav =
      "RIFF" + std::string("\x2c\x00\x00\x00", 4) + "WAVE" + std::string(40, '\0');
  struct Case {
    const char* what;
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"WAV file", wav,
       "its header announces 1380533830 frames of 22337 bytes, which do not fit its 52 bytes"},
      {"text file", "0.5 1.0 2.0 3.0\n4.0 5.0 6.0 7.0\n",
       "its header gives the parameter kind 0x3020, which has no known basic kind"},
      {"compressed flag without its data", header(4, 100000, 4, 6 | 0x400),
       "its header announces 4 frames of 4 bytes, which do not fit its 12 bytes"},
      {"unknown base kind 12", header(1, 100000, 4, 12) + floatsBE({1.0f}),
       "its header gives the parameter kind 0x000c, which has no known basic kind"},
  };
  HTKIO htk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("not.htk", c.content);
    arma::Mat<double> m;
    float period;
    const auto result = captureFatal([&] { m = htk.readHTKFile(path, period); });
    EXPECT_EQ(result.status, kExitError);
    EXPECT_EQ(result.output, "[ERROR] Cannot read HTK file " + path +
                                 ": it is not an HTK parameter file (" + c.reason + ").\n");
  }
}

TEST(HTKIOTest, HeaderWriteFailureNamesTheFileAndTheReason) {
  // A device like /dev/full accepts the open and fails every write with "no space". With the
  // privilege to make one, a private node is used, so that a faulty clean-up cannot delete the
  // system's one (without it, the system's one cannot be deleted either).
  TempDir dir;
  std::string device = dir.file("full");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) device = "/dev/full";
  if (!std::filesystem::exists(device)) GTEST_SKIP() << "no /dev/full";
  HTKIO htk;
  const auto result = writeFailure(
      [&] { htk.writeToHTKFile(device, arma::Mat<double>(3, 2, arma::fill::ones), 0.01f); });
  EXPECT_EQ(result.error, "cannot write '" + device + "': No space left on device");
  EXPECT_EQ(result.printed, "");
  EXPECT_TRUE(std::filesystem::exists(device));  // devices are never deleted
}

// Names of the entries of a directory, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HTKIOTest, DataWriteFailureKeepsTheOldFile) {
  // A file size limit of 100 bytes lets the header through and stops the
  // data part; run in a child so the limit does not outlive the test. The
  // final name keeps what it held before (nothing, or an older file) and no
  // temporary file is left behind.
  for (const bool hadFile : {false, true}) {
    SCOPED_TRACE(hadFile ? "replacing an older file" : "new file");
    TempDir dir;
    const std::string path = dir.file("cut.htk");
    const std::string old = header(1, 100000, 4) + floatsBE({7.0f});
    if (hadFile) dir.write("cut.htk", old);
    const std::string log = dir.file("log.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{100, 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      HTKIO htk;
      const auto result = writeFailure(
          [&] { htk.writeToHTKFile(path, arma::Mat<double>(99, 20, arma::fill::ones), 0.01f); });
      std::ofstream(log) << result.printed << result.error;
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(log), "cannot write '" + path + "': File too large");
    if (hadFile) {
      EXPECT_EQ(readFile(path), old);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"cut.htk", "log.txt"}));
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"log.txt"});
    }
  }
}

TEST(HTKIOTest, RewriteReplacesTheFileWithUsualPermissions) {
  TempDir dir;
  HTKIO htk;
  const std::string path = dir.file("a.htk");
  const mode_t mask = ::umask(0027);
  htk.writeToHTKFile(path, arma::Mat<double>(2, 1, arma::fill::ones), 0.01f);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));

  // A rewrite keeps the mode of the file it replaces, and through a
  // symbolic link replaces the link's target.
  ::chmod(path.c_str(), 0604);
  const std::string link = dir.file("link.htk");
  std::filesystem::create_symlink(path, link);
  const arma::Mat<double> m = {{1.5, 2.5, 3.5}};
  EXPECT_NO_THROW(htk.writeToHTKFile(link, m, 0.01f));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(path), header(1, 100000, 12) + floatsBE({1.5f, 2.5f, 3.5f}));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0604));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.htk", "link.htk"}));

  // Outputs that are not regular files are written in place.
  EXPECT_NO_THROW(htk.writeToHTKFile("/dev/null", m, 0.01f));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(HTKIOTest, UnwritableDirectoryKeepsTheOldFile) {
  // The old file itself is writable, but no file can be created next to it,
  // so the output cannot be opened. Root ignores directory permissions: the
  // write then runs in a child that gives them up.
  TempDir dir;
  const std::string sub = dir.file("ro");
  std::filesystem::create_directory(sub);
  const std::string path = sub + "/a.htk";
  const std::string old = header(1, 100000, 4) + floatsBE({7.0f});
  std::ofstream(path, std::ios::binary) << old;
  ::chmod(path.c_str(), 0666);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(sub.c_str(), 0555);
  const std::string expected = "cannot write '" + path + "': Permission denied";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(98);
    HTKIO htk;
    const auto result =
        writeFailure([&] { htk.writeToHTKFile(path, arma::Mat<double>(2, 1), 0.01f); });
    _exit(result.printed.empty() && result.error == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 98) GTEST_SKIP() << "cannot give up root";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "result or messages differ";
  ::chmod(sub.c_str(), 0755);
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(sub), std::vector<std::string>{"a.htk"});
}

}  // namespace
}  // namespace vantrel
