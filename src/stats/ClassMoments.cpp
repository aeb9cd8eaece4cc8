#include "stats/ClassMoments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/CpuVersions.h"

namespace vantrel {
namespace {

using arma::uword;
using Values = std::vector<DoubleDouble>;

// Frames of one class gathered before one symmetric rank-k update of its
// scatter: 64 keep the block in cache while the update runs near full speed.
constexpr uword kBlockFrames = 64;

// Rows r0 ... r0 + w - 1 (w <= W) of column q of the outer-product update
// below, the W sums held in registers.
template <uword W>
inline __attribute__((always_inline)) void outerProductRows(const double* B, uword D, uword k,
                                                            uword q, uword r0, uword w, double* s,
                                                            bool first) {
  double acc[W] = {};
  for (uword i = 0; i < k; ++i) {
    const double* b = B + i * D;
    const double bq = b[q];
    for (uword j = 0; j < W; ++j) {
      if (j < w) acc[j] = std::fma(b[r0 + j], bq, acc[j]);
    }
  }
  for (uword j = 0; j < w; ++j) s[r0 + j] = first ? acc[j] : s[r0 + j] + acc[j];
}

// S(r, q) += sum_{i<k} B(r, i) B(q, i) for r <= q < D (S(r, q) = the sum when
// `first`; S and B column-major, D rows): each sum is taken in ascending i
// with one fused multiply-add per term starting from 0, then added to S.
// This is the arithmetic of a BLAS symmetric rank-k update whose kernel
// accumulates in registers with fused multiply-adds, done here in every
// instruction-set version alike: a BLAS library picks its kernels by
// processor on its own, and those of processors without FMA round
// differently, so the statistics would depend on the node that made them.
inline __attribute__((always_inline)) void outerProductsLoop(const double* B, uword D, uword k,
                                                             double* S, bool first) {
  constexpr uword kRows = 8;
  for (uword q = 0; q < D; ++q) {
    double* s = S + q * D;
    uword r0 = 0;
    for (; r0 + kRows <= q + 1; r0 += kRows) {
      outerProductRows<kRows>(B, D, k, q, r0, kRows, s, first);
    }
    if (r0 <= q) outerProductRows<kRows>(B, D, k, q, r0, q + 1 - r0, s, first);
  }
}

using OuterProducts = void (*)(const double*, uword, uword, double*, bool);

__attribute__((flatten)) void outerProductsBaseline(const double* B, uword D, uword k, double* S,
                                                    bool first) {
  outerProductsLoop(B, D, k, S, first);
}

// S(r, q) += Sb(r, q) + delta(r) dq for r <= q: one column of the pairwise
// scatter update in double-double arithmetic, on separate high and low
// arrays (SbLow null: zeros, as for the moments of one utterance). The loop
// vectorises; every compiled version rounds every operation alike (the
// products' errors come from explicit fused multiply-adds, and nothing is
// contracted), so they all give the same bits.
inline __attribute__((always_inline)) void mergeColumnLoop(
    uword rows, double* SHigh, double* SLow, const double* SbHigh, const double* SbLow,
    const double* deltaHigh, const double* deltaLow, DoubleDouble dq) {
  if (SbLow == nullptr) {
    for (uword r = 0; r < rows; ++r) {
      const DoubleDouble sum = DoubleDouble(SHigh[r], SLow[r]) +
                               (DoubleDouble(deltaHigh[r], deltaLow[r]) * dq + SbHigh[r]);
      SHigh[r] = sum.hi;
      SLow[r] = sum.lo;
    }
    return;
  }
  for (uword r = 0; r < rows; ++r) {
    const DoubleDouble sum =
        DoubleDouble(SHigh[r], SLow[r]) +
        (DoubleDouble(SbHigh[r], SbLow[r]) + DoubleDouble(deltaHigh[r], deltaLow[r]) * dq);
    SHigh[r] = sum.hi;
    SLow[r] = sum.lo;
  }
}

using MergeColumn = void (*)(uword, double*, double*, const double*, const double*, const double*,
                             const double*, DoubleDouble);

__attribute__((flatten)) void mergeColumnBaseline(uword rows, double* SHigh, double* SLow,
                                                  const double* SbHigh, const double* SbLow,
                                                  const double* deltaHigh, const double* deltaLow,
                                                  DoubleDouble dq) {
  mergeColumnLoop(rows, SHigh, SLow, SbHigh, SbLow, deltaHigh, deltaLow, dq);
}

// Versions for AVX-512 and for AVX2 with FMA, picked by what the processor
// supports or VANTREL_ISA forces (driver/CpuVersions.h). (GCC's "arch="
// clones would pick by processor model: every processor but the one named
// would run the baseline, whose fused multiply-adds are library calls.)
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((flatten, target("avx512f,fma"))) void mergeColumnAvx512(
    uword rows, double* SHigh, double* SLow, const double* SbHigh, const double* SbLow,
    const double* deltaHigh, const double* deltaLow, DoubleDouble dq) {
  mergeColumnLoop(rows, SHigh, SLow, SbHigh, SbLow, deltaHigh, deltaLow, dq);
}

__attribute__((flatten, target("avx2,fma"))) void mergeColumnAvx2(
    uword rows, double* SHigh, double* SLow, const double* SbHigh, const double* SbLow,
    const double* deltaHigh, const double* deltaLow, DoubleDouble dq) {
  mergeColumnLoop(rows, SHigh, SLow, SbHigh, SbLow, deltaHigh, deltaLow, dq);
}

__attribute__((flatten, target("avx512f,fma"))) void outerProductsAvx512(const double* B, uword D,
                                                                         uword k, double* S,
                                                                         bool first) {
  outerProductsLoop(B, D, k, S, first);
}

__attribute__((flatten, target("avx2,fma"))) void outerProductsAvx2(const double* B, uword D,
                                                                    uword k, double* S,
                                                                    bool first) {
  outerProductsLoop(B, D, k, S, first);
}
#endif

// S (upper triangle) += B B' for the first k columns of B (D x kBlockFrames);
// S = B B' when `first` (S need not be initialised then). The version of
// the instruction set that runs (driver/CpuVersions.h); all give the same
// bits.
void addOuterProducts(const arma::Mat<double>& B, uword k, arma::Mat<double>& S, bool first) {
  OuterProducts version = outerProductsBaseline;
#if defined(__x86_64__) && defined(__GNUC__)
  switch (simd::activeIsa()) {
    case simd::Isa::kAvx512:
      version = outerProductsAvx512;
      break;
    case simd::Isa::kAvx2:
      version = outerProductsAvx2;
      break;
    default:
      break;
  }
#endif
  version(B.memptr(), S.n_rows, k, S.memptr(), first);
}

MergeColumn pickMergeColumn() {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (simd::activeIsa()) {
    case simd::Isa::kAvx512:
      return mergeColumnAvx512;
    case simd::Isa::kAvx2:
      return mergeColumnAvx2;
    default:
      break;
  }
#endif
  return mergeColumnBaseline;
}

void mergeColumn(uword rows, double* SHigh, double* SLow, const double* SbHigh, const double* SbLow,
                 const double* deltaHigh, const double* deltaLow, DoubleDouble dq) {
  pickMergeColumn()(rows, SHigh, SLow, SbHigh, SbLow, deltaHigh, deltaLow, dq);
}

// Pairwise update of (n, mean, squares) by (nb, mb, sb); `squares` is the
// per-component (diagonal) form of the scatter, `stride` the distance of
// consecutive components in sb (D + 1 to take the diagonal of a scatter).
void mergeDiagonal(uint64_t& n, Values& mean, Values& squares, uint64_t nb, const Values& mb,
                   const Values& sb, uword stride) {
  if (nb == 0) return;
  const uword D = mb.size();
  if (n == 0) {
    mean = mb;
    squares.assign(D, DoubleDouble());
    for (uword j = 0; j < D; ++j) squares[j] = sb[j * stride];
    n = nb;
    return;
  }
  const DoubleDouble na(static_cast<double>(n)), nbl(static_cast<double>(nb));
  const DoubleDouble total = na + nbl, share = nbl / total, weight = na * share;
  for (uword j = 0; j < D; ++j) {
    const DoubleDouble delta = mb[j] - mean[j];
    mean[j] += delta * share;
    squares[j] += sb[j * stride] + delta * delta * weight;
  }
  n += nb;
}

}  // namespace

ClassMoments::ClassMoments(uword K, uword D)
    : K_(K), D_(D), n_(K, 0), classes_(K), meanBeyond_(D),
      squaresBeyond_(D) {}

uint64_t ClassMoments::totalCount() const {
  uint64_t total = nBeyond_;
  for (const uint64_t n : n_) total += n;
  return total;
}

void ClassMoments::clear() {
  std::fill(n_.begin(), n_.end(), 0);
  nBeyond_ = 0;
}

void ClassMoments::addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                                std::size_t labelled, UtteranceScratch& u) {
  const uword K = K_, D = D_;
  std::vector<uint64_t>& n = u.n;
  n.assign(K, 0);
  // Two passes over the utterance in memory, in double precision: class
  // sums and means, then the deviations from them.
  arma::Mat<double>& sums = u.sums;
  arma::Col<double>& beyondSum = u.beyondSum;
  sums.zeros(D, K);
  beyondSum.zeros(D);
  for (std::size_t k = 0; k < count; ++k) {
    const float* x = frames + k * D;
    double* s;
    if (k < labelled) {
      if (labels[k] < 0) continue;
      ++n[static_cast<uword>(labels[k])];
      s = sums.colptr(static_cast<uword>(labels[k]));
    } else {
      s = beyondSum.memptr();
    }
    for (uword j = 0; j < D; ++j) s[j] += static_cast<double>(x[j]);
  }
  const uint64_t beyond = count > labelled ? count - labelled : 0;

  // The labelled frames in class order (frame order within a class), so
  // that one block of deviations serves every class in turn.
  std::vector<std::size_t>& start = u.start;
  std::vector<std::size_t>& order = u.order;
  std::vector<std::size_t>& next = u.next;
  start.assign(K + 1, 0);
  for (uword c = 0; c < K; ++c) start[c + 1] = start[c] + n[c];
  order.resize(start[K]);
  next.assign(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < std::min(count, labelled); ++k) {
    if (labels[k] >= 0) order[next[static_cast<uword>(labels[k])]++] = k;
  }
  arma::Mat<double>& block = u.block;
  block.set_size(D, kBlockFrames);
  u.scatter.set_size(D, D);
  for (uword c = 0; c < K; ++c) {
    if (n[c] == 0) continue;
    u.mean = sums.col(c) / static_cast<double>(n[c]);
    const double* m = u.mean.memptr();
    bool first = true;
    for (std::size_t at = start[c]; at < start[c + 1];) {
      uword fill = 0;
      for (; fill < kBlockFrames && at < start[c + 1]; ++fill, ++at) {
        const float* x = frames + order[at] * D;
        double* d = block.colptr(fill);
        for (uword j = 0; j < D; ++j) d[j] = static_cast<double>(x[j]) - m[j];
      }
      addOuterProducts(block, fill, u.scatter, first);
      first = false;
    }
    mergeClass(c, n[c], m, nullptr, u.scatter.memptr(), nullptr, false);
  }

  if (beyond > 0) {
    u.meanBeyond = beyondSum / static_cast<double>(beyond);
    u.squaresBeyond.zeros(D);
    const double* m = u.meanBeyond.memptr();
    double* q = u.squaresBeyond.memptr();
    for (std::size_t k = labelled; k < count; ++k) {
      const float* x = frames + k * D;
      for (uword j = 0; j < D; ++j) {
        const double d = static_cast<double>(x[j]) - m[j];
        q[j] += d * d;
      }
    }
    mergeDiagonal(nBeyond_, meanBeyond_, squaresBeyond_, beyond,
                  Values(u.meanBeyond.begin(), u.meanBeyond.end()),
                  Values(u.squaresBeyond.begin(), u.squaresBeyond.end()), 1);
  }
}

void ClassMoments::mergeClass(uword c, uint64_t nb, const double* mbHigh, const double* mbLow,
                              const double* SbHigh, const double* SbLow, bool packed) {
  if (nb == 0) return;
  Class& into = classes_[c];
  const uword D = D_;
  // Column q of Sb: q + 1 values from its start, packed or within a D x D matrix.
  const auto column = [&](const double* S, uword q) {
    return S + (packed ? packedIndex(0, q) : q * D);
  };
  if (n_[c] == 0) {
    n_[c] = nb;
    into.meanHigh.assign(mbHigh, mbHigh + D);
    into.scatterHigh.resize(packedSize());
    into.scatterLow.resize(packedSize());
    for (uword q = 0; q < D; ++q) {
      std::copy(column(SbHigh, q), column(SbHigh, q) + q + 1, &into.scatterHigh[packedIndex(0, q)]);
      if (SbLow != nullptr) {
        std::copy(column(SbLow, q), column(SbLow, q) + q + 1, &into.scatterLow[packedIndex(0, q)]);
      }
    }
    if (SbLow == nullptr) std::fill(into.scatterLow.begin(), into.scatterLow.end(), 0.0);
    if (mbLow != nullptr) {
      into.meanLow.assign(mbLow, mbLow + D);
    } else {
      into.meanLow.assign(D, 0.0);
    }
    return;
  }
  const DoubleDouble na(static_cast<double>(n_[c])), nbl(static_cast<double>(nb));
  const DoubleDouble total = na + nbl, share = nbl / total, weight = na * share;
  std::vector<double> deltaHigh(D), deltaLow(D);
  for (uword j = 0; j < D; ++j) {
    const DoubleDouble delta = DoubleDouble(mbHigh[j], mbLow != nullptr ? mbLow[j] : 0.0) -
                               DoubleDouble(into.meanHigh[j], into.meanLow[j]);
    deltaHigh[j] = delta.hi;
    deltaLow[j] = delta.lo;
  }
  for (uword q = 0; q < D; ++q) {
    const DoubleDouble dq = DoubleDouble(deltaHigh[q], deltaLow[q]) * weight;
    mergeColumn(q + 1, &into.scatterHigh[packedIndex(0, q)], &into.scatterLow[packedIndex(0, q)],
                column(SbHigh, q), SbLow != nullptr ? column(SbLow, q) : nullptr, deltaHigh.data(),
                deltaLow.data(), dq);
  }
  for (uword j = 0; j < D; ++j) {
    const DoubleDouble m = DoubleDouble(into.meanHigh[j], into.meanLow[j]) +
                           DoubleDouble(deltaHigh[j], deltaLow[j]) * share;
    into.meanHigh[j] = m.hi;
    into.meanLow[j] = m.lo;
  }
  n_[c] += nb;
}

void ClassMoments::merge(const ClassMoments& other) {
  for (uword c = 0; c < K_; ++c) {
    const Class& b = other.classes_[c];
    if (other.n_[c] == 0) continue;
    mergeClass(c, other.n_[c], b.meanHigh.data(), b.meanLow.data(), b.scatterHigh.data(),
               b.scatterLow.data(), true);
  }
  mergeDiagonal(nBeyond_, meanBeyond_, squaresBeyond_, other.nBeyond_, other.meanBeyond_,
                other.squaresBeyond_, 1);
}

std::vector<DoubleDouble> ClassMoments::classMean(uword c) const {
  if (n_[c] == 0) return {};
  const Class& x = classes_[c];
  std::vector<DoubleDouble> v(x.meanHigh.size());
  for (uword j = 0; j < v.size(); ++j) v[j] = DoubleDouble(x.meanHigh[j], x.meanLow[j]);
  return v;
}

void ClassMoments::setClass(uword c, uint64_t n, const Values& mean, const Values& scatter) {
  n_[c] = 0;
  classes_[c] = Class();
  if (n == 0) return;
  std::vector<double> mh(D_), ml(D_), sh(D_ * D_), sl(D_ * D_);
  for (uword j = 0; j < D_; ++j) {
    mh[j] = mean[j].hi;
    ml[j] = mean[j].lo;
  }
  for (uword k = 0; k < D_ * D_; ++k) {
    sh[k] = scatter[k].hi;
    sl[k] = scatter[k].lo;
  }
  mergeClass(c, n, mh.data(), ml.data(), sh.data(), sl.data(), false);
}

void ClassMoments::setBeyond(uint64_t n, Values mean, Values squares) {
  nBeyond_ = n;
  meanBeyond_ = std::move(mean);
  squaresBeyond_ = std::move(squares);
}

void ClassMoments::standardised(arma::Row<double>& mean, arma::Row<double>& deviation,
                                arma::Mat<double>& classMeans,
                                arma::Mat<double>& classCovariances) const {
  // Total moments: the classes in order, then the frames beyond the labels.
  uint64_t N = 0;
  Values mu(D_), squares(D_);
  for (uword c = 0; c < K_; ++c) {
    if (n_[c] == 0) continue;
    const Values m = classMean(c);
    Values diagonal(D_);
    for (uword j = 0; j < D_; ++j) {
      diagonal[j] = DoubleDouble(classes_[c].scatterHigh[packedIndex(j, j)],
                                 classes_[c].scatterLow[packedIndex(j, j)]);
    }
    mergeDiagonal(N, mu, squares, n_[c], m, diagonal, 1);
  }
  mergeDiagonal(N, mu, squares, nBeyond_, meanBeyond_, squaresBeyond_, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From here on in long double: the merged moments, rounded to it, hardly
  // depend on the grouping (docs/scale.md: what is identical), nor does anything
  // computed from them.
  std::vector<long double> center(D_), sigma(D_);
  mean.set_size(D_);
  deviation.set_size(D_);
  for (uword j = 0; j < D_; ++j) {
    center[j] = N > 0 ? mu[j].toLongDouble() : nan;
    sigma[j] = N > 0 ? std::sqrt(squares[j].toLongDouble() / static_cast<long double>(N)) : nan;
    mean(j) = static_cast<double>(center[j]);
    deviation(j) = static_cast<double>(sigma[j]);
  }

  classMeans.set_size(K_, D_);
  classCovariances.set_size(K_ * D_, D_);
  for (uword c = 0; c < K_; ++c) {
    if (n_[c] == 0) {
      classMeans.row(c).fill(nan);
      classCovariances.rows(c * D_, c * D_ + D_ - 1).fill(nan);
      continue;
    }
    const long double nc = static_cast<long double>(n_[c]);
    const Class& x = classes_[c];
    for (uword j = 0; j < D_; ++j) {
      classMeans(c, j) = static_cast<double>(
          (DoubleDouble(x.meanHigh[j], x.meanLow[j]).toLongDouble() - center[j]) / sigma[j]);
    }
    for (uword q = 0; q < D_; ++q)
      for (uword r = 0; r <= q; ++r) {
        const long double S =
            DoubleDouble(x.scatterHigh[packedIndex(r, q)], x.scatterLow[packedIndex(r, q)])
                .toLongDouble();
        const double v = static_cast<double>(S / nc / (sigma[r] * sigma[q]));
        classCovariances(c * D_ + r, q) = v;
        classCovariances(c * D_ + q, r) = v;
      }
  }
}

}  // namespace vantrel
