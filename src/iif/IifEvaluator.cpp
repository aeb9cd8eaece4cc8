// IIF values of a TF matrix.
//
// The kernel evaluates value(t) = mean_{w in S} (prod_i X(t + m_i, e_i + w)^x_i)^(1/order)
// without building a time-extended copy of the TF matrix: frame indices are
// limited to 0..T-1 on the fly, which reads exactly the rows the extension
// by copies of the first and last frame would hold. Work runs in blocks of
// frames so that the columns a block touches stay in cache; integer powers
// up to 4 are multiplications, an order of 1 needs no root and an order of 2
// takes sqrt. The commonest order-2 monomial, X1 X2, is taken as the product
// of the square roots of its two values, each root taken once per chunk of
// frames (for a whole set) or per channel the IIF reads (for one IIF), so
// that one IIF alone gives the bits of its column of a set. Without zero
// padding, consecutive shifts that read the same (limited) channels for every
// component give equal terms; such a run is evaluated once and weighted by
// its length. Results agree with the plain formula (pow per component and
// shift) to about 1e-13 relative.
#include "iif/IifEvaluator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "base/OrderedPipeline.h"

namespace vantrel {
namespace {

constexpr int64_t kBlockFrames = 256;
// Frames of the TF matrix the whole-set computation works on at a time.
constexpr int64_t kChunkFrames = 2048;

// The kernels are compiled for AVX-512, AVX2 and the baseline
// (VANTREL_CPU_DISPATCH); everything they call is inlined into them (flatten)
// so that the vector versions cover the inner loops. All versions perform the
// same IEEE operations in the same order (no fused multiply-add), so their
// results are identical.

// Channel shifts of one IIF as runs of shifts that read the same channels:
// channels[r * n + i] is the TF column of component i (of n) in run r.
struct ShiftRuns {
  std::vector<int64_t> channels;
  std::vector<double> weights;
  double count = 0.0;  // number of shifts averaged over
};

// False when the IIF has no shift to average over.
bool buildShiftRuns(const Iif& f, int64_t numChannels, bool zeroPad, ShiftRuns& runs) {
  runs.channels.clear();
  runs.weights.clear();
  runs.count = 0.0;
  const int64_t W = f.W;
  if (W < 0 || numChannels < 1) return false;
  if (zeroPad) {
    // Only shifts that keep every component inside 0..C-1.
    const int64_t lo = std::max(-W, -int64_t{f.minElement});
    const int64_t hi = std::min(W, numChannels - 1 - f.maxElement);
    for (int64_t w = lo; w <= hi; ++w) {
      for (const IifComponent& c : f.components) runs.channels.push_back(c.element + w);
      runs.weights.push_back(1.0);
    }
    runs.count = static_cast<double>(std::max<int64_t>(hi - lo + 1, 0));
    return hi >= lo;
  }
  // All 2W+1 shifts, channels limited to 0..C-1. A component's limited
  // channel next changes after 1 - v shifts below the matrix (v <= 0), after
  // one shift inside it, never above it.
  int64_t w = -W;
  while (w <= W) {
    int64_t length = W - w + 1;
    for (const IifComponent& c : f.components) {
      const int64_t v = c.element + w;
      runs.channels.push_back(std::clamp<int64_t>(v, 0, numChannels - 1));
      if (numChannels > 1 && v < numChannels - 1) length = std::min(length, v <= 0 ? 1 - v : 1);
    }
    runs.weights.push_back(static_cast<double>(length));
    w += length;
  }
  runs.count = static_cast<double>(2 * W + 1);
  return true;
}

// buf[k] (= or *=) pw(X(a + k)) for k = 0..len-1, frame a + k limited to
// 0..T-1, where column[i] holds frame origin + i (every frame read must be
// there: origin 0 for a TF column).
template <class Power>
void combine(double* buf, const double* column, int64_t origin, int64_t a, int64_t len, int64_t T,
             bool first, Power pw) {
  const int64_t kLo = std::clamp<int64_t>(-a, 0, len);
  const int64_t kHi = std::clamp<int64_t>(T - a, kLo, len);
  const double head = kLo > 0 ? pw(column[0 - origin]) : 0.0;
  const double tail = kHi < len ? pw(column[T - 1 - origin]) : 0.0;
  if (first) {
    for (int64_t k = 0; k < kLo; ++k) buf[k] = head;
    for (int64_t k = kLo; k < kHi; ++k) buf[k] = pw(column[a + k - origin]);
    for (int64_t k = kHi; k < len; ++k) buf[k] = tail;
  } else {
    for (int64_t k = 0; k < kLo; ++k) buf[k] *= head;
    for (int64_t k = kLo; k < kHi; ++k) buf[k] *= pw(column[a + k - origin]);
    for (int64_t k = kHi; k < len; ++k) buf[k] *= tail;
  }
}

void combinePower(double* buf, const double* column, int64_t origin, int64_t a, int64_t len,
                  int64_t T, bool first, int32_t x) {
  switch (x) {
    case 1:
      return combine(buf, column, origin, a, len, T, first, [](double v) { return v; });
    case 2:
      return combine(buf, column, origin, a, len, T, first, [](double v) { return v * v; });
    case 3:
      return combine(buf, column, origin, a, len, T, first, [](double v) { return v * v * v; });
    case 4:
      return combine(buf, column, origin, a, len, T, first,
                     [](double v) { return (v * v) * (v * v); });
    case 0:
      return combine(buf, column, origin, a, len, T, first, [](double) { return 1.0; });
    case -1:
      return combine(buf, column, origin, a, len, T, first, [](double v) { return 1.0 / v; });
    default: {
      const double e = static_cast<double>(x);
      return combine(buf, column, origin, a, len, T, first,
                     [e](double v) { return std::pow(v, e); });
    }
  }
}

// out[k] += weight * root(buf[k]).
void accumulateRoot(const double* buf, double* out, int64_t len, int32_t order, double weight) {
  if (order == 1) {
    for (int64_t k = 0; k < len; ++k) out[k] += weight * buf[k];
  } else if (order == 2) {
    for (int64_t k = 0; k < len; ++k) out[k] += weight * std::sqrt(buf[k]);
  } else {
    const double e = 1.0 / static_cast<double>(order);
    for (int64_t k = 0; k < len; ++k) out[k] += weight * std::pow(buf[k], e);
  }
}

// The two commonest monomials, for a block whose frames all lie inside the TF
// matrix (no limiting of frame indices), without the intermediate buffer: the
// same operations as combine + accumulateRoot, in the same order.
//   one component, exponent 1, order 1: out[k] += weight * X(a + k)
//   two components, exponents 1 and 1, order 2, from the square roots R of
//   the TF values, sqrt(X1 X2) taken as sqrt(X1) sqrt(X2):
//     out[k] += weight * (R1(a1 + k) * R2(a2 + k))
//   (the product of two correctly rounded roots lies within 1.5 units in the
//   last place of the root of the product).
void accumulateLinear(const double* column, double* out, int64_t len, double weight) {
  for (int64_t k = 0; k < len; ++k) out[k] += weight * column[k];
}

void accumulateProduct(const double* first, const double* second, double* out, int64_t len,
                       double weight) {
  for (int64_t k = 0; k < len; ++k) out[k] += weight * (first[k] * second[k]);
}

enum class Shape { kGeneral, kLinear, kGeometricMean };

// Square roots of the TF values of frames first..first + rows - 1 (column c
// at data + slot[c] * stride; every column at data + c * stride without
// `slot`).
// The two-component order-2 IIFs read their factors here: for a whole set,
// each TF value's root is taken once per chunk of frames instead of once per
// IIF and channel shift reading it.
struct RootRows {
  const double* data = nullptr;
  const int64_t* slot = nullptr;
  int64_t first = 0;
  int64_t rows = 0;
  int64_t stride = 0;
  const double* column(int64_t c) const { return data + (slot != nullptr ? slot[c] : c) * stride; }
};

Shape shapeOf(const Iif& f) {
  if (f.components.size() == 1 && f.components[0].exponent == 1 && f.order == 1)
    return Shape::kLinear;
  if (f.components.size() == 2 && f.components[0].exponent == 1 && f.components[1].exponent == 1 &&
      f.order == 2) {
    return Shape::kGeometricMean;
  }
  return Shape::kGeneral;
}

// pw(v) of combinePower for one value.
inline double power(double v, int32_t x) {
  switch (x) {
    case 1:
      return v;
    case 2:
      return v * v;
    case 3:
      return v * v * v;
    case 4:
      return (v * v) * (v * v);
    case 0:
      return 1.0;
    case -1:
      return 1.0 / v;
    default:
      return std::pow(v, static_cast<double>(x));
  }
}

// The value of one IIF at frame t alone (a stream's frame per call), with
// the operations the block loops above give that frame, in their order:
// starting from 0, per run the product of the components' powers (the first
// power, then each further one multiplied in), its root times the run's
// weight added, and the sum divided by the count of shifts. With `roots`, a
// two-component order-2 IIF adds weight * (R1 * R2). Frame indices are
// limited to 0..T-1 as there.
inline double frameValue(const TfRows& tf, const Iif& f, int64_t t, const ShiftRuns& runs,
                         const RootRows* roots) {
  const int64_t T = tf.T;
  const std::size_t n = f.components.size();
  const auto frameOf = [&](std::size_t i) {
    return std::clamp<int64_t>(t + f.components[i].offset, 0, T - 1);
  };
  double sum = 0.0;
  if (roots != nullptr) {
    const int64_t a = frameOf(0) - roots->first, b = frameOf(1) - roots->first;
    for (std::size_t r = 0; r < runs.weights.size(); ++r) {
      const double product =
          roots->column(runs.channels[2 * r])[a] * roots->column(runs.channels[2 * r + 1])[b];
      sum += runs.weights[r] * product;
    }
    return sum / runs.count;
  }
  int64_t rowOf[8];
  const bool few = n <= 8;
  if (few) {
    for (std::size_t i = 0; i < n; ++i) rowOf[i] = frameOf(i) - tf.first;
  }
  for (std::size_t r = 0; r < runs.weights.size(); ++r) {
    double product = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const int64_t row = few ? rowOf[i] : frameOf(i) - tf.first;
      const double p = power(tf.column(runs.channels[r * n + i])[row], f.components[i].exponent);
      product = i == 0 ? p : product * p;
    }
    double root = product;
    if (f.order == 2) {
      root = std::sqrt(product);
    } else if (f.order != 1) {
      root = std::pow(product, 1.0 / static_cast<double>(f.order));
    }
    sum += runs.weights[r] * root;
  }
  return sum / runs.count;
}

// Fills out[0..to-from-1] with the values of one IIF at frames from..to-1
// (out[t - from] is frame t); false when it has no shift. With runsReady,
// `runs` already holds the IIF's shift runs (which exist). The value of a
// frame does not depend on the range it is computed in. With `roots`
// (covering every frame the range reads), a two-component order-2 IIF takes
// its factors from there.
VANTREL_CPU_BODY bool evaluateIIFBody(const TfRows& tf, const Iif& f, bool zeroPad, int64_t from,
                                      int64_t to, double* out, ShiftRuns& runs, bool runsReady,
                                      std::vector<double>& buf, const RootRows* roots) {
  const int64_t T = tf.T;
  std::fill(out, out + (to - from), 0.0);
  if (f.components.empty()) return f.W >= 0;  // no components: a column of zeros
  if (!runsReady && !buildShiftRuns(f, tf.channels, zeroPad, runs)) return false;
  if (from >= to) return true;
  const std::size_t n = f.components.size();
  const Shape shape = shapeOf(f);
  buf.resize(kBlockFrames);
  const bool useRoots = roots != nullptr && shape == Shape::kGeometricMean;
  // Frames t0 .. t0 + len - 1 with every frame index limited to 0..T-1.
  const auto limited = [&](int64_t t0, int64_t len) {
    for (std::size_t r = 0; r < runs.weights.size(); ++r) {
      if (useRoots) {
        combinePower(buf.data(), roots->column(runs.channels[2 * r]), roots->first,
                     t0 + f.components[0].offset, len, T, true, 1);
        combinePower(buf.data(), roots->column(runs.channels[2 * r + 1]), roots->first,
                     t0 + f.components[1].offset, len, T, false, 1);
        accumulateRoot(buf.data(), out + (t0 - from), len, 1, runs.weights[r]);
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        combinePower(buf.data(), tf.column(runs.channels[r * n + i]), tf.first,
                     t0 + f.components[i].offset, len, T, i == 0, f.components[i].exponent);
      }
      accumulateRoot(buf.data(), out + (t0 - from), len, f.order, runs.weights[r]);
    }
  };
  // Frames t0 .. t0 + len - 1 whose components all read frames inside 0..T-1,
  // for the two shapes with a direct loop.
  const auto direct = [&](int64_t t0, int64_t len) {
    for (std::size_t r = 0; r < runs.weights.size(); ++r) {
      if (useRoots) {
        accumulateProduct(
            roots->column(runs.channels[2 * r]) + (t0 + f.components[0].offset - roots->first),
            roots->column(runs.channels[2 * r + 1]) + (t0 + f.components[1].offset - roots->first),
            out + (t0 - from), len, runs.weights[r]);
      } else {
        accumulateLinear(tf.column(runs.channels[r]) + (t0 + f.components[0].offset - tf.first),
                         out + (t0 - from), len, runs.weights[r]);
      }
    }
  };
  if (to - from == 1) {
    out[0] = frameValue(tf, f, from, runs, useRoots ? roots : nullptr);
    return true;
  }
  const bool hasDirect = shape == Shape::kLinear || useRoots;
  for (int64_t t0 = from; t0 < to; t0 += kBlockFrames) {
    const int64_t len = std::min(kBlockFrames, to - t0);
    if (!hasDirect) {
      limited(t0, len);
      continue;
    }
    // Frames t0 + k, kIn <= k < kOut, read only frames inside 0..T-1; the few
    // frames before and after (offsets reaching past an end of the matrix)
    // take the limited indices. Both give a frame the same operations.
    int64_t kIn = 0, kOut = len;
    for (const IifComponent& c : f.components) {
      kIn = std::max(kIn, -(t0 + c.offset));
      kOut = std::min(kOut, T - (t0 + c.offset));
    }
    kIn = std::clamp<int64_t>(kIn, 0, len);
    kOut = std::clamp<int64_t>(kOut, kIn, len);
    if (kIn > 0) limited(t0, kIn);
    if (kOut > kIn) direct(t0 + kIn, kOut - kIn);
    if (kOut < len) limited(t0 + kOut, len - kOut);
  }
  for (int64_t t = 0; t < to - from; ++t) out[t] /= runs.count;
  return true;
}
VANTREL_CPU_DISPATCH_WITH(__attribute__((flatten)), bool, evaluateIIF,
                          (const TfRows& tf, const Iif& f, bool zeroPad, int64_t from, int64_t to,
                           double* out, ShiftRuns& runs, bool runsReady,
                           std::vector<double>& buf, const RootRows* roots),
                          (tf, f, zeroPad, from, to, out, runs, runsReady, buf, roots))

// Square roots of TF rows lo..hi (limited to 0..T-1; T > 0; all in `tf`) into `buffer`:
// every column when `slots` is empty, else the columns c with slots[c] >= 0,
// at slot slots[c].
VANTREL_CPU_BODY RootRows rootsOfBody(const TfRows& tf, int64_t lo, int64_t hi,
                                      const std::vector<int64_t>& slots,
                                      std::vector<double>& buffer) {
  const int64_t T = tf.T;
  lo = std::clamp<int64_t>(lo, 0, T - 1);
  hi = std::clamp<int64_t>(hi, lo, T - 1);
  const int64_t rows = hi - lo + 1;
  const int64_t columns = tf.channels;
  int64_t used = slots.empty() ? columns : 0;
  for (const int64_t slot : slots) used = std::max(used, slot + 1);
  buffer.resize(static_cast<std::size_t>(rows * used));
  for (int64_t c = 0; c < columns; ++c) {
    const int64_t slot = slots.empty() ? c : slots[static_cast<std::size_t>(c)];
    if (slot < 0) continue;
    const double* x = tf.column(c) + (lo - tf.first);
    double* r = buffer.data() + slot * rows;
    for (int64_t i = 0; i < rows; ++i) r[i] = std::sqrt(x[i]);
  }
  return RootRows{buffer.data(), slots.empty() ? nullptr : slots.data(), lo, rows, rows};
}
VANTREL_CPU_DISPATCH_WITH(__attribute__((flatten)), RootRows, rootsOf,
                          (const TfRows& tf, int64_t lo, int64_t hi,
                           const std::vector<int64_t>& slots, std::vector<double>& buffer),
                          (tf, lo, hi, slots, buffer))

// Column j of m as a pointer. Unlike colptr it forms no reference to the
// (absent) first element when m has no rows.
double* columnOf(arma::Mat<double>& m, arma::uword j) { return m.memptr() + j * m.n_rows; }

// The lowest and highest time offset of the components of the IIFs of a set
// that `counts`; both 0 when there are none.
template <class Counts>
std::pair<int64_t, int64_t> offsetExtremes(const std::vector<Iif>& set, Counts counts) {
  bool any = false;
  int64_t low = 0, high = 0;
  for (const Iif& f : set) {
    if (!counts(f)) continue;
    for (const IifComponent& c : f.components) {
      low = any ? std::min<int64_t>(low, c.offset) : c.offset;
      high = any ? std::max<int64_t>(high, c.offset) : c.offset;
      any = true;
    }
  }
  return {low, high};
}

// The time offsets that the two-component order-2 IIFs of a set read around
// a frame (lowest and highest); false when the set has none. Their square
// roots are taken per chunk over the chunk's frames widened by these.
bool rootOffsets(const std::vector<Iif>& set, int64_t& lowOffset, int64_t& highOffset) {
  const auto usesRoots = [](const Iif& f) { return shapeOf(f) == Shape::kGeometricMean; };
  std::tie(lowOffset, highOffset) = offsetExtremes(set, usesRoots);
  return std::any_of(set.begin(), set.end(), usesRoots);
}

[[noreturn]] void refuseNoShift(const Iif& f, std::size_t position, arma::uword numChannels) {
  fatal(kExitError, "[ERROR] IIF " + std::to_string(position + 1) + " (W = " + std::to_string(f.W) +
                        ") has no admissible channel shift for " + std::to_string(numChannels) +
                        " channels\n");
}

}  // namespace

struct IifScratch::Buffers {
  ShiftRuns runs;
  // The shift runs of every IIF of the set of evaluator `runsOf` (0: none) on
  // `runsChannels` channels, built once for the many short ranges of a stream;
  // runsExist[j] is false for an IIF without a shift.
  std::vector<ShiftRuns> setRuns;
  std::vector<char> runsExist;
  uint64_t runsOf = 0;
  int64_t runsChannels = -1;
  std::vector<double> block;  // products of a block of frames
  std::vector<double> roots;  // square roots of the TF rows of a chunk
  // With keptRoots: `roots` holds the square roots of TF rows
  // rootsFirst .. rootsEnd - 1 of every channel (rootsStride values apart),
  // taken for earlier ranges of evaluator rootsEvaluator on rootsChannels
  // channels and kept for the next, which mostly reads the same rows.
  bool keptRoots = false;
  uint64_t rootsEvaluator = 0;
  int64_t rootsChannels = -1;
  int64_t rootsFirst = 0;
  int64_t rootsEnd = 0;
  int64_t rootsStride = 0;
};

namespace {

// Square roots of TF rows first .. end - 1 of every channel into rows
// at .. at + (end - first) - 1 of `roots` (stride values per channel).
VANTREL_CPU_BODY void appendRootsBody(const TfRows& tf, int64_t first, int64_t end, double* roots,
                                      int64_t at, int64_t stride) {
  for (int64_t c = 0; c < tf.channels; ++c) {
    const double* x = tf.column(c) + (first - tf.first);
    double* r = roots + c * stride + at;
    for (int64_t i = 0; i < end - first; ++i) r[i] = std::sqrt(x[i]);
  }
}
VANTREL_CPU_DISPATCH_WITH(__attribute__((flatten)), void, appendRoots,
                          (const TfRows& tf, int64_t first, int64_t end, double* roots, int64_t at,
                           int64_t stride),
                          (tf, first, end, roots, at, stride))

// The square roots of TF rows lo..hi (limited to 0..T-1) from the rows kept
// in `b`, taking those of the rows not kept yet and dropping those before lo.
RootRows keptRootsOf(const TfRows& tf, int64_t lo, int64_t hi, uint64_t evaluator,
                     IifScratch::Buffers& b) {
  const int64_t T = tf.T;
  lo = std::clamp<int64_t>(lo, 0, T - 1);
  hi = std::clamp<int64_t>(hi, lo, T - 1);
  const int64_t C = tf.channels;
  if (b.rootsEvaluator != evaluator || b.rootsChannels != C || lo < b.rootsFirst ||
      lo > b.rootsEnd) {
    b.rootsEvaluator = evaluator;
    b.rootsChannels = C;
    b.rootsFirst = b.rootsEnd = lo;
    b.rootsStride = 0;  // allocated anew below for C channels
  }
  const int64_t need = hi + 1 - lo;
  if (hi + 1 - b.rootsFirst > b.rootsStride) {
    // Rows lo .. rootsEnd - 1 moved to the front, with room for `need` and
    // as many again (and at least 256), so that moves are rare.
    const int64_t kept = std::max<int64_t>(b.rootsEnd - lo, 0);
    const int64_t stride = std::max(b.rootsStride, std::max<int64_t>(2 * need, 256));
    if (stride != b.rootsStride) {
      std::vector<double> grown(static_cast<std::size_t>(stride * C));
      for (int64_t c = 0; c < C; ++c) {
        const double* from = b.roots.data() + c * b.rootsStride + (lo - b.rootsFirst);
        std::copy(from, from + kept, grown.data() + c * stride);
      }
      b.roots.swap(grown);
      b.rootsStride = stride;
    } else {
      for (int64_t c = 0; c < C; ++c) {
        double* column = b.roots.data() + c * stride;
        std::copy(column + (lo - b.rootsFirst), column + (lo - b.rootsFirst) + kept, column);
      }
    }
    b.rootsFirst = lo;
    b.rootsEnd = lo + kept;
  }
  if (hi + 1 > b.rootsEnd) {
    appendRoots(tf, b.rootsEnd, hi + 1, b.roots.data(), b.rootsEnd - b.rootsFirst, b.rootsStride);
    b.rootsEnd = hi + 1;
  }
  return RootRows{b.roots.data() + (lo - b.rootsFirst), nullptr, lo, need, b.rootsStride};
}

}  // namespace

void IifScratch::keepRowRoots() {
  buffers_->keptRoots = true;
  buffers_->rootsEvaluator = 0;
}

IifScratch::IifScratch() : buffers_(std::make_unique<Buffers>()) {}
IifScratch::~IifScratch() = default;
IifScratch::IifScratch(IifScratch&&) noexcept = default;
IifScratch& IifScratch::operator=(IifScratch&&) noexcept = default;

IifEvaluator::IifEvaluator(IifSetData set, const IifOptions& options)
    : set_(std::move(set)), options_(options) {
  static std::atomic<uint64_t> evaluators{0};
  id_ = ++evaluators;
}

std::size_t IifEvaluator::evaluateRows(const TfRows& tf, int64_t from, int64_t to, double* out,
                                       int64_t ld, IifScratch& scratch) const {
  IifScratch::Buffers& b = *scratch.buffers_;
  const std::size_t N = set_.iifs().size();
  // Two-component order-2 IIFs take the square roots of the TF rows the
  // frames read (the frames and the offsets of those IIFs around them), taken
  // once for all of them.
  int64_t lowOffset = 0, highOffset = 0;
  const bool anyRoots = rootOffsets(set_.iifs(), lowOffset, highOffset) && from < to;
  RootRows roots;
  if (anyRoots) {
    roots = b.keptRoots ? keptRootsOf(tf, from + lowOffset, to - 1 + highOffset, id_, b)
                        : rootsOf(tf, from + lowOffset, to - 1 + highOffset, {}, b.roots);
  }
  if (b.runsOf != id_ || b.runsChannels != tf.channels) {
    b.setRuns.resize(N);
    b.runsExist.assign(N, 0);
    for (std::size_t j = 0; j < N; ++j) {
      b.runsExist[j] = set_[j].components.empty() ||
                       buildShiftRuns(set_[j], tf.channels, options_.zeroPadChannels, b.setRuns[j]);
    }
    b.runsOf = id_;
    b.runsChannels = tf.channels;
  }
  for (std::size_t j = 0; j < N; ++j) {
    if (!b.runsExist[j] ||
        !evaluateIIF(tf, set_[j], options_.zeroPadChannels, from, to, out + j * ld, b.setRuns[j],
                     true, b.block, anyRoots ? &roots : nullptr)) {
      return j;
    }
  }
  return N;
}

void IifEvaluator::computeRows(const TfRows& tf, int64_t from, int64_t to, double* out, int64_t ld,
                               IifScratch& scratch) const {
  const std::size_t failed = evaluateRows(tf, from, to, out, ld, scratch);
  if (failed < set_.iifs().size()) {
    refuseNoShift(set_[failed], failed, static_cast<arma::uword>(tf.channels));
  }
}

void IifEvaluator::compute(const arma::Mat<double>& tf, arma::Mat<double>& values,
                           Progress* progress) const {
  compute(tf, values, 1u, progress);
}

void IifEvaluator::compute(const arma::Mat<double>& tf, arma::Mat<double>& values, unsigned workers,
                           Progress* progress) const {
  workers = std::max(workers, 1u);
  if (&tf == &values) {  // the output would overwrite its own input
    const arma::Mat<double> input = tf;
    compute(input, values, workers, progress);
    return;
  }
  const std::size_t N = set_.iifs().size();
  const auto T = static_cast<int64_t>(tf.n_rows);
  values.set_size(tf.n_rows, N);
  adviseHugePages(values);
  // Chunks of frames, every IIF of the set on one chunk before the next: the
  // TF rows of a chunk stay in the cache however long the recording is. Each
  // chunk goes to a worker (with one worker: a plain loop) and writes rows of
  // `values` no other chunk writes; a frame's value does not depend on the
  // chunk, so the result does not depend on the workers. A worker reports the
  // first IIF without a shift (the same in every chunk); the calling thread
  // refuses it and reports the progress.
  const int64_t chunks = std::max<int64_t>(1, (T + kChunkFrames - 1) / kChunkFrames);
  const TfRows rows = TfRows::of(tf);
  std::vector<IifScratch> scratch(workers);
  ProgressScope shown(progress, chunks);
  OrderedPipeline<std::size_t> pipeline(workers, 2 * static_cast<std::size_t>(workers));
  pipeline.run(
      static_cast<std::size_t>(chunks),
      [&](std::size_t chunk, unsigned w) {
        const int64_t from = std::min(T, static_cast<int64_t>(chunk) * kChunkFrames);
        const int64_t to = std::min(T, from + kChunkFrames);
        return evaluateRows(rows, from, to, columnOf(values, 0) + from, T, scratch[w]);
      },
      [&](std::size_t chunk, std::size_t&& failed) {
        if (failed < N) refuseNoShift(set_[failed], failed, tf.n_cols);
        shown.advance(static_cast<int64_t>(chunk) + 1);
      });
}

void computeIifValues(const arma::Mat<double>& tf, const Iif& iif, const IifOptions& options,
                      arma::Mat<double>& values) {
  if (&tf == &values) {
    const arma::Mat<double> input = tf;
    computeIifValues(input, iif, options, values);
    return;
  }
  const bool zeroPad = options.zeroPadChannels;
  values.set_size(tf.n_rows, 1);
  ShiftRuns runs;
  std::vector<double> buf;
  const auto T = static_cast<int64_t>(tf.n_rows);
  const TfRows rows = TfRows::of(tf);
  if (shapeOf(iif) != Shape::kGeometricMean || T == 0) {
    if (!evaluateIIF(rows, iif, zeroPad, 0, T, columnOf(values, 0), runs, false, buf, nullptr)) {
      refuseNoShift(iif, 0, tf.n_cols);
    }
    return;
  }
  // The square roots of the channels its shifts read, chunk by chunk: the
  // values of its column in the whole set, bit for bit.
  if (!buildShiftRuns(iif, tf.n_cols, zeroPad, runs)) refuseNoShift(iif, 0, tf.n_cols);
  std::vector<int64_t> slots(tf.n_cols, -1);
  int64_t used = 0;
  for (const int64_t c : runs.channels) {
    if (slots[static_cast<std::size_t>(c)] < 0) slots[static_cast<std::size_t>(c)] = used++;
  }
  const int64_t lowOffset = std::min(iif.components[0].offset, iif.components[1].offset);
  const int64_t highOffset = std::max(iif.components[0].offset, iif.components[1].offset);
  std::vector<double> rootBuf;
  for (int64_t from = 0; from < T; from += kChunkFrames) {
    const int64_t to = std::min(T, from + kChunkFrames);
    const RootRows roots = rootsOf(rows, from + lowOffset, to - 1 + highOffset, slots, rootBuf);
    evaluateIIF(rows, iif, zeroPad, from, to, columnOf(values, 0) + from, runs, true, buf, &roots);
  }
}

bool IifEvaluator::computeInPlace(arma::Mat<double>& tf, Progress* progress) const {
  const std::size_t N = set_.iifs().size();
  const auto T = static_cast<int64_t>(tf.n_rows);
  // Chunk k + 1 reads TF rows from its first frame + the lowest offset on,
  // which must lie past chunk k - 1, whose values have gone to its rows.
  if (N == 0 || N > tf.n_cols || std::min<int64_t>(set_.lowestOffset(), 0) < -kChunkFrames ||
      static_cast<arma::uword>(T) * N <= arma::arma_config::mat_prealloc) {
    return false;
  }
  const int64_t chunks = (T + kChunkFrames - 1) / kChunkFrames;
  const TfRows rows = TfRows::of(tf);
  IifScratch scratch;
  // Values of two chunks, IIF after IIF (kChunkFrames each): the one just
  // computed and the one before it, still waiting.
  std::vector<double> pending(2 * N * static_cast<std::size_t>(kChunkFrames));
  double* const columns = tf.memptr();
  const auto store = [&](int64_t chunk) {
    const int64_t from = chunk * kChunkFrames, to = std::min(T, from + kChunkFrames);
    const double* values = pending.data() + (chunk % 2) * N * kChunkFrames;
    for (std::size_t j = 0; j < N; ++j) {
      std::copy(values + j * kChunkFrames, values + j * kChunkFrames + (to - from),
                columns + j * T + from);
    }
  };
  ProgressScope shown(progress, chunks);
  for (int64_t chunk = 0; chunk < chunks; ++chunk) {
    const int64_t from = chunk * kChunkFrames, to = std::min(T, from + kChunkFrames);
    computeRows(rows, from, to, pending.data() + (chunk % 2) * N * kChunkFrames, kChunkFrames,
                scratch);
    if (chunk > 0) store(chunk - 1);
    shown.advance(chunk + 1);
  }
  store(chunks - 1);
  // T x N in the same memory: the matrix keeps its allocation when it
  // shrinks, so the values stay where they were written.
  tf.set_size(tf.n_rows, N);
  if (tf.memptr() != columns) {
    throw Error("the IIF values computed in place lost their memory", Error::kInternal);
  }
  return true;
}

}  // namespace vantrel
