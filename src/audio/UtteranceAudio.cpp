/*
 * Turns the false-plus-phrase failures of Signal and AudioFileSource into thrown Errors, and words
 * the warning for a file whose rate differs from the configured one.
 */
#include "audio/UtteranceAudio.h"

#include "audio/AudioFileSource.h"
#include "audio/Signal.h"
#include "base/Errors.h"

namespace vantrel {

void loadUtteranceAudio(const std::string& name, Signal& signal) {
  // Checked before the load, so an empty name gets this reason and leaves `signal` untouched.
  if (name.empty()) throw Error("the file name is empty");
  std::string problem;
  if (!signal.loadFile(name, problem)) throw Error(problem);
}

void openUtteranceAudio(const std::string& name, AudioFileSource& file) {
  if (name.empty()) throw Error("the file name is empty");
  std::string problem;
  if (!file.open(name, problem)) throw Error(problem);
}

std::string samplingRateWarning(const std::string& name, int fileRate, int configuredRate) {
  if (fileRate == configuredRate) return "";
  return "[WARNING] " + name + " is sampled at " + std::to_string(fileRate) +
         " Hz; it is analysed as if sampled at IN_SAMPLERATE = " + std::to_string(configuredRate) +
         " Hz\n";
}

}  // namespace vantrel
