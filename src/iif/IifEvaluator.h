// IIF values of a TF matrix (the formula in Iif.h): a whole matrix at once,
// on worker threads, over the matrix's own memory, or frame range by frame
// range from a window of TF rows.
#pragma once

#include <armadillo>
#include <cstdint>
#include <memory>

#include "base/Progress.h"
#include "iif/Iif.h"
#include "iif/IifOptions.h"
#include "iif/IifSetData.h"
#include "iif/TfRows.h"

namespace vantrel {

// Working memory of the IIF evaluation (shift runs, a block of products,
// square roots of TF rows): one per thread, kept from chunk to chunk.
class IifScratch {
 public:
  IifScratch();
  ~IifScratch();
  IifScratch(IifScratch&&) noexcept;
  IifScratch& operator=(IifScratch&&) noexcept;

  // For ranges whose TF rows never change once given (a stream, each TF row
  // final when it arrives): the square roots of the TF rows a range reads
  // are kept for the next range instead of being taken again. Not for a
  // scratch used on different TF matrices.
  void keepRowRoots();

  struct Buffers;

 private:
  friend class IifEvaluator;
  std::unique_ptr<Buffers> buffers_;
};

// Evaluates one IIF set with one channel edge handling. Every member is
// const and reads only the set: several threads may evaluate at once (each
// with its own IifScratch; progress is reported by the calling thread).
class IifEvaluator {
 public:
  // A copy of `set`, evaluated with `options`.
  IifEvaluator(IifSetData set, const IifOptions& options);

  const IifSetData& set() const { return set_; }
  const IifOptions& options() const { return options_; }

  // values becomes T x N: column j holds IIF j on the TF matrix (T x C).
  // Reports chunks of frames to `progress` (nullptr: nothing reported). An
  // IIF without an admissible channel shift is fatal ("[ERROR] IIF <j> (W =
  // ...) has no admissible channel shift for <C> channels", status 10).
  void compute(const arma::Mat<double>& tf, arma::Mat<double>& values,
               Progress* progress = nullptr) const;
  // The same on `workers` threads, each on chunks of frames; the values are
  // those of one thread.
  void compute(const arma::Mat<double>& tf, arma::Mat<double>& values, unsigned workers,
               Progress* progress) const;
  // The values of compute(tf, values) written over the TF matrix, for a long
  // recording whose IIF values would otherwise take a second large
  // allocation: on success `tf` becomes the T x N value matrix in its own
  // memory (the TF values are gone) and the result is true. A chunk's values
  // wait in a small buffer until the next chunk, which still reads the TF
  // rows before it, is done, and then go to the rows of their chunk in the
  // first N columns. False, with `tf` untouched, when that is impossible:
  // more IIFs than channels, a time offset reaching back more than a chunk,
  // or too few values for the matrix's own memory.
  bool computeInPlace(arma::Mat<double>& tf, Progress* progress) const;
  // Values of every IIF at frames from .. to - 1 of the TF matrix whose rows
  // `tf` holds; they must include every row those frames read (frames
  // from + set().lowestOffset() .. to - 1 + set().highestOffset(), limited to
  // 0 .. T - 1). IIF j's value at frame t goes to out[j * ld + (t - from)],
  // the values of compute() bit for bit. An IIF without an admissible shift
  // is fatal, as there.
  void computeRows(const TfRows& tf, int64_t from, int64_t to, double* out, int64_t ld,
                   IifScratch& scratch) const;

 private:
  // computeRows without the refusal: the position of the first IIF without
  // an admissible shift, the set's size when every one has one.
  std::size_t evaluateRows(const TfRows& tf, int64_t from, int64_t to, double* out, int64_t ld,
                           IifScratch& scratch) const;

  IifSetData set_;
  IifOptions options_;
  // Tells the evaluators apart for the shift runs an IifScratch keeps (a copy
  // shares its original's set and options, and so its id).
  uint64_t id_ = 0;
};

// values becomes T x 1: the values of `iif` alone on the TF matrix (T x C),
// equal to its column of IifEvaluator::compute for any set it belongs to.
// Fatal as there when it has no admissible channel shift.
void computeIifValues(const arma::Mat<double>& tf, const Iif& iif, const IifOptions& options,
                      arma::Mat<double>& values);

}  // namespace vantrel
