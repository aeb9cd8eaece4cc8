// Opening and reading an utterance's audio file for the modes, without
// printing: failures are thrown with the reason, so that the caller decides
// whether the entry is skipped or the run ends.
#pragma once

#include <string>

namespace vantrel {

class AudioFileSource;
class Signal;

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
