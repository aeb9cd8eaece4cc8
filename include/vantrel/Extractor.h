// vantrel::Extractor: mono samples of a whole recording -> features, exactly
// as `vantrel -C` computes them for an audio file (the same code):
//
//   samples -> TF matrix (gammatone filter bank)      -> IIF values
//           -> minus each IIF's mean (IIF_MEANNORM)    -> deltas and accelerations
//              (IIF_WITHDELTAS) -> with a Reduction: ((x - mean) ./ std) * T
//
// The constructor checks the settings, the IIF set and the reduction data
// together, with the program's messages, before any samples are seen. An
// Extractor keeps what it needs: the Config, IifSet and Reduction may go
// afterwards. features() is const and may be called from several threads at
// once (each call borrows working memory of its own).
#pragma once

#include <cstddef>
#include <memory>

#include "vantrel/Config.h"
#include "vantrel/Error.h"
#include "vantrel/Export.h"
#include "vantrel/Features.h"
#include "vantrel/IifSet.h"
#include "vantrel/Reduction.h"

namespace vantrel {

struct ApiAccess;

class VANTREL_API Extractor {
 public:
  // Throws Error (kind kValue) for settings, an IIF set or reduction data
  // that cannot work together, with the message `vantrel -C` prints.
  Extractor(const Config& config, const IifSet& iifs, const Reduction* reduction = nullptr);
  Extractor(Extractor&& other) noexcept;
  Extractor& operator=(Extractor&& other) noexcept;
  ~Extractor();

  // Components per frame of features().
  int dim() const;
  // The sampling rate the configuration expects (IN_SAMPLERATE), Hz.
  int sampleRate() const;

  // Features of n mono samples at sampleRate Hz. The scale of the samples
  // does not matter (the analysis scales the signal to its peak). Throws
  // Error (kind kValue) when sampleRate is not the configuration's
  // IN_SAMPLERATE, and for a signal that cannot be analysed (empty,
  // non-finite, silent, shorter than one window, ...) or whose features are
  // not finite in single precision.
  Features features(const float* samples, std::size_t n, int sampleRate) const;
  Features features(const double* samples, std::size_t n, int sampleRate) const;

 private:
  friend struct ApiAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
