// Extraction over the last N frames (ONLINE_WINDOW): the stream equals the
// batch path bit for bit for every chunking, frames are ready within the
// lookahead, the causal normalisations follow their formulas, and -C writes
// the batch values.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <armadillo>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/Configuration.h"
#include "app/FeatureComputation.h"
#include "app/Parameters.h"
#include "base/Errors.h"
#include "extract/FeatureExtractor.h"
#include "extract/StreamingExtractor.h"
#include "filterbank/GammatoneFB.h"
#include "htk/HTKIO.h"
#include "iif/IifDefinitionFile.h"

namespace vantrel {
namespace {

// Three IIFs for 24 channels: order 1, order 2 reading frames t - 1 and
// t + 2, W = 0 with exponent 2.
std::vector<Iif> smallSet() {
  // The set goes through a file so that it is parsed like the program's own -d file. The
  // FeatureComputation test writes the same three lines itself, and the two must stay equal or it
  // compares different features.
  test::TempDir dir;
  const std::string def = dir.write("set.def", "2 4 1 0\n3 8 1 -1 15 1 2\n0 20 2 1\n");
  return readIifDefinitionFile(def).iifs();
}

// 0.08 s of silence, then tones gliding in frequency with noise whose level
// changes half way: 0.7 s at 16 kHz.
arma::Col<double> signal() {
  // The fixed seed gives the same samples at each call, so results computed from separate calls
  // can be compared exactly.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  arma::Col<double> x(11200, arma::fill::zeros);
  // The first 1280 samples stay exactly zero. That is longer than the 320-sample analysis window,
  // so frame 0 is silent and exercises the zero-peak case.
  for (arma::uword i = 1280; i < x.n_elem; ++i) {
    // The phase 220 t (1 + t) means an instantaneous frequency of 220 (1 + 2t) Hz: about 255 Hz
    // where the tone starts at 0.08 s, 528 Hz at 0.7 s.
    const double t = i / 16000.0;
    const double level = i < 6000 ? 0.02 : 0.2;
    // The offset 0.05 keeps the mean away from zero, so a wrong mean removal shows in the values.
    // From sample 6000 the noise is ten times stronger, so statistics over a short window differ
    // from those over the whole recording.
    x(i) = 0.3 * std::sin(2 * M_PI * 220 * t * (1 + t)) + level * noise(rng) + 0.05;
  }
  return x;
}

// The 24 channels must match the set in smallSet(). A window of 0 means normalisation over the
// whole recording, which makes frames available only after the end of input.
FeatureOptions optionsWith(int window) {
  FeatureOptions o;
  o.filterbank.channels = 24;
  o.normalisation.onlineWindowFrames = window;
  return o;
}

// T has one row per feature component (d) and four columns, so d must equal the extractor's
// feature dimension. S runs from 0.5 to 2.0, so a division by it stays finite.
ReductionData someReduction(arma::uword d) {
  ReductionData r;
  arma::arma_rng::set_seed(3);
  r.T = arma::randn<arma::Mat<double>>(d, 4);
  r.M = arma::linspace<arma::Row<double>>(-0.2, 0.3, d);
  r.S = arma::linspace<arma::Row<double>>(0.5, 2.0, d);
  return r;
}

struct Config {
  const char* name;
  int window;
  // The test table initialises these flags by position, so a reordering here silently changes what
  // each row tests.
  bool deltas, meanNorm, percNorm, zeroMean, reduce;
  double preEmphasis;
};

// The chunk sizes of one feeding: every size in turn, the last repeated.
std::vector<std::size_t> chunking(const std::string& kind, std::size_t n) {
  // One size is enough for a constant chunking, because stream() repeats the last size until the
  // samples run out.
  if (kind == "1") return {1};
  if (kind == "160") return {160};
  if (kind == "1600") return {1600};
  if (kind == "all") return {n};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> size(1, 2500);
  std::vector<std::size_t> sizes;
  // Sizes are drawn until they add up to at least n, so none is repeated here. The last one may
  // reach past the end, and stream() cuts it: at 10900 of 11200 samples a size of 2000 becomes
  // 300.
  for (std::size_t total = 0; total < n;) sizes.push_back(size(rng)), total += sizes.back();
  return sizes;
}

// Feeds x in chunks, reading and popping each frame as soon as it is ready.
arma::Mat<double> stream(const FeatureExtractor& extractor, const arma::Col<double>& x,
                         const std::vector<std::size_t>& sizes) {
  StreamingExtractor s(extractor);
  std::vector<double> frames, row(s.dim());
  const auto drain = [&] {
    // Frame numbers count from the start of the signal, popped frames included. With 10 popped and
    // 13 ready, frames 10, 11 and 12 are read and then 3 are popped.
    for (int64_t t = s.framesPopped(); t < s.numFramesReady(); ++t) {
      s.getFrame(t, row.data());
      frames.insert(frames.end(), row.begin(), row.end());
    }
    // Popping must follow the reading. It moves framesPopped() up to the ready count, where the
    // next drain starts.
    s.popFrames(s.numFramesReady() - s.framesPopped());
  };
  std::size_t at = 0;
  for (std::size_t k = 0; at < x.n_elem; ++k) {
    // The inner minimum keeps the index on the last size once the list is used up; the outer one
    // keeps the last chunk inside x.
    const std::size_t n = std::min<std::size_t>(sizes[std::min(k, sizes.size() - 1)], x.n_elem - at);
    s.acceptWaveform(16000, x.memptr() + at, n);
    at += n;
    drain();
  }
  // The end of input releases the frames that were waiting for their lookahead, so a second drain
  // is needed to collect them.
  s.inputFinished();
  drain();
  EXPECT_TRUE(s.isLastFrame(s.numFramesReady() - 1));
  // Frames were appended one after another, which is a components x frames matrix in column-major
  // order. The transpose gives the frames x components layout of the batch result, as the byte
  // comparison requires.
  arma::Mat<double> m(frames.data(), s.dim(), frames.size() / s.dim());
  return m.t();
}

// Runs each configuration once through features() and five times through stream(), and compares
// the bytes of the matrices. A tolerance would hide a chunk boundary that changes the order of a
// summation.
TEST(StreamingExtractor, EqualsTheBatchPathBitForBitForEveryChunking) {
  const Config configs[] = {
      {"whole recording", 0, true, true, true, true, false, 0.97},
      {"N below the percentile's 11", 3, true, true, true, true, false, 0.97},
      {"no deltas, no means", 20, false, false, true, true, false, 0.97},
      {"no percentile, no mean removal, no pre-emphasis", 20, true, true, false, false, false, 0.0},
      {"N beyond the utterance, reduced", 100000, true, true, true, true, true, 0.97},
      {"reduced without deltas", 7, false, true, true, true, true, 0.5},
  };
  const arma::Col<double> x = signal();
  for (const Config& c : configs) {
    FeatureOptions o = optionsWith(c.window);
    o.deltas.withDeltas = c.deltas;
    o.normalisation.iifMeanNorm = c.meanNorm;
    o.filterbank.percentileNorm = c.percNorm;
    o.filterbank.zeroMeanSource = c.zeroMean;
    o.filterbank.preEmphasis = c.preEmphasis;
    // Three IIFs give 3 static values per frame; deltas and accelerations make them 9. The
    // reduction must have the same d.
    const arma::uword d = c.deltas ? 9 : 3;
    const ReductionData reduction = someReduction(d);
    // The extractor receives a pointer, so reduction is declared first and outlives it within the
    // loop body.
    const FeatureExtractor extractor(o, smallSet(), "set.def", c.reduce ? &reduction : nullptr);
    const arma::Mat<double> batch = extractor.features(x);
    // Two equal NaN patterns would pass a byte comparison, so finite values are required first.
    ASSERT_TRUE(batch.is_finite()) << c.name;
    for (const char* kind : {"1", "160", "1600", "random", "all"}) {
      const arma::Mat<double> online = stream(extractor, x, chunking(kind, x.n_elem));
      // The shape checks are assertions because memcmp reads batch.n_elem values from online as
      // well; a smaller matrix would be read past its end.
      ASSERT_EQ(online.n_rows, batch.n_rows) << c.name << ", chunks " << kind;
      ASSERT_EQ(online.n_cols, batch.n_cols) << c.name << ", chunks " << kind;
      // Comparing bytes is stricter than ==: it also tells 0.0 from -0.0. The largest difference
      // is printed to show whether a failure is rounding or a wrong value.
      EXPECT_EQ(std::memcmp(online.memptr(), batch.memptr(), batch.n_elem * sizeof(double)), 0)
          << c.name << ", chunks " << kind << ": largest difference "
          << arma::abs(online - batch).max();
    }
  }
}

// Every float has an exact double value, so the stream fed with floats must equal the batch path
// fed with the same floats widened. Using the original doubles for the batch would compare
// different signals.
TEST(StreamingExtractor, TakesSinglePrecisionSamplesAtTheirValue) {
  const arma::Col<float> x = arma::conv_to<arma::Col<float>>::from(signal());
  const FeatureExtractor extractor(optionsWith(15), smallSet(), "set.def", nullptr);
  StreamingExtractor s(extractor);
  for (std::size_t at = 0; at < x.n_elem; at += 5000) {
    s.acceptWaveform(16000, x.memptr() + at, std::min<std::size_t>(5000, x.n_elem - at));
  }
  s.inputFinished();
  const arma::Mat<double> batch = extractor.features(arma::conv_to<arma::Col<double>>::from(x));
  ASSERT_EQ(s.numFramesReady(), static_cast<int64_t>(batch.n_rows));
  std::vector<double> row(s.dim());
  for (arma::uword t = 0; t < batch.n_rows; ++t) {
    // Nothing is popped here, so all frames from 0 on must still be readable after the end of
    // input.
    s.getFrame(static_cast<int64_t>(t), row.data());
    for (arma::uword j = 0; j < batch.n_cols; ++j) ASSERT_EQ(row[j], batch(t, j)) << t << " " << j;
  }
}

TEST(StreamingExtractor, FramesAreReadyWithinTheLookahead) {
  const arma::Col<double> x = signal();
  for (const bool deltas : {true, false}) {
    FeatureOptions o = optionsWith(12);
    o.deltas.withDeltas = deltas;
    const FeatureExtractor extractor(o, smallSet(), "set.def", nullptr);
    StreamingExtractor s(extractor);
    // The set's largest offset is 2; deltas +-3 and accelerations +-5.
    EXPECT_LE(s.lookahead(), 2 + (deltas ? 3 + 5 : 0));
    const int64_t L = extractor.filterbank().getWindowLength();
    const int64_t S = extractor.filterbank().getFrameShift();
    // Feeding one sample at a time checks the bound after every sample, including the one that
    // completes a window.
    for (int64_t n = 1; n <= static_cast<int64_t>(x.n_elem); ++n) {
      s.acceptWaveform(16000, x.memptr() + n - 1, 1);
      // No window is complete below L samples. With L = 320, 319 samples cover 0 frames, 320 cover
      // 1, and 320 + S cover 2.
      const int64_t covered = n < L ? 0 : 1 + (n - L) / S;  // frames whose windows arrived
      // The right side is negative at the start, so the arithmetic has to stay signed.
      ASSERT_GE(s.numFramesReady(), covered - s.lookahead()) << "after " << n << " samples";
      // Before inputFinished() more samples may follow, so no frame may be called the last. With
      // nothing ready yet the index passed is -1, which must give false too.
      ASSERT_FALSE(s.isLastFrame(s.numFramesReady() - 1));
    }
  }
  // The whole recording's normalisations: nothing before the end.
  const FeatureExtractor whole(optionsWith(0), smallSet(), "set.def", nullptr);
  StreamingExtractor s(whole);
  s.acceptWaveform(16000, x.memptr(), x.n_elem);
  EXPECT_EQ(s.numFramesReady(), 0);
  s.inputFinished();
  EXPECT_EQ(s.numFramesReady(), static_cast<int64_t>(whole.features(x).n_rows));
}

// The TF matrix recomputed from the formulas with plain loops: the span's
// peak, mean and RMS in long double, the percentile by a full sort, pow.
arma::Mat<double> causalTf(const GammatoneFB& bank, const arma::Col<double>& x, std::size_t N) {
  // This recomputation shares only framesFor(), the frame geometry and analyseFrame() with the
  // bank. The normalisations around them are done again from the formulas, so an error there
  // cannot cancel out.
  const std::size_t S = bank.getFrameShift(), L = bank.getWindowLength(), n = x.n_elem;
  const std::size_t C = bank.getNumFilters();
  const std::size_t F = bank.framesFor(n);
  arma::Mat<double> tf(F, C);
  AnalysisWorkspace work;
  std::vector<double> sums;
  for (std::size_t f = 0; f < F; ++f) {
    // The span runs from the first sample of the oldest of the N frames to the end of the current
    // window: with N = 5, frame 7 starts at 3 S and frame 2 at 0. The comparison comes before the
    // subtraction because unsigned f + 1 - N would wrap.
    const std::size_t a = f + 1 >= N ? (f + 1 - N) * S : 0, b = std::min(n, f * S + L);
    long double peak = 0, sum = 0, sq = 0;
    for (std::size_t i = a; i < b; ++i) peak = std::max<long double>(peak, std::fabs(x(i)));
    // In a silent span the peak is 0 and these quotients are NaN. That does no harm, because y is
    // set to 0.0 below whenever the peak is 0.
    for (std::size_t i = a; i < b; ++i) sum += x(i) / peak * 32768;
    const long double mean = sum / (b - a);
    for (std::size_t i = a; i < b; ++i) sq += std::pow(x(i) / peak * 32768 - mean, 2);
    const long double rms = std::sqrt(sq / (b - a));
    // Except for frame 0, y begins one sample before the window. analyseFrame() gets lo so that it
    // can relate y[0] to its place in the signal.
    const std::size_t lo = f > 0 ? f * S - 1 : 0;
    std::vector<double> y(b - lo);
    for (std::size_t i = lo; i < b; ++i) {
      y[i - lo] = peak == 0 ? 0.0 : static_cast<double>((x(i) / peak * 32768 - mean) / rms);
    }
    std::vector<double> row(C);
    bank.analyseFrame(y.data(), lo, n, f * S, work, row.data());
    double e = 0;
    for (double v : row) e += v;
    sums.push_back(e);
    // The current frame's sum is already in the list, so the percentile covers it and up to N - 1
    // frames before it.
    std::vector<double> recent(sums.end() - std::min(N, sums.size()), sums.end());
    std::sort(recent.begin(), recent.end());
    // With 40 sums the index is 38. With 10 sums lround(9.5) is 10, one past the end, so it is
    // limited to 9; below 11 sums the result is simply the largest one.
    const std::size_t index =
        std::min<std::size_t>(std::lround(0.95 * recent.size()), recent.size() - 1);
    // When the percentile is 0 because most frames are silent, the largest sum takes its place. If
    // that is 0 too, 1e-300 avoids 0 / 0, and a silent row becomes pow(0, 0.1) = 0.
    const double q = recent[index] > 0 ? recent[index] : std::max(recent.back(), 1e-300);
    for (std::size_t c = 0; c < C; ++c) tf(f, c) = std::pow(row[c] / q * 1e15, 0.1);
  }
  return tf;
}

TEST(OnlineNormalisation, FollowsItsFormulas) {
  const arma::Col<double> x = signal();
  for (const std::size_t N : {1u, 5u, 30u, 5000u}) {
    const FeatureOptions o = optionsWith(static_cast<int>(N));
    const FeatureExtractor extractor(o, smallSet(), "set.def", nullptr);
    const arma::Mat<double> tf = extractor.tf(x);
    const arma::Mat<double> expected = causalTf(extractor.filterbank(), x, N);
    // Armadillo throws on a difference of unequal sizes, so the row count is asserted first.
    ASSERT_EQ(tf.n_rows, expected.n_rows);
    // The silent start gives zero rows, not an error.
    EXPECT_EQ(arma::abs(tf.row(0)).max(), 0.0) << N;
    // Different summation orders and pow against exp(p ln x): 1e-9 relative.
    EXPECT_LE(arma::abs(tf - expected).max(), 1e-9 * arma::abs(expected).max()) << N;

    // The IIF means: each frame's values minus the mean of the last N
    // frames' values, against the values without mean normalisation.
    FeatureOptions raw = o;
    // Deltas are off so that the columns are the static values themselves, and the two extractors
    // differ in the mean normalisation alone.
    raw.normalisation.iifMeanNorm = false;
    raw.deltas.withDeltas = false;
    FeatureOptions normed = raw;
    normed.normalisation.iifMeanNorm = true;
    const arma::Mat<double> v = FeatureExtractor(raw, smallSet(), "", nullptr).features(x);
    const arma::Mat<double> m = FeatureExtractor(normed, smallSet(), "", nullptr).features(x);
    for (arma::uword t = 0; t < v.n_rows; ++t) {
      // With N = 5, frame 7 is averaged over frames 3 to 7 and frame 2 over 0 to 2. With N = 1 the
      // mean is the frame itself and every expected value is 0.
      const arma::uword first = t + 1 >= N ? t + 1 - N : 0;
      const arma::Row<double> want = v.row(t) - arma::mean(v.rows(first, t), 0);
      EXPECT_LE(arma::abs(m.row(t) - want).max(), 1e-12 * (1 + arma::abs(v).max()))
          << "N " << N << ", frame " << t;
    }
  }
}

TEST(StreamingExtractor, RefusesWhatCannotBeAnalysed) {
  const FeatureExtractor extractor(optionsWith(10), smallSet(), "set.def", nullptr);
  const std::vector<double> samples(200, 0.5);
  const auto message = [&](const std::function<void(StreamingExtractor&)>& feed) {
    // Each case gets its own stream, so a refused input leaves no state behind for the next one.
    StreamingExtractor s(extractor);
    try {
      feed(s);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    // Returning a text instead of failing here lets the comparison below show which message was
    // expected.
    return std::string("no error");
  };
  const std::pair<std::function<void(StreamingExtractor&)>, std::string> cases[] = {
      {[&](StreamingExtractor& s) { s.acceptWaveform(8000, samples.data(), 10); },
       "samples at 8000 Hz given to an extractor for IN_SAMPLERATE = 16000"},
      {[&](StreamingExtractor& s) {
         std::vector<double> bad = samples;
         bad[123] = NAN;
         s.acceptWaveform(16000, bad.data(), bad.size());
       },
       "signal has a non-finite value at sample 123"},
      {[&](StreamingExtractor& s) { s.inputFinished(); }, "signal is empty (no samples)"},
      {[&](StreamingExtractor& s) {
         // A short signal is an error only once the input has ended, since more samples could
         // follow. Pre-emphasis makes 201 of the 200 samples, still below the 320 of one window.
         s.acceptWaveform(16000, samples.data(), samples.size());
         s.inputFinished();
       },
       "signal of 200 samples (201 after pre-emphasis) is shorter than one analysis window "
       "(320 samples)"},
  };
  for (const auto& [feed, expected] : cases) EXPECT_EQ(message(feed), expected);
}

TEST(FeatureComputation, OnlineWindowWritesTheBatchValuesInSinglePrecision) {
  test::TempDir dir;
  const arma::Col<double> x = signal();
  const std::string wav = dir.file("a.wav");
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  // A float WAV file rounds the double samples to single precision. The expected features are
  // therefore computed from samples that went through float as well.
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_write_double(f, x.memptr(), static_cast<sf_count_t>(x.n_elem));
  // The file must be closed before the program reads it, so that the header and all samples are
  // written out.
  sf_close(f);
  const std::string def = dir.write("set.def", "2 4 1 0\n3 8 1 -1 15 1 2\n0 20 2 1\n");
  // These two keys must agree with optionsWith(30), from which the expected values are computed.
  const std::string cfg = dir.write("c.cfg", "FB_NFILTERS = 24\nONLINE_WINDOW = 30\n");
  const std::string in = dir.write("in.list", wav + "\n");
  const std::string out = dir.write("out.list", dir.file("a.htk") + "\n");

  const auto r = test::runVantrel({"-C", "-A", "-c", cfg, "-d", def, "-i", in, "-o", out});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" IIF_MEANNORM:    1\n ONLINE_WINDOW:   30\n"), std::string::npos);
  HTKIO htk;
  float period = 0;
  arma::Mat<double> written;
  test::captureStdout([&] { written = htk.readHTKFile(dir.file("a.htk"), period); });
  const arma::Mat<double> expected = FeatureExtractor(optionsWith(30), smallSet(), "", nullptr)
                                         .features(arma::conv_to<arma::Col<double>>::from(
                                             arma::conv_to<arma::Col<float>>::from(x)));
  ASSERT_EQ(written.n_rows, expected.n_rows);
  ASSERT_EQ(written.n_cols, expected.n_cols);
  // The HTK file stores 4-byte floats, so the expected doubles are rounded to float before the
  // exact comparison.
  EXPECT_TRUE(arma::all(arma::vectorise(arma::conv_to<arma::Mat<float>>::from(written) ==
                                        arma::conv_to<arma::Mat<float>>::from(expected))));

  // A negative window is refused before any audio is read.
  const std::string bad = dir.write("bad.cfg", "FB_NFILTERS = 24\nONLINE_WINDOW = -2\n");
  const auto refused = test::runVantrel({"-C", "-c", bad, "-d", def, "-i", in, "-o", out});
  EXPECT_EQ(refused.status, 10);
  EXPECT_NE(refused.output.find("[ERROR] ONLINE_WINDOW = -2 is not a number of frames"),
            std::string::npos)
      << refused.output;

  // The selection analyses whole recordings: it refuses the key rather than
  // choose a set for values the features will not have.
  const std::string examples = test::sourceDir() + "/examples";
  const std::string selectCfg = dir.write("t.cfg", "ONLINE_WINDOW = 5\n");
  const auto selection = test::runVantrel({"-T", "-c", selectCfg, "-i", "audio.list", "-o",
                                           "audio.list", "-M", "labels.mlf", "-F",
                                           dir.file("selected.def")},
                                          examples);
  EXPECT_EQ(selection.status, 10);
  EXPECT_NE(selection.output.find("[ERROR] ONLINE_WINDOW = 5 is not supported by the IIF "
                                  "selection (-T): select with ONLINE_WINDOW = 0\n"),
            std::string::npos)
      << selection.output;
  // A refused selection must not leave a definition file that a later run could pick up.
  EXPECT_FALSE(std::filesystem::exists(dir.file("selected.def")));
}

}  // namespace
}  // namespace vantrel
