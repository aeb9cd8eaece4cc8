// Per-file work of the feature computation mode.
#pragma once

#include <armadillo>
#include <string>

#include "extract/FeatureExtractor.h"

namespace vantrel {

class AudioFileSource;
class Signal;

// Audio file -> features, exactly as extractor.features() gives them for the
// file's samples (with the extractor's reduction data, if any). Throws
// vantrel::Error saying why when the file cannot be read or analysed.
void processUtterance(const std::string& name, const FeatureExtractor& extractor,
                      FeatureExtractor::Workspace& workspace, arma::Mat<double>& features);

// Reads the audio file `name` into `signal` without printing; throws
// vantrel::Error saying why it cannot be read (an empty name included).
void loadUtteranceAudio(const std::string& name, Signal& signal);
// Opens the audio file `name` for reading in pieces, without printing; throws
// vantrel::Error as loadUtteranceAudio does (a file whose header cannot be
// right is found while it is read, with the same reason).
void openUtteranceAudio(const std::string& name, AudioFileSource& file);

// "[WARNING] <name> is sampled at <fileRate> Hz; it is analysed as if sampled
// at IN_SAMPLERATE = <configured> Hz" and a line end when the rates differ
// (the samples are used as they are, at the configured rate), else "".
std::string samplingRateWarning(const std::string& name, int fileRate, int configuredRate);

}  // namespace vantrel
