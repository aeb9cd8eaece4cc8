// Feature files of long recordings, written block by block.
//
// Held whole, a long recording's TF matrix is the largest memory of the
// feature computation (frames x channels doubles: 160 MB for 30 minutes at
// 110 channels and 10 ms), memory that a new process must first touch.
// Written to a file, a recording needs far less:
//
//   analysis blocks (128 frames) -> a window of TF rows (2048 frames + the
//     set's offset span + one block)
//   -> the IIF values of each chunk of 2048 frames once the window holds
//      every row the chunk reads -> IIF values, T x N, held whole
//   -> times the percentile factor, minus each IIF's mean
//   -> blocks of 1024 frames: [values, deltas, accelerations], reduction,
//      checks -> the writer
//
// The percentile normalisation divides every TF value by the 95th
// percentile q of the frame sums, known only after the last frame. Through
// the power law it becomes a factor, (v / q * 1e15)^p = (1e15 / q)^p v^p,
// and every IIF is homogeneous of degree 1 in the TF values (the mean over
// shifts of (prod_i X_i^x_i)^(1/order) with order = sum_i x_i), so the IIF
// values of the compressed magnitudes v^p, times (1e15 / q)^p, are the IIF
// values of the TF matrix. In floating point the two differ by rounding, a
// few units in the last place, as long as no value on the way leaves the
// normal range; the bounds of the magnitudes tell after the analysis, and
// outside a wide margin the recording takes the whole-matrix path instead.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "extract/FeatureExtractor.h"
#include "filterbank/Normalisation.h"
#include "iif/Deltas.h"

namespace vantrel {
namespace {

// Frames of IIF values computed at a time.
constexpr int64_t kChunkFrames = 2048;
// Frames of features made and written at a time.
// Not a power of two: the rows of a column-major block are read across its
// columns when written, and columns a power of two apart in memory compete
// for the same cache sets.
constexpr arma::uword kWriteFrames = 1000;
// Sets whose time offsets span more frames take the whole-matrix path (the
// window would grow with the span).
constexpr int64_t kMaxOffsetSpan = 8192;
// Every value on the way must stay within 2^-960 .. 2^960: far from
// overflow (2^1024) and from the subnormal numbers (below 2^-1022).
constexpr double kExponentLimit = 960.0;

// The largest and the smallest positive of the n values v[i] >= 0 of one
// channel widen [lo, hi], both held as bit patterns: non-negative doubles
// order like their patterns read as integers (a NaN's lies above
// infinity's), and integer minima and maxima vectorise. A pattern less one,
// unsigned, puts the zeros last for the minimum.
VANTREL_CPU_BODY void widenRangeBody(const double* v, std::size_t n, uint64_t& lo, uint64_t& hi) {
  uint64_t l = lo - 1, h = hi;
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, v + i, sizeof bits);
    h = std::max(h, bits);
  }
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, v + i, sizeof bits);
    l = std::min(l, bits - 1);
  }
  lo = l + 1;
  hi = h;
}
VANTREL_CPU_DISPATCH(void, widenRange, (const double* v, std::size_t n, uint64_t& lo, uint64_t& hi),
                     (v, n, lo, hi))

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The frames of the analysis into a window of TF rows, and the IIF values
// of each chunk as soon as the window holds what it reads.
class WindowSink : public GammatoneFB::FrameSink {
 public:
  WindowSink(const GammatoneFB& bank, const IifEvaluator& iifs, int64_t low, int64_t high,
             std::vector<double>& window, std::vector<double>& sums, arma::Mat<double>& values,
             IifScratch& scratch, Progress* progress)
      : bank_(bank),
        iifs_(iifs),
        low_(low),
        high_(high),
        channels_(bank.getNumFilters()),
        window_(window),
        sums_(sums),
        values_(values),
        scratch_(scratch),
        progress_(progress) {}

  void begin(arma::uword frames) override {
    T_ = static_cast<int64_t>(frames);
    chunks_ = (T_ + kChunkFrames - 1) / kChunkFrames;
    chunkProgress_ = std::make_unique<ProgressScope>(progress_, chunks_);
    values_.set_size(frames, static_cast<arma::uword>(iifs_.set().size()));
    adviseHugePages(values_);
    if (bank_.isPercentileNormalised()) sums_.assign(frames, 0.0);
    // A chunk not yet computed reads at most 2047 + span rows from its
    // first frame + low on; one more block must fit beside them.
    capacity_ = kChunkFrames + (high_ - low_) + static_cast<int64_t>(GammatoneFB::kBlockFrames);
    window_.resize(static_cast<std::size_t>(capacity_ * channels_));
  }

  double* rowsFor(arma::uword first, arma::uword count, arma::uword& ld) override {
    const auto f = static_cast<int64_t>(first), n = static_cast<int64_t>(count);
    if (f != first_ + rows_) throw Error("analysis frames out of order", Error::kInternal);
    if (rows_ + n > capacity_) {
      // The rows before the first one the next chunk reads are done with.
      const int64_t keep =
          std::clamp<int64_t>(next_ * kChunkFrames + low_, first_, first_ + rows_);
      const int64_t drop = keep - first_;
      for (int64_t c = 0; c < channels_; ++c) {
        double* column = window_.data() + c * capacity_;
        std::copy(column + drop, column + rows_, column);
      }
      first_ = keep;
      rows_ -= drop;
      if (rows_ + n > capacity_) throw Error("the TF window is too small", Error::kInternal);
    }
    ld = static_cast<arma::uword>(capacity_);
    return window_.data() + (f - first_);
  }

  void written(arma::uword first, arma::uword count) override {
    double* p = window_.data() + (static_cast<int64_t>(first) - first_);
    if (bank_.isPercentileNormalised()) {
      addFrameSums(p, static_cast<arma::uword>(capacity_), count,
                   static_cast<arma::uword>(channels_), sums_.data() + first);
    }
    for (int64_t c = 0; c < channels_; ++c) {
      double* x = p + c * capacity_;
      widenRange(x, count, vMin_, vMax_);
      bank_.compressUnscaled(x, count);
    }
    rows_ += static_cast<int64_t>(count);
    // Every chunk whose rows are all there.
    while (next_ < chunks_) {
      const int64_t from = next_ * kChunkFrames, to = std::min(T_, from + kChunkFrames);
      if (std::clamp<int64_t>(to - 1 + high_, 0, T_ - 1) >= first_ + rows_) break;
      const TfRows rows{window_.data(), capacity_, first_, rows_, T_, channels_};
      iifs_.computeRows(rows, from, to, values_.memptr() + from, T_, scratch_);
      ++next_;
      chunkProgress_->advance(next_);
    }
  }

  bool complete() const { return next_ == chunks_ && first_ + rows_ == T_; }
  // Largest and smallest positive weighted magnitude (before compression).
  double largest() const { return fromBits(vMax_); }
  double smallestPositive() const { return fromBits(vMin_); }

 private:
  const GammatoneFB& bank_;
  const IifEvaluator& iifs_;
  const int64_t low_, high_;  // lowest and highest time offset, 0 included
  const int64_t channels_;
  std::vector<double>& window_;  // channel c of frame first_ + i at [c * capacity_ + i]
  std::vector<double>& sums_;
  arma::Mat<double>& values_;
  IifScratch& scratch_;
  Progress* const progress_;                      // nullptr: nothing shown
  std::unique_ptr<ProgressScope> chunkProgress_;  // the chunks of IIF values, from begin()
  int64_t T_ = 0, chunks_ = 0, capacity_ = 0;
  int64_t first_ = 0, rows_ = 0;  // frames in the window
  int64_t next_ = 0;              // next chunk of IIF values
  // Bit patterns; the minimum starts at that of infinity.
  uint64_t vMin_ = 0x7ff0000000000000, vMax_ = 0;
};

// True when the IIF values of the compressed magnitudes, times `factor` =
// (1e15 / q)^p, are those of the percentile-normalised TF values up to
// rounding: every magnitude scaled by q (v / q * 1e15), every compressed
// value with and without the factor, and every product an IIF forms of them
// (at most `degree` factors, the sum of the absolute exponents) and the sum
// over its shifts (at most `terms`) stay inside the exponent limit.
bool rescalesExactly(double smallest, double largest, double q, double factor, double p,
                     double degree, double terms) {
  const double lo = std::log2(smallest), hi = std::log2(largest);
  const double lq = std::log2(kPercentileTarget) - std::log2(q);
  const double lf = std::log2(factor);
  const double a = p * lo, b = p * hi;
  const double reach = std::max({std::fabs(a), std::fabs(b), std::fabs(a + lf), std::fabs(b + lf)});
  const double scaled = std::max(std::fabs(lo + lq), std::fabs(hi + lq));
  const double bound = std::max(degree * reach + std::log2(terms), scaled);
  return std::isfinite(bound) && bound < kExponentLimit;
}

}  // namespace

bool FeatureExtractor::writeFeatures(AudioFileSource& file, Workspace& ws, FeatureWriter& writer,
                                     const std::string& name) const {
  checkWorkspace(ws);
  const std::vector<Iif>& set = iifs_.set().iifs();
  const int64_t low = std::min<int64_t>(iifs_.set().lowestOffset(), 0);
  const int64_t high = std::max<int64_t>(iifs_.set().highestOffset(), 0);
  // With ONLINE_WINDOW > 0 the features are the stream's (features() reads the file once).
  if (set.empty() || online() || file.frames() <= kStreamedFrames || !file.seekable() ||
      high - low > kMaxOffsetSpan || !writer.canStream(name)) {
    return false;
  }
  double degree = 1.0, terms = 1.0;
  for (const Iif& f : set) {
    double d = 0.0;
    for (const IifComponent& c : f.components) d += std::fabs(static_cast<double>(c.exponent));
    degree = std::max(degree, d);
    terms = std::max(terms, 2.0 * f.W + 1.0);
  }

  arma::Mat<double>& values = ws.tf_;
  WindowSink sink(bank_, iifs_, low, high, ws.window_, ws.frameSums_, values, ws.iifScratch_,
                  progress_);
  bank_.analyseInBlocks(file, ws.analysis_, sink);
  if (!sink.complete()) throw Error("the analysis in blocks stopped early", Error::kInternal);
  if (bank_.isPercentileNormalised()) {
    // The errors of the percentile normalisation come first, as in the
    // whole-matrix path.
    const double q = percentileOf(ws.frameSums_);
    const double factor = bank_.percentileFactor(q);
    if (!rescalesExactly(sink.smallestPositive(), sink.largest(), q, factor,
                         options_.filterbank.power, degree, terms)) {
      return false;
    }
    values *= factor;
  } else if (!(options_.filterbank.power * std::log2(sink.largest()) < kExponentLimit)) {
    return false;  // TF values that may not be finite: the whole-matrix path reports them
  }
  if (options_.normalisation.iifMeanNorm) values.each_row() -= arma::mean(values, 0);
  // IIF values the file could not hold: the whole-matrix path decides which
  // message that is (deltas of values near the double range overflow).
  // Otherwise the deltas and accelerations, within the range of the values,
  // fit as well; only a reduction can still fail, block by block.
  if (!values.is_finite() || !fitsSinglePrecision(values)) return false;

  const arma::uword T = values.n_rows;
  // A failed write (begin, append or commit: the output cannot be created, a
  // full disk) drops the output and passes on as that entry's failure.
  try {
    writer.begin(name, T, dimension());
    arma::Mat<double>& block = ws.block_;
    for (arma::uword r0 = 0; r0 < T; r0 += kWriteFrames) {
      const arma::uword n = std::min(kWriteFrames, T - r0);
      if (options_.deltas.withDeltas) {
        deltaRows(values, r0, n, block);
      } else {
        block = values.rows(r0, r0 + n - 1);
      }
      if (reduce_) {
        block.each_row() -= reduction_.M;
        block.each_row() /= reduction_.S;
        ws.spare_ = block * reduction_.T;
        checkFeatureValues(ws.spare_);
        writer.append(ws.spare_);
      } else {
        // No check needed: the values fit (above), and a delta or an
        // acceleration is at most 12/28 or 68/510 of the largest of them.
        writer.append(block);
      }
    }
    writer.commit();
  } catch (...) {
    writer.abandon();
    releaseIfLarge(values);
    throw;
  }
  releaseIfLarge(values);
  return true;
}

}  // namespace vantrel
