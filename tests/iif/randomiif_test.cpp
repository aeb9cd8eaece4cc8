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
#include "iif/IifSetData.h"
#include "iif/RandomIifGenerator.h"

namespace vantrel {
namespace {

using test::captureFatal;

using Vec = arma::Col<double>;

bool sameIIF(const Iif& a, const Iif& b) {
  if (a.W != b.W || a.order != b.order || a.components.size() != b.components.size()) return false;
  for (std::size_t i = 0; i < a.components.size(); ++i) {
    if (a.components[i].element != b.components[i].element ||
        a.components[i].exponent != b.components[i].exponent ||
        a.components[i].offset != b.components[i].offset) {
      return false;
    }
  }
  return true;
}

// Structural properties every drawn IIF has.
void expectWellFormed(const Iif& f, int channels, const std::set<int>& windows,
                      const std::set<int>& offsets, int order) {
  ASSERT_FALSE(f.components.empty());
  EXPECT_EQ(f.order, order);
  int sum = 0;
  for (std::size_t i = 0; i < f.components.size(); ++i) {
    const IifComponent& c = f.components[i];
    if (i > 0) {
      EXPECT_LT(f.components[i - 1].element, c.element);  // strictly ascending
    }
    EXPECT_GE(c.element, 0);
    EXPECT_LT(c.element, channels);
    EXPECT_GE(c.exponent, 1);
    EXPECT_EQ(offsets.count(c.offset), 1u) << c.offset;
    sum += c.exponent;
  }
  EXPECT_EQ(sum, order);
  EXPECT_EQ(f.minElement, f.components.front().element);
  EXPECT_EQ(f.maxElement, f.components.back().element);
  EXPECT_EQ(windows.count(f.W), 1u) << f.W;
}

TEST(RandomIIF, DrawnIIFsHaveTheRequiredStructure) {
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
    RandomIifGenerator::seed(2024);
    const std::vector<Iif> drawn =
        RandomIifGenerator(RandomIifRanges{Vec{c.order}, c.channels, windows, offsets}).draw(300);
    ASSERT_EQ(drawn.size(), 300u);
    std::set<std::size_t> sizes;
    for (const Iif& x : drawn) {
      expectWellFormed(x, c.channels, W, O, c.expectedOrder);
      sizes.insert(x.components.size());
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
Iif referenceDraw(const Vec& orders, int C, const Vec& windows, const Vec& offsets) {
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
  Iif f;
  f.W = static_cast<int>(windows(std::rand() % windows.n_elem));
  for (int c = 0; c < C; ++c) {
    if (E[c] == 0) continue;
    f.components.push_back({c, E[c], static_cast<int>(O[c])});
    f.order += E[c];
  }
  return f;
}

TEST(RandomIIF, FollowsTheDrawSequenceAndIsNotReseeded) {
  const Vec orders{1, 2, 3, 2}, windows{1, 2, 3, 4, 5, 6, 7}, offsets{-3, -2, -1, 0, 1, 2, 3};
  const RandomIifGenerator generator(RandomIifRanges{orders, 9, windows, offsets});
  RandomIifGenerator::seed(99);
  std::vector<Iif> drawn;
  for (int k = 0; k < 50; ++k) drawn.push_back(generator.draw());
  // The generator has a state of its own, but its sequence for a seed is that
  // of srand()/rand(): the reference draws from the C library's generator.
  std::srand(99);
  int distinct = 0;
  for (int k = 0; k < 50; ++k) {
    EXPECT_TRUE(sameIIF(drawn[k], referenceDraw(orders, 9, windows, offsets))) << k;
    if (k > 0 && !sameIIF(drawn[k], drawn[k - 1])) ++distinct;
  }
  EXPECT_GT(distinct, 30);  // successive draws continue one sequence
}

TEST(RandomIIF, SeedSettingMakesDrawsReproducible) {
  const RandomIifGenerator generator(RandomIifRanges{Vec{2}, 20, Vec{1, 2, 3}, Vec{0, 1}});
  const auto draw = [&] { return generator.draw(5); };
  RandomIifGenerator::seedFromSetting("12345");
  const std::vector<Iif> a = draw();
  RandomIifGenerator::seed(12345);
  const std::vector<Iif> b = draw();
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(sameIIF(a[k], b[k])) << k;
  EXPECT_EQ(captureFatal([] { RandomIifGenerator::seedFromSetting(""); }).status, -1);
  for (const char* bad : {"abc", "-1", "12x", "4294967296", "1.5"}) {
    const test::FatalResult r = captureFatal([&] { RandomIifGenerator::seedFromSetting(bad); });
    EXPECT_EQ(r.status, 10) << bad;
    EXPECT_EQ(r.output.rfind(std::string("[ERROR] IIFSEL_SEED = ") + bad + " is not an integer", 0),
              0u)
        << r.output;
  }
}

TEST(RandomIIF, SetOperations) {
  RandomIifGenerator::seed(5);
  const RandomIifGenerator generator(RandomIifRanges{Vec{1, 2}, 30, Vec{1, 2, 3}, Vec{-1, 0, 1}});
  IifSetData f(generator.draw(7));
  EXPECT_EQ(f.size(), 7);
  const std::vector<Iif> before = f.iifs();
  f.replace(3, generator.draw());
  EXPECT_EQ(f.size(), 7);
  const std::vector<Iif> after = f.iifs();
  for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(sameIIF(before[k], after[k])) << k;
  f.append(generator.draw(4));
  EXPECT_EQ(f.size(), 11);
  EXPECT_EQ(captureFatal([&] { f.replace(11, generator.draw()); }).status, 10);

  // A set read from a file grows by draws from ranges given afterwards; a
  // generator without ranges cannot be made.
  IifSetData g;
  EXPECT_EQ(captureFatal([] { RandomIifGenerator(RandomIifRanges{}); }).status, 10);
  g.append(RandomIifGenerator(RandomIifRanges{Vec{1}, 10, Vec{4}, Vec{0}}).draw(3));
  EXPECT_EQ(g.size(), 3);
  for (const Iif& x : g.iifs()) EXPECT_EQ(x.W, 4);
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
    const RandomIifRanges ranges{c.orders, c.channels, c.windows, c.offsets};
    const std::vector<std::function<void()>> calls = {
        [&] { check(ranges); },
        [&] { RandomIifGenerator(ranges).draw(1); },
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
