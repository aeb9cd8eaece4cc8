// Per-file work of the feature computation mode.
#pragma once

#include <armadillo>
#include <string>

#include "driver/Parameters.h"

namespace vantrel {

class GammatoneFB;
class IntegrationFeatureFactory;

// Audio file -> IIF features (frames x IIFs, or x 3 IIFs with deltas), mean
// normalised when configured. Throws vantrel::Error when the file cannot be
// read or analysed.
void processUtterance(std::string name, inputparmstruct& parms, GammatoneFB& filterbank,
                      IntegrationFeatureFactory& iifs, arma::Mat<double>& features);

}  // namespace vantrel
