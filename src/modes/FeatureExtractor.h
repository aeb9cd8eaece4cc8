// Mono samples -> features: the one path shared by the feature computation
// mode (-C) and the Python module, so that the two cannot drift apart.
//
//   samples -> TF matrix (gammatone filter bank, frames x channels)
//           -> IIF values (frames x IIFs)
//           -> minus each IIF's mean over the frames         (IIF_MEANNORM)
//           -> [values, deltas, accelerations]               (IIF_WITHDELTAS)
//           -> every frame x: ((x - mean) ./ std) * T        (with reduction data)
//
// An extractor is set up once and never changes afterwards: all its member
// functions are const, and any number of threads may extract with one
// extractor at the same time. The working memory of an extraction (a filter
// bank of its own with FFT buffers and scratch, the TF matrix) lives in a
// Workspace: one per thread, reused file after file so that nothing large is
// allocated per file.
#pragma once

#include <armadillo>
#include <string>
#include <vector>

#include "driver/Parameters.h"
#include "filterbank/GammatoneFB.h"
#include "iif/IntegrationFeatureFactory.h"
#include "modes/ReductionData.h"

namespace vantrel {

class FeatureExtractor {
 public:
  // Whether long IIF computations draw the console progress bar (the -C
  // mode does; it draws on the shared console, so threads should not).
  enum class Progress { kHidden, kShown };

  // Working memory for one extraction at a time, made for one extractor.
  class Workspace {
   public:
    explicit Workspace(const FeatureExtractor& extractor);

   private:
    friend class FeatureExtractor;
    const FeatureExtractor* owner_;
    GammatoneFB bank_;         // copy of the extractor's bank: own FFT buffers and scratch
    arma::Mat<double> tf_;     // frames x channels
    arma::Mat<double> spare_;  // the other buffer of the projection
  };

  // Copies the parameters and the IIF set (evaluated with IIF_ZEROPADCH of
  // `parms`). Refuses, with the messages and status of the -C mode (fatal,
  // status 10), reduction data that do not fit the features, filter-bank
  // settings without a meaningful analysis and an IIF set that cannot be
  // evaluated on the bank's channels (`iifSetName` names it). An empty IIF
  // set is allowed; such an extractor serves tf() alone. `reduction` may be
  // nullptr: no standardisation and projection.
  FeatureExtractor(const inputparmstruct& parms, const std::vector<iiffeat>& iifs,
                   const std::string& iifSetName, const ReductionData* reduction,
                   Progress progress = Progress::kHidden);

  // TF matrix of `samples` into `out` (frames x channels; previous content
  // discarded). Throws vantrel::Error for a signal the filter bank cannot
  // analyse: empty, non-finite, silent, shorter than one window, ...
  void tf(const arma::Col<double>& samples, Workspace& ws, arma::Mat<double>& out) const;
  // Features of `samples` into `out` (frames x dimension()). Throws
  // vantrel::Error as tf() does, when a feature value is not finite (or not
  // finite once rounded to single precision, as files store it) and when
  // the IIF set is empty.
  void features(const arma::Col<double>& samples, Workspace& ws, arma::Mat<double>& out) const;

  // The same with a workspace of their own (set up anew for the call).
  arma::Mat<double> tf(const arma::Col<double>& samples) const;
  arma::Mat<double> features(const arma::Col<double>& samples) const;

  // Components per frame before the reduction: IIFs, times 3 with deltas.
  arma::uword featureDimension() const;
  // Components per frame of features(): the reduction's output dimension
  // with reduction data, else featureDimension().
  arma::uword dimension() const;

  const inputparmstruct& parameters() const { return parms_; }
  const GammatoneFB& filterbank() const { return bank_; }  // geometry, centre frequencies
  const IntegrationFeatureFactory& iifSet() const { return iifs_; }
  bool hasReduction() const { return reduce_; }
  const ReductionData& reduction() const { return reduction_; }

 private:
  void checkWorkspace(const Workspace& ws) const;

  inputparmstruct parms_;
  IntegrationFeatureFactory iifs_;
  GammatoneFB bank_;
  bool reduce_ = false;
  ReductionData reduction_;
  Progress progress_;
};

}  // namespace vantrel
