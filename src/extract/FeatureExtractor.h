// Mono samples -> features: the one path shared by the feature computation
// mode (-C) and the Python module, so that the two cannot drift apart.
//
//   samples -> TF matrix (gammatone filter bank, frames x channels)
//           -> IIF values (frames x IIFs)
//           -> minus each IIF's mean over the frames         (IIF_MEANNORM)
//           -> [values, deltas, accelerations]               (IIF_WITHDELTAS)
//           -> every frame x: ((x - mean) ./ std) * T        (with reduction data)
//
// With ONLINE_WINDOW = N > 0 the normalisations of the samples, the
// percentile and the IIF means are taken over the last N frames up to each
// frame instead of the whole recording: the features are those of a
// StreamingExtractor fed the whole signal (StreamingExtractor.h).
//
// An extractor is set up once and never changes afterwards: all its member
// functions are const, and any number of threads may extract with one
// extractor at the same time. The working memory of an extraction (FFT
// buffers and scratch of the analysis, the samples of a short file, the TF
// matrix) lives in a Workspace: one per thread, reused file after file so
// that nothing large is allocated per file. A long recording is read from its
// file in pieces, twice, and its IIF values and their deltas are written into
// the memory of its TF matrix, so that memory stays far below the whole
// signal, TF matrix and features together: the TF matrix is the one large
// allocation. Written straight to a feature file (writeFeatures), a long
// recording does not even hold its TF matrix: its TF values pass through a
// window of frames, and only its IIF values are held whole.
#pragma once

#include <sndfile.h>

#include <armadillo>
#include <string>
#include <vector>

#include "audio/AudioFileSource.h"
#include "audio/SampleSource.h"
#include "base/Progress.h"
#include "extract/FeatureOptions.h"
#include "filterbank/AnalysisWorkspace.h"
#include "filterbank/GammatoneFB.h"
#include "htk/FeatureWriter.h"
#include "iif/IifEvaluator.h"
#include "reduction/ReductionData.h"

namespace vantrel {

class FeatureExtractor {
 public:
  // Working memory for one extraction at a time, made for one extractor.
  class Workspace {
   public:
    explicit Workspace(const FeatureExtractor& extractor);

   private:
    friend class FeatureExtractor;
    const FeatureExtractor* owner_;
    AnalysisWorkspace analysis_;   // FFT buffers and scratch of the filter bank
    std::vector<double> samples_;  // a short file's samples
    arma::Mat<double> tf_;         // frames x channels
    arma::Mat<double> spare_;      // the other buffer of the projection
    // A long recording written block by block (writeFeatures):
    std::vector<double> window_;     // TF values of a window of frames
    std::vector<double> frameSums_;  // of every frame, for the percentile
    IifScratch iifScratch_;
    arma::Mat<double> block_;        // features of a block of frames
  };

  // Files up to this many samples are read into memory once; longer ones are
  // read in pieces, twice, when the file allows it (2^20 samples, 8 MiB).
  static constexpr sf_count_t kStreamedFrames = sf_count_t{1} << 20;

  // Copies the options and the IIF set (evaluated with options.iif).
  // Refuses, with the messages and status of the -C mode (fatal, status
  // 10), in this order: reduction data that do not fit the features,
  // filter-bank settings without a meaningful analysis (check() of
  // FilterbankOptions) and an IIF set that cannot be evaluated on the bank's
  // channels (`iifSetName` names it). An empty IIF set is allowed; such an
  // extractor serves tf() alone. `reduction` may be nullptr: no
  // standardisation and projection. `progress` (nullptr: nothing shown)
  // reports the chunks of long IIF computations; it is one display, so an
  // extractor used by several threads at once takes none.
  FeatureExtractor(const FeatureOptions& options, const std::vector<Iif>& iifs,
                   const std::string& iifSetName, const ReductionData* reduction,
                   Progress* progress = nullptr);

  // TF matrix of `samples` into `out` (frames x channels; previous content
  // discarded). Throws vantrel::Error for a signal the filter bank cannot
  // analyse: empty, non-finite, silent, shorter than one window, ...
  void tf(const arma::Col<double>& samples, Workspace& ws, arma::Mat<double>& out) const;
  // Features of `samples` into `out` (frames x dimension()). Throws
  // vantrel::Error as tf() does, when a feature value is not finite (or not
  // finite once rounded to single precision, as files store it) and when
  // the IIF set is empty.
  void features(const arma::Col<double>& samples, Workspace& ws, arma::Mat<double>& out) const;
  // The same for the signal a source delivers (read twice, in pieces).
  void tf(SampleSource& source, Workspace& ws, arma::Mat<double>& out) const;
  void features(SampleSource& source, Workspace& ws, arma::Mat<double>& out) const;
  // Features of an opened audio file: read into the workspace when it is
  // short, from the file in pieces when it is long (kStreamedFrames) and can
  // be read again from its start. The values are those of features() for the
  // file's samples either way. Throws vantrel::Error as features() does and
  // when the file cannot be read (the reader has printed its message).
  void features(AudioFileSource& file, Workspace& ws, arma::Mat<double>& out) const;

  // Writes the features of an opened audio file to `writer` under `name`
  // (an output file or an utterance id) block by block, when it is a long
  // recording (as above) whose file can be read again, for a writer that
  // can take it so (FeatureWriter::canStream): its TF matrix and its
  // features are never held, only its IIF values (the mean normalisation
  // needs them whole); deltas, reduction, checks and the file's values are
  // made block after block. The values are those of features() up to
  // rounding: with percentile normalisation the IIF values are taken of the
  // compressed magnitudes and multiplied by GammatoneFB::percentileFactor
  // afterwards (every IIF is homogeneous of degree 1 in the TF values), a
  // difference of a few units in the last place. Returns false, with nothing
  // written, for any other file, and where over- or underflow could make the
  // difference larger or an error depend on the order of the steps: the
  // caller then takes features() and writer.write(). Throws vantrel::Error
  // as features() and the writer do; an output begun and not finished is
  // abandoned.
  bool writeFeatures(AudioFileSource& file, Workspace& ws, FeatureWriter& writer,
                     const std::string& name) const;

  // The same with a workspace of their own (set up anew for the call).
  arma::Mat<double> tf(const arma::Col<double>& samples) const;
  arma::Mat<double> features(const arma::Col<double>& samples) const;

  // Components per frame before the reduction: IIFs, times 3 with deltas.
  arma::uword featureDimension() const;
  // Components per frame of features(): the reduction's output dimension
  // with reduction data, else featureDimension().
  arma::uword dimension() const;

  const FeatureOptions& options() const { return options_; }
  const GammatoneFB& filterbank() const { return bank_; }  // geometry, centre frequencies
  const IifEvaluator& iifEvaluator() const { return iifs_; }
  bool hasReduction() const { return reduce_; }
  // True when every value of m stays finite when rounded to single
  // precision, as feature files store it.
  static bool fitsSinglePrecision(const arma::Mat<double>& m);
  const ReductionData& reduction() const { return reduction_; }

 private:
  void checkWorkspace(const Workspace& ws) const;
  // ONLINE_WINDOW > 0: every normalisation over the last N frames (StreamingExtractor.h).
  bool online() const { return options_.normalisation.onlineWindowFrames > 0; }
  // The features and the TF matrix of a source with ONLINE_WINDOW > 0: the stream's values,
  // the source read once, in pieces, into a StreamingExtractor (StreamingExtractor.cpp).
  void onlineFeatures(SampleSource& source, arma::Mat<double>& out) const;
  void onlineTf(SampleSource& source, arma::Mat<double>& out) const;
  // IIF values, mean normalisation, deltas, reduction and the range checks
  // from the TF matrix in ws.tf_.
  void featuresOfTf(Workspace& ws, arma::Mat<double>& out) const;
  // The checks of features() on features before they are written; throws.
  static void checkFeatureValues(const arma::Mat<double>& features);
  // Working matrices above this many elements (64 MiB) are let go after use:
  // only a long recording needs them so large, and holding them would add
  // to the next one's peak.
  static constexpr arma::uword kKeptElements = arma::uword{1} << 23;
  static void releaseIfLarge(arma::Mat<double>& m);

  FeatureOptions options_;
  IifEvaluator iifs_;
  GammatoneFB bank_;
  bool reduce_ = false;
  ReductionData reduction_;
  Progress* progress_;
};

}  // namespace vantrel
