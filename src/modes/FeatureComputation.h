// Per-file work of the feature computation mode.
#pragma once

#include <armadillo>
#include <string>

#include "driver/Parameters.h"

namespace vantrel {

class GammatoneFB;
class IntegrationFeatureFactory;
class Signal;

// Audio file -> IIF features (frames x IIFs, or x 3 IIFs with deltas), mean
// normalised when configured: loadUtteranceAudio, then analyseUtterance.
// Throws vantrel::Error when the file cannot be read or analysed.
void processUtterance(std::string name, inputparmstruct& parms, GammatoneFB& filterbank,
                      IntegrationFeatureFactory& iifs, arma::Mat<double>& features);

// Reads the audio file `name` into `signal` without printing; throws
// vantrel::Error saying why it cannot be read (an empty name included).
void loadUtteranceAudio(const std::string& name, Signal& signal);

// The loaded samples -> IIF features, as processUtterance.
void analyseUtterance(Signal& signal, const inputparmstruct& parms, GammatoneFB& filterbank,
                      IntegrationFeatureFactory& iifs, arma::Mat<double>& features);

// "[WARNING] <name> is sampled at <fileRate> Hz; it is analysed as if sampled
// at IN_SAMPLERATE = <configured> Hz" and a line end when the rates differ
// (the samples are used as they are, at the configured rate), else "".
std::string samplingRateWarning(const std::string& name, int fileRate, int configuredRate);

}  // namespace vantrel
