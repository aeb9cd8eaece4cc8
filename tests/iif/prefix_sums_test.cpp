// The running sums along the channels against the IIF computation they stand in for, over
// random TF matrices and random IIFs of one component with exponent 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "TestSupport.h"
#include "iif/ChannelPrefixSums.h"
#include "iif/IifEvaluator.h"

namespace vantrel {
namespace {

TEST(ChannelPrefixSums, MatchTheWindowSumsOfTheIIFComputation) {
  std::mt19937 rng(2024);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int T = uniform(1, 600), C = uniform(1, 120);
    // TF values as the power-law compression leaves them: positive, within a range of about
    // a hundred.
    arma::Mat<double> X(T, C);
    for (double& v : X) v = std::exp(std::uniform_real_distribution<>(0.0, 4.6)(rng));
    Iif f;
    f.W = uniform(0, C + 3);
    IifComponent c;
    c.element = uniform(0, C - 1);
    c.exponent = 1;
    c.offset = uniform(-T - 2, T + 2);
    f.components.push_back(c);
    f.order = 1;
    f.minElement = f.maxElement = c.element;
    f.minOffset = f.maxOffset = c.offset;
    ASSERT_TRUE(ChannelPrefixSums::covers(f));
    const ChannelPrefixSums sums(X);
    for (const bool zeroPad : {true, false}) {
      arma::Mat<double> expected, actual;
      computeIifValues(X, f, IifOptions{zeroPad}, expected);
      ASSERT_TRUE(sums.evaluate(f, IifOptions{zeroPad}, actual));
      ASSERT_EQ(actual.n_rows, expected.n_rows);
      const double error = arma::max(arma::vectorise(arma::abs(actual - expected) / expected));
      EXPECT_LT(error, 1e-12) << "trial " << trial << (zeroPad ? ", zero padding" : "");
      ++checked;
    }
  }
  EXPECT_EQ(checked, 800);
  // Two components, another exponent or another order: not covered.
  Iif two;
  two.components = {IifComponent{1, 1, 0}, IifComponent{2, 1, 0}};
  two.order = 2;
  Iif squared;
  squared.components = {IifComponent{1, 2, 0}};
  squared.order = 2;
  EXPECT_FALSE(ChannelPrefixSums::covers(two));
  EXPECT_FALSE(ChannelPrefixSums::covers(squared));
}

}  // namespace
}  // namespace vantrel
