// Settings of the reduction estimated by -R (configuration keys IIFRED_*).
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

struct ReductionOptions {
  int32_t targetDim = 55;       // IIFRED_TARGETDIM: dimension after the reduction
  int32_t mlltIterations = 2500;  // IIFRED_MLLTITERS: MLLT line searches (<= 0: no MLLT)
  std::string method = "LDA";   // IIFRED_METHOD: "LDA" or "PCA"
};

}  // namespace vantrel
