/*
 * Gathers count, mean and scatter per class from labelled float frames and turns them into
 * standardised means and covariances on request. An utterance is reduced in plain double precision
 * to a temporary set of moments, which is then merged into the running totals in DoubleDouble
 * arithmetic. Frames past the labels take a parallel path that keeps only per-component squares.
 * The frame counts decide whether a class's mean and scatter may be read, since a class without
 * frames holds empty vectors.
 */
#include "modes/ClassMoments.h"

#include <cmath>
#include <limits>
#include <utility>

namespace vantrel {
namespace {

using arma::uword;
using Values = std::vector<DoubleDouble>;

// Frames of one class gathered before one symmetric rank-k update of its
// scatter: 64 keep the block in cache while the update runs near full speed.
constexpr uword kBlockFrames = 64;

// S (upper triangle) += B B' for the first k columns of B (D x kBlockFrames).
void addOuterProducts(const arma::Mat<double>& B, uword k, arma::Mat<double>& S) {
  // Both beta and alpha are one, so the product is added to what S already holds. Only the first k
  // columns are read, so stale or unset columns of a partly filled block do no harm.
  char upper = 'U', noTrans = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(S.n_rows);
  arma::blas_int kk = static_cast<arma::blas_int>(k);
  const double one = 1.0;
  arma::blas::syrk<double>(&upper, &noTrans, &n, &kk, &one, B.memptr(), &n, &one, S.memptr(),
                           &n);
}

Values extended(const double* v, uword n) { return Values(v, v + n); }

// Pairwise update of (n, mean, squares) by (nb, mb, sb); `squares` is the
// per-component (diagonal) form of the scatter, `stride` the distance of
// consecutive components in sb (D + 1 to take the diagonal of a scatter).
void mergeDiagonal(uint64_t& n, Values& mean, Values& squares, uint64_t nb, const Values& mb,
                   const Values& sb, uword stride) {
  // Returning here also keeps the division below from becoming 0/0 when both sides are empty.
  if (nb == 0) return;
  const uword D = mb.size();
  // The first non-empty input is copied, so whatever mean and squares held before is ignored.
  if (n == 0) {
    mean = mb;
    squares.assign(D, DoubleDouble());
    for (uword j = 0; j < D; ++j) squares[j] = sb[j * stride];
    n = nb;
    return;
  }
  const DoubleDouble na(static_cast<double>(n)), nbl(static_cast<double>(nb));
  // The weight equals na * nb / total. Merging one frame at 2 with three at 6 gives share 0.75,
  // delta 4, mean 5 and weight 0.75, so squares grow by 16 * 0.75 = 12.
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
    : K_(K), D_(D), n_(K, 0), means_(K), scatter_(K), meanBeyond_(D),
      squaresBeyond_(D) {}

uint64_t ClassMoments::totalCount() const {
  uint64_t total = nBeyond_;
  for (const uint64_t n : n_) total += n;
  return total;
}

// Non-negative labels index the class arrays directly, so each must be below K_. The frames are
// walked twice because the deviations need the finished means.
void ClassMoments::addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                                std::size_t labelled) {
  // Two passes over the utterance in memory, in double precision: class
  // sums and means, then the deviations from them.
  std::vector<uint64_t> n(K_, 0);
  arma::Mat<double> sums(D_, K_, arma::fill::zeros);
  arma::Col<double> beyondSum(D_, arma::fill::zeros);
  for (std::size_t k = 0; k < count; ++k) {
    const float* x = frames + k * D_;
    double* s;
    if (k < labelled) {
      if (labels[k] < 0) continue;
      ++n[static_cast<uword>(labels[k])];
      s = sums.colptr(static_cast<uword>(labels[k]));
    } else {
      s = beyondSum.memptr();
    }
    for (uword j = 0; j < D_; ++j) s[j] += static_cast<double>(x[j]);
  }
  // The comparison keeps the unsigned subtraction from wrapping.
  const uint64_t beyond = count > labelled ? count - labelled : 0;

  std::vector<arma::Col<double>> means(K_);
  std::vector<arma::Mat<double>> scatter(K_), blocks(K_);
  std::vector<uword> fill(K_, 0);
  for (uword c = 0; c < K_; ++c) {
    if (n[c] == 0) continue;
    means[c] = sums.col(c) / static_cast<double>(n[c]);
    scatter[c].zeros(D_, D_);
    // The block is left uninitialised; a column is written before the rank-k update reads it.
    blocks[c].set_size(D_, kBlockFrames);
  }
  arma::Col<double> meanBeyond(D_, arma::fill::zeros), squaresBeyond(D_, arma::fill::zeros);
  if (beyond > 0) meanBeyond = beyondSum / static_cast<double>(beyond);
  for (std::size_t k = 0; k < count; ++k) {
    const float* x = frames + k * D_;
    if (k < labelled) {
      if (labels[k] < 0) continue;
      const uword c = static_cast<uword>(labels[k]);
      // A full block is flushed only when another frame arrives. With 130 frames of a class,
      // flushes happen at the 65th and 129th, and the last 2 wait for the loop after this pass.
      if (fill[c] == kBlockFrames) {
        addOuterProducts(blocks[c], fill[c], scatter[c]);
        fill[c] = 0;
      }
      double* d = blocks[c].colptr(fill[c]++);
      const double* m = means[c].memptr();
      for (uword j = 0; j < D_; ++j) d[j] = static_cast<double>(x[j]) - m[j];
    } else {
      const double* m = meanBeyond.memptr();
      double* q = squaresBeyond.memptr();
      for (uword j = 0; j < D_; ++j) {
        const double d = static_cast<double>(x[j]) - m[j];
        q[j] += d * d;
      }
    }
  }

  ClassMoments file(K_, D_);
  for (uword c = 0; c < K_; ++c) {
    if (n[c] == 0) continue;
    if (fill[c] > 0) addOuterProducts(blocks[c], fill[c], scatter[c]);
    arma::Mat<double>& S = scatter[c];
    // The rank-k update filled only the upper triangle, while merge() works on the full square, so
    // the lower half is mirrored before storing.
    for (uword q = 0; q < D_; ++q)
      for (uword r = q + 1; r < D_; ++r) S(r, q) = S(q, r);
    file.setClass(c, n[c], extended(means[c].memptr(), D_), extended(S.memptr(), D_ * D_));
  }
  if (beyond > 0) {
    file.setBeyond(beyond, extended(meanBeyond.memptr(), D_),
                   extended(squaresBeyond.memptr(), D_));
  }
  merge(file);
}

void ClassMoments::merge(const ClassMoments& other) {
  for (uword c = 0; c < K_; ++c) {
    const uint64_t nb = other.n_[c];
    if (nb == 0) continue;
    // An empty class has no elements to update, so the other side's vectors are copied whole.
    if (n_[c] == 0) {
      n_[c] = nb;
      means_[c] = other.means_[c];
      scatter_[c] = other.scatter_[c];
      continue;
    }
    const DoubleDouble na(static_cast<double>(n_[c])), nbl(static_cast<double>(nb));
    const DoubleDouble total = na + nbl, share = nbl / total, weight = na * share;
    Values& m = means_[c];
    Values& S = scatter_[c];
    const Values& mb = other.means_[c];
    const Values& Sb = other.scatter_[c];
    Values delta(D_);
    // The differences are stored before either moment changes, because both the scatter and the
    // mean update need the old mean.
    for (uword j = 0; j < D_; ++j) delta[j] = mb[j] - m[j];
    for (uword q = 0; q < D_; ++q) {
      const DoubleDouble dq = delta[q] * weight;
      for (uword r = 0; r < D_; ++r) S[r + q * D_] += Sb[r + q * D_] + delta[r] * dq;
    }
    for (uword j = 0; j < D_; ++j) m[j] += delta[j] * share;
    n_[c] += nb;
  }
  mergeDiagonal(nBeyond_, meanBeyond_, squaresBeyond_, other.nBeyond_, other.meanBeyond_,
                other.squaresBeyond_, 1);
}

void ClassMoments::setClass(uword c, uint64_t n, Values mean, Values scatter) {
  n_[c] = n;
  // With n = 0 the arguments are dropped, which keeps the rule that an empty class holds empty
  // vectors.
  means_[c] = n > 0 ? std::move(mean) : Values();
  scatter_[c] = n > 0 ? std::move(scatter) : Values();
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
    // A stride of D_ + 1 walks the diagonal of the column-major scatter: for D_ = 3, elements 0, 4
    // and 8.
    if (n_[c] > 0) mergeDiagonal(N, mu, squares, n_[c], means_[c], scatter_[c], D_ + 1);
  }
  mergeDiagonal(N, mu, squares, nBeyond_, meanBeyond_, squaresBeyond_, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From here on in long double: the merged moments no longer
  // depend on the grouping, so neither does anything computed from them.
  std::vector<long double> center(D_), sigma(D_);
  mean.set_size(D_);
  deviation.set_size(D_);
  for (uword j = 0; j < D_; ++j) {
    // Without any frames the moments are still zeros, so NaN marks them as undefined.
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
      // Class c owns D_ consecutive rows: with D_ = 3, class 1 fills rows 3 to 5.
      classCovariances.rows(c * D_, c * D_ + D_ - 1).fill(nan);
      continue;
    }
    const long double nc = static_cast<long double>(n_[c]);
    for (uword j = 0; j < D_; ++j) {
      classMeans(c, j) =
          static_cast<double>((means_[c][j].toLongDouble() - center[j]) / sigma[j]);
    }
    const Values& S = scatter_[c];
    for (uword q = 0; q < D_; ++q)
      for (uword r = 0; r < D_; ++r) {
        // Dividing by both deviations gives the covariance of the standardised frames without
        // revisiting them: scatter 24 over 4 frames with deviations 2 and 3 gives 1.
        classCovariances(c * D_ + r, q) =
            static_cast<double>(S[r + q * D_].toLongDouble() / nc / (sigma[r] * sigma[q]));
      }
  }
}

}  // namespace vantrel
