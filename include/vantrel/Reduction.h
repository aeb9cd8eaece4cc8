// vantrel::Reduction: the reduction data written by `vantrel -R` under a
// base name B: B.T (the projection), B.mean and B.std (the standardisation
// applied before it). Copies share the loaded data, which never change.
#pragma once

#include <memory>
#include <string>

#include "vantrel/Error.h"
#include "vantrel/Export.h"

namespace vantrel {

struct ApiAccess;

class VANTREL_API Reduction {
 public:
  // Loads BASE.T, BASE.mean and BASE.std. Throws Error (kind kFile) when one
  // cannot be read. Whether the data fit an IIF set is checked where an
  // Extractor is made.
  static Reduction load(const std::string& base);

  // Components per frame after the reduction (IIFRED_TARGETDIM of the
  // estimation).
  int outputDim() const;
  // Components per frame the data take (IIFs, times 3 with deltas).
  int inputDim() const;
  const std::string& base() const;

 private:
  friend struct ApiAccess;
  struct Impl;
  explicit Reduction(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace vantrel
