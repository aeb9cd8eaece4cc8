// Whether an HTK feature file on disk is complete, and what its header says.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// The header fields of an HTK parameter file.
struct HtkFileShape {
  int32_t frames = 0;
  int32_t samplePeriod100ns = 0;  // frame shift in units of 100 ns
  int32_t bytesPerFrame = 0;      // 4 per component for float data
  uint16_t parmKind = 0;          // basic kind and qualifier flags
};

// True when `name` is a regular file with a 12-byte HTK header (big-endian)
// whose fields are sound (frames >= 0, sample period > 0, sample size > 0
// and a multiple of 4, a known basic kind, not compressed) and whose size is exactly the
// header plus frames x sample size (plus the 2-byte trailer of the checksum
// kind): what the writer leaves when it finished the file. False for a
// missing, unreadable, truncated or overlong file.
bool isCompleteHtkFile(const std::string& name);
// The same, and the header's fields into `shape` when the file is complete.
bool completeHtkFileShape(const std::string& name, HtkFileShape& shape);

}  // namespace vantrel
