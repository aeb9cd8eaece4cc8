// Random IIFs: structure of the drawn IIFs, the exact draw sequence, seeding,
// the operations on the set and the refused selection parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "iif/IntegrationFeatureFactory.h"

namespace vantrel {
namespace {

using test::captureFatal;

using Vec = arma::Col<double>;

const bool kFalse = false;
const bool kTrue = true;

bool sameIIF(const iiffeat& a, const iiffeat& b) {
  if (a.W != b.W || a.order != b.order || a.comps.size() != b.comps.size()) return false;
  for (std::size_t i = 0; i < a.comps.size(); ++i) {
    if (a.comps[i].element != b.comps[i].element || a.comps[i].exponent != b.comps[i].exponent ||
        a.comps[i].offset != b.comps[i].offset) {
      return false;
    }
  }
  return true;
}

// Structural properties every drawn IIF has.
void expectWellFormed(const iiffeat& f, int channels, const std::set<int>& windows,
                      const std::set<int>& offsets, int order) {
  ASSERT_FALSE(f.comps.empty());
  EXPECT_EQ(f.order, order);
  int sum = 0;
  for (std::size_t i = 0; i < f.comps.size(); ++i) {
    const moncomp& c = f.comps[i];
    if (i > 0) {
      EXPECT_LT(f.comps[i - 1].element, c.element);  // strictly ascending
    }
    EXPECT_GE(c.element, 0);
    EXPECT_LT(c.element, channels);
    EXPECT_GE(c.exponent, 1);
    EXPECT_EQ(offsets.count(c.offset), 1u) << c.offset;
    sum += c.exponent;
  }
  EXPECT_EQ(sum, order);
  EXPECT_EQ(f.minElement, f.comps.front().element);
  EXPECT_EQ(f.maxElement, f.comps.back().element);
  EXPECT_EQ(windows.count(f.W), 1u) << f.W;
}

TEST(RandomIIF, DrawnIIFsHaveTheRequiredStructure) {
  const IntegrationFeatureFactory f;
  // Fractions are dropped: windows 1.7 -> 1, -0.5 -> 0, 80 -> 80; offsets
  // -1.9 -> -1, 2.9 -> 2, 0 -> 0. An order of 2.5 runs three exponent units.
  const Vec windows{1.7, -0.5, 80.0}, offsets{-1.9, 2.9, 0.0};
  const std::set<int> W{1, 0, 80}, O{-1, 2, 0};
  struct Case {
    double order;
    int channels;
    int expectedOrder;
  };
  // The largest channel count costs no memory per channel; 64.9 is the
  // largest order accepted (integer part 64) and runs 65 exponent units.
  const int most = std::numeric_limits<int>::max();
  for (const Case& c : {Case{1.0, 110, 1}, Case{2.0, 6, 2}, Case{2.5, 6, 3}, Case{3.0, 1, 3},
                        Case{3.0, most, 3}, Case{64.9, 110, 65}}) {
    IntegrationFeatureFactory::seedRandomIIFs(2024);
    const std::vector<iiffeat> drawn =
        f.getRandomIIF(Vec{c.order}, c.channels, 300, windows, offsets);
    ASSERT_EQ(drawn.size(), 300u);
    std::set<std::size_t> sizes;
    for (const iiffeat& x : drawn) {
      expectWellFormed(x, c.channels, W, O, c.expectedOrder);
      sizes.insert(x.comps.size());
    }
    if (c.order == 1.0) {
      EXPECT_EQ(sizes, (std::set<std::size_t>{1}));
    }
    // Order 2: both one channel squared and two channels occur.
    if (c.order == 2.0) {
      EXPECT_EQ(sizes, (std::set<std::size_t>{1, 2}));
    }
  }
}

// The draws in their documented order, written out independently.
iiffeat referenceDraw(const Vec& orders, int C, const Vec& windows, const Vec& offsets) {
  std::vector<int> E(C, 0);
  std::vector<double> O(C, 0.0);
  const double gamma = orders(std::rand() % orders.n_elem);
  const int s = std::rand() % static_cast<int>(gamma);
  for (int j = 0; gamma > j; ++j) {
    if (j <= s) {
      const int c = std::rand() % C;
      E[c] += 1;
      O[c] = offsets(std::rand() % offsets.n_elem);
    } else {
      std::vector<int> nonzero;
      for (int c = 0; c < C; ++c) {
        if (E[c] != 0) nonzero.push_back(c);
      }
      E[nonzero[std::rand() % nonzero.size()]] += 1;
    }
  }
  iiffeat f;
  f.W = static_cast<int>(windows(std::rand() % windows.n_elem));
  for (int c = 0; c < C; ++c) {
    if (E[c] == 0) continue;
    f.comps.push_back({c, E[c], static_cast<int>(O[c])});
    f.order += E[c];
  }
  return f;
}

TEST(RandomIIF, FollowsTheDrawSequenceAndIsNotReseeded) {
  const IntegrationFeatureFactory f;
  const Vec orders{1, 2, 3, 2}, windows{1, 2, 3, 4, 5, 6, 7}, offsets{-3, -2, -1, 0, 1, 2, 3};
  IntegrationFeatureFactory::seedRandomIIFs(99);
  std::vector<iiffeat> drawn;
  for (int k = 0; k < 50; ++k) drawn.push_back(f.getRandomIIF(orders, 9, 1, windows, offsets)[0]);
  IntegrationFeatureFactory::seedRandomIIFs(99);
  int distinct = 0;
  for (int k = 0; k < 50; ++k) {
    EXPECT_TRUE(sameIIF(drawn[k], referenceDraw(orders, 9, windows, offsets))) << k;
    if (k > 0 && !sameIIF(drawn[k], drawn[k - 1])) ++distinct;
  }
  EXPECT_GT(distinct, 30);  // successive draws continue one sequence
}

TEST(RandomIIF, SeedSettingMakesDrawsReproducible) {
  const IntegrationFeatureFactory f;
  const auto draw = [&] { return f.getRandomIIF(Vec{2}, 20, 5, Vec{1, 2, 3}, Vec{0, 1}); };
  IntegrationFeatureFactory::seedRandomIIFsFromSetting("12345");
  const std::vector<iiffeat> a = draw();
  IntegrationFeatureFactory::seedRandomIIFs(12345);
  const std::vector<iiffeat> b = draw();
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(sameIIF(a[k], b[k])) << k;
  EXPECT_EQ(captureFatal([] { IntegrationFeatureFactory::seedRandomIIFsFromSetting(""); }).status,
            -1);
  for (const char* bad : {"abc", "-1", "12x", "4294967296", "1.5"}) {
    const test::FatalResult r =
        captureFatal([&] { IntegrationFeatureFactory::seedRandomIIFsFromSetting(bad); });
    EXPECT_EQ(r.status, 10) << bad;
    EXPECT_EQ(r.output.rfind(std::string("[ERROR] IIFSEL_SEED = ") + bad + " is not an integer", 0),
              0u)
        << r.output;
  }
}

TEST(RandomIIF, SetOperations) {
  IntegrationFeatureFactory::seedRandomIIFs(5);
  IntegrationFeatureFactory f(Vec{1, 2}, 30, 7, Vec{1, 2, 3}, Vec{-1, 0, 1}, kFalse, kTrue);
  EXPECT_EQ(f.getNumIIFs(), 7);
  EXPECT_TRUE(f.isZeroPadChannels());
  const std::vector<iiffeat> before = f.getIIFFeatSet();
  EXPECT_EQ(f.replaceWithRandomIIF(3), 1);
  EXPECT_EQ(f.getNumIIFs(), 7);
  const std::vector<iiffeat> after = f.getIIFFeatSet();
  for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(sameIIF(before[k], after[k])) << k;
  EXPECT_EQ(f.appendRandomIIFs(4), 1);
  EXPECT_EQ(f.getNumIIFs(), 11);
  EXPECT_EQ(captureFatal([&] { f.replaceWithRandomIIF(11); }).status, 10);

  // A set read from a file draws from the parameters stored afterwards.
  IntegrationFeatureFactory g;
  EXPECT_EQ(captureFatal([&] { g.appendRandomIIFs(1); }).status, 10);  // nothing stored yet
  g.setSelectionparameters(Vec{1}, 10, 3, Vec{4}, Vec{0});
  g.appendRandomIIFs(3);
  for (const iiffeat& x : g.getIIFFeatSet()) EXPECT_EQ(x.W, 4);
}

TEST(RandomIIF, UnusableSelectionParametersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Vec orders;
    int channels;
    Vec windows, offsets;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Vec{1, 0.5}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS: order 0.5 is below 1"},
      {Vec{-2}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS: order -2 is below 1"},
      {Vec{nan}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS: order nan"},
      // 2^31 exponent units would not fit the order of an IIF.
      {Vec{1, 2147483647.5}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS: order 2.14748e+09"},
      // A draw runs one step per exponent unit: orders are bounded by 64.
      {Vec{1, 65}, 10, Vec{1}, Vec{0},
       "[ERROR] IIFSEL_ORDERS: order 65 is above 64 after dropping its fraction\n"},
      {Vec{2147483647}, 10, Vec{1}, Vec{0},
       "[ERROR] IIFSEL_ORDERS: order 2147483647 is above 64 after dropping its fraction\n"},
      {Vec{3e9}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS: order 3e+09 is not a usable number\n"},
      {Vec{}, 10, Vec{1}, Vec{0}, "[ERROR] IIFSEL_ORDERS holds no order"},
      {Vec{1}, 0, Vec{1}, Vec{0}, "[ERROR] FB_NFILTERS = 0"},
      {Vec{1}, 10, Vec{}, Vec{0}, "[ERROR] No window length to draw from"},
      {Vec{1}, 10, Vec{2, -1}, Vec{0}, "[ERROR] IIFSEL_INTRADIUS_MIN: window length -1"},
      {Vec{1}, 10, Vec{1}, Vec{}, "[ERROR] IIFSEL_TEMPOFFSETS holds no offset"},
      {Vec{1}, 10, Vec{1}, Vec{1e12}, "[ERROR] IIFSEL_TEMPOFFSETS: offset 1e+12"},
  };
  for (const Case& c : cases) {
    const std::vector<std::function<void()>> calls = {
        [&] {
          IntegrationFeatureFactory::checkSelectionParameters(c.orders, c.channels, c.windows,
                                                              c.offsets);
        },
        [&] {
          IntegrationFeatureFactory f;
          f.setSelectionparameters(c.orders, c.channels, 5, c.windows, c.offsets);
        },
        [&] {
          IntegrationFeatureFactory().getRandomIIF(c.orders, c.channels, 1, c.windows, c.offsets);
        },
        [&] {
          IntegrationFeatureFactory(c.orders, c.channels, 3, c.windows, c.offsets, kFalse, kTrue);
        },
    };
    for (const auto& call : calls) {
      const test::FatalResult r = captureFatal(call);
      EXPECT_EQ(r.status, 10) << c.message;
      EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    }
  }
}

}  // namespace
}  // namespace vantrel
