#include "app/ExistingOutput.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "audio/Signal.h"
#include "htk/HtkFileCheck.h"
#include "htk/ParmKind.h"

namespace vantrel {
namespace {

// The samples the analysis of `name` would take, where the audio header of a
// regular file gives them: the header's frame count, which the reader
// delivers in full (zeros where the file ends early). Nothing for a pipe or
// device (opening would consume it), a file that cannot be opened, and a
// count the reader would refuse.
std::optional<sf_count_t> announcedSamples(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  SF_INFO info;
  std::string error;
  SNDFILE* handle = openSoundFileForReading(name, info, error);
  if (handle == nullptr) return std::nullopt;
  sf_close(handle);
  if (info.channels < 1 || info.channels > Signal::kMaxChannels || info.frames < 0 ||
      info.frames > static_cast<sf_count_t>(UINT32_MAX)) {
    return std::nullopt;
  }
  return info.frames;
}

}  // namespace

ExistingOutput judgeExistingOutput(const std::string& outName, const std::string& inName,
                                   const FeatureExtractor& extractor, float periodSeconds) {
  HtkFileShape shape;
  if (outName.empty() || !completeHtkFileShape(outName, shape)) return ExistingOutput::kAbsent;
  const auto bytesPerFrame = static_cast<int64_t>(extractor.dimension()) * 4;
  if (shape.parmKind != parmkind::kUser || shape.bytesPerFrame != bytesPerFrame ||
      shape.samplePeriod100ns != parmkind::samplePeriod100ns(periodSeconds) || shape.frames < 1) {
    return ExistingOutput::kMismatch;
  }
  const std::optional<sf_count_t> samples = announcedSamples(inName);
  if (samples && static_cast<arma::uword>(shape.frames) !=
                     extractor.filterbank().framesFor(static_cast<arma::uword>(*samples))) {
    return ExistingOutput::kMismatch;
  }
  return ExistingOutput::kKept;
}

}  // namespace vantrel
