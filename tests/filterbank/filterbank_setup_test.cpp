// Filter bank set-up: frame geometry, window, pre-emphasis taps, centre frequencies, gammatone
// weights, refusal of impossible settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "TestSupport.h"
#include "base/Errors.h"
#include "filterbank/GammatoneFB.h"

namespace vantrel {
namespace {

struct Settings {
  int sampleRate = 16000;
  bool zeroMean = true;
  bool rmsNorm = true;
  int shiftMs = 10;
  int windowMs = 20;
  double preEmph = 0.97;
  int freqMin = 40;
  int freqMax = 8000;
  int numFilters = 110;
  bool percNorm = true;
  double nonLinearity = 0.1;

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

TEST(FilterbankGeometry, WindowShiftAndFftLength) {
  struct Case {
    int sampleRate, shiftMs, windowMs;
    int shift, window, fft;
  };
  const Case cases[] = {
      {16000, 10, 20, 160, 320, 1024},  // the usual set-up
      {16000, 10, 25, 160, 400, 1024},  //
      {12800, 10, 20, 128, 256, 512},   // 2L already a power of two keeps it
      {25600, 10, 20, 256, 512, 1024},  //
      {513000, 1, 1, 513, 513, 2048},   // one more sample doubles N
      {500, 3, 5, 2, 3, 8},             // 1.5 and 2.5 samples round away from zero
      {2400, 1, 1, 2, 2, 4},            // 2.4 samples round down
  };
  for (const Case& c : cases) {
    Settings s;
    s.sampleRate = c.sampleRate;
    s.shiftMs = c.shiftMs;
    s.windowMs = c.windowMs;
    s.freqMax = c.sampleRate / 2;
    s.freqMin = c.sampleRate / 100;
    const GammatoneFB fb = s.make();
    SCOPED_TRACE(c.sampleRate);
    // The geometry of the settings themselves, which the bank takes over.
    const FilterbankOptions o = s.options();
    EXPECT_EQ(o.frameShiftSamples(), c.shift);
    EXPECT_EQ(o.windowSamples(), c.window);
    EXPECT_EQ(o.fftLength(), c.fft);
    EXPECT_EQ(o.bins(), c.fft / 2 + 1);
    EXPECT_EQ(fb.getFrameShift(), c.shift);
    EXPECT_EQ(fb.getWindowLength(), c.window);
    EXPECT_EQ(fb.getFFTSize(), c.fft);
    EXPECT_EQ(fb.getWeights().n_cols, static_cast<arma::uword>(c.fft / 2 + 1));
    EXPECT_EQ(fb.getHammingWindow().n_elem, static_cast<arma::uword>(c.window));
  }
}

TEST(FilterbankGeometry, HammingWindowAndPreEmphasisTaps) {
  const GammatoneFB fb = Settings().make();
  const arma::Col<double>& w = fb.getHammingWindow();
  ASSERT_EQ(w.n_elem, 320u);
  EXPECT_NEAR(w[0], 0.08, 1e-15);
  EXPECT_NEAR(w[319], 0.08, 1e-15);
  // Symmetric: the two middle samples are the largest, just below 1.
  EXPECT_EQ(w.index_max(), 159u);
  EXPECT_NEAR(w[160], w[159], 1e-15);
  EXPECT_LT(w[159], 1.0);
  EXPECT_GT(w[159], 0.9999);
  for (arma::uword i = 0; i < 320; ++i) EXPECT_NEAR(w[i], w[319 - i], 1e-15) << i;

  const arma::Col<double>& taps = fb.getPreEmphFilter();
  ASSERT_EQ(taps.n_elem, 2u);
  EXPECT_EQ(taps[0], 1.0);
  EXPECT_EQ(taps[1], -0.97);
}

TEST(FilterbankWeights, CentreFrequenciesSpanTheLimitsWithGrowingSteps) {
  const GammatoneFB fb = Settings().make();
  const arma::Col<double>& cf = fb.getCenterFreqs();
  ASSERT_EQ(cf.n_elem, 110u);
  EXPECT_NEAR(cf[0], 40.0, 40.0 * 1e-12);
  EXPECT_NEAR(cf[109], 8000.0, 8000.0 * 1e-12);
  for (arma::uword i = 2; i < cf.n_elem; ++i) {
    EXPECT_GT(cf[i] - cf[i - 1], cf[i - 1] - cf[i - 2]) << i;
  }
  // Equal steps on the ERB-rate scale ln(f + 228.832903).
  const double step = std::log(cf[1] + 228.832903) - std::log(cf[0] + 228.832903);
  for (arma::uword i = 1; i < cf.n_elem; ++i) {
    EXPECT_NEAR(std::log(cf[i] + 228.832903) - std::log(cf[i - 1] + 228.832903), step, 1e-12);
  }

  Settings two;
  two.numFilters = 2;
  const arma::Col<double> ends = two.make().getCenterFreqs();
  ASSERT_EQ(ends.n_elem, 2u);
  EXPECT_NEAR(ends[0], 40.0, 1e-10);
  EXPECT_NEAR(ends[1], 8000.0, 1e-9);
}

TEST(FilterbankWeights, ChannelsPeakAtOneWhereTheCentreFallsOnABin) {
  // fs / N = 15.625 Hz: 125 Hz is bin 8 and 8000 Hz the last bin (512). The response is divided
  // by the filter's gain at its centre frequency, so there it is exactly 1.
  Settings s;
  s.freqMin = 125;
  const GammatoneFB fb = s.make();
  const arma::Mat<double>& w = fb.getWeights();
  ASSERT_EQ(w.n_rows, 110u);
  ASSERT_EQ(w.n_cols, 513u);
  EXPECT_EQ(w.row(109).index_max(), 512u);
  EXPECT_NEAR(w(109, 512), 1.0, 1e-12);
  EXPECT_EQ(w.row(0).index_max(), 8u);
  EXPECT_NEAR(w(0, 8), 1.0, 1e-12);

  // In the default bank the 40 Hz channel (bandwidth far below the bin spacing) falls between
  // bins and peaks clearly below 1; the 8000 Hz channel still peaks at 1 in the last bin.
  const GammatoneFB defaults = Settings().make();
  const arma::Mat<double>& d = defaults.getWeights();
  EXPECT_EQ(d.row(109).index_max(), 512u);
  EXPECT_NEAR(d(109, 512), 1.0, 1e-12);
  EXPECT_LT(d.row(0).max(), 0.9);
  EXPECT_EQ(d.row(0).index_max(), 3u);  // 40 Hz / 15.625 Hz = 2.56
}

TEST(FilterbankWeights, FiniteAndNonNegativeAcrossSettings) {
  struct Case {
    int sampleRate, windowMs, freqMin, freqMax, numFilters;
  };
  const Case cases[] = {
      {16000, 20, 40, 8000, 110},  {16000, 20, 0, 8000, 2}, {8000, 25, 0, 4000, 64},
      {44100, 20, 20, 22050, 128}, {1000, 30, 1, 500, 3},   {96000, 10, 50, 48000, 200},
  };
  for (const Case& c : cases) {
    Settings s;
    s.sampleRate = c.sampleRate;
    s.windowMs = c.windowMs;
    s.freqMin = c.freqMin;
    s.freqMax = c.freqMax;
    s.numFilters = c.numFilters;
    const GammatoneFB fb = s.make();
    const arma::Mat<double>& w = fb.getWeights();
    SCOPED_TRACE(c.sampleRate);
    EXPECT_EQ(w.n_rows, static_cast<arma::uword>(c.numFilters));
    EXPECT_TRUE(w.is_finite());
    EXPECT_GE(w.min(), 0.0);
    EXPECT_GT(w.max(), 0.5);
  }
}

TEST(FilterbankSettings, ImpossibleSettingsAreRefusedNamingKeyAndValue) {
  struct Case {
    void (*change)(Settings&);
    const char* message;
  };
  const Case cases[] = {
      {[](Settings& s) { s.sampleRate = 0; },
       "IN_SAMPLERATE = 0 is not a sampling rate (at least 1 Hz)"},
      {[](Settings& s) { s.windowMs = 0; },
       "FB_WINDOWSIZE = 0 gives a window of 0 samples at 16000 Hz (at least 2 are needed)"},
      {[](Settings& s) {
         s.sampleRate = 100;
         s.freqMax = 50;
         s.freqMin = 1;
         s.windowMs = 14;
       },
       "FB_WINDOWSIZE = 14 gives a window of 1 samples at 100 Hz (at least 2 are needed)"},
      {[](Settings& s) { s.windowMs = 100000; },
       "FB_WINDOWSIZE = 100000 gives a window of 1600000 samples at 16000 Hz (at most 1048576 "
       "are allowed)"},
      {[](Settings& s) { s.shiftMs = 0; },
       "FB_TARGETRATE = 0 gives a frame shift of 0 samples at 16000 Hz (at least 1 is needed)"},
      {[](Settings& s) { s.shiftMs = -10; },
       "FB_TARGETRATE = -10 gives a frame shift of -160 samples at 16000 Hz (at least 1 is "
       "needed)"},
      {[](Settings& s) { s.numFilters = 1; }, "FB_NFILTERS = 1 is below the minimum of 2 channels"},
      {[](Settings& s) { s.freqMin = -5; }, "FB_FREQMIN = -5 is below 0 Hz"},
      {[](Settings& s) { s.freqMax = 9000; },
       "FB_FREQMAX = 9000 is above half the sampling rate (8000 Hz)"},
      {[](Settings& s) {
         s.sampleRate = 16001;
         s.freqMax = 8001;
       },
       "FB_FREQMAX = 8001 is above half the sampling rate (8000.5 Hz)"},
      {[](Settings& s) { s.freqMin = 8000; }, "FB_FREQMIN = 8000 is not below FB_FREQMAX = 8000"},
      {[](Settings& s) {
         s.freqMin = 3000;
         s.freqMax = 2000;
       },
       "FB_FREQMIN = 3000 is not below FB_FREQMAX = 2000"},
      {[](Settings& s) { s.nonLinearity = 0.0; },
       "FB_NONLINEARITY = 0 is not a positive finite exponent"},
      {[](Settings& s) { s.nonLinearity = -0.5; },
       "FB_NONLINEARITY = -0.5 is not a positive finite exponent"},
      {[](Settings& s) { s.preEmph = std::numeric_limits<double>::quiet_NaN(); },
       "FB_PREEMCOEF = nan is not a finite number"},
      {[](Settings& s) { s.numFilters = 1000000; },
       "FB_NFILTERS = 1000000 channels of 513 FFT bins need 513000000 weights (at most "
       "268435456 are allowed)"},
  };
  for (const Case& c : cases) {
    Settings s;
    c.change(s);
    SCOPED_TRACE(c.message);
    const test::FatalResult r = test::captureFatal([&] { check(s.options()); });
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(r.output, std::string("[ERROR] ") + c.message + "\n");
    // The constructor refuses the same settings instead of building a broken bank.
    try {
      s.make();
      ADD_FAILURE() << "constructor accepted the settings";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(FilterbankSettings, UsableSettingsPass) {
  Settings limits;
  limits.freqMin = 0;  // both limits may reach 0 and fs / 2
  limits.preEmph = 0.0;
  for (const Settings& s : {Settings(), limits}) {
    const test::FatalResult r = test::captureFatal([&] { check(s.options()); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.output, "");
  }
}

TEST(FilterbankCopy, AssignedBankHasTheSameSetUp) {
  Settings s;
  s.percNorm = false;
  const GammatoneFB source = s.make();
  GammatoneFB target;
  target = source;
  target = target;  // self-assignment changes nothing
  EXPECT_EQ(target.getFrameShift(), 160);
  EXPECT_EQ(target.getWindowLength(), 320);
  EXPECT_EQ(target.getFFTSize(), 1024);
  EXPECT_EQ(target.getNumFilters(), 110);
  EXPECT_TRUE(arma::approx_equal(target.getWeights(), source.getWeights(), "absdiff", 0.0));
  EXPECT_TRUE(arma::approx_equal(target.getCenterFreqs(), source.getCenterFreqs(), "absdiff", 0.0));
  EXPECT_TRUE(
      arma::approx_equal(target.getHammingWindow(), source.getHammingWindow(), "absdiff", 0.0));
}

// A bank scaled by s analyses a signal as if its frequencies were scaled by 1 / s: centre
// frequencies and bandwidths are s times those of the plain bank (centres beyond fs / 2 held
// there), so a channel's peak and its half-power width move by s.
TEST(FilterbankWeights, ScaledBankMovesCentresAndBandwidths) {
  const Settings settings;
  const GammatoneFB plain = settings.make();
  const double binHz = 16000.0 / plain.getFFTSize();
  // Peak bin and the number of bins at or above half the peak power of channel c.
  auto shape = [](const GammatoneFB& bank, arma::uword c, arma::uword& peak) {
    const arma::Row<double> row = bank.getWeights().row(c);
    peak = row.index_max();
    return static_cast<double>(arma::accu(row % row >= 0.5 * row.max() * row.max()));
  };
  for (const double scale : {std::exp2(-400.0 / 1200.0), std::exp2(200.0 / 1200.0)}) {
    const GammatoneFB warped(settings.options(), scale);
    const arma::Col<double>& f = warped.getCenterFreqs();
    ASSERT_EQ(f.n_elem, 110u);
    for (arma::uword c = 0; c < f.n_elem; ++c) {
      EXPECT_DOUBLE_EQ(f(c), std::min(scale * plain.getCenterFreqs()(c), 8000.0)) << c;
    }
    EXPECT_TRUE(warped.getWeights().is_finite());
    EXPECT_EQ(warped.getFFTSize(), plain.getFFTSize());
    EXPECT_EQ(warped.getWindowLength(), plain.getWindowLength());
    // Channels in the middle, well clear of 0 and fs / 2.
    for (const arma::uword c : {40u, 70u}) {
      arma::uword plainPeak = 0, warpedPeak = 0;
      const double plainWidth = shape(plain, c, plainPeak);
      const double warpedWidth = shape(warped, c, warpedPeak);
      EXPECT_NEAR(warpedPeak * binHz, f(c), binHz) << scale << " " << c;
      EXPECT_NEAR(warpedWidth / plainWidth, scale, 0.1 * scale + 2.0 / plainWidth)
          << scale << " " << c;
    }
  }
  // Scale 1 is the plain bank, weight for weight.
  const GammatoneFB same(settings.options(), 1.0);
  EXPECT_TRUE(arma::approx_equal(same.getWeights(), plain.getWeights(), "absdiff", 0.0));
  EXPECT_THROW(GammatoneFB(settings.options(), 0.0), Error);
}

}  // namespace
}  // namespace vantrel
