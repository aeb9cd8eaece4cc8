/*
 * Turns a stream of raw samples into compressed TF rows, one per frame, each normalised from
 * running statistics rather than from the whole signal. Samples are buffered, and every completed
 * shift of them is summarised once as a block of moments, so a long span costs a merge of blocks
 * and not a rescan. Each frame then merges its blocks, normalises a copy of its samples, has the
 * bank analyse it, and scales the row by a percentile of recent frame sums. After each piece,
 * samples and blocks that no later frame reads are dropped. Input is accepted until the stream is
 * finished, and later samples are refused.
 */
#include "filterbank/OnlineAnalysis.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/Errors.h"
#include "filterbank/Normalisation.h"
#include "filterbank/SignalStatistics.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {

OnlineAnalysis::OnlineAnalysis(const GammatoneFB& bank, int64_t windowFrames)
    : bank_(bank),
      N_(static_cast<std::size_t>(std::max<int64_t>(windowFrames, 1))),
      S_(static_cast<std::size_t>(bank.getFrameShift())),
      L_(static_cast<std::size_t>(bank.getWindowLength())),
      channels_(static_cast<std::size_t>(bank.getNumFilters())),
      preEmphasis_(bank.options().preEmphasis != 0.0),
      blocks_(1),
      frameSums_(1) {
  // A shift of 0 would keep both loops in accept from ever ending, as their bounds would stop
  // advancing.
  if (S_ < 1 || L_ < 2 || channels_ < 1) throw Error("the filter bank is not set up", Error::kInternal);
}

// Needs n >= 1, since s[0] is read and the sum is divided by n. The peak must be known before the
// sums, which are taken in its scale.
OnlineAnalysis::Moments OnlineAnalysis::momentsOf(const double* s, std::size_t n) {
  Moments m;
  m.n = static_cast<double>(n);
  m.value = s[0];
  for (std::size_t i = 0; i < n; ++i) {
    m.peak = std::max(m.peak, std::fabs(s[i]));
    m.constant = m.constant && s[i] == s[0];
  }
  // Scaled by a power of two (exact) to a largest magnitude in [0.5, 1): no overflow of the
  // squares; limited so that the factor stays finite for subnormal samples.
  if (m.peak > 0.0) std::frexp(m.peak, &m.e);
  m.e = std::max(m.e, -1000);
  // A peak of 3 gives e = 2 and a scale of 0.25, so the largest scaled magnitude is 0.75.
  const double scale = std::ldexp(1.0, -m.e);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += s[i] * scale;
  m.mean = sum / m.n;
  double m2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = s[i] * scale - m.mean;
    m2 += d * d;
  }
  m.m2 = m2;
  return m;
}

// The whole piece is checked before any of it is stored, so a rejected piece leaves the buffer and
// the counters as they were.
void OnlineAnalysis::accept(const double* samples, std::size_t n, std::vector<double>& rows) {
  if (finished_) throw Error("samples given after the end of the input", Error::kInternal);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(samples[i])) {
      std::ostringstream msg;
      msg << "signal has a non-finite value at sample " << received_ + i;
      throw Error(msg.str());
    }
  }
  // Taken in pieces so that the buffer stays near one window however large the piece.
  while (n > 0) {
    const std::size_t take = std::min(n, std::max<std::size_t>(L_ + S_, 4096));
    samples_.insert(samples_.end(), samples, samples + take);
    samples += take;
    n -= take;
    received_ += take;
    // Blocks come before frames: computeFrame takes every whole block up to its frame's end from
    // the ring.
    while ((nextBlock_ + 1) * S_ <= received_) {
      *blocks_.pushBack() = momentsOf(samples_.data() + (nextBlock_ * S_ - base_), S_);
      ++nextBlock_;
    }
    while (static_cast<std::size_t>(framesDone_) * S_ + L_ <= received_) computeFrame(received_, rows);
    trim();
  }
}

void OnlineAnalysis::finish(std::vector<double>& rows) {
  if (finished_) return;
  // Set before the checks below, so a signal that fails them is ended too.
  finished_ = true;
  const std::size_t n = received_;
  if (n == 0) throw Error("signal is empty (no samples)");
  // Full convolution with the two-tap filter makes the signal one sample longer.
  const std::size_t len = preEmphasis_ ? n + 1 : n;
  if (len < L_) {
    std::ostringstream msg;
    msg << "signal of " << n << " samples";
    if (len != n) msg << " (" << len << " after pre-emphasis)";
    msg << " is shorter than one analysis window (" << L_ << " samples)";
    throw Error(msg.str());
  }
  while (static_cast<std::size_t>(framesDone_) * S_ + L_ <= len) computeFrame(n, rows);
  samples_.clear();
  blocks_.clear();
}

void OnlineAnalysis::computeFrame(std::size_t end, std::vector<double>& rows) {
  const std::size_t f = static_cast<std::size_t>(framesDone_);
  const std::size_t start = f * S_;
  // The test keeps the unsigned subtraction from wrapping. With N = 3 and S = 160, frame 5 starts
  // its span at 480 and frame 1 at 0.
  const std::size_t a = f + 1 >= N_ ? (f + 1 - N_) * S_ : 0;
  const std::size_t b = std::min(end, start + L_);

  // The span's moments: whole blocks a / S .. b / S - 1 in ascending order, then the partial
  // block b / S * S .. b - 1, merged in the scale 2^-E of the span's peak.
  const std::size_t firstFull = a / S_, endFull = b / S_;
  const std::size_t partialStart = endFull * S_;
  Moments partial;
  const bool hasPartial = b > partialStart;
  if (hasPartial) partial = momentsOf(samples_.data() + (partialStart - base_), b - partialStart);
  double peak = hasPartial ? partial.peak : 0.0;
  for (std::size_t k = firstFull; k < endFull; ++k) {
    peak = std::max(peak, blocks_.row(k - firstBlock_)->peak);
  }
  // These values leave a silent span's zeros unchanged.
  double peakUsed = 1.0, mean = 0.0, rms = 1.0;
  const bool zeroMean = bank_.options().zeroMeanSource;
  const bool rmsNorm = bank_.options().rmsNorm;
  if (peak > 0.0) {
    int E = 0;
    const double mantissa = std::frexp(peak, &E);
    double n = 0.0, mu = 0.0, m2 = 0.0;
    bool constant = true;
    double value = 0.0;
    bool any = false;
    const auto merge = [&](const Moments& m) {
      // For a block with e = 2 in a span with E = 4 the factor is 0.25, so its mean shrinks by 4
      // and its sum of squares by 16.
      const double factor = std::ldexp(1.0, m.e - E);
      const double mean1 = m.mean * factor;
      const double m21 = m.m2 * factor * factor;
      if (!any) {
        n = m.n;
        mu = mean1;
        m2 = m21;
        value = m.value;
        constant = m.constant;
        any = true;
        return;
      }
      const double total = n + m.n;
      const double delta = mean1 - mu;
      mu += delta * m.n / total;
      // Merging {1, 3} (mean 2, m2 2) with {5} gives delta 3, mean 3 and m2 = 2 + 9 * 2 / 3 = 8,
      // as computed directly. It needs the old n, so n is updated afterwards.
      m2 += m21 + delta * delta * n * m.n / total;
      n = total;
      constant = constant && m.constant && m.value == value;
    };
    for (std::size_t k = firstFull; k < endFull; ++k) merge(*blocks_.row(k - firstBlock_));
    if (hasPartial) merge(partial);
    const double toScaled = 1.0 / mantissa * SignalStatistics::kScaledPeak;
    peakUsed = peak;
    // For a constant span the mean is the one value every x takes, so that x - mean is 0.
    mean = constant ? value / peak * SignalStatistics::kScaledPeak : mu * toScaled;
    // Without mean removal the mean square is the variance plus the squared mean.
    rms = zeroMean ? std::sqrt(m2 / n) * toScaled : std::sqrt(m2 / n + mu * mu) * toScaled;
    if ((constant && zeroMean) || !(rms > 0.0)) rms = 1.0;
  }

  // The frame's samples, normalised: x[lo .. b - 1].
  const std::size_t lo = preEmphasis_ && start > 0 ? start - 1 : start;
  // A copy, because overlapping frames read the same raw samples under different normalisations.
  scratch_.assign(samples_.begin() + static_cast<std::ptrdiff_t>(lo - base_),
                  samples_.begin() + static_cast<std::ptrdiff_t>(b - base_));
  normaliseSamples(scratch_.data(), scratch_.size(), peakUsed, mean, rms, zeroMean, rmsNorm);

  const std::size_t at = rows.size();
  rows.resize(at + channels_);
  double* row = rows.data() + at;
  bank_.analyseFrame(scratch_.data(), lo, end, start, work_, row);

  // Summed before the compression, as the percentile is taken over uncompressed values.
  double sum = 0.0;
  for (std::size_t c = 0; c < channels_; ++c) sum += row[c];
  if (!std::isfinite(sum)) {
    std::ostringstream msg;
    msg << "analysis gave a non-finite frame sum in frame " << f;
    throw Error(msg.str());
  }
  if (frameSums_.size() == N_) frameSums_.popFront(1);
  *frameSums_.pushBack() = sum;
  if (bank_.isPercentileNormalised()) {
    const std::size_t W = frameSums_.size();
    sorted_.resize(W);
    // nth_element reorders its input, while the ring must stay in frame order for the oldest sum
    // to be dropped first.
    for (std::size_t i = 0; i < W; ++i) sorted_[i] = *frameSums_.row(i);
    // For W = 10 the index rounds to 10 and is cut to 9, the largest sum; for W = 40 it is 38, the
    // second largest.
    const std::size_t index = std::min<std::size_t>(percentileIndex(W), W - 1);
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(index),
                     sorted_.end());
    double q = sorted_[index];
    if (!(q > 0.0)) q = *std::max_element(sorted_.begin(), sorted_.end());
    if (!(q > 0.0)) q = 1.0;
    simd::powerLaw(row, channels_, q, kPercentileTarget, bank_.options().power);
  } else {
    simd::powerLaw(row, channels_, 1.0, 1.0, bank_.options().power);
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    if (!std::isfinite(row[c])) {
      throw Error("analysis gave values too large to represent (non-finite TF values)");
    }
  }
  ++framesDone_;
}

void OnlineAnalysis::trim() {
  // The next frame reads from its start (less one with pre-emphasis), the next block from
  // its start; the blocks of the next frame's span begin at block f - N + 1.
  const std::size_t f = static_cast<std::size_t>(framesDone_);
  const std::size_t frameFrom = preEmphasis_ && f > 0 ? f * S_ - 1 : f * S_;
  // When the shift exceeds the window, the next frame can start beyond samples that the unfinished
  // block still needs.
  const std::size_t keep = std::min({frameFrom, nextBlock_ * S_, received_});
  if (keep > base_) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(keep - base_));
    base_ = keep;
  }
  const std::size_t firstNeeded = f + 1 >= N_ ? f + 1 - N_ : 0;
  if (firstNeeded > firstBlock_) {
    // With N = 1 and L < S the next frame's first block may not exist yet, so no more are dropped
    // than the ring holds.
    const std::size_t drop = std::min(firstNeeded, nextBlock_) - firstBlock_;
    blocks_.popFront(drop);
    firstBlock_ += drop;
  }
}

}  // namespace vantrel
