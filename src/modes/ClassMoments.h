// One-pass class statistics of labelled feature frames that merge exactly.
//
// For every class c: the frame count n_c, the mean m_c (D) and the centred
// scatter S_c = sum over the class's frames of (x - m_c)(x - m_c)' (D x D),
// all of raw, unstandardised frames. Besides the classes, the frames that
// lie beyond the end of their utterance's labels (they count in the total
// mean and deviation, but in no class) have their own count, mean and
// per-component sum of squared deviations.
//
// Two sets of moments merge with the pairwise update
//   n = na + nb,  delta = mb - ma,  m = ma + delta nb / n,
//   S = Sa + Sb + delta delta' na nb / n,
// which never subtracts large sums of squares from each other, so moments
// gathered file by file, in threads or in separate runs, and merged in the
// same order give the same numbers, and any grouping agrees to rounding.
// Standardisation (by the total mean and deviation over all non-gap frames)
// happens only when the statistics are used: standardised().
#pragma once

#include <armadillo>
#include <cstdint>
#include <vector>

namespace vantrel {

class ClassMoments {
 public:
  ClassMoments() = default;
  ClassMoments(arma::uword K, arma::uword D);

  // Adds the frames of one utterance: `count` frames of D floats each, frame
  // after frame; labels[k] (k < labelled <= count) is the class of frame k,
  // -1 for a gap frame (in no statistic); frames k >= labelled are beyond
  // the labels.
  void addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                    std::size_t labelled);
  // Adds `other` (same K and D) with the pairwise update, class by class.
  void merge(const ClassMoments& other);

  arma::uword classes() const { return K_; }
  arma::uword dimension() const { return D_; }
  // Frames of class c.
  uint64_t count(arma::uword c) const { return n_[c]; }
  // All non-gap frames: the labelled ones and those beyond the labels.
  uint64_t totalCount() const;
  uint64_t beyondCount() const { return nBeyond_; }
  const arma::Col<double>& classMean(arma::uword c) const { return means_[c]; }
  // D x D, empty when the class has no frames.
  const arma::Mat<double>& classScatter(arma::uword c) const { return scatter_[c]; }
  const arma::Col<double>& beyondMean() const { return meanBeyond_; }
  const arma::Col<double>& beyondSquares() const { return squaresBeyond_; }

  // Sets the moments of class c / of the frames beyond the labels (the
  // statistics file reader); `scatter` is D x D or, for n = 0, empty.
  void setClass(arma::uword c, uint64_t n, const arma::Col<double>& mean,
                const arma::Mat<double>& scatter);
  void setBeyond(uint64_t n, const arma::Col<double>& mean, const arma::Col<double>& squares);

  // Total mean and deviation (divisor N) over all non-gap frames, and the
  // class means (K x D) and covariances (K*D x D, divisor n_c) of the frames
  // standardised with them: mean_std = (m_c - mu) ./ sigma, cov_std =
  // diag(1/sigma) S_c / n_c diag(1/sigma). A class without frames gets NaN.
  void standardised(arma::Row<double>& mean, arma::Row<double>& deviation,
                    arma::Mat<double>& classMeans, arma::Mat<double>& classCovariances) const;

 private:
  arma::uword K_ = 0, D_ = 0;
  std::vector<uint64_t> n_;
  std::vector<arma::Col<double>> means_;
  std::vector<arma::Mat<double>> scatter_;
  uint64_t nBeyond_ = 0;
  arma::Col<double> meanBeyond_, squaresBeyond_;
};

}  // namespace vantrel
