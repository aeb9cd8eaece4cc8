// Per-file work of the feature computation mode.
#pragma once

#include <armadillo>
#include <string>

#include "modes/FeatureExtractor.h"

namespace vantrel {

// Audio file -> features, exactly as extractor.features() gives them for the
// file's samples (with the extractor's reduction data, if any). Throws
// vantrel::Error when the file cannot be read or analysed; the audio reader
// has then printed its message.
void processUtterance(const std::string& name, const FeatureExtractor& extractor,
                      FeatureExtractor::Workspace& workspace, arma::Mat<double>& features);

}  // namespace vantrel
