// Per-file work of the feature computation mode.
#pragma once

#include <armadillo>
#include <string>

#include "audio/UtteranceAudio.h"
#include "extract/FeatureExtractor.h"

namespace vantrel {


// Audio file -> features, exactly as extractor.features() gives them for the
// file's samples (with the extractor's reduction data, if any). Throws
// vantrel::Error saying why when the file cannot be read or analysed.
void processUtterance(const std::string& name, const FeatureExtractor& extractor,
                      FeatureExtractor::Workspace& workspace, arma::Mat<double>& features);

}  // namespace vantrel
