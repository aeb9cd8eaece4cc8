// The analysis of a signal read in pieces (twice, through a SampleSource) against the analysis
// of the same samples in a vector, and the whole-signal statistics against plain formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "audio/SampleSource.h"
#include "filterbank/GammatoneFB.h"
#include "filterbank/SignalStatistics.h"

namespace vantrel {
namespace {

// Delivers the samples of a vector in pieces of the given lengths, in turn.
class PiecewiseSource : public SampleSource {
 public:
  PiecewiseSource(const arma::Col<double>& samples, std::vector<std::size_t> pieces)
      : samples_(samples), pieces_(std::move(pieces)) {}
  void rewind() override {
    position_ = 0;
    next_ = 0;
  }
  std::size_t read(double* dest, std::size_t count) override {
    const std::size_t piece = pieces_[next_++ % pieces_.size()];
    const std::size_t n = std::min({count, piece, std::size_t{samples_.n_elem} - position_});
    std::copy(samples_.memptr() + position_, samples_.memptr() + position_ + n, dest);
    position_ += n;
    return n;
  }

 private:
  const arma::Col<double>& samples_;
  std::vector<std::size_t> pieces_;
  std::size_t position_ = 0;
  std::size_t next_ = 0;
};

TEST(StreamingAnalysis, PiecesGiveTheResultOfTheWholeVectorBitForBit) {
  struct Case {
    int shiftMs, windowMs;
    double preEmph;
    bool zeroMean, rmsNorm, percNorm;
    arma::uword samples;
  };
  // Signals longer than several reads and statistics blocks; a shift longer than the window
  // (samples between frames are skipped); with and without pre-emphasis.
  const Case cases[] = {
      {10, 20, 0.97, true, true, true, 70001},  {10, 25, 0.0, false, true, false, 50000},
      {30, 20, 0.97, true, false, true, 40000}, {7, 32, -0.5, false, false, false, 33333},
      {10, 20, 0.97, true, true, false, 321},
  };
  const std::vector<std::vector<std::size_t>> piecings = {{1}, {7, 4095, 4097}, {100000}};
  arma::arma_rng::set_seed(17);
  for (const Case& c : cases) {
    FilterbankOptions options;
    options.zeroMeanSource = c.zeroMean;
    options.rmsNorm = c.rmsNorm;
    options.frameShiftMs = c.shiftMs;
    options.windowMs = c.windowMs;
    options.preEmphasis = c.preEmph;
    options.channels = 64;
    options.percentileNorm = c.percNorm;
    const GammatoneFB bank(options);
    arma::Col<double> x = 0.2 * arma::randn<arma::vec>(c.samples) + 0.05;
    for (arma::uword t = 0; t < x.n_elem; ++t) x[t] += 0.3 * std::sin(0.01 * t);
    AnalysisWorkspace work;
    arma::Mat<double> expected, actual;
    bank.analyse(x, expected, work);
    for (const auto& pieces : piecings) {
      PiecewiseSource source(x, pieces);
      bank.analyse(source, actual, work);
      ASSERT_EQ(actual.n_rows, expected.n_rows);
      EXPECT_TRUE(arma::approx_equal(actual, expected, "absdiff", 0.0))
          << c.samples << " samples, pieces of " << pieces[0];
    }
  }
}

// sum and centred sum of squares in long double, for comparison.
void plainMoments(const arma::Col<double>& s, long double& mean, long double& m2) {
  long double sum = 0;
  for (const double v : s) sum += v;
  mean = sum / s.n_elem;
  m2 = 0;
  for (const double v : s) m2 += (v - mean) * (v - mean);
}

TEST(SignalStatistics, MatchPlainFormulasWhateverTheScaleAndOffset) {
  // A large offset against a small variation (no cancellation may show), magnitudes near the
  // bottom and the top of the double range, and lengths around the block size.
  struct Case {
    double offset, spread;
    arma::uword samples;
  };
  const Case cases[] = {{0.0, 1.0, 4096},    {1e3, 1e-3, 10000},    {-5.0, 1e-6, 4097},
                        {0.0, 1e-200, 9000}, {1e-200, 1e-203, 777}, {1e200, 1e199, 8192},
                        {0.25, 0.5, 1}};
  arma::arma_rng::set_seed(3);
  for (const Case& c : cases) {
    const arma::Col<double> s = c.offset + c.spread * arma::randn<arma::vec>(c.samples);
    SignalStatistics stats;
    stats.add(s.memptr(), 1000 < s.n_elem ? 1000 : s.n_elem);
    if (s.n_elem > 1000) stats.add(s.memptr() + 1000, s.n_elem - 1000);
    stats.finish();
    long double mean, m2;
    plainMoments(s, mean, m2);
    const long double peak = arma::abs(s).max();
    const long double toScaled = 32768.0L / peak;
    ASSERT_EQ(stats.count(), s.n_elem);
    EXPECT_EQ(stats.peak(), static_cast<double>(peak));
    EXPECT_NEAR(stats.scaledMean(), static_cast<double>(mean * toScaled), 1e-12 * 32768.0)
        << c.offset;
    const double centred = static_cast<double>(std::sqrt(m2 / s.n_elem) * toScaled);
    EXPECT_NEAR(stats.scaledCentredRms(), centred, 1e-12 * centred) << c.offset;
  }
}

TEST(SignalStatistics, ConstantAndNonFiniteSignals) {
  const std::vector<double> constant(5000, 0.1);
  SignalStatistics stats;
  stats.add(constant.data(), constant.size());
  stats.finish();
  EXPECT_TRUE(stats.constant());
  EXPECT_TRUE(stats.finite());
  std::vector<double> broken(9000, 0.5);
  broken[8500] = std::numeric_limits<double>::quiet_NaN();
  broken[8700] = std::numeric_limits<double>::infinity();
  stats.reset();
  stats.add(broken.data(), broken.size());
  stats.finish();
  EXPECT_FALSE(stats.finite());
  EXPECT_EQ(stats.firstNonFinite(), 8500u);
  EXPECT_FALSE(stats.constant());
  // The peak is the largest magnitude, an infinity included and NaN left out; +0 and -0 are
  // one constant value. Lengths beyond one vector of the scan, with a remainder.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> samples;
    double peak;
    bool finite, constant;
  };
  const Case cases[] = {
      {{0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0}, 0.0, true, true},
      {{0.5, -3.0, 2.0, 1e-310, -1e-320, 0.0, 2.5, -2.9, 1.0}, 3.0, true, false},
      {{1.0, nan, -2.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 2.0, false, false},
      {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, -inf, nan, 1.0}, inf, false, false}};
  for (const Case& c : cases) {
    stats.reset();
    stats.add(c.samples.data(), c.samples.size());
    stats.finish();
    EXPECT_EQ(stats.peak(), c.peak) << c.samples[1];
    EXPECT_EQ(stats.finite(), c.finite) << c.samples[1];
    EXPECT_EQ(stats.constant(), c.constant) << c.samples[1];
  }
}

}  // namespace
}  // namespace vantrel
