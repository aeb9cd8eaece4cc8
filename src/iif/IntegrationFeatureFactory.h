// Invariant integration features (IIFs): the IIF set, its definition file,
// the computation of IIF values and deltas, random IIFs and the linear
// relevance measure used by the feature selection.
//
// An IIF with window length W and components (e_i, x_i, m_i) (channel,
// integer exponent, time offset in frames) has, at frame t, the value
//
//   value(t) = 1/|S| * sum_{w in S} ( prod_i X(t + m_i, e_i + w)^x_i )^(1/order),
//
// order = sum_i x_i, X the TF matrix (frames x channels). Frames before the
// first and after the last read the first and the last frame. S depends on
// the channel edge handling: with zero padding only the shifts w in -W..W
// that keep every component inside the TF matrix; without it all 2W+1
// shifts, channel indices limited to 0..C-1.
//
// IIF definition file: '#' in the first column starts a comment line; every
// other non-empty line is "W e1 x1 m1 e2 x2 m2 ...", element numbers counted
// from 1 (in memory from 0).
#pragma once

#include <armadillo>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// One component of the monomial.
struct moncomp {
  int32_t element = 0;   // TF column, from 0 (the file counts from 1)
  int32_t exponent = 0;  // power of the value
  int32_t offset = 0;    // frames: reads frame t + offset at frame t
};

// One IIF. order and the four extremes are caches kept by whoever builds it;
// without components they are 0 and the 32-bit limits.
struct iiffeat {
  int32_t W = 0;               // channel shifts -W..W
  std::vector<moncomp> comps;  // file order (read) or ascending element (random)
  int32_t order = 0;           // sum of the exponents
  int32_t minElement = std::numeric_limits<int32_t>::max();
  int32_t maxElement = std::numeric_limits<int32_t>::min();
  int32_t minOffset = std::numeric_limits<int32_t>::max();
  int32_t maxOffset = std::numeric_limits<int32_t>::min();
};

// Rows first .. first + rows - 1 of a TF matrix of T frames and `channels`
// channels, column after column, `stride` values apart: frame t of channel c
// is data[c * stride + (t - first)]. A whole matrix has first = 0 and
// rows = stride = T; a window of a long recording holds the rows its IIF
// values read next.
struct TfRows {
  const double* data = nullptr;
  int64_t stride = 0;
  int64_t first = 0;
  int64_t rows = 0;
  int64_t T = 0;
  int64_t channels = 0;

  static TfRows of(const arma::Mat<double>& tf) {
    const auto T = static_cast<int64_t>(tf.n_rows);
    return TfRows{tf.memptr(), T, 0, T, T, static_cast<int64_t>(tf.n_cols)};
  }
  // Channel c from frame `first` on.
  const double* column(int64_t c) const { return data + c * stride; }
};

// Working memory of the IIF evaluation (shift runs, a block of products,
// square roots of TF rows): one per thread, kept from chunk to chunk.
class IIFScratch {
 public:
  IIFScratch();
  ~IIFScratch();
  IIFScratch(IIFScratch&&) noexcept;
  IIFScratch& operator=(IIFScratch&&) noexcept;

 private:
  friend class IntegrationFeatureFactory;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

class IntegrationFeatureFactory {
 public:
  // Empty set, no selection parameters.
  IntegrationFeatureFactory();
  // Reads an IIF definition file. A file that cannot be opened, or a line
  // that is malformed (not a number, a triple cut short, a negative window
  // length, an order of 0), is fatal: "[ERROR] " with file and line, status 10.
  IntegrationFeatureFactory(const std::string& fileName, const bool& withDeltas,
                            const bool& zeroPad);
  // A set of the given IIFs, in this order. Each IIF's order and extremes are
  // recomputed from its components; the IIFs are not checked (checkForChannels
  // does that against a channel count).
  IntegrationFeatureFactory(std::vector<iiffeat> iifs, const bool& withDeltas,
                            const bool& zeroPad);
  // Random set of numIIFs IIFs drawn by getRandomIIF; stores the selection
  // parameters (checked as checkSelectionParameters does).
  IntegrationFeatureFactory(const arma::Col<double>& orders, const int& numChannels,
                            const int& numIIFs, const arma::Col<double>& windowLengths,
                            const arma::Col<double>& timeOffsets, const bool& withDeltas,
                            const bool& zeroPad);
  virtual ~IntegrationFeatureFactory();

  IntegrationFeatureFactory(const IntegrationFeatureFactory&) = default;
  IntegrationFeatureFactory& operator=(const IntegrationFeatureFactory&) = default;

  // --- The set ------------------------------------------------------------
  int getNumIIFs() const;
  std::vector<iiffeat> getIIFFeatSet() const;
  bool isZeroPadChannels() const { return zeroPadChannels; }
  // Set-wide extremes from the IIFs' cached extremes.
  void updateIIFMinMaxValues();
  // Removes the last n IIFs (0 <= n <= size).
  int removeLastIIFs(int n);
  // Removes the IIF at position i; later IIFs move up.
  int removeIIF(int i);
  // Position i afterwards holds the IIF that was at position perm(i); the
  // first size entries of perm must be the positions 0..size-1, each once.
  int permuteFeatset(const arma::Col<arma::u32>& perm);

  // Refuses, before any audio is read, a set that cannot be evaluated on a TF
  // matrix of numChannels channels: an empty set (unless allowEmpty), an IIF
  // with a negative window length, and, with zero padding, an IIF without
  // any shift in -W..W that keeps all its elements inside 0..numChannels-1.
  // Fatal, "[ERROR] " naming fileName and the IIF, status 10.
  void checkForChannels(int numChannels, const std::string& fileName,
                        bool allowEmpty = false) const;

  // Writes the IIFs at positions order(0), order(1), ... to a definition file.
  int saveIIFset(const std::string& fileName, const arma::Col<arma::u32>& order);
  // Writes the whole set; skip != -1 leaves out the component with that
  // running number (components of all IIFs counted from 0 in set order).
  int saveIIFset(const std::string& fileName, int skip);

  // --- Values ---------------------------------------------------------------
  // features becomes T x N: column j holds IIF j on the TF matrix (T x C).
  // With showProgress, shows a progress bar when the estimated remaining time
  // exceeds 30 s. Reads only the set: several threads may compute at once
  // (without the progress bar, which draws on the shared console).
  int computeIIFs(const arma::Mat<double>& tf, arma::Mat<double>& features,
                  bool showProgress = true) const;
  // The same on `workers` threads, each on blocks of frames; the values are
  // those of one thread. The progress bar is drawn by the calling thread.
  int computeIIFs(const arma::Mat<double>& tf, arma::Mat<double>& features, unsigned workers,
                  bool showProgress) const;
  // The values of computeIIFs(tf, features) written over the TF matrix, for
  // a long recording whose IIF values would otherwise take a second large
  // allocation: on success `tf` becomes the T x N feature matrix in its own
  // memory (the TF values are gone) and the result is true. A chunk's values
  // wait in a small buffer until the next chunk, which still reads the TF
  // rows before it, is done, and then go to the rows of their chunk in the
  // first N columns. False, with `tf` untouched, when that is impossible:
  // more IIFs than channels, a time offset reaching back more than a chunk,
  // or too few values for the matrix's own memory.
  bool computeIIFsInPlace(arma::Mat<double>& tf, bool showProgress) const;
  // Values of every IIF at frames from .. to - 1 of the TF matrix whose rows
  // `tf` holds; they must include every row those frames read (frames
  // from + lowestOffset() .. to - 1 + highestOffset(), limited to 0 .. T - 1).
  // IIF j's value at frame t goes to out[j * ld + (t - from)], the values of
  // computeIIFs bit for bit. An IIF without an admissible shift is fatal, as
  // there.
  void computeIIFRows(const TfRows& tf, int64_t from, int64_t to, double* out, int64_t ld,
                      IIFScratch& scratch) const;
  // The lowest and highest time offset of any component of the set (both 0
  // for a set without components).
  int64_t lowestOffset() const;
  int64_t highestOffset() const;
  // features becomes T x 1: the given IIF alone (equal to its column in the
  // whole-set form when it belongs to the set).
  int computeIIFs(const arma::Mat<double>& tf, arma::Mat<double>& features,
                  const iiffeat& iif) const;
  // T x K -> T x 3K: [F, deltas, accelerations]; edges repeat the first and
  // last frame. D[t] = sum_{k=1..3} k (F[t+k] - F[t-k]) / 28,
  // A[t] = (10 F[t] + sum_{k=1..5} a_k (F[t+k] + F[t-k])) / 510 with
  // a = 10, 2, -4, -7, -6.
  int appendDeltas(arma::Mat<double>& features) const;
  // The same into `result` (T x 3K), reusing its memory; `features` is left as it is.
  int appendDeltas(const arma::Mat<double>& features, arma::Mat<double>& result) const;
  // Rows first .. first + rows - 1 of appendDeltas(features), the same
  // values, into `block` (rows x 3K).
  void deltaRows(const arma::Mat<double>& features, arma::uword first, arma::uword rows,
                 arma::Mat<double>& block) const;
  // The same in the memory of `features` when it has room for T x 3K values
  // (its first K columns stay where they are), else as appendDeltas(features).
  void appendDeltasInPlace(arma::Mat<double>& features) const;

  // --- Random IIFs ----------------------------------------------------------
  // Refuses parameters that make a draw impossible or give unusable IIFs:
  // an empty list, an order below 1 or above 64 (integer part), a negative
  // window length, a value that is not finite or does not fit a 32-bit
  // integer, fewer than 1 channel.
  // Fatal, "[ERROR] " naming the configuration key and value, status 10.
  static void checkSelectionParameters(const arma::Col<double>& orders, const int& numChannels,
                                       const arma::Col<double>& windowLengths,
                                       const arma::Col<double>& timeOffsets);
  // Seeds the generator of the random IIFs (C rand()). Draws never reseed:
  // the selection seeds once and then continues one random sequence.
  static void seedRandomIIFs(unsigned seed);
  // Seeds from a setting: empty = the current time in seconds, otherwise a
  // decimal integer 0..4294967295 (else fatal, naming `key`, status 10).
  static void seedRandomIIFsFromSetting(const std::string& value,
                                        const std::string& key = "IIFSEL_SEED");

  void setSelectionparameters(const arma::Col<double>& orders, const int& numChannels,
                              const int& numIIFs, const arma::Col<double>& windowLengths,
                              const arma::Col<double>& timeOffsets);
  // Draws count IIFs from rand(); the set is not touched.
  std::vector<iiffeat> getRandomIIF(const arma::Col<double>& orders, const int& numChannels,
                                    const int& count, const arma::Col<double>& windowLengths,
                                    const arma::Col<double>& timeOffsets) const;
  // Replaces IIF i by one drawn from the stored selection parameters.
  int replaceWithRandomIIF(int i);
  // Appends n IIFs drawn from the stored selection parameters.
  int appendRandomIIFs(int n);

  // --- Relevance ------------------------------------------------------------
  // Linear least-squares relevance: with X1 = [1, X], G = X1'X1, C = X1'Y,
  // s = (nK - trace(pinv(G) C C')) / n and R[j] the same without feature j.
  // R is resized to X.n_cols when its size differs. Non-finite feature values
  // are fatal (status 10).
  static void computeFastLinRelevance(const arma::Mat<double>& X, const arma::Mat<double>& Y,
                                      arma::Col<double>& R, double& s);

 private:
  // computeIIFRows without the refusal: the position of the first IIF
  // without an admissible shift, the set's size when every one has one.
  std::size_t evaluateRows(const TfRows& tf, int64_t from, int64_t to, double* out, int64_t ld,
                           IIFScratch& scratch) const;
  // Fatal "[INTERNAL ERROR] ..." for a position outside the set.
  void checkPosition(int i, const char* operation) const;
  void writeDefinitionFile(const std::string& fileName, const std::string& body) const;

  std::vector<iiffeat> iiffeatset;
  bool withDeltas = false;
  bool zeroPadChannels = false;
  int32_t minOffset = std::numeric_limits<int32_t>::max();
  int32_t maxOffset = std::numeric_limits<int32_t>::min();
  int32_t minElement = std::numeric_limits<int32_t>::max();
  int32_t maxElement = std::numeric_limits<int32_t>::min();
  arma::Col<double> selOrders;
  arma::Col<double> selWindowLengths;
  arma::Col<double> selTimeOffsets;
  int32_t selNumChannels = 0;
  int32_t selNumIIFs = 0;
};

}  // namespace vantrel
