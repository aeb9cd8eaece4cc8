// Text of `vantrel --help` beyond the usage text, and the version.
#pragma once

#include <iosfwd>
#include <string>

namespace vantrel {

// The version given in the build (CMake's project version), e.g. "0.1.0".
std::string programVersion();

// The options added after the usage text was fixed, one line each, in the
// usage text's layout: printed by --help after it.
void printMoreOptions(std::ostream& out);

}  // namespace vantrel
