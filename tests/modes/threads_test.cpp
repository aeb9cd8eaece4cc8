// Worker threads (-j), sharded reduction statistics (-a) and the resume
// switch (-r), end to end on the bundled example, plus the ordered pipeline
// the modes share.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <armadillo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/OrderedPipeline.h"
#include "base/Threads.h"
#include "base/Errors.h"
#include "stats/ClassMoments.h"
#include "stats/StatisticsFile.h"

namespace vantrel {
namespace {

using test::RunResult;
using test::runVantrel;
using test::TempDir;

std::string example(const std::string& name) { return test::sourceDir() + "/examples/" + name; }

// The example's audio list and an output list into `dir`/tag, with an empty
// line and an unreadable entry in between.
struct ComputationLists {
  std::string inputs, outputs, outDir;
};

ComputationLists computationLists(const TempDir& dir, const std::string& tag, bool withBad) {
  std::ifstream in(example("audio.list"));
  std::ostringstream inputs, outputs;
  std::string line;
  int k = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    inputs << example(line) << '\n';
    ++k;
    outputs << dir.file(tag + "/" + std::filesystem::path(line).stem().string() + ".htk") << '\n';
    if (withBad && k == 4) {
      inputs << "\n" << dir.file("missing.wav") << '\n';
      outputs << "\n" << dir.file(tag + "/missing.htk") << '\n';
    }
  }
  std::filesystem::create_directories(dir.file(tag));
  return {dir.write(tag + ".in", inputs.str()), dir.write(tag + ".out", outputs.str()),
          dir.file(tag)};
}

RunResult compute(const ComputationLists& l, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"-C", "-c", example("vantrel.cfg"), "-d", example("iifs.def"),
                                   "-i", l.inputs, "-o", l.outputs};
  args.insert(args.end(), more.begin(), more.end());
  return runVantrel(args);
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[e.path().filename().string()] = test::readFile(e.path().string());
  }
  return files;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ThreadOption, ParsesWholeNumbersUpTo1024AndRefusesTheRest) {
  struct Case {
    std::string text;
    bool ok;
    int value;
  };
  for (const Case& c : std::vector<Case>{{"0", true, 0},     {"1", true, 1},
                                         {"16", true, 16},   {"1024", true, 1024},
                                         {"1025", false, 0}, {"-1", false, 0},
                                         {"", false, 0},     {"2x", false, 0},
                                         {" 4", false, 0},   {"00004", false, 0},
                                         {"+3", false, 0},   {"1e3", false, 0}}) {
    int value = -5;
    EXPECT_EQ(parseThreadCount(c.text, value), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_GE(availableCpus(), 1u);
  EXPECT_EQ(workerThreads(0), availableCpus());
  EXPECT_EQ(workerThreads(3), 3u);

  // The program refuses a bad value with a [SYNTAX] line naming it and the
  // status of every other [SYNTAX] refusal.
  TempDir dir;
  const ComputationLists l = computationLists(dir, "j", false);
  const RunResult missingConfig =
      runVantrel({"-C", "-d", "x", "-i", l.inputs, "-o", l.outputs, "-S", "x"});
  ASSERT_NE(missingConfig.output.find("[SYNTAX]"), std::string::npos);
  for (const std::string bad : {"1025", "-2", "two"}) {
    const RunResult r = compute(l, {"-j", bad});
    EXPECT_EQ(r.status, missingConfig.status) << bad;
    EXPECT_NE(r.output.find("[SYNTAX] -j '" + bad + "'"), std::string::npos) << r.output;
    EXPECT_TRUE(filesIn(l.outDir).empty()) << bad;
  }
}

TEST(OrderedPipeline, HandsResultsOverInOrderWithinTheWindow) {
  for (const unsigned workers : {1u, 2u, 5u}) {
    OrderedPipeline<int> pipeline(workers, 2 * workers);
    std::atomic<int> inFlight{0}, most{0};
    std::vector<std::size_t> seen;
    pipeline.run(
        200,
        [&](std::size_t i, unsigned w) {
          EXPECT_LT(w, workers);
          const int now = ++inFlight;
          int prev = most.load();
          while (now > prev && !most.compare_exchange_weak(prev, now)) {
          }
          // Uneven durations so that items finish out of order.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          --inFlight;
          return static_cast<int>(i * 3);
        },
        [&](std::size_t i, int&& r) {
          EXPECT_EQ(r, static_cast<int>(i * 3));
          seen.push_back(i);
        });
    ASSERT_EQ(seen.size(), 200u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    EXPECT_LE(most.load(), static_cast<int>(workers));
  }
}

TEST(OrderedPipeline, CarriesErrorsToTheCallingThreadAtTheirTurn) {
  for (const unsigned workers : {1u, 3u}) {
    OrderedPipeline<int> pipeline(workers, 6);
    std::vector<std::size_t> consumed;
    try {
      pipeline.run(
          50,
          [](std::size_t i, unsigned) -> int {
            if (i == 17) throw std::runtime_error("item 17");
            return 0;
          },
          [&](std::size_t i, int&&) { consumed.push_back(i); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 17");
    }
    EXPECT_EQ(consumed.size(), 17u) << workers;  // 0 .. 16, then the error

    std::atomic<int> produced{0};  // counted by every worker at once
    EXPECT_THROW(pipeline.run(
                     1000, [&](std::size_t, unsigned) { return ++produced, 0; },
                     [](std::size_t i, int&&) {
                       if (i == 3) throw std::logic_error("stop");
                     }),
                 std::logic_error);
  }
}

// Items 0 .. count-1 through a pipeline of `workers`: true when every
// result came back in order; `used` gets the worker indices that did work.
bool runsInOrder(unsigned workers, std::size_t count, std::set<unsigned>& used) {
  OrderedPipeline<std::size_t> pipeline(workers, 2 * static_cast<std::size_t>(workers));
  std::mutex mutex;
  std::size_t next = 0;
  bool inOrder = true;
  pipeline.run(
      count,
      [&](std::size_t i, unsigned w) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          used.insert(w);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return i;
      },
      [&](std::size_t i, std::size_t&& r) { inOrder = inOrder && i == next++ && r == i; });
  return inOrder && next == count;
}

TEST(OrderedPipeline, StartsNoMoreWorkersThanItemsAndGoesOnWhenThreadsAreRefused) {
  std::set<unsigned> used;
  EXPECT_TRUE(runsInOrder(64, 3, used));
  EXPECT_LE(used.size(), 3u);
  EXPECT_LT(*used.rbegin(), 3u);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space the limits below would refuse";
#else
  // In a child: threads whose stacks cannot be mapped. A stack of 1 TiB is
  // refused for every thread (the calling thread does the work); stacks of
  // 64 MiB under an address-space limit of 256 MiB more than the child uses
  // now let a few threads start and refuse the rest.
  struct Case {
    const char* what;
    std::size_t stack;
    bool limited;
  };
  const Case cases[] = {{"no thread starts", std::size_t{1} << 40, false},
                        {"some threads start", std::size_t{64} << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setstacksize(&attributes, c.stack);
      if (pthread_setattr_default_np(&attributes) != 0) _exit(97);
      if (c.limited) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t bytes =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit{bytes + (rlim_t{256} << 20), bytes + (rlim_t{256} << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
      }
      std::set<unsigned> workers;
      if (!runsInOrder(64, 200, workers)) _exit(1);
      // Threads that did start did their share; with none, worker 0 on the
      // calling thread did all.
      if (!c.limited) _exit(workers == std::set<unsigned>{0u} ? 0 : 2);
      _exit(workers.size() > 1 && workers.size() < 64 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally";
    if (WEXITSTATUS(status) == 97) GTEST_SKIP() << "cannot set the thread stack or limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

TEST(ComputationThreads, OutputsMessagesAndStatusAreThoseOfOneThread) {
  TempDir dir;
  const ComputationLists one = computationLists(dir, "one", true);
  const ComputationLists three = computationLists(dir, "three", true);
  const ComputationLists zero = computationLists(dir, "zero", true);
  const RunResult a = compute(one, {"-v"});
  const RunResult b = compute(three, {"-v", "-j", "3"});
  const RunResult c = compute(zero, {"-j", "0"});
  EXPECT_EQ(a.status, 10);
  EXPECT_EQ(b.status, 10);
  EXPECT_EQ(c.status, 10);
  const auto filesA = filesIn(one.outDir);
  EXPECT_EQ(filesA.size(), 12u);
  EXPECT_EQ(filesIn(three.outDir), filesA);
  EXPECT_EQ(filesIn(zero.outDir), filesA);
  // The skipped entry and the closing count.
  EXPECT_EQ(linesStartingWith(b.output, "[ERROR]").size(), 2u);
  EXPECT_EQ(linesStartingWith(c.output, "[ERROR]").size(), 2u);
  // Same entries skipped (names differ only by the list), same closing line.
  auto errors = [](const RunResult& r, const std::string& tag) {
    std::vector<std::string> lines = linesStartingWith(r.output, "[ERROR]");
    for (std::string& l : lines) {
      const auto at = l.find(tag + ".");
      if (at != std::string::npos) l.erase(at, tag.size());
    }
    return lines;
  };
  EXPECT_EQ(errors(a, "one"), errors(b, "three"));
  EXPECT_NE(a.output.find("[ERROR] 1 of 13 files could not be processed"), std::string::npos);
  // -v lines come in list order from the thread that owns the console.
  EXPECT_EQ(linesStartingWith(a.output, "Processing '").size(),
            linesStartingWith(b.output, "Processing '").size());

  // A Kaldi archive is written in list order whatever the threads.
  const RunResult ka = compute(one, {"-K", dir.file("one-archive")});
  const RunResult kb = compute(three, {"-K", dir.file("three-archive"), "-j", "3"});
  EXPECT_EQ(ka.status, kb.status);
  EXPECT_EQ(test::readFile(dir.file("one-archive.ark")),
            test::readFile(dir.file("three-archive.ark")));
}

TEST(ComputationResume, KeepsCompleteOutputsAndRedoesTheOthers) {
  TempDir dir;
  const ComputationLists l = computationLists(dir, "r", false);
  ASSERT_EQ(compute(l, {}).status, 0);
  const auto reference = filesIn(l.outDir);
  const std::string truncated = l.outDir + "/utt02.htk", kept = l.outDir + "/utt03.htk";
  const std::string full = reference.at("utt02.htk");
  { std::ofstream(truncated, std::ios::binary) << full.substr(0, full.size() - 5); }
  std::filesystem::remove(l.outDir + "/utt05.htk");
  // A complete file whose content is not what the program would write:
  // -r trusts the header and the size and keeps it.
  std::string marked = reference.at("utt03.htk");
  marked[marked.size() - 1] ^= 0x55;
  { std::ofstream(kept, std::ios::binary) << marked; }

  const RunResult r = compute(l, {"-r", "-j", "2"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("10 output files were complete already and were kept (-r)."),
            std::string::npos)
      << r.output;
  auto now = filesIn(l.outDir);
  EXPECT_EQ(now.at("utt02.htk"), full);
  EXPECT_EQ(now.at("utt05.htk"), reference.at("utt05.htk"));
  EXPECT_EQ(now.at("utt03.htk"), marked);

  EXPECT_EQ(r.output.find("did not fit this run"), std::string::npos) << r.output;

  // Without -r every entry is written again, as before.
  const RunResult again = compute(l, {});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(filesIn(l.outDir), reference);
  EXPECT_EQ(again.output.find("were kept"), std::string::npos);
}

// The 12-byte big-endian HTK header: frames, period (100 ns), bytes per
// frame, parameter kind.
std::string htkHeader(uint32_t frames, uint32_t period100ns, uint16_t bytesPerFrame,
                      uint16_t kind) {
  std::string h;
  for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((frames >> shift) & 0xff);
  for (int shift = 24; shift >= 0; shift -= 8)
    h += static_cast<char>((period100ns >> shift) & 0xff);
  h += static_cast<char>(bytesPerFrame >> 8);
  h += static_cast<char>(bytesPerFrame & 0xff);
  h += static_cast<char>(kind >> 8);
  h += static_cast<char>(kind & 0xff);
  return h;
}

TEST(ComputationResume, RecomputesCompleteFilesOfAnotherConfiguration) {
  TempDir dir;
  const ComputationLists l = computationLists(dir, "m", false);
  ASSERT_EQ(compute(l, {}).status, 0);
  const auto reference = filesIn(l.outDir);
  const std::string good = reference.at("utt01.htk");
  const auto field = [&good](int at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(good[at + k]);
    return v;
  };
  const uint32_t frames = field(0), period = field(4), width = field(8) >> 16;
  const std::string data = good.substr(12);
  const std::string nan("\x7f\xc0\x00\x00", 4);
  // Complete HTK files (header and size agree), each of another run than this one.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"utt01.htk", htkHeader(frames, period * 2, width, 9) + data},  // FB_TARGETRATE
      {"utt02.htk", htkHeader(frames * width / 64, period, 64, 9) +
                        data.substr(0, frames * width / 64 * 64)},  // other dimension
      {"utt03.htk", htkHeader(frames, period, width, 6) + data},    // MFCC, not USER
      {"utt04.htk", htkHeader(0, period, width, 9)},                // no frames
      {"utt05.htk", htkHeader(1, period, 4, 9) + nan},              // one NaN component
      {"utt06.htk", htkHeader(frames - 1, period, width, 9) +
                        data.substr(0, data.size() - width)},  // a frame short
  };
  ASSERT_EQ(width % 4, 0u);
  for (const char* threads : {"1", "2"}) {
    for (const auto& [name, bytes] : others) {
      std::ofstream(l.outDir + "/" + name, std::ios::binary) << bytes;
    }
    std::filesystem::remove(l.outDir + "/utt07.htk");  // missing: computed, no mismatch
    const RunResult r = compute(l, {"-r", "-j", threads});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n5 output files were complete already and were kept (-r).\n6 "
                            "existing output files did not fit this run (parameter kind, bytes "
                            "per frame, sample period or frame count) and were not kept (-r).\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(filesIn(l.outDir), reference) << threads;
  }
}

// Feature files of the example in `dir`/feat and their list.
std::string exampleFeatures(const TempDir& dir) {
  const ComputationLists l = computationLists(dir, "feat", false);
  EXPECT_EQ(compute(l, {"-j", "2"}).status, 0);
  return l.outputs;
}

std::string ldaConfig(const TempDir& dir, const std::string& extra = "") {
  return dir.write("lda" + std::to_string(extra.size()) + ".cfg",
                   "IIFRED_METHOD = LDA\nIIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 0\n" + extra);
}

RunResult reduce(const std::string& config, const std::string& list,
                 const std::vector<std::string>& more, const std::string& mlf = "") {
  std::vector<std::string> args = {"-R", "-c", config, "-i", list, "-o", list,
                                   "-M", mlf.empty() ? example("labels.mlf") : mlf};
  args.insert(args.end(), more.begin(), more.end());
  return runVantrel(args);
}

std::vector<std::string> lines(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// Largest difference relative to the largest magnitude of its row (rows may
// change sign when `signs`).
double rowDifference(const arma::Mat<double>& a, const arma::Mat<double>& b, bool signs) {
  double worst = 0.0;
  for (arma::uword r = 0; r < a.n_rows; ++r) {
    const arma::uword at = arma::index_max(arma::abs(a.row(r)));
    const double s = signs && a(r, at) * b(r, at) < 0 ? -1.0 : 1.0;
    worst = std::max(worst, arma::max(arma::abs(a.row(r) - s * b.row(r))) / std::abs(a(r, at)));
  }
  return worst;
}

TEST(ReductionThreads, SameBytesForAnyThreadsAndShardsAgree) {
  TempDir dir;
  const std::string list = exampleFeatures(dir);
  const std::string config = ldaConfig(dir);
  ASSERT_EQ(reduce(config, list, {"-m", dir.file("one")}).status, 0);
  ASSERT_EQ(reduce(config, list, {"-m", dir.file("four"), "-j", "4"}).status, 0);
  for (const char* ext : {".T", ".mean", ".std"}) {
    EXPECT_EQ(test::readFile(dir.file("one") + ext), test::readFile(dir.file("four") + ext)) << ext;
  }
  // The statistics of one pass, to compare with those added up from parts.
  ASSERT_EQ(reduce(config, list, {"-a", dir.file("one.stats")}).status, 0);
  ClassMoments whole;
  StatisticsInfo wholeInfo;
  decodeStatistics(test::readFile(dir.file("one.stats")), whole, wholeInfo);
  EXPECT_EQ(wholeInfo.files, 12u);
  arma::Mat<double> T1, m1, s1;
  T1.load(dir.file("one.T"), arma::raw_ascii);
  m1.load(dir.file("one.mean"), arma::raw_ascii);
  s1.load(dir.file("one.std"), arma::raw_ascii);

  // Splits of the list into parts; a part is gathered with -a, and the
  // estimation lists the statistics files, or statistics and feature files.
  const std::vector<std::string> entries = lines(list);
  ASSERT_EQ(entries.size(), 12u);
  const std::vector<std::vector<int>> splits = {{5, 7}, {1, 11}, {4, 4, 4}, {3, 0, 9}};
  for (std::size_t s = 0; s < splits.size(); ++s) {
    std::string estimate;
    std::size_t next = 0;
    for (std::size_t p = 0; p < splits[s].size(); ++p) {
      std::string part;
      for (int k = 0; k < splits[s][p]; ++k) part += entries[next++] + "\n";
      const std::string tag = "s" + std::to_string(s) + "p" + std::to_string(p);
      if (p == 2 && splits[s].size() == 3 && s == 3) {
        estimate += part;  // feature files listed beside the statistics
        continue;
      }
      if (part.empty()) continue;
      const std::string partList = dir.write(tag + ".list", part);
      const RunResult r = reduce(config, partList, {"-a", dir.file(tag + ".stats"), "-j", "2"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find(" - total mean"), std::string::npos);
      estimate += dir.file(tag + ".stats") + "\n";
    }
    const std::string estimateList = dir.write("est" + std::to_string(s) + ".list", estimate);
    const RunResult r = reduce(config, estimateList, {"-m", dir.file("est")});
    ASSERT_EQ(r.status, 0) << r.output;
    // The parts added up with -a: the counts, the number of feature files
    // behind them included, are those of one pass; the values agree far
    // beyond double precision (their low parts differ with the grouping).
    ASSERT_EQ(reduce(config, estimateList, {"-a", dir.file("sum.stats")}).status, 0);
    ClassMoments sum;
    StatisticsInfo sumInfo;
    decodeStatistics(test::readFile(dir.file("sum.stats")), sum, sumInfo);
    EXPECT_EQ(sumInfo.files, wholeInfo.files) << s;
    EXPECT_EQ(sum.beyondCount(), whole.beyondCount()) << s;
    for (arma::uword c = 0; c < whole.classes(); ++c) {
      ASSERT_EQ(sum.count(c), whole.count(c)) << s << " class " << c;
      if (whole.count(c) == 0) continue;
      const std::vector<DoubleDouble> a = whole.classMean(c), b = sum.classMean(c);
      const double *ah, *al, *bh, *bl;
      whole.classScatterParts(c, ah, al);
      sum.classScatterParts(c, bh, bl);
      const auto at = [](arma::uword r, arma::uword q) { return ClassMoments::packedIndex(r, q); };
      // Differences measured against the class's deviations (scatter
      // diagonal / n_c): 1e-24 is far below double precision, far above
      // that of double-double.
      const auto deviation = [&](arma::uword j) {
        return std::sqrt(DoubleDouble(ah[at(j, j)], al[at(j, j)]).toLongDouble() /
                         static_cast<long double>(whole.count(c)));
      };
      for (arma::uword q = 0; q < a.size(); ++q) {
        EXPECT_LE(std::fabs((a[q] - b[q]).toLongDouble() / deviation(q)), 1e-24L)
            << s << " class " << c << " mean " << q;
        for (arma::uword r = 0; r <= q; ++r) {
          const DoubleDouble d =
              DoubleDouble(ah[at(r, q)], al[at(r, q)]) - DoubleDouble(bh[at(r, q)], bl[at(r, q)]);
          EXPECT_LE(std::fabs(d.toLongDouble() / static_cast<long double>(whole.count(c)) /
                              (deviation(r) * deviation(q))),
                    1e-24L)
              << s << " class " << c << " scatter (" << r << ", " << q << ")";
        }
      }
    }
    arma::Mat<double> T, m, sd;
    T.load(dir.file("est.T"), arma::raw_ascii);
    m.load(dir.file("est.mean"), arma::raw_ascii);
    sd.load(dir.file("est.std"), arma::raw_ascii);
    // The means are near zero (mean-normalised features): their error is
    // measured against the deviation.
    EXPECT_LT(arma::abs(m - m1).eval().max() / s1.min(), 1e-12) << s;
    EXPECT_LT((arma::abs(sd - s1) / s1).eval().max(), 1e-12) << s;
    EXPECT_LT(rowDifference(T1, T, true), 1e-9) << s;
  }
}

TEST(ReductionStatistics, RefusesFilesThatDoNotFitOrAreDamaged) {
  TempDir dir;
  const std::string list = exampleFeatures(dir);
  const std::string config = ldaConfig(dir);
  const std::string stats = dir.file("all.stats");
  ASSERT_EQ(reduce(config, list, {"-a", stats}).status, 0);
  const std::string bytes = test::readFile(stats);

  // The statistics file may not replace an input of the run.
  const std::string first = lines(list).front(), before = test::readFile(first);
  const RunResult guard = reduce(config, list, {"-a", first});
  EXPECT_EQ(guard.status, 10);
  EXPECT_NE(guard.output.find(first), std::string::npos) << guard.output;
  EXPECT_NE(guard.output.find("-a"), std::string::npos) << guard.output;
  EXPECT_EQ(test::readFile(first), before);

  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x01;
  std::string mlf = test::readFile(example("labels.mlf"));
  const auto at = mlf.find(" sil");
  ASSERT_NE(at, std::string::npos);
  mlf.replace(at, 4, " pau");
  const std::string otherMlf = dir.write("other.mlf", mlf);
  struct Case {
    std::string name, content, config, mlf, message;
  };
  const std::vector<Case> cases = {
      {"truncated", bytes.substr(0, bytes.size() - 100), config, "", "checksum does not match"},
      {"short", bytes.substr(0, 20), config, "", "truncated"},
      {"flipped", flipped, config, "", "checksum does not match"},
      {"trailing", bytes + "x", config, "", "checksum does not match"},
      {"timing", bytes, ldaConfig(dir, "FB_TARGETRATE = 12\n"), "",
       "FB_TARGETRATE was 10 for it, but is 12 now"},
      {"labels", bytes, config, otherMlf, "class labels differ"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.write(c.name + ".stats", c.content);
    const std::string l = dir.write(c.name + ".list", file + "\n");
    const RunResult r = reduce(c.config, l, {"-m", dir.file("x")}, c.mlf);
    EXPECT_EQ(r.status, 10) << c.name << r.output;
    EXPECT_NE(r.output.find("[ERROR] Statistics file " + file), std::string::npos)
        << c.name << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.T"))) << c.name;
  }
}

TEST(ReductionStatistics, FuzzSeedDecodesAsDocumentedAndMergesInAnyGrouping) {
  // The committed seed (after its control byte) is a hand-made file of the
  // documented layout: D = 2, K = 2 ("a", "sil"), 2 frames beyond the labels.
  const std::string seed =
      test::readFile(test::sourceDir() + "/tests/fuzz/corpus/statistics/two-classes.stats");
  ClassMoments m;
  StatisticsInfo info;
  decodeStatistics(seed.substr(1), m, info);
  EXPECT_EQ(m.dimension(), 2u);
  EXPECT_EQ(info.labels, (std::vector<std::string>{"a", "sil"}));
  EXPECT_EQ(info.frameShift, 10);
  EXPECT_EQ(m.count(0), 5u);
  EXPECT_EQ(m.count(1), 0u);
  EXPECT_EQ(m.totalCount(), 7u);
  EXPECT_EQ(encodeStatistics(m, info), seed.substr(1));
  EXPECT_THROW(decodeStatistics(seed.substr(1, 40), m, info), Error);

  // Frames added one utterance at a time, or as parts merged, agree with
  // the plain formulas.
  arma::arma_rng::set_seed(7);
  const arma::uword D = 4, K = 3, F = 300;
  arma::Mat<float> X = arma::conv_to<arma::Mat<float>>::from(
      arma::randn<arma::Mat<double>>(D, F) * 3.0 + 1000.0);  // large mean, small spread
  std::vector<int32_t> labels(F - 20);
  for (arma::uword k = 0; k < labels.size(); ++k) labels[k] = static_cast<int32_t>(k % 4) - 1;
  ClassMoments whole(K, D), parts(K, D), left(K, D), right(K, D);
  whole.addUtterance(X.memptr(), F, labels.data(), labels.size());
  left.addUtterance(X.memptr(), 100, labels.data(), 100);
  right.addUtterance(X.colptr(100), F - 100, labels.data() + 100, labels.size() - 100);
  parts.merge(left);
  parts.merge(right);
  arma::Row<double> m1, s1, m2, s2;
  arma::Mat<double> cm1, cc1, cm2, cc2;
  whole.standardised(m1, s1, cm1, cc1);
  parts.standardised(m2, s2, cm2, cc2);
  EXPECT_LT(arma::abs(m1 - m2).max() / s1.min(), 1e-13);
  EXPECT_LT(arma::abs(s1 - s2).max() / s1.min(), 1e-12);
  EXPECT_LT(arma::abs(cc1 - cc2).max(), 1e-12);
  // Plain formulas over the non-gap frames (labels -1 are gaps).
  const arma::Mat<double> Y = arma::conv_to<arma::Mat<double>>::from(X);
  std::vector<arma::uword> kept;
  for (arma::uword k = 0; k < F; ++k)
    if (k >= labels.size() || labels[k] >= 0) kept.push_back(k);
  const arma::Mat<double> Z = Y.cols(arma::uvec(kept));
  const arma::Col<double> mu = arma::mean(Z, 1);
  const arma::Col<double> sd = arma::sqrt(arma::mean(arma::square(Z.each_col() - mu), 1));
  EXPECT_LT(arma::abs(m1.t() - mu).max() / sd.min(), 1e-12);
  EXPECT_LT(arma::abs(s1.t() - sd).max() / sd.min(), 1e-12);
  EXPECT_EQ(whole.beyondCount(), 20u);
}

}  // namespace
}  // namespace vantrel
