// HTK parameter files: the reader, and a file it accepts written back and read again.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "htk/HTKIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  static MemoryFile file("htk");
  static const std::string copy = scratchPath("htk-copy");
  file.assign(data, size);
  HTKIO htk;
  arma::Mat<double> m;
  float period = 0.0f;
  if (!returnsOrEndsCleanly([&] { m = htk.readHTKFile(file.path(), period); }, "readHTKFile")) {
    return 0;
  }
  // Accepted: exactly the header and nSamples frames of sampSize bytes, plus
  // the two checksum bytes when the kind carries the checksum flag (0x1000).
  const bool checksum = size >= 12 && (data[10] & 0x10) != 0;
  const size_t expected = 12 + 4 * m.n_elem + (checksum ? 2 : 0);
  if (size != expected || m.n_elem == 0) fuzzFailure("accepted a file of the wrong size");

  arma::Mat<double> again;
  float periodAgain = 0.0f;
  // The writer may refuse a period whose single-precision value no longer fits the header.
  if (!returnsOrEndsCleanly(
          [&] {
            htk.writeToHTKFile(copy, m, period);
            again = htk.readHTKFile(copy, periodAgain);
          },
          "write-back")) {
    return 0;
  }
  if (again.n_rows != m.n_rows || again.n_cols != m.n_cols) fuzzFailure("round trip size");
  for (arma::uword i = 0; i < m.n_elem; ++i) {
    const double a = m[i];
    const double b = again[i];
    if (!(a == b || (std::isnan(a) && std::isnan(b)))) fuzzFailure("round trip value");
  }
  return 0;
}
