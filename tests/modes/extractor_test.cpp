// FeatureExtractor: one extractor shared by threads, workspaces reused, the
// reduction, and the refusals it shares with the -C mode.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <armadillo>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "audio/ArraySource.h"
#include "audio/AudioFileSource.h"
#include "audio/Signal.h"
#include "base/Errors.h"
#include "base/Progress.h"
#include "extract/FeatureExtractor.h"
#include "htk/HTKIO.h"
#include "htk/HtkFeatureWriter.h"
#include "iif/Deltas.h"
#include "iif/IifDefinitionFile.h"

namespace vantrel {
namespace {

// Tones gliding in frequency plus a little noise, `seconds` long at 16 kHz.
arma::Col<double> glide(double seconds, double f0, unsigned seed) {
  arma::arma_rng::set_seed(seed);
  const auto n = static_cast<arma::uword>(seconds * 16000);
  arma::Col<double> x = 0.01 * arma::randn<arma::Col<double>>(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    x(i) += 0.3 * std::sin(2 * M_PI * f0 * t * (1 + t)) + 0.1 * std::sin(2 * M_PI * 7.3 * f0 * t);
  }
  return x;
}

std::vector<Iif> exampleSet() {
  return readIifDefinitionFile(test::sourceDir() + "/examples/iifs.def").iifs();
}

// Every report of a computation, in order.
class RecordingProgress : public Progress {
 public:
  void begin(int64_t total) override { events.push_back("begin " + std::to_string(total)); }
  void advance(int64_t done) override { events.push_back(std::to_string(done)); }
  void end() override { events.push_back("end"); }
  std::vector<std::string> events;
};

bool identical(const arma::Mat<double>& a, const arma::Mat<double>& b) {
  return a.n_rows == b.n_rows && a.n_cols == b.n_cols && std::equal(a.begin(), a.end(), b.begin());
}

TEST(FeatureExtractor, ThreadsSharingOneExtractorGetTheSequentialResults) {
  const FeatureExtractor extractor(FeatureOptions{}, exampleSet(), "iifs.def", nullptr);
  std::vector<arma::Col<double>> signals;
  for (unsigned k = 0; k < 8; ++k) signals.push_back(glide(0.4 + 0.15 * k, 150.0 + 40 * k, k));

  std::vector<arma::Mat<double>> expected;
  for (const auto& x : signals) expected.push_back(extractor.features(x));

  // Four threads, each with a workspace of its own, all signals several times
  // in a different order: any shared scratch or unsynchronised FFT planning
  // would show as a differing bit or a crash.
  constexpr int kThreads = 4;
  std::vector<std::vector<arma::Mat<double>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FeatureExtractor::Workspace ws(extractor);
      results[t].resize(signals.size());
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
          const std::size_t j = (i + static_cast<std::size_t>(3 * t + round)) % signals.size();
          const std::size_t k = t % 2 == 0 ? j : signals.size() - 1 - j;
          extractor.features(signals[k], ws, results[t][k]);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < signals.size(); ++k) {
      EXPECT_TRUE(identical(results[t][k], expected[k])) << "thread " << t << ", signal " << k;
    }
  }
}

TEST(FeatureExtractor, AReusedWorkspaceCarriesNothingOver) {
  const FeatureExtractor extractor(FeatureOptions{}, exampleSet(), "iifs.def", nullptr);
  const arma::Col<double> longer = glide(2.0, 300.0, 1), shorter = glide(0.3, 500.0, 2);
  FeatureExtractor::Workspace ws(extractor);
  arma::Mat<double> tf, features;
  extractor.features(longer, ws, features);
  extractor.tf(shorter, ws, tf);
  EXPECT_TRUE(identical(tf, extractor.tf(shorter)));
  extractor.features(shorter, ws, features);
  EXPECT_TRUE(identical(features, extractor.features(shorter)));
  EXPECT_EQ(features.n_cols, extractor.dimension());
  EXPECT_EQ(tf.n_cols, 110u);

  // A workspace belongs to the extractor it was made for. An extractor
  // without IIFs gives the same TF matrix, but no features.
  const FeatureExtractor tfOnly(FeatureOptions{}, {}, "none", nullptr);
  EXPECT_THROW(tfOnly.tf(shorter, ws, tf), Error);
  EXPECT_TRUE(identical(tfOnly.tf(shorter), extractor.tf(shorter)));
  EXPECT_THROW(tfOnly.features(shorter), Error);
}

void writeWav(const std::string& path, const arma::Col<double>& x) {
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = 16000;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(sf_write_double(file, x.memptr(), x.n_elem), static_cast<sf_count_t>(x.n_elem));
  sf_close(file);
}

// Takes an utterance whole or block by block and keeps what it was given.
class Collector : public FeatureWriter {
 public:
  explicit Collector(bool streams) : streams_(streams) {}
  void write(const std::string&, const arma::Mat<double>& m) override { whole = m; }
  void finish() override {}
  bool writesFilePerUtterance() const override { return true; }
  bool canStream(const std::string&) const override { return streams_; }
  void begin(const std::string& name, arma::uword rows, arma::uword cols) override {
    begun = name;
    announced = rows;
    blocks.set_size(0, cols);
  }
  void append(const arma::Mat<double>& block) override {
    blocks = arma::join_cols(blocks, block);
    ++appended;
  }
  void commit() override { committed = true; }
  void abandon() override { abandoned = true; }

  arma::Mat<double> whole, blocks;
  std::string begun;
  arma::uword announced = 0;
  int appended = 0;
  bool committed = false, abandoned = false;

 private:
  bool streams_;
};

TEST(FeatureExtractor, FilesGiveTheFeaturesOfTheirSamplesShortOrLong) {
  // A file of more than kStreamedFrames samples is read in pieces, twice; a short one into the
  // workspace. Either way the features are those of the samples Signal::loadFile gives.
  const FeatureExtractor extractor(FeatureOptions{}, exampleSet(), "iifs.def", nullptr);
  FeatureExtractor::Workspace ws(extractor);
  test::TempDir dir;
  const double longSeconds = static_cast<double>(FeatureExtractor::kStreamedFrames) / 16000.0 + 3.0;
  for (const double seconds : {2.5, longSeconds, 1.5}) {
    const arma::Col<double> x = glide(seconds, 220.0, 5);
    const std::string path = dir.file("a" + std::to_string(seconds) + ".wav");
    writeWav(path, x);

    Signal signal;
    AudioFileSource source;
    std::string problem;
    ASSERT_TRUE(signal.loadFile(path, problem)) << problem;
    ASSERT_TRUE(source.open(path, problem)) << problem;
    EXPECT_EQ(source.frames() > FeatureExtractor::kStreamedFrames, seconds == longSeconds);
    arma::Mat<double> fromFile;
    extractor.features(source, ws, fromFile);
    EXPECT_TRUE(identical(fromFile, extractor.features(*signal.getData()))) << seconds << " s";
  }
}

// The bytes of a 16-bit mono WAV file of x whose header announces `frames` frames.
std::string wavAnnouncing(const test::TempDir& dir, const arma::Col<double>& x, uint32_t frames) {
  const std::string path = dir.file("announcing.wav");
  writeWav(path, x);
  std::string bytes = test::readFile(path);
  const auto put32 = [&bytes](std::size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>((v >> (8 * b)) & 0xff);
  };
  const std::size_t data = bytes.find("data");
  EXPECT_NE(data, std::string::npos);
  put32(data + 4, 2 * frames);                         // the data chunk's size in bytes
  put32(4, static_cast<uint32_t>(data + 2 * frames));  // the RIFF chunk's size: all after it
  return bytes;
}

// Features of `bytes` read from a pipe (/dev/fd/N) that a thread of its own fills. A reader
// that stops early makes the writer's next write fail (SIGPIPE ignored) rather than block.
arma::Mat<double> featuresThroughPipe(const FeatureExtractor& extractor, const std::string& bytes) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  struct Writer {
    std::thread thread;
    ~Writer() { thread.join(); }
  } writer{std::thread([&bytes, fd = fds[1]] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  })};
  AudioFileSource source;
  std::string problem;
  const bool opened = source.open("/dev/fd/" + std::to_string(fds[0]), problem);
  ::close(fds[0]);
  EXPECT_TRUE(opened) << problem;
  EXPECT_FALSE(source.seekable());
  arma::Mat<double> out;
  FeatureExtractor::Workspace ws(extractor);
  if (opened) extractor.features(source, ws, out);
  return out;
}

TEST(FeatureExtractor, APipeWhoseHeaderLiesClaimsNoMemoryForIt) {
  // A pipe cannot be measured, so libsndfile takes the header's frame count as it stands.
  // 64 KB of samples announcing 200 M frames (1.6 GB of samples) are refused with the
  // truncation message under an address-space limit far below that; a header that announces
  // a little more than arrives gives the samples followed by zeros.
  const FeatureExtractor extractor(FeatureOptions{}, exampleSet(), "iifs.def", nullptr);
  test::TempDir dir;
  const arma::Col<double> x = glide(2.048, 330.0, 7);  // 32768 samples
  const std::string log = dir.file("child.txt");
  const std::string lying = wavAnnouncing(dir, x, 200000000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer reserves terabytes of address space
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
    rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
#endif
    std::string outcome = "no error";
    try {
      featuresThroughPipe(extractor, lying);
    } catch (const Error& e) {
      outcome = e.what();
    } catch (const std::bad_alloc&) {
      outcome = "std::bad_alloc";
    }
    std::ofstream(log) << outcome;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(test::readFile(log),
            "the audio file cannot be read: its header announces 200000000 frames, but the file "
            "ends after 32768");

  // The samples as the file holds them (16-bit PCM), then zeros up to the announced length.
  Signal signal;
  std::string problem;
  ASSERT_TRUE(signal.loadFile(dir.file("announcing.wav"), problem)) << problem;
  arma::Col<double> padded(40000, arma::fill::zeros);
  padded.head(x.n_elem) = *signal.getData();
  EXPECT_TRUE(identical(featuresThroughPipe(extractor, wavAnnouncing(dir, x, 40000)),
                        extractor.features(padded)));
}

TEST(FeatureExtractor, LongRecordingsTakeTheirValuesInTheTfMemoryWithTheSameBits) {
  // A TF matrix above 2^23 values makes the extractor write the IIF values and
  // their deltas into the TF matrix's own memory. Here 1-ms frames and 400
  // channels reach that in 22 s. The features must be those of the steps one
  // after the other: IIF values, mean normalisation, deltas.
  FeatureOptions options;
  options.filterbank.frameShiftMs = 1;
  options.filterbank.channels = 400;
  const arma::Col<double> x = glide(22.0, 180.0, 3);
  const FeatureExtractor tfOnly(options, {}, "none", nullptr);
  const arma::Mat<double> tf = tfOnly.tf(x);
  ASSERT_GT(tf.n_elem, arma::uword{1} << 23);
  for (const bool steps : {true, false}) {
    options.normalisation.iifMeanNorm = steps;
    options.deltas.withDeltas = steps;
    const FeatureExtractor extractor(options, exampleSet(), "iifs.def", nullptr);
    arma::Mat<double> expected;
    extractor.iifEvaluator().compute(tf, expected, nullptr);
    if (steps) {
      expected.each_row() -= arma::mean(expected, 0);
      appendDeltas(expected);
    }
    FeatureExtractor::Workspace ws(extractor);
    arma::Mat<double> out;
    ArraySource source(x.memptr(), x.n_elem);
    extractor.features(source, ws, out);
    EXPECT_TRUE(identical(out, expected)) << (steps ? "with" : "without") << " deltas";
  }
}

TEST(FeatureExtractor, LongRecordingsWrittenBlockByBlockKeepTheirValues) {
  // A long recording handed to a writer that takes blocks never holds its TF
  // matrix: its IIF values come from a window of TF rows and, with the
  // percentile normalisation, are multiplied by the percentile factor
  // afterwards. The values must be those of features() on the same samples:
  // the same bits without the normalisation, within rounding with it.
  test::TempDir dir;
  const arma::Col<double> x =
      glide(static_cast<double>(FeatureExtractor::kStreamedFrames) / 16000.0 + 4.0, 160.0, 9);
  const std::string path = dir.file("long.wav");
  writeWav(path, x);
  Signal signal;
  std::string problem;
  ASSERT_TRUE(signal.loadFile(path, problem)) << problem;

  // Time offsets reaching across chunks of the window, both channel edge
  // handlings, general monomials and the two fast shapes.
  std::vector<Iif> offsets = exampleSet();
  const IifSetData wide(std::vector<Iif>{
      Iif{3, {{5, 1, -2100}, {9, 1, 40}}},
      Iif{2, {{30, 1, 2500}}},
      Iif{1, {{7, 2, -3}, {8, -1, 0}, {60, 1, 3}}},
      Iif{0, {{100, 1, 0}, {101, 1, 1}}},
  });
  for (const Iif& f : wide.iifs()) offsets.push_back(f);

  arma::arma_rng::set_seed(11);
  ReductionData reduction;
  reduction.base = "red";
  reduction.T = arma::randn<arma::Mat<double>>(3 * exampleSet().size(), 7);
  reduction.M = arma::randn<arma::Mat<double>>(1, 3 * exampleSet().size());
  reduction.S = 0.5 + arma::randu<arma::Mat<double>>(1, 3 * exampleSet().size());

  struct Case {
    const char* what;
    bool percentile, meanNorm, deltas, zeroPad;
    const ReductionData* reduction;
    bool wideOffsets;
  };
  const std::vector<Case> cases = {
      {"defaults", true, true, true, true, nullptr, false},
      {"no percentile normalisation", false, true, true, true, nullptr, false},
      {"no mean normalisation, no deltas", true, false, false, true, nullptr, false},
      {"reduction", true, true, true, true, &reduction, false},
      {"offsets across chunks, zero padding", true, true, true, true, nullptr, true},
      {"offsets across chunks, channels limited", false, false, true, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeatureOptions options;
    options.filterbank.percentileNorm = c.percentile;
    options.normalisation.iifMeanNorm = c.meanNorm;
    options.deltas.withDeltas = c.deltas;
    options.iif.zeroPadChannels = c.zeroPad;
    RecordingProgress progress;
    const FeatureExtractor extractor(options, c.wideOffsets ? offsets : exampleSet(), "set",
                                     c.reduction, &progress);
    const arma::Mat<double> expected = extractor.features(*signal.getData());
    FeatureExtractor::Workspace ws(extractor);
    AudioFileSource file;
    ASSERT_TRUE(file.open(path, problem)) << problem;
    Collector writer(true);
    progress.events.clear();
    ASSERT_TRUE(extractor.writeFeatures(file, ws, writer, "utt"));
    // One report over the chunks of 2048 frames of IIF values, each chunk once, in order.
    const arma::uword chunks = (expected.n_rows + 2047) / 2048;
    std::vector<std::string> reports{"begin " + std::to_string(chunks)};
    for (arma::uword k = 1; k <= chunks; ++k) reports.push_back(std::to_string(k));
    reports.push_back("end");
    EXPECT_EQ(progress.events, reports);
    EXPECT_EQ(writer.begun, "utt");
    EXPECT_EQ(writer.announced, expected.n_rows);
    EXPECT_GT(writer.appended, 1);
    EXPECT_TRUE(writer.committed);
    EXPECT_FALSE(writer.abandoned);
    ASSERT_EQ(arma::size(writer.blocks), arma::size(expected));
    if (!c.percentile && c.reduction == nullptr) {
      EXPECT_TRUE(identical(writer.blocks, expected));
    } else {
      // Each component against its own largest magnitude: mean-normalised
      // values cross zero.
      const arma::Row<double> scale = arma::max(arma::abs(expected), 0);
      const arma::Mat<double> error = arma::abs(writer.blocks - expected).eval().each_row() / scale;
      EXPECT_LT(error.max(), 1e-13);
    }
  }
}

TEST(FeatureExtractor, OtherFilesAndWritersAndRiskyRescalingTakeTheWholeMatrix) {
  test::TempDir dir;
  const std::string longPath = dir.file("long.wav"), shortPath = dir.file("short.wav");
  writeWav(longPath,
           glide(static_cast<double>(FeatureExtractor::kStreamedFrames) / 16000.0 + 1.0, 200.0, 4));
  writeWav(shortPath, glide(3.0, 200.0, 4));
  // Without compression (exponent 1) TF values reach some 2^46, and
  // X1^16 / X2^15 forms products whose exponents, with and without the
  // percentile factor, may lie beyond the margin kept from over- and
  // underflow: the ratio of the two is not trusted.
  FeatureOptions linear;
  linear.filterbank.power = 1.0;
  std::vector<Iif> steep = exampleSet();
  steep.push_back(Iif{0, {{20, 16, 0}, {21, -15, 0}}});
  steep = IifSetData(steep).iifs();
  struct Case {
    const char* what;
    FeatureOptions options;
    std::vector<Iif> set;
    const std::string& path;
    bool streams;
  };
  const std::vector<Case> cases = {
      {"short file", FeatureOptions{}, exampleSet(), shortPath, true},
      {"writer without blocks", FeatureOptions{}, exampleSet(), longPath, false},
      {"products of high degree", linear, steep, longPath, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FeatureExtractor extractor(c.options, c.set, "set", nullptr);
    FeatureExtractor::Workspace ws(extractor);
    AudioFileSource file;
    std::string problem;
    ASSERT_TRUE(file.open(c.path, problem)) << problem;
    Collector writer(c.streams);
    EXPECT_FALSE(extractor.writeFeatures(file, ws, writer, "utt"));
    EXPECT_TRUE(writer.begun.empty());
    // The whole-matrix path still works on the same file and workspace.
    arma::Mat<double> out;
    extractor.features(file, ws, out);
    EXPECT_GT(out.n_rows, 0u);
  }
}

TEST(FeatureExtractor, ABlockThatFailsItsChecksLeavesNoFeatureFile) {
  // A reduction that sends every value beyond the single-precision range: the
  // first block fails its check after the file was begun, and the file is
  // abandoned, leaving neither the final name nor a temporary behind.
  test::TempDir dir;
  const std::string path = dir.file("long.wav");
  writeWav(path,
           glide(static_cast<double>(FeatureExtractor::kStreamedFrames) / 16000.0 + 1.0, 200.0, 6));
  const std::size_t d = 3 * exampleSet().size();
  ReductionData huge;
  huge.base = "huge";
  huge.T = arma::Mat<double>(d, 4, arma::fill::value(1e200));
  huge.M.zeros(1, d);
  huge.S.ones(1, d);
  const FeatureExtractor extractor(FeatureOptions{}, exampleSet(), "iifs.def", &huge);
  FeatureExtractor::Workspace ws(extractor);
  AudioFileSource file;
  std::string problem;
  ASSERT_TRUE(file.open(path, problem)) << problem;
  HTKIO htk;
  HtkFeatureWriter writer(htk, 0.01f);
  const std::string out = dir.file("out.htk");
  ASSERT_TRUE(writer.canStream(out));
  try {
    extractor.writeFeatures(file, ws, writer, out);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "the features hold values beyond the single-precision range");
  }
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "long.wav");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A device is written directly, so it is never streamed.
  EXPECT_FALSE(writer.canStream("/dev/null"));
}

TEST(FeatureExtractor, SinglePrecisionRangeIsThatOfTheConversion) {
  // Whatever rounds to a finite float fits; the check compares magnitudes
  // with FLT_MAX + 2^103 instead of converting, so it must agree with the
  // conversion at the boundary and around it.
  const double flt = std::numeric_limits<float>::max();
  const double limit = flt + std::ldexp(1.0, 103);
  std::vector<double> values = {0.0, -0.0, 1.0, flt, -flt, std::nextafter(limit, 0.0),
                                -std::nextafter(limit, 0.0), limit, -limit,
                                std::nextafter(limit, 1e300), 1e300,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min()};
  arma::arma_rng::set_seed(2);
  const arma::Col<double> near = flt * (1.0 + 1e-7 * arma::randn<arma::Col<double>>(200));
  values.insert(values.end(), near.begin(), near.end());
  for (const double v : values) {
    const arma::Mat<double> m(1, 1, arma::fill::value(v));
    EXPECT_EQ(FeatureExtractor::fitsSinglePrecision(m), std::isfinite(static_cast<float>(v)))
        << std::hexfloat << v;
  }
  arma::Mat<double> many(50, 3, arma::fill::ones);
  EXPECT_TRUE(FeatureExtractor::fitsSinglePrecision(many));
  many(49, 2) = limit;
  EXPECT_FALSE(FeatureExtractor::fitsSinglePrecision(many));
}

TEST(FeatureExtractor, ReductionStandardisesThenProjectsEveryFrame) {
  const std::vector<Iif> set = exampleSet();
  const FeatureExtractor plain(FeatureOptions{}, set, "iifs.def", nullptr);
  arma::arma_rng::set_seed(7);
  ReductionData data;
  data.base = "red";
  data.T = arma::randn<arma::Mat<double>>(plain.featureDimension(), 12);
  data.M = arma::randn<arma::Mat<double>>(1, plain.featureDimension());
  data.S = 0.5 + arma::randu<arma::Mat<double>>(1, plain.featureDimension());
  const FeatureExtractor reduced(FeatureOptions{}, set, "iifs.def", &data);
  EXPECT_EQ(reduced.dimension(), 12u);
  EXPECT_EQ(reduced.featureDimension(), plain.featureDimension());

  const arma::Col<double> x = glide(1.0, 220.0, 3);
  arma::Mat<double> expected = plain.features(x);
  expected.each_row() -= data.M;
  expected.each_row() /= data.S;
  expected = expected * data.T;
  const arma::Mat<double> actual = reduced.features(x);
  ASSERT_EQ(actual.n_cols, 12u);
  EXPECT_LE(arma::abs(actual - expected).max(), 1e-12 * arma::abs(expected).max());
}

TEST(FeatureExtractor, RefusesWhatTheComputationModeRefuses) {
  const std::vector<Iif> set = exampleSet();
  ReductionData wrongRows;
  wrongRows.base = "red";
  wrongRows.T.ones(10, 5);
  wrongRows.M.zeros(1, 10);
  wrongRows.S.ones(1, 10);

  struct Case {
    const char* what;
    std::function<void(FeatureOptions&)> change;
    const ReductionData* reduction;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"frequency limit", [](FeatureOptions& p) { p.filterbank.freqMaxHz = 9000; }, nullptr,
       "[ERROR] FB_FREQMAX = 9000 is above half the sampling rate (8000 Hz)\n"},
      {"channels", [](FeatureOptions& p) { p.filterbank.channels = 20; }, nullptr,
       "[ERROR] IIF set iifs.def: IIF 3 (W = 0, element numbers 30..30) has no channel shift "
       "that keeps all its elements within the 20 channels\n"},
      {"reduction", [](FeatureOptions&) {}, &wrongRows,
       "[ERROR] Matrix dimensions of reduction matrix (10x5) do not fit to number of feature "
       "components (90).\n"},
  };
  for (const Case& c : cases) {
    FeatureOptions options;
    c.change(options);
    const test::FatalResult r =
        test::captureFatal([&] { FeatureExtractor(options, set, "iifs.def", c.reduction); });
    EXPECT_EQ(r.status, kExitError) << c.what;
    EXPECT_EQ(r.output, c.message) << c.what;
  }
}

}  // namespace
}  // namespace vantrel
