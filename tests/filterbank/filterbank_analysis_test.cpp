// Time-frequency analysis: frame counts, percentile normalisation, invariances, unanalysable
// signals, and the fast path against a plain per-frame computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "filterbank/GammatoneFB.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {
namespace {

// Tests how a gammatone filter bank turns a signal into a matrix with one row per frame and one
// column per channel. Settings holds a usable configuration that a test adjusts before make()
// builds the bank; analyse() then runs on generated noise or harmonics. Results are checked
// against plainAnalysis or a hand-written DFT, against expected counts and error texts, or against
// another run of the same analysis. The remaining tests cover buffer reuse, copied banks, and one
// bank shared by threads that each own a workspace. The signal generators reseed the random
// generator on each call, so the inputs repeat.
struct Settings {
  int sampleRate = 16000;
  bool zeroMean = true;
  bool rmsNorm = true;
  // At 16000 Hz a 10 ms shift is 160 samples and a 20 ms window 320, which gives an FFT of 1024
  // points and 513 bins. Many expected numbers below rest on these defaults.
  int shiftMs = 10;
  int windowMs = 20;
  double preEmph = 0.97;
  int freqMin = 40;
  int freqMax = 8000;
  int numFilters = 110;
  bool percNorm = true;
  double nonLinearity = 0.1;

  // Copies the values into a new options object, so a bank does not follow later changes to the
  // Settings. Adjust the members first, then call make().
  FilterbankOptions options() const {
    FilterbankOptions o;
    o.sampleRateHz = sampleRate;
    o.zeroMeanSource = zeroMean;
    o.rmsNorm = rmsNorm;
    o.frameShiftMs = shiftMs;
    o.windowMs = windowMs;
    o.preEmphasis = preEmph;
    o.freqMinHz = freqMin;
    o.freqMaxHz = freqMax;
    o.channels = numFilters;
    o.percentileNorm = percNorm;
    o.power = nonLinearity;
    return o;
  }
  GammatoneFB make() const { return GammatoneFB(options()); }
};

arma::Col<double> noise(arma::uword n, unsigned seed = 7) {
  // Reseeding here makes the result depend on n and seed alone, not on which tests ran before.
  arma::arma_rng::set_seed(seed);
  return arma::Col<double>(n, arma::fill::randn);
}

// A speech-like test signal: a few harmonics with a slow envelope plus a little noise.
arma::Col<double> tones(arma::uword n, double sampleRate) {
  arma::Col<double> x = 0.01 * noise(n, 11);
  for (arma::uword t = 0; t < n; ++t) {
    const double time = t / sampleRate;
    // The envelope swings between 0.2 and 1.0 three times a second, so frame sums differ and the
    // percentile has something to choose from.
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * time);
    // Harmonic h has amplitude 1/h; the highest, at 900 Hz, stays below half of the lowest
    // sampling rate used here, 8000 Hz.
    for (int h = 1; h <= 5; ++h) x[t] += envelope / h * std::sin(2 * M_PI * 180.0 * h * time);
  }
  return x;
}

// Largest |a - b| / |b| over all elements (|b| floored at `floor` times the largest |b|).
double maxRelativeError(const arma::Mat<double>& a, const arma::Mat<double>& b,
                        double floor = 1e-6) {
  const double scale = arma::abs(b).max();
  double worst = 0.0;
  for (arma::uword i = 0; i < b.n_elem; ++i) {
    // The floor stops rounding noise in tiny elements from dominating. With a largest |b| of 1e15
    // and the default floor, an element of 1e5 is judged against 1e9. The reference belongs in b,
    // because only b sets the scale.
    const double denom = std::max(std::abs(b[i]), floor * scale);
    worst = std::max(worst, std::abs(a[i] - b[i]) / denom);
  }
  return worst;
}

// The analysis written out plainly with the matrix library: its own mean, convolution and FFT
// (not FFTW), and one matrix-vector product per frame.
arma::Mat<double> plainAnalysis(const GammatoneFB& fb, const Settings& s,
                                const arma::Col<double>& signal) {
  // The peak magnitude becomes 32768 whatever the input level, so the later steps do not depend on
  // the recording's scale.
  arma::Col<double> x = signal / arma::max(arma::abs(signal)) * 32768.0;
  if (s.zeroMean) x = x - arma::mean(x);
  if (s.rmsNorm) x = x / std::sqrt(arma::accu(arma::square(x)) / x.n_elem);
  // Full convolution with the two taps lengthens the signal by one sample, which is why 479
  // samples can fill two frames. The RMS is taken before this step, so the filtered signal need
  // not have unit RMS.
  if (s.preEmph != 0.0) x = arma::conv(x, fb.getPreEmphFilter());
  // Sizes, window, taps and weights come from the bank under test. The comparison therefore checks
  // the processing, while errors in the set-up itself would appear on both sides.
  const arma::uword L = fb.getWindowLength();
  const arma::uword S = fb.getFrameShift();
  const arma::uword N = fb.getFFTSize();
  const arma::uword K = N / 2 + 1;
  // Only whole windows count: 16001 samples give 1 + floor(15681 / 160) = 99 frames. The
  // subtraction is unsigned, so the signal must hold at least L samples.
  const arma::uword frames = 1 + static_cast<arma::uword>(std::floor((x.n_elem - L) / double(S)));
  arma::Mat<double> out(frames, fb.getNumFilters());
  for (arma::uword f = 0; f < frames; ++f) {
    const arma::Col<double> frame = x.subvec(f * S, f * S + L - 1) % fb.getHammingWindow();
    // The frame is zero-padded from L to N samples. Its spectrum is conjugate symmetric because
    // the input is real, so the first N / 2 + 1 bins carry all the magnitudes.
    const arma::Col<std::complex<double>> spectrum = arma::fft(frame, N);
    const arma::Col<double> m = arma::abs(spectrum.head(K));
    const arma::Col<double> e = (1.0 / N) * fb.getWeights() * m;
    out.row(f) = e.t();
  }
  if (s.percNorm) {
    // One sum per frame, in ascending order. For 36 frames the index is round(34.2) = 34, the
    // second largest sum. The index stays inside the vector only from 11 frames on.
    const arma::Col<double> sums = arma::sort(arma::sum(out, 1));
    const double q = sums[static_cast<arma::uword>(std::round(0.95 * frames))];
    out = out / q * 1e15;
  }
  // Compression comes last, so the percentile is taken from the uncompressed frame sums.
  return arma::pow(out, s.nonLinearity);
}

// Pre-emphasis adds one sample, which decides the edge cases: 479 samples become 480 = 320 + 160
// and give two frames, while without it 479 give one. Likewise 319 become 320, exactly one window.
TEST(FilterbankAnalysis, FrameCountsWithAndWithoutPreEmphasis) {
  struct Case {
    arma::uword samples;
    double preEmph;
    arma::uword frames;
  };
  const Case cases[] = {
      {16000, 0.97, 99}, {16000, 0.0, 99}, {479, 0.97, 2}, {479, 0.0, 1}, {319, 0.97, 1},
  };
  for (const Case& c : cases) {
    Settings s;
    s.preEmph = c.preEmph;
    s.percNorm = false;
    GammatoneFB fb = s.make();
    arma::Col<double> x = noise(c.samples);
    arma::Mat<double> out(3, 3, arma::fill::ones);  // replaced entirely
    fb.analyse(x, out);
    EXPECT_EQ(out.n_rows, c.frames) << c.samples << " samples, a = " << c.preEmph;
    EXPECT_EQ(out.n_cols, 110u);
    EXPECT_TRUE(out.is_finite());
    EXPECT_GE(out.min(), 0.0);
  }
}

TEST(FilterbankAnalysis, MatchesPlainComputationOverManySettings) {
  // Random configurations: the block-wise FFTW + weighting-kernel path must equal the plain
  // per-frame formula to about 1e-12 relative (summation orders and the vectorised power law
  // differ), with the kernels of every instruction set the processor has.
  const Settings base;
  struct Case {
    int sampleRate, shiftMs, windowMs, freqMin, freqMax, numFilters;
    bool zeroMean, rmsNorm, percNorm;
    double preEmph, nonLinearity;
    arma::uword samples;
  };
  const Case cases[] = {
      {16000, 10, 20, 40, 8000, 110, true, true, false, 0.97, 1.0, 4000},
      {16000, 10, 20, 40, 8000, 110, true, true, true, 0.97, 0.1, 6000},
      {16000, 10, 25, 100, 7000, 64, false, false, false, 0.0, 1.0, 3000},
      {8000, 7, 30, 0, 4000, 40, true, false, true, 0.5, 0.33, 5000},
      {44100, 5, 20, 20, 22050, 128, false, true, false, -0.3, 1.0, 9000},
      {16000, 30, 20, 40, 8000, 23, true, true, true, 0.97, 2.0, 7000},  // shift > window
      {11025, 13, 40, 60, 5000, 17, true, true, true, 0.9, 0.2, 9999},
      {22050, 10, 23, 30, 11025, 2, false, true, false, 0.0, 0.5, 2000},
  };
  const simd::Isa saved = simd::activeIsa();
  std::vector<simd::Isa> isas = {simd::Isa::kBaseline};
  // Relies on the Isa values being ordered, so that a processor with AVX-512 runs the AVX2 kernels
  // as well.
  if (simd::detectedIsa() >= simd::Isa::kAvx2) isas.push_back(simd::Isa::kAvx2);
  if (simd::detectedIsa() >= simd::Isa::kAvx512) isas.push_back(simd::Isa::kAvx512);
  for (const simd::Isa isa : isas)
    for (const Case& c : cases) {
      // The selection is not tied to a bank object, so it is made before the bank is built and
      // used.
      simd::useIsa(isa);
      Settings s;
      s.sampleRate = c.sampleRate;
      s.shiftMs = c.shiftMs;
      s.windowMs = c.windowMs;
      s.freqMin = c.freqMin;
      s.freqMax = c.freqMax;
      s.numFilters = c.numFilters;
      s.zeroMean = c.zeroMean;
      s.rmsNorm = c.rmsNorm;
      s.percNorm = c.percNorm;
      s.preEmph = c.preEmph;
      s.nonLinearity = c.nonLinearity;
      GammatoneFB fb = s.make();
      // The offset gives mean removal real work; in the cases without it, the offset stays in the
      // signal on both sides.
      arma::Col<double> x = tones(c.samples, c.sampleRate) + 0.3;  // with a DC offset
      arma::Mat<double> out;
      fb.analyse(x, out);
      const arma::Mat<double> expected = plainAnalysis(fb, s, x);
      ASSERT_EQ(out.n_rows, expected.n_rows);
      ASSERT_EQ(out.n_cols, expected.n_cols);
      EXPECT_LT(maxRelativeError(out, expected), 1e-12)
          << simd::isaName(isa) << ", " << c.sampleRate << " Hz, " << c.samples;
    }
  // Restores the earlier selection so that tests running afterwards use the kernels they would
  // have had.
  simd::useIsa(saved);
}

TEST(FilterbankAnalysis, PlainWeightedMagnitudeOfOneFrame) {
  // Compression 1 and no normalisation: row f is (1/N) sum_k W[c][k] |X_f[k]| of the processed
  // frame, written here as a direct DFT sum over the window's samples.
  Settings s;
  s.percNorm = false;
  s.nonLinearity = 1.0;
  s.zeroMean = false;
  s.rmsNorm = false;
  s.preEmph = 0.0;
  GammatoneFB fb = s.make();
  arma::Col<double> x = noise(800, 3);
  x[0] = 4.0;  // the peak: after scaling, sample t is x[t] / 4 * 32768
  arma::Mat<double> out;
  fb.analyse(x, out);
  // No pre-emphasis sample is added here: 1 + (800 - 320) / 160 = 4 frames.
  ASSERT_EQ(out.n_rows, 4u);
  const arma::Mat<double>& w = fb.getWeights();
  const arma::Col<double>& window = fb.getHammingWindow();
  for (arma::uword f = 0; f < out.n_rows; ++f) {
    arma::Col<double> m(513);
    for (arma::uword k = 0; k < 513; ++k) {
      double re = 0.0, im = 0.0;
      for (arma::uword t = 0; t < 320; ++t) {
        const double v = x[f * 160 + t] / 4.0 * 32768.0 * window[t];
        // Reducing k * t modulo 1024 in integers keeps the angle within one turn and so keeps sine
        // and cosine accurate. For k = 512 and t = 3, 1536 becomes 512 and the angle is pi.
        const double angle = 2 * M_PI * static_cast<double>((k * t) % 1024) / 1024.0;
        re += v * std::cos(angle);
        im -= v * std::sin(angle);
      }
      m[k] = std::sqrt(re * re + im * im);
    }
    for (arma::uword c = 0; c < 110; ++c) {
      double e = 0.0;
      for (arma::uword k = 0; k < 513; ++k) e += w(c, k) * m[k];
      e /= 1024.0;
      EXPECT_NEAR(out(f, c), e, 1e-11 * e) << "frame " << f << ", channel " << c;
    }
  }
}

// Ten frames give index round(9.5) = 10, one past the last position 9, so the analysis has to
// refuse them.
TEST(FilterbankAnalysis, PercentileIndexNeedsElevenFrames) {
  Settings s;
  // With exponent 1 the normalised sums stay visible in the output, so the 1e15 can be checked
  // directly.
  s.nonLinearity = 1.0;
  GammatoneFB fb = s.make();
  // 1759 samples + 1 after pre-emphasis: 10 frames; 1919 + 1: 11 frames.
  arma::Col<double> ten = noise(1759);
  arma::Mat<double> out;
  try {
    fb.analyse(ten, out);
    ADD_FAILURE() << "10 frames were normalised";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "signal of 10 frames is too short for the percentile normalisation (FB_PERCNORM "
              "needs at least 11 frames)");
  }
  arma::Col<double> eleven = noise(1919);
  // Uses the bank that has just thrown, so a refused signal must leave it usable.
  fb.analyse(eleven, out);
  ASSERT_EQ(out.n_rows, 11u);
  // Index round(0.95 * 11) = 10: the largest frame sum becomes 1e15.
  EXPECT_NEAR(arma::sum(out, 1).max(), 1e15, 1e15 * 1e-12);
}

// Peak scaling divides out the size of the factor, and a negative sign vanishes in the spectral
// magnitudes. Rounding can still differ, hence a tolerance instead of equality.
TEST(FilterbankAnalysis, ScalingTheInputChangesNothing) {
  GammatoneFB fb = Settings().make();
  arma::Col<double> x = tones(16000, 16000.0);
  arma::Mat<double> reference;
  fb.analyse(x, reference);
  for (double factor : {-1.0, 3.7, 1e-6, -2.5e7}) {
    arma::Col<double> scaled = x * factor;
    arma::Mat<double> out;
    fb.analyse(scaled, out);
    EXPECT_LT(maxRelativeError(out, reference), 1e-12) << factor;
  }
}

TEST(FilterbankAnalysis, InputUntouchedAndRepeatedCallsAgree) {
  GammatoneFB fb = Settings().make();
  arma::Col<double> x = tones(12345, 16000.0);
  const arma::Col<double> copy = x;
  arma::Mat<double> first;
  // Starts with the wrong shape and random content, so anything left over from before the call
  // would show up in the comparison.
  arma::Mat<double> second(5, 7, arma::fill::randu);
  fb.analyse(x, first);
  EXPECT_EQ(std::memcmp(x.memptr(), copy.memptr(), x.n_elem * sizeof(double)), 0);
  // A longer signal in between must not leave anything behind in the reused buffers.
  arma::Col<double> longer = noise(40000);
  arma::Mat<double> other;
  fb.analyse(longer, other);
  fb.analyse(x, second);
  ASSERT_EQ(second.n_rows, first.n_rows);
  EXPECT_TRUE(arma::approx_equal(first, second, "absdiff", 0.0));
}

TEST(FilterbankAnalysis, AssignedBankAnalysesLikeTheSource) {
  GammatoneFB source = Settings().make();
  GammatoneFB target;
  // Assigns over a default-constructed bank, which on its own refuses to analyse; everything
  // needed has to arrive with the assignment.
  target = source;
  arma::Col<double> x = tones(8000, 16000.0);
  arma::Mat<double> a, b;
  source.analyse(x, a);
  target.analyse(x, b);
  ASSERT_EQ(a.n_rows, b.n_rows);
  EXPECT_TRUE(arma::approx_equal(a, b, "absdiff", 0.0));
}

TEST(FilterbankAnalysis, BankOutlivedByItsCopyKeepsWorking) {
  GammatoneFB target;
  arma::Col<double> x = tones(8000, 16000.0);
  arma::Mat<double> expected, actual;
  {
    GammatoneFB source = Settings().make();
    source.analyse(x, expected);
    target = source;
  }  // the copy shares the FFT plan, which must outlive the source
  target.analyse(x, actual);
  EXPECT_TRUE(arma::approx_equal(actual, expected, "absdiff", 0.0));
}

TEST(FilterbankAnalysis, ConcurrentAnalysesWithOneBankAgreeWithSequentialOnes) {
  // One bank, one workspace per thread: each thread analyses signals of different lengths
  // (so that its buffers are resized in between) and must get bit for bit what a sequential
  // analysis gives.
  const GammatoneFB bank = Settings().make();
  std::vector<arma::Col<double>> signals;
  for (arma::uword i = 0; i < 4; ++i)
    signals.push_back(tones(6000 + 3000 * i, 16000.0) + noise(6000 + 3000 * i, 20 + i));
  std::vector<arma::Mat<double>> expected(signals.size());
  {
    AnalysisWorkspace work;
    for (std::size_t i = 0; i < signals.size(); ++i) bank.analyse(signals[i], expected[i], work);
  }
  // One int per thread, so no two threads write the same element. A vector<bool> would pack the
  // flags into shared words and make these writes race.
  std::vector<int> mismatches(signals.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < signals.size(); ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      AnalysisWorkspace work;
      arma::Mat<double> out;
      for (int round = 0; round < 8; ++round) {
        // Each thread starts at a different signal and meets each one twice in 8 rounds; thread 1
        // takes 1, 2, 3, 0 and then repeats.
        const std::size_t i = (t + static_cast<std::size_t>(round)) % signals.size();
        bank.analyse(signals[i], out, work);
        if (!arma::approx_equal(out, expected[i], "absdiff", 0.0)) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(FilterbankAnalysis, UnanalysableSignalsAreErrorsWithAReason) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(Settings&);
    arma::Col<double> signal;
    std::string reason;
  };
  const auto none = [](Settings&) {};
  arma::Col<double> mostlySilent(16000, arma::fill::zeros);
  // Sound in the first 480 samples reaches 4 of the 99 frames (the pre-emphasised sample 480
  // belongs to frame 3): the sum at sorted index round(0.95 * 99) = 94 is 0.
  mostlySilent.head(480) = noise(480);
  arma::Col<double> withNan = noise(4000);
  withNan[417] = std::numeric_limits<double>::quiet_NaN();
  arma::Col<double> withInf = noise(4000);
  withInf[5] = -std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"empty", none, arma::Col<double>(), "signal is empty (no samples)"},
      {"silent", none, arma::Col<double>(4000, arma::fill::zeros),
       "signal is silent: all 4000 samples are zero"},
      {"constant", none, arma::Col<double>(4000, arma::fill::value(0.25)),
       "signal is constant: nothing is left after mean removal to scale to unit RMS"},
      {"short with pre-emphasis", none, noise(318),
       "signal of 318 samples (319 after pre-emphasis) is shorter than one analysis window "
       "(320 samples)"},
      {"short without pre-emphasis", [](Settings& s) { s.preEmph = 0.0; }, noise(319),
       "signal of 319 samples is shorter than one analysis window (320 samples)"},
      {"not a number", none, withNan, "signal has a non-finite value at sample 417"},
      {"infinite", none, withInf, "signal has a non-finite value at sample 5"},
      {"zero percentile",
       [](Settings& s) {
         // Mean removal would move the silent samples off zero, and the frame sums would no longer
         // be exactly zero.
         s.zeroMean = false;
         s.rmsNorm = false;
       },
       mostlySilent,
       "percentile normalisation impossible: the frame sum at sorted index 94 of 99 is zero"},
  };
  for (const Case& c : cases) {
    Settings s;
    c.change(s);
    GammatoneFB fb = s.make();
    arma::Col<double> x = c.signal;
    arma::Mat<double> out;
    const std::string printed = test::captureStdout([&] {
      try {
        fb.analyse(x, out);
        ADD_FAILURE() << c.name << ": analysed";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.reason) << c.name;
        // The ordinary error code marks a problem with the input, as opposed to kInternal for a
        // bank that was never set up.
        EXPECT_EQ(e.code(), kExitError) << c.name;
      }
    });
    // Reasons about the input are reported by the caller, with the file name.
    EXPECT_EQ(printed, "") << c.name;
  }
}

TEST(FilterbankAnalysis, ConstantSignalWithoutRmsNormalisationGivesZeros) {
  // Mean removal leaves silence; without RMS scaling and percentile normalisation that is a
  // defined, all-zero TF matrix.
  Settings s;
  s.rmsNorm = false;
  s.percNorm = false;
  GammatoneFB fb = s.make();
  arma::Col<double> x(4000, arma::fill::value(-3.0));
  arma::Mat<double> out;
  fb.analyse(x, out);
  // One sample is added by pre-emphasis: 1 + floor(3681 / 160) = 24 frames.
  EXPECT_EQ(out.n_rows, 24u);
  // Exact zero is a fair demand: every sample scales to -32768 and so does the mean, so the
  // difference has no rounding residue.
  EXPECT_EQ(arma::abs(out).max(), 0.0);
}

TEST(FilterbankAnalysis, DefaultConstructedBankRefusesToAnalyse) {
  GammatoneFB empty;
  arma::Col<double> x = noise(4000);
  arma::Mat<double> out;
  const std::string printed = test::captureStdout([&] {
    try {
      empty.analyse(x, out);
      ADD_FAILURE() << "an empty bank analysed";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Error::kInternal);
    }
  });
  // Unlike the errors about a signal, this misuse is also printed when it is thrown, so the text
  // is part of what is checked.
  EXPECT_EQ(printed, "[INTERNAL ERROR] Error in performGTAnalysis\n");
}

}  // namespace
}  // namespace vantrel
