// The whole-signal quantities of the analysis's normalisation, gathered in one pass over a
// signal delivered in pieces of any length: sample count, peak |s|, mean and the sums of
// squares about the mean and about zero.
//
// The samples are taken in blocks of kBlock (blocks start at multiples of kBlock, so the
// results do not depend on how the signal was split). Each block is scaled by the power of two
// 2^-e of its own largest magnitude (exact); its sum (about its first sample) and its sums of
// squares are formed in four interleaved partial sums, its centred squares about the block's
// own mean. The blocks are then combined in the scale 2^-E of the whole signal's peak, with
// f_b = 2^(e_b - E) (see finish()). Every term of the centred sum is non-negative and formed
// from differences of the size of the variation: no cancellation, however large the mean is
// against the variation, and no overflow or underflow for any finite samples.
#pragma once

#include <armadillo>
#include <cstddef>
#include <vector>

namespace vantrel {

class SignalStatistics {
 public:
  static constexpr std::size_t kBlock = 4096;
  // The peak the analysis scales the signal to: the full scale of 16-bit audio.
  static constexpr double kScaledPeak = 32768.0;

  SignalStatistics();
  // Starts anew.
  void reset();
  // The next samples of the signal.
  void add(const double* samples, std::size_t count);
  // Completes the statistics after the last add.
  void finish();

  arma::uword count() const { return count_; }
  // False when a sample is NaN or infinite; firstNonFinite() is then its position.
  bool finite() const { return firstNonFinite_ == kNone; }
  arma::uword firstNonFinite() const { return firstNonFinite_; }
  double peak() const { return peak_; }
  // True when every sample equals the first one (and there is at least one).
  bool constant() const { return count_ > 0 && constant_; }
  double firstSample() const { return first_; }

  // Relative to the peak, for the signal scaled to a peak of 32768 (x = s / peak * 32768):
  // the mean of x, and sqrt(sum (x - mean)^2 / n) and sqrt(sum x^2 / n). Zero for a silent
  // signal; only after finish().
  double scaledMean() const { return scaledMean_; }
  double scaledCentredRms() const { return scaledCentredRms_; }
  double scaledRms() const { return scaledRms_; }

 private:
  static constexpr arma::uword kNone = ~arma::uword{0};
  struct Block {
    double n;    // samples
    int e;         // the block was scaled by 2^-e
    double first;  // its first sample, scaled
    double sum;    // sum of the scaled samples minus `first`
    double m2;     // sum of squares of the scaled samples about their mean
    double q;      // sum of squares of the scaled samples
  };
  void addBlock(const double* s, std::size_t n);

  std::vector<double> pending_;  // samples of the block being filled
  std::vector<Block> blocks_;
  arma::uword count_ = 0;
  arma::uword firstNonFinite_ = kNone;
  double peak_ = 0.0;
  double first_ = 0.0;
  bool constant_ = true;
  double scaledMean_ = 0.0;
  double scaledCentredRms_ = 0.0;
  double scaledRms_ = 0.0;
};

}  // namespace vantrel
