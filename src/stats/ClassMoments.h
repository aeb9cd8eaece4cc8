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
//
// The merged moments are held and merged in double-double precision (about
// 106 bits): the scatter matrices feed an eigenproblem that can amplify the
// last bits of its input by many orders of magnitude, and the extra bits
// make the result, rounded to double, almost always independent of how the
// files were grouped into parts (another grouping changes the low doubles;
// a value within that change of a midpoint between two doubles rounds to
// either). A statistics file stores each value as its two doubles.
#pragma once

#include <armadillo>
#include <cstdint>
#include <vector>

#include "stats/DoubleDouble.h"

namespace vantrel {

// Memory that ClassMoments::addUtterance works in, kept by a worker so that
// it serves utterance after utterance (no allocation once it has seen the
// classes): class counts and sums (D x K), the frames in class order, a
// block of deviations, and the mean and scatter (D x D, upper triangle) of
// one class at a time, merged before the next class is computed.
struct UtteranceScratch {
  std::vector<uint64_t> n;
  arma::Mat<double> sums;
  arma::Col<double> beyondSum, mean, meanBeyond, squaresBeyond;
  std::vector<std::size_t> start, next, order;
  arma::Mat<double> block, scatter;
};

class ClassMoments {
 public:
  ClassMoments() = default;
  ClassMoments(arma::uword K, arma::uword D);
  // No frames any more; the memory of the classes stays for the next moments.
  void clear();

  // Adds the frames of one utterance: `count` frames of D floats each, frame
  // after frame; labels[k] (k < labelled <= count) is the class of frame k,
  // -1 for a gap frame (in no statistic); frames k >= labelled are beyond
  // the labels. The utterance's moments of each class are computed in
  // double precision (class mean, then the scatter of the deviations from
  // it) and added with the pairwise update, class after class, then those
  // of the frames beyond the labels.
  void addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                    std::size_t labelled, UtteranceScratch& scratch);
  void addUtterance(const float* frames, std::size_t count, const int32_t* labels,
                    std::size_t labelled) {
    UtteranceScratch scratch;
    addUtterance(frames, count, labels, labelled, scratch);
  }
  // Adds `other` (same K and D) with the pairwise update, class by class.
  void merge(const ClassMoments& other);

  arma::uword classes() const { return K_; }
  arma::uword dimension() const { return D_; }
  // Frames of class c.
  uint64_t count(arma::uword c) const { return n_[c]; }
  // All non-gap frames: the labelled ones and those beyond the labels.
  uint64_t totalCount() const;
  uint64_t beyondCount() const { return nBeyond_; }
  // D values; empty when the class has no frames.
  std::vector<DoubleDouble> classMean(arma::uword c) const;
  // The scatter of class c (which has frames) in place: value (r, q) of the
  // upper triangle (r <= q) is high[i] + low[i], i = packedIndex(r, q).
  static arma::uword packedIndex(arma::uword r, arma::uword q) { return q * (q + 1) / 2 + r; }
  void classScatterParts(arma::uword c, const double*& high, const double*& low) const {
    high = classes_[c].scatterHigh.data();
    low = classes_[c].scatterLow.data();
  }
  const std::vector<DoubleDouble>& beyondMean() const { return meanBeyond_; }
  const std::vector<DoubleDouble>& beyondSquares() const { return squaresBeyond_; }

  // Sets the moments of class c / of the frames beyond the labels (the
  // statistics file reader); `mean` has D values and `scatter` D x D (of
  // which the upper triangle is used), or both are empty for n = 0.
  void setClass(arma::uword c, uint64_t n, const std::vector<DoubleDouble>& mean,
                const std::vector<DoubleDouble>& scatter);
  void setBeyond(uint64_t n, std::vector<DoubleDouble> mean, std::vector<DoubleDouble> squares);

  // Total mean and deviation (divisor N) over all non-gap frames, and the
  // class means (K x D) and covariances (K*D x D, divisor n_c) of the frames
  // standardised with them: mean_std = (m_c - mu) ./ sigma, cov_std =
  // diag(1/sigma) S_c / n_c diag(1/sigma). A class without frames gets NaN.
  void standardised(arma::Row<double>& mean, arma::Row<double>& deviation,
                    arma::Mat<double>& classMeans, arma::Mat<double>& classCovariances) const;

 private:
  // The moments of one class as the high and low doubles of each value, in
  // separate arrays so that the merge runs on vectors of them. The scatter
  // keeps only its upper triangle (row <= column), packed column after
  // column: column q's q + 1 values from packedIndex(0, q) on, D (D + 1) / 2
  // values in all (half the memory of the whole matrix, which a part of a
  // threaded run first touches page by page). While the class has no frames
  // (n_ 0), they are empty or hold the memory of earlier moments (clear).
  struct Class {
    std::vector<double> meanHigh, meanLow, scatterHigh, scatterLow;
  };
  // Pairwise update of class c by nb frames with mean mb and scatter Sb
  // (upper triangle; packed as the class's own, or within a D x D matrix),
  // each given as high and low parts; a null low part stands for zeros.
  void mergeClass(arma::uword c, uint64_t nb, const double* mbHigh, const double* mbLow,
                  const double* SbHigh, const double* SbLow, bool packed);
  arma::uword packedSize() const { return D_ * (D_ + 1) / 2; }

  arma::uword K_ = 0, D_ = 0;
  std::vector<uint64_t> n_;
  std::vector<Class> classes_;
  uint64_t nBeyond_ = 0;
  std::vector<DoubleDouble> meanBeyond_, squaresBeyond_;
};

}  // namespace vantrel
