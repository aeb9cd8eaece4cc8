// Whether an HTK feature file on disk is complete.
#pragma once

#include <string>

namespace vantrel {

// True when `name` is a regular file with a 12-byte HTK header (big-endian)
// whose fields are sound (frames >= 0, sample period > 0, sample size > 0
// and a multiple of 4, a known basic kind, not compressed) and whose size is exactly the
// header plus frames x sample size (plus the 2-byte trailer of the checksum
// kind): what the writer leaves when it finished the file. False for a
// missing, unreadable, truncated or overlong file.
bool isCompleteHtkFile(const std::string& name);

}  // namespace vantrel
