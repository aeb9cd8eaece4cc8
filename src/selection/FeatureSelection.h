// Feature selection (-T): training data collection and the selection loop
// that repeatedly replaces the least relevant IIF of a working set by a
// random one.
#pragma once

#include <armadillo>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/MemoryLimit.h"
#include "base/Progress.h"
#include "extract/FeatureOptions.h"
#include "htk/MLF.h"
#include "iif/IifOptions.h"
#include "iif/IifSetData.h"
#include "iif/RandomIifGenerator.h"
#include "selection/SelectionOptions.h"

namespace vantrel {

// Refuses, before any audio is read, selection settings that cannot work
// with `listEntries` training files: fatal "[ERROR] " naming the key and
// value, status 10. Checked in this order: the list is not empty,
// IIFSEL_NUMFILES, IIFSEL_INTRADIUS_MIN and _MAX, IIFSEL_SELITERS,
// IIFSEL_NUMIIFS, the orders and offsets with FB_NFILTERS, the filter-bank
// settings, IIFSEL_WARPS (each finite, -1200 ... 1200 cents),
// IIFSEL_WARPWEIGHT (finite, not negative), IIFSEL_WARPFIT (0 ... 1), IIFSEL_SEED (an integer or
// empty; the random generator is seeded with it).
// With `dataDirectory` the training utterances are those of that Kaldi data
// directory, and the messages about their number name it.
void check(const SelectionOptions& options, const FeatureOptions& features,
           std::size_t listEntries, const std::string& dataDirectory = "");

// Refuses (fatal, status 10) a selection whose class-sized tables exceed
// `available` bytes: the label matrix Y (frames x K) and the cross-products
// of the working set of setSize IIFs with it ((setSize + 1) x K, twice while
// they are formed), all doubles. An MLF with a label per frame makes K as
// large as the frame count.
void checkSelectionMemory(uint64_t frames, uint64_t K, uint64_t setSize,
                          uint64_t available = physicalMemoryBytes());

// Training utterances cut from recordings (those of a Kaldi data directory),
// in place of audio files: the selection chooses among them and looks their
// labels up by id; the source reads and analyses the recordings.
class TrainingUtterances {
 public:
  virtual ~TrainingUtterances() = default;
  // How many there are: IIFSEL_NUMFILES chooses among positions 0 .. size()-1.
  virtual std::size_t size() const = 0;
  // Utterance u's id: its labels are those of ID.lab (MLFIndex::requireUtterance).
  virtual const std::string& id(std::size_t u) const = 0;
  // What messages call utterance u ("utterance <id> (<file>, line <n>)").
  virtual std::string describe(std::size_t u) const = 0;
  // Analyses the utterances at the positions `chosen` (distinct) into TF
  // matrices (frames x FB_NFILTERS) with up to `workers` threads and hands
  // each to take(k, tf) on the calling thread, k its place in `chosen`, in an
  // order that depends on the utterances alone; warnings go to warn(). An
  // utterance that cannot be read or analysed is fatal (status 10), as a
  // training file is: training data must be complete. `scale` is the warp
  // factor of the filter bank: 1 for the plain analysis, 2^(-c/1200) for the
  // copy of warp c cents (centre frequencies and bandwidths multiplied by it,
  // as GammatoneFB(options, scale) does).
  virtual void analyse(const std::vector<std::size_t>& chosen, unsigned workers,
                       const std::function<void(std::size_t, arma::Mat<double>&)>& take,
                       const std::function<void(const std::string&)>& warn, double scale) = 0;
};

// Where the training data come from.
struct TrainingInputs {
  std::vector<std::string> files;  // the training audio files, list entries trimmed
  TrainingUtterances* utterances = nullptr;  // in place of files when set
  std::string mlfFile;             // labels of the files
  std::string startSetFile;        // IIF set to start from ("" = random IIFs only)
  int threads = 1;                 // worker threads asked for (0: every CPU of the affinity mask)
};

// The training data of the selection.
struct TrainingData {
  arma::Mat<double> tfValues;     // TF matrices of the chosen files stacked: frames x FB_NFILTERS
  arma::Mat<double> iifValues;    // the working set's values on them: frames x IIFs
  arma::Col<double> frameLabels;  // class index of every frame, -1 for gap frames
  IifSetData iifs;                    // the working set: IIFSEL_NUMIIFS + 1 IIFs
  IifOptions iifOptions;          // how the working set is evaluated
  RandomIifRanges ranges;         // what the random IIFs replacing its members are drawn from
  PhonemeMap phonemes;            // the class map of the whole MLF
  // Rows of tfValues by copy: copy c (0 = the files as they are, c = 1, 2, ... warped by the
  // c-th of IIFSEL_WARPS) holds rows copyFirstRow[c] .. copyFirstRow[c + 1] - 1.
  std::vector<arma::uword> copyFirstRow;
};

// Progress of the training-data analyses. The analyses' warnings go through
// it, so that a warning met while a bar is drawn starts a line of its own.
class TrainingProgress : public Progress {
 public:
  // Prints `text` (whole lines).
  virtual void warn(const std::string& text) = 0;
};

// Collects the training data: the start set (if any), the MLF, the chosen
// files or utterances (all of them in their order, or the first
// IIFSEL_NUMFILES of a shuffled order), their TF matrices cropped to their
// labelled frames and stacked in that order, and the initial working set with
// its values. With IIFSEL_WARPS the chosen files (or utterances) are
// analysed once more per warp c, by the filter bank with centre frequencies
// and bandwidths scaled by 2^(-c / 1200) (as if every frequency in the audio
// were scaled by 2^(c / 1200)); these copies, with the same frames and
// labels, follow the plain analyses in the order of the list. Reports one
// step per analysed file, copy or utterance to `progress` (nullptr: nothing
// shown, warnings printed as they are) and the chunks of the initial IIF
// values to `iifProgress`. A file or utterance that cannot be read or
// analysed is fatal (status 10).
void collectTrainingData(const TrainingInputs& inputs, const SelectionOptions& options,
                         const FeatureOptions& features, TrainingProgress* progress,
                         Progress* iifProgress, TrainingData& data);

// The selection loop over the labelled frames: options.steps times, the
// least relevant IIF of the working set is replaced by a random one. Prints
// "Performing feature selection with <frames> feature vectors" first and
// reports one step per replacement to `progress`. With warped copies and
// IIFSEL_WARPWEIGHT lambda > 0 the IIF replaced is the one of least
// (R_j - s) / (1 + lambda rho_j) (R_j, s of LinearRelevance.h, rho_j the warp
// spread ratio of WarpSpread.h); with warped copies and IIFSEL_WARPFIT
// beta > 0 the one of least (1 - beta) R_j + beta E_j, E_j the mean squared
// error over the frames of all copies of the least-squares fit on the plain
// copy's frames without IIF j (how well what the original teaches carries
// over to the warped copies; with IIFSEL_WARPWORST the largest of that error
// over each warped copy alone); otherwise the one of least R_j. Returns the positions in
// the working set of the IIFs kept, most relevant first (the IIF drawn in the
// last step is left out).
arma::uvec selectIifs(const SelectionOptions& options, TrainingData& data, Progress* progress);

}  // namespace vantrel
