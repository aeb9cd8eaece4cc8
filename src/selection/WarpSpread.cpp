/*
 * Scores features by how well they hold up across warped copies of the training frames. The spread
 * ratio works on one feature's values, using class and copy indices fixed at construction. The
 * cross fits instead read only the Gram and label cross-products of the relevance objects, so they
 * never revisit frames.
 */
#include "selection/WarpSpread.h"

#include <algorithm>
#include <limits>

namespace vantrel {

// Cells run copy by copy within a class: with 7 copies, class 2 and copy 3 give cell 2 * 7 + 3 =
// 17. Class and copy indices must lie below the two counts, since they index the arrays directly.
WarpSpread::WarpSpread(const arma::uvec& classOf, const arma::uvec& copyOf, arma::uword classes,
                       arma::uword copies)
    : copy_(copyOf),
      copyCount_(copies, arma::fill::zeros),
      cell_(classOf * copies + copyOf),
      count_(classes * copies, arma::fill::zeros),
      classes_(classes),
      copies_(copies) {
  for (const arma::uword c : cell_) count_(c) += 1.0;
  for (const arma::uword w : copy_) copyCount_(w) += 1.0;
}

// Example with one frame per cell: class 0 has 0 and 1 in copies 0 and 1, class 1 has 4 and 3.
// Both copy means are 2, the class means become -1.5 and 1.5, and rho = 0.25 / 2.25 = 1/9.
double WarpSpread::ratio(const arma::Col<double>& values) const {
  const double n = static_cast<double>(values.n_elem);
  if (n == 0.0) return 0.0;
  // Per-copy means, then the sums of the centred values per class and copy.
  arma::Col<double> level(copies_, arma::fill::zeros);
  for (arma::uword i = 0; i < values.n_elem; ++i) level(copy_(i)) += values(i);
  for (arma::uword w = 0; w < copies_; ++w) {
    if (copyCount_(w) > 0.0) level(w) /= copyCount_(w);
  }
  arma::Col<double> sums(count_.n_elem, arma::fill::zeros);
  double total = 0.0;
  for (arma::uword i = 0; i < values.n_elem; ++i) {
    const double centred = values(i) - level(copy_(i));
    sums(cell_(i)) += centred;
    total += centred;
  }
  // Centring per copy makes this zero up to rounding.
  const double grand = total / n;
  double warpSpread = 0.0, classSpread = 0.0;
  for (arma::uword k = 0; k < classes_; ++k) {
    double nk = 0.0, sk = 0.0;
    for (arma::uword w = 0; w < copies_; ++w) {
      nk += count_(k * copies_ + w);
      sk += sums(k * copies_ + w);
    }
    if (nk == 0.0) continue;
    const double mk = sk / nk;
    classSpread += nk * (mk - grand) * (mk - grand);
    for (arma::uword w = 0; w < copies_; ++w) {
      const double nkw = count_(k * copies_ + w);
      // An empty cell has no mean; skipping it avoids 0 / 0.
      if (nkw == 0.0) continue;
      const double d = sums(k * copies_ + w) / nkw - mk;
      warpSpread += nkw * d * d;
    }
  }
  warpSpread /= n;
  classSpread /= n;
  if (classSpread > 0.0) return warpSpread / classSpread;
  return warpSpread > 0.0 ? std::numeric_limits<double>::max() : 0.0;
}

arma::Col<double> crossFitErrors(const LinearRelevance& plain, const LinearRelevance& all,
                                 arma::uword frames) {
  return worstCrossFitErrors(plain, {&all}, {frames});
}

arma::Col<double> worstCrossFitErrors(const LinearRelevance& plain,
                                      const std::vector<const LinearRelevance*>& judges,
                                      const std::vector<arma::uword>& frames) {
  const arma::Mat<double>& G0 = plain.gram();
  const arma::Mat<double>& C0 = plain.labelCross();
  // Row 0 is the constant, so feature j sits at j + 1; with d = 3 and j = 1, rows 0, 1 and 3 stay.
  const arma::uword d = G0.n_rows - 1;
  arma::Col<double> E(d);
  arma::uvec keep(d);
  for (arma::uword j = 0; j < d; ++j) {
    arma::uword k = 0;
    for (arma::uword i = 0; i <= d; ++i) {
      if (i != j + 1) keep(k++) = i;
    }
    // One fit per feature left out, judged on every set.
    const arma::Mat<double> B = arma::pinv(G0.submat(keep, keep)) * C0.rows(keep);
    double worst = -std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < judges.size(); ++s) {
      const arma::Mat<double>& G = judges[s]->gram();
      const arma::Mat<double>& C = judges[s]->labelCross();
      const double n = static_cast<double>(frames[s]);
      // Summing elementwise products gives each trace without forming the full matrix product.
      const double e = (n - 2.0 * arma::accu(B % C.rows(keep)) +
                        arma::accu(B % (G.submat(keep, keep) * B))) /
                       n;
      worst = std::max(worst, e);
    }
    E(j) = worst;
  }
  return E;
}

}  // namespace vantrel
