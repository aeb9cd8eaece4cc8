#include "modes/ClassMoments.h"

#include <cmath>
#include <limits>

namespace vantrel {
namespace {

using arma::uword;

// Frames of one class gathered before one symmetric rank-k update of its
// scatter: 64 keep the block in cache while the update runs near full speed.
constexpr uword kBlockFrames = 64;

// S (upper triangle) += B B' for the first k columns of B (D x kBlockFrames).
void addOuterProducts(const arma::Mat<double>& B, uword k, arma::Mat<double>& S) {
  char upper = 'U', noTrans = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(S.n_rows);
  arma::blas_int kk = static_cast<arma::blas_int>(k);
  const double one = 1.0;
  arma::blas::syrk<double>(&upper, &noTrans, &n, &kk, &one, B.memptr(), &n, &one, S.memptr(),
                           &n);
}

void mirrorUpper(arma::Mat<double>& S) {
  for (uword q = 0; q < S.n_cols; ++q)
    for (uword r = q + 1; r < S.n_rows; ++r) S(r, q) = S(q, r);
}

// Pairwise update of (n, mean, squares) by (nb, mb, squares b); `squares`
// is the diagonal (per-component) form of the scatter.
void mergeDiagonal(uint64_t& n, arma::Col<double>& mean, arma::Col<double>& squares, uint64_t nb,
                   const arma::Col<double>& mb, const arma::Col<double>& sb) {
  if (nb == 0) return;
  if (n == 0) {
    n = nb;
    mean = mb;
    squares = sb;
    return;
  }
  const double na = static_cast<double>(n), nbd = static_cast<double>(nb), total = na + nbd;
  const arma::Col<double> delta = mb - mean;
  mean += delta * (nbd / total);
  squares += sb + (delta % delta) * (na * nbd / total);
  n += nb;
}

}  // namespace

ClassMoments::ClassMoments(uword K, uword D)
    : K_(K), D_(D), n_(K, 0), means_(K), scatter_(K),
      meanBeyond_(D, arma::fill::zeros), squaresBeyond_(D, arma::fill::zeros) {}

uint64_t ClassMoments::totalCount() const {
  uint64_t total = nBeyond_;
  for (const uint64_t n : n_) total += n;
  return total;
}

void ClassMoments::addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                                std::size_t labelled) {
  // Two passes over the utterance in memory: class sums and means, then the
  // deviations from them.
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
  const uint64_t beyond = count > labelled ? count - labelled : 0;

  ClassMoments file(K_, D_);
  std::vector<arma::Mat<double>> blocks(K_);
  std::vector<uword> fill(K_, 0);
  for (uword c = 0; c < K_; ++c) {
    if (n[c] == 0) continue;
    file.n_[c] = n[c];
    file.means_[c] = sums.col(c) / static_cast<double>(n[c]);
    file.scatter_[c].zeros(D_, D_);
    blocks[c].set_size(D_, kBlockFrames);
  }
  if (beyond > 0) {
    file.nBeyond_ = beyond;
    file.meanBeyond_ = beyondSum / static_cast<double>(beyond);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const float* x = frames + k * D_;
    if (k < labelled) {
      if (labels[k] < 0) continue;
      const uword c = static_cast<uword>(labels[k]);
      if (fill[c] == kBlockFrames) {
        addOuterProducts(blocks[c], fill[c], file.scatter_[c]);
        fill[c] = 0;
      }
      double* d = blocks[c].colptr(fill[c]++);
      const double* m = file.means_[c].memptr();
      for (uword j = 0; j < D_; ++j) d[j] = static_cast<double>(x[j]) - m[j];
    } else {
      const double* m = file.meanBeyond_.memptr();
      double* q = file.squaresBeyond_.memptr();
      for (uword j = 0; j < D_; ++j) {
        const double d = static_cast<double>(x[j]) - m[j];
        q[j] += d * d;
      }
    }
  }
  for (uword c = 0; c < K_; ++c) {
    if (n[c] == 0) continue;
    if (fill[c] > 0) addOuterProducts(blocks[c], fill[c], file.scatter_[c]);
    mirrorUpper(file.scatter_[c]);
  }
  merge(file);
}

void ClassMoments::merge(const ClassMoments& other) {
  for (uword c = 0; c < K_; ++c) {
    const uint64_t nb = other.n_[c];
    if (nb == 0) continue;
    if (n_[c] == 0) {
      n_[c] = nb;
      means_[c] = other.means_[c];
      scatter_[c] = other.scatter_[c];
      continue;
    }
    const double na = static_cast<double>(n_[c]), nbd = static_cast<double>(nb);
    const double total = na + nbd;
    const arma::Col<double> delta = other.means_[c] - means_[c];
    means_[c] += delta * (nbd / total);
    scatter_[c] += other.scatter_[c] + (delta * delta.t()) * (na * nbd / total);
    n_[c] += nb;
  }
  mergeDiagonal(nBeyond_, meanBeyond_, squaresBeyond_, other.nBeyond_, other.meanBeyond_,
                other.squaresBeyond_);
}

void ClassMoments::setClass(uword c, uint64_t n, const arma::Col<double>& mean,
                            const arma::Mat<double>& scatter) {
  n_[c] = n;
  means_[c] = n > 0 ? mean : arma::Col<double>();
  scatter_[c] = n > 0 ? scatter : arma::Mat<double>();
}

void ClassMoments::setBeyond(uint64_t n, const arma::Col<double>& mean,
                             const arma::Col<double>& squares) {
  nBeyond_ = n;
  meanBeyond_ = mean;
  squaresBeyond_ = squares;
}

void ClassMoments::standardised(arma::Row<double>& mean, arma::Row<double>& deviation,
                                arma::Mat<double>& classMeans,
                                arma::Mat<double>& classCovariances) const {
  // Total moments: the classes in order, then the frames beyond the labels.
  uint64_t N = 0;
  arma::Col<double> mu(D_, arma::fill::zeros), squares(D_, arma::fill::zeros);
  for (uword c = 0; c < K_; ++c) {
    if (n_[c] == 0) continue;
    mergeDiagonal(N, mu, squares, n_[c], means_[c], scatter_[c].diag());
  }
  mergeDiagonal(N, mu, squares, nBeyond_, meanBeyond_, squaresBeyond_);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (N == 0) {
    mu.fill(nan);
    squares.fill(nan);
  }
  const arma::Col<double> sigma = arma::sqrt(squares / static_cast<double>(N));
  mean = mu.t();
  deviation = sigma.t();

  classMeans.set_size(K_, D_);
  classCovariances.set_size(K_ * D_, D_);
  const arma::Col<double> inverse = 1.0 / sigma;
  for (uword c = 0; c < K_; ++c) {
    auto block = classCovariances.rows(c * D_, c * D_ + D_ - 1);
    if (n_[c] == 0) {
      classMeans.row(c).fill(nan);
      block.fill(nan);
      continue;
    }
    classMeans.row(c) = ((means_[c] - mu) / sigma).t();
    block = (inverse * inverse.t()) % scatter_[c] / static_cast<double>(n_[c]);
  }
}

}  // namespace vantrel
