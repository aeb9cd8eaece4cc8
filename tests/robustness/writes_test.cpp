// Outputs that cannot be written, through the built program: a failed write
// is the failure of its entry and the batch goes on (the same for every
// number of threads), an archive write ends the run keeping the old archive,
// and terminating signals leave no temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Chirp.h"
#include "TestSupport.h"
#include "base/Errors.h"

namespace vantrel {
namespace {

using test::readFile;
using test::TempDir;

// `seconds` of a chirp as a mono 16-bit WAV file at 16 kHz.
void writeChirp(const std::string& path, double seconds) {
  test::writeAudio(path, test::chirpSamples(static_cast<std::size_t>(seconds * 16000)));
}

// Half-second recordings s1, s2, one of 3 s (m) and one of 66 s (l: more
// than 2^20 samples, written block by block); a filter bank of 16 channels
// and two IIFs with deltas: 24 bytes per frame, 100 frames per second.
struct Recordings {
  TempDir dir;
  Recordings() {
    writeChirp(dir.file("s1.wav"), 0.5);
    writeChirp(dir.file("s2.wav"), 0.5);
    writeChirp(dir.file("m.wav"), 3.0);
    writeChirp(dir.file("l.wav"), 66.0);
    dir.write("c.cfg", "FB_NFILTERS = 16\n");
    dir.write("set.def", "1 3 1 0\n0 5 1 -1 9 1 1\n");
  }
  std::vector<std::string> compute(const std::string& inputs, const std::string& outputs,
                                   const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"-C",
                                     "-c",
                                     "c.cfg",
                                     "-d",
                                     "set.def",
                                     "-i",
                                     dir.write("in.list", inputs),
                                     "-o",
                                     dir.write("out.list", outputs)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The program under a file size limit of `kib` KiB with SIGXFSZ ignored: a
// write beyond the limit fails with EFBIG ("File too large") as on a full
// disk, without privileges.
test::RunResult runLimited(int kib, const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> shell = {
      "-c", "ulimit -f " + std::to_string(kib) + " && trap '' XFSZ && exec \"$0\" \"$@\"",
      test::vantrelBinary()};
  shell.insert(shell.end(), args.begin(), args.end());
  return test::runProgram("/bin/bash", shell, cwd);
}

// Hidden temporaries of the program in `dir`.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".vantrel-tmp.") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(WriteErrors, AFailedWriteSkipsItsEntryForAnyNumberOfThreads) {
  // A 4 KiB file size limit: the half-second outputs (1.2 KB) fit, those of
  // 3 s (7.2 KB) and of 66 s (158 KB, block by block) do not. Entries after
  // a failed one are written, the run ends with status 10 and the summary,
  // and every -j gives the same files and messages.
  Recordings rec;
  const std::string cwd = rec.dir.path().string();
  rec.dir.write("m.htk", "old m");
  std::string first;
  for (const char* threads : {"1", "2", "3"}) {
    SCOPED_TRACE(threads);
    for (const char* out : {"s1.htk", "s2.htk", "l.htk"})
      std::filesystem::remove(rec.dir.file(out));
    const auto r = runLimited(4,
                              rec.compute("s1.wav\nm.wav\nl.wav\ns2.wav\n",
                                          "s1.htk\nm.htk\nl.htk\ns2.htk\n", {"-j", threads}),
                              cwd);
    EXPECT_EQ(r.status, kExitError) << r.output;
    for (const auto& [entry, in] : {std::pair{2, "m"}, std::pair{3, "l"}}) {
      const std::string line = std::string("[ERROR] Skipped input file '") + in + ".wav' (entry " +
                               std::to_string(entry) + "): cannot write '" + in +
                               ".htk': File too large\n";
      EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find("[ERROR] 2 of 4 files could not be processed; no output was written "
                            "for them.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readFile(rec.dir.file("m.htk")), "old m");
    EXPECT_FALSE(std::filesystem::exists(rec.dir.file("l.htk")));
    EXPECT_GT(readFile(rec.dir.file("s1.htk")).size(), 12u);
    EXPECT_EQ(readFile(rec.dir.file("s2.htk")), readFile(rec.dir.file("s1.htk")));
    EXPECT_TRUE(temporaries(rec.dir).empty());
    // The same messages, apart from the time estimates of the progress bar.
    const std::string messages = std::regex_replace(r.output, std::regex(R"( \[ETA [^\]]*\])"), "");
    if (first.empty()) first = messages;
    EXPECT_EQ(messages, first);
  }
}

TEST(WriteErrors, AnUnwritableOutputIsOneLineWithTheReason) {
  Recordings rec;
  std::filesystem::create_directory(rec.dir.file("folder"));
  const auto r = test::runVantrel(rec.compute("s1.wav\ns2.wav\n", "folder\ns2.htk\n"),
                                  rec.dir.path().string());
  EXPECT_EQ(r.status, kExitError);
  const std::string line =
      "[ERROR] Skipped input file 's1.wav' (entry 1): cannot write 'folder': Is a directory\n";
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[ERROR]"), r.output.find(line)) << r.output;  // no other line before
  EXPECT_EQ(r.output.find("Could not open"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(rec.dir.file("s2.htk")));
}

TEST(WriteErrors, AFifoWhoseReaderLeavesFailsItsEntryOnly) {
  // The reader opens the FIFO, waits for the first bytes and leaves without
  // reading: the rest of the 66-second output (158 KB, more than a pipe
  // holds) meets a pipe without reader. The program reports EPIPE for that
  // entry instead of dying of SIGPIPE, and writes the next entry.
  Recordings rec;
  const std::string fifo = rec.dir.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    // Close-on-exec: a copy of the read end inherited by the program would
    // keep the pipe open and the program blocked instead of seeing EPIPE.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 120000);
    ::close(fd);
  });
  const auto r = test::runVantrel(rec.compute("l.wav\ns1.wav\n", "out.fifo\ns1.htk\n"),
                                  rec.dir.path().string());
  reader.join();
  EXPECT_EQ(r.status, kExitError) << r.output;
  EXPECT_NE(r.output.find("[ERROR] Skipped input file 'l.wav' (entry 1): cannot write "
                          "'out.fifo': Broken pipe\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(std::filesystem::exists(rec.dir.file("s1.htk")));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(WriteErrors, AFailedArchiveWriteEndsTheRunAndKeepsTheOldArchive) {
  Recordings rec;
  rec.dir.write("f.ark", "old archive");
  rec.dir.write("f.scp", "old index");
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const auto r = runLimited(
        4, rec.compute("s1.wav\nm.wav\ns2.wav\n", "a\nb\nc\n", {"-K", "f", "-j", threads}),
        rec.dir.path().string());
    EXPECT_EQ(r.status, kExitError) << r.output;
    EXPECT_NE(r.output.find("[ERROR] Error while writing f.ark: File too large. The run stops "
                            "here, as one archive holds every entry; the old archive and index "
                            "are left as they were.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readFile(rec.dir.file("f.ark")), "old archive");
    EXPECT_EQ(readFile(rec.dir.file("f.scp")), "old index");
    EXPECT_TRUE(temporaries(rec.dir).empty());
  }
}

TEST(Signals, TerminatingSignalsRemoveTheTemporariesAndGiveTheirStatus) {
  // -K creates the archive and its index under temporary names first; the
  // input, a FIFO nobody writes, then holds the run until the signal comes.
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    Recordings rec;
    rec.dir.write("f.ark", "old archive");
    const std::string fifo = rec.dir.file("wait.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> args =
        rec.compute("wait.wav\n", "a\n", {"-K", rec.dir.file("f")});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      if (::chdir(rec.dir.path().c_str()) != 0) _exit(127);
      std::vector<char*> argv;
      const std::string binary = test::vantrelBinary();
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      _exit(127);
    }
    for (int k = 0; k < 1000 && temporaries(rec.dir).size() < 2; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(temporaries(rec.dir).size(), 2u);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_TRUE(temporaries(rec.dir).empty());
    EXPECT_EQ(readFile(rec.dir.file("f.ark")), "old archive");
    EXPECT_FALSE(std::filesystem::exists(rec.dir.file("f.scp")));
  }
}

}  // namespace
}  // namespace vantrel
