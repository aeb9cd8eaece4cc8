#include "filterbank/SignalStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/CpuVersions.h"

namespace vantrel {
namespace {

// Loops compiled for AVX-512, AVX2 and the baseline (VANTREL_CPU_DISPATCH), the version picked
// by the processor or VANTREL_ISA; the filter bank is compiled without contraction into fused
// multiply-adds, so every version gives the same results.

// Largest |s[i]| (infinity included, NaN left out), whether all are finite and whether all
// equal `first`. The magnitude is taken on the bit pattern: with the sign bit cleared, the
// patterns of non-negative doubles order as the values do, infinity at 0x7ff0... and every NaN
// above it, so that the largest magnitude is an integer maximum and the loop vectorises.
VANTREL_CPU_BODY void scanBlockBody(const double* s, std::size_t n, double first, double& peak,
                                    bool& finite, bool& same) {
  constexpr std::int64_t kMagnitude = 0x7fffffffffffffffLL;
  constexpr std::int64_t kInfinity = 0x7ff0000000000000LL;
  std::int64_t largest = 0, nonFinite = 0, differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t bits;
    std::memcpy(&bits, s + i, sizeof bits);
    bits &= kMagnitude;
    largest = std::max(largest, bits <= kInfinity ? bits : std::int64_t{0});
    nonFinite += bits >= kInfinity ? 1 : 0;
    differ += s[i] != first ? 1 : 0;
  }
  std::memcpy(&peak, &largest, sizeof peak);
  finite = nonFinite == 0;
  same = differ == 0;
}
VANTREL_CPU_DISPATCH(void, scanBlock,
                     (const double* s, std::size_t n, double first, double& peak, bool& finite,
                      bool& same),
                     (s, n, first, peak, finite, same))

// For w[i] = v[i] * scale - shift, i < n: the sum of w, the sum of squares of w about their
// mean and the sum of squares of v[i] * scale, each in four interleaved partial sums
// combined as (p0 + p1) + (p2 + p3).
VANTREL_CPU_BODY void blockSumsBody(const double* v, std::size_t n, double scale, double shift,
                                    double& sum, double& m2, double& q) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  double sq[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t whole = n - n % 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    for (int j = 0; j < 4; ++j) {
      const double x = v[i + j] * scale;
      s[j] += x - shift;
      sq[j] += x * x;
    }
  }
  for (std::size_t i = whole; i < n; ++i) {
    const double x = v[i] * scale;
    s[0] += x - shift;
    sq[0] += x * x;
  }
  sum = (s[0] + s[1]) + (s[2] + s[3]);
  q = (sq[0] + sq[1]) + (sq[2] + sq[3]);
  const double mean = sum / static_cast<double>(n);
  double c[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < whole; i += 4) {
    for (int j = 0; j < 4; ++j) {
      const double d = (v[i + j] * scale - shift) - mean;
      c[j] += d * d;
    }
  }
  for (std::size_t i = whole; i < n; ++i) {
    const double d = (v[i] * scale - shift) - mean;
    c[0] += d * d;
  }
  m2 = (c[0] + c[1]) + (c[2] + c[3]);
}
VANTREL_CPU_DISPATCH(void, blockSums,
                     (const double* v, std::size_t n, double scale, double shift, double& sum,
                      double& m2, double& q),
                     (v, n, scale, shift, sum, m2, q))

}  // namespace

SignalStatistics::SignalStatistics() { pending_.reserve(kBlock); }

void SignalStatistics::reset() {
  pending_.clear();
  blocks_.clear();
  count_ = 0;
  firstNonFinite_ = kNone;
  peak_ = 0.0;
  first_ = 0.0;
  constant_ = true;
  scaledMean_ = scaledCentredRms_ = scaledRms_ = 0.0;
}

void SignalStatistics::add(const double* samples, std::size_t count) {
  while (count > 0) {
    if (pending_.empty() && count >= kBlock) {  // a whole block in place, without a copy
      addBlock(samples, kBlock);
      samples += kBlock;
      count -= kBlock;
      continue;
    }
    const std::size_t take = std::min(count, kBlock - pending_.size());
    pending_.insert(pending_.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (pending_.size() == kBlock) {
      addBlock(pending_.data(), kBlock);
      pending_.clear();
    }
  }
}

void SignalStatistics::addBlock(const double* s, std::size_t n) {
  if (count_ == 0) first_ = s[0];
  double blockPeak = 0.0;
  bool finiteBlock = true, same = true;
  scanBlock(s, n, first_, blockPeak, finiteBlock, same);
  if (!finiteBlock && firstNonFinite_ == kNone) {
    std::size_t i = 0;
    while (std::isfinite(s[i])) ++i;
    firstNonFinite_ = count_ + i;
  }
  constant_ &= same;
  peak_ = std::max(peak_, blockPeak);
  count_ += n;
  if (firstNonFinite_ != kNone) return;  // the statistics are of no use any more

  // Scaled by a power of two (exact) to a largest magnitude in [0.5, 1); limited so that the
  // factor itself stays finite for subnormal blocks.
  int e = 0;
  if (blockPeak > 0.0) std::frexp(blockPeak, &e);
  e = std::max(e, -1000);
  const double scale = std::ldexp(1.0, -e);
  Block block{static_cast<double>(n), e, s[0] * scale, 0.0, 0.0, 0.0};
  blockSums(s, n, scale, block.first, block.sum, block.m2, block.q);
  blocks_.push_back(block);
}

void SignalStatistics::finish() {
  if (!pending_.empty()) {
    addBlock(pending_.data(), pending_.size());
    pending_.clear();
  }
  scaledMean_ = scaledCentredRms_ = scaledRms_ = 0.0;
  if (count_ == 0 || !finite() || peak_ == 0.0) return;

  // The whole signal in the scale 2^-E of its peak, peak = m 2^E with m in [0.5, 1).
  int E = 0;
  const double m = std::frexp(peak_, &E);
  const double n = static_cast<double>(count_);
  // Every block's sums are about its first sample a_b; the whole signal's about V = a_0:
  //   D = sum_b (n_b (a_b - V) + S_b f_b) / n,  mean = V + D,
  //   M2 = sum_b (f_b^2 M2_b + n_b ((a_b - V) + f_b S_b / n_b - D)^2).
  // When an offset dominates the variation, a_b - V, S_b and D are of the size of the
  // variation, so that their rounding errors stay small against it.
  const double V = std::ldexp(blocks_[0].first, blocks_[0].e - E);
  double offsets = 0.0, q = 0.0;
  for (const Block& b : blocks_) {
    const double f = std::ldexp(1.0, b.e - E);
    offsets += b.n * (b.first * f - V) + b.sum * f;
    q += b.q * f * f;
  }
  const double D = offsets / n;
  double m2 = 0.0;
  for (const Block& b : blocks_) {
    const double f = std::ldexp(1.0, b.e - E);
    const double d = (b.first * f - V) + b.sum * f / b.n - D;
    m2 += b.m2 * f * f + b.n * d * d;
  }
  const double mean = V + D;
  // s / peak * 32768 = (s 2^-E) / m * 32768.
  const double toScaled = 1.0 / m * kScaledPeak;
  scaledMean_ = mean * toScaled;
  scaledCentredRms_ = std::sqrt(m2 / n) * toScaled;
  scaledRms_ = std::sqrt(q / n) * toScaled;
}

}  // namespace vantrel
