/*
 * Answers window means over channels from two columns of running sums instead of adding up the
 * whole window. The constructor builds the sums; evaluate turns an IIF's element and window length
 * into a channel range, edge weights and a divisor, and windowMeans applies these to all frames.
 * Callers need an object built from a matrix and an IIF that covers() accepts, since evaluate
 * checks neither.
 */
#include "iif/ChannelPrefixSums.h"

#include <algorithm>
#include <cstdint>

#include "base/CpuVersions.h"
#include "base/MemoryAdvice.h"

namespace vantrel {
namespace {

// out[t] = (hi[t'] - lo[t'] + below * first[t'] + above * last[t']) / count for t < T, with
// t' = t + offset limited to 0 ... T-1.
VANTREL_CPU_BODY void windowMeansBody(const double* hi, const double* lo, const double* first,
                                      const double* last, double below, double above, double count,
                                      int64_t offset, int64_t T, double* out) {
  for (int64_t t = 0; t < T; ++t) {
    // Frames shifted past either end reuse the first or last frame. The limits need T >= 1, which
    // evaluate ensures by returning early for T = 0.
    const int64_t s = std::clamp<int64_t>(t + offset, 0, T - 1);
    double sum = hi[s] - lo[s];
    if (below > 0.0) sum += below * first[s];
    if (above > 0.0) sum += above * last[s];
    out[t] = sum / count;
  }
}
VANTREL_CPU_DISPATCH(void, windowMeans,
                     (const double* hi, const double* lo, const double* first, const double* last,
                      double below, double above, double count, int64_t offset, int64_t T,
                      double* out),
                     (hi, lo, first, last, below, above, count, offset, T, out))

}  // namespace

ChannelPrefixSums::ChannelPrefixSums() = default;

ChannelPrefixSums::ChannelPrefixSums(const arma::Mat<double>& tf) : tf_(&tf) {
  const arma::uword T = tf.n_rows;
  const arma::uword C = tf.n_cols;
  prefix_.set_size(T, C + 1);
  adviseHugePages(prefix_);
  prefix_.col(0).zeros();
  for (arma::uword c = 0; c < C; ++c) {
    const double* x = tf.colptr(c);
    const double* before = prefix_.colptr(c);
    double* after = prefix_.colptr(c + 1);
    // Each column extends the one before it, so the channels must be processed in ascending order.
    for (arma::uword t = 0; t < T; ++t) after[t] = before[t] + x[t];
  }
}

bool ChannelPrefixSums::covers(const Iif& f) {
  // evaluate reads only components[0] and applies no exponent, hence the first three conditions; W
  // >= 0 keeps its window from being empty.
  return f.components.size() == 1 && f.components[0].exponent == 1 && f.order == 1 && f.W >= 0;
}

bool ChannelPrefixSums::evaluate(const Iif& f, const IifOptions& options,
                                 arma::Mat<double>& out) const {
  const auto T = static_cast<int64_t>(tf_->n_rows);
  const auto C = static_cast<int64_t>(tf_->n_cols);
  const int64_t e = f.components[0].element;
  const int64_t W = f.W;
  // Returns before out is touched. With e inside the channels, the window holds at least channel
  // e, so count is never zero.
  if (C < 1 || e < 0 || e > C - 1) return false;
  int64_t lo = 0, hi = 0;  // the window's channels, each counted once
  double below = 0.0, above = 0.0, count = 0.0;
  if (options.zeroPadChannels) {
    // Only the shifts that keep the channel inside 0 ... C-1.
    lo = std::max(e - W, int64_t{0});
    // For C = 10, e = 1, W = 3 the window is channels 0..4 and the divisor 5.
    hi = std::min(e + W, C - 1);
    count = static_cast<double>(hi - lo + 1);
  } else {
    // All 2W + 1 shifts, the channel limited to 0 ... C-1: the edge channels count once for
    // each shift beyond them.
    lo = std::max(e - W, int64_t{0});
    hi = std::min(e + W, C - 1);
    // For C = 10, e = 1, W = 3, shifts -3 and -2 fall below channel 0, so below = 2 and above = 0;
    // the 5 channels inside plus these 2 make up the count of 7.
    below = static_cast<double>(std::max(W - e, int64_t{0}));
    above = static_cast<double>(std::max(e + W - (C - 1), int64_t{0}));
    count = static_cast<double>(2 * W + 1);
  }
  out.set_size(tf_->n_rows, 1);
  if (T == 0) return true;
  windowMeans(prefix_.colptr(static_cast<arma::uword>(hi + 1)),
              prefix_.colptr(static_cast<arma::uword>(lo)), tf_->colptr(0),
              tf_->colptr(static_cast<arma::uword>(C - 1)), below, above, count,
              f.components[0].offset, T, out.memptr());
  return true;
}

}  // namespace vantrel
