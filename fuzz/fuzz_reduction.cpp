// Reduction data files (base.T, base.mean, base.std): loading and the checks
// that they fit frames of d components. The input is split at its first two
// zero bytes into the three files; its first byte chooses d (1 .. 16).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "reduction/ReductionData.h"

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  static const std::string base = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vantrel-fuzz-reduction-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / "data").string();
  }();
  if (size == 0) return 0;
  const arma::uword d = 1 + data[0] % 16;
  size_t begin = 1;
  const char* suffixes[] = {".T", ".mean", ".std"};
  for (int part = 0; part < 3; ++part) {
    size_t end = begin;
    while (end < size && (part == 2 || data[end] != 0)) ++end;
    writeFile(base + suffixes[part], data + begin, end - begin);
    begin = end < size ? end + 1 : size;
  }

  ReductionData reduction;
  if (!returnsOrEndsCleanly(
          [&] {
            loadReductionData(base, reduction);
            checkReductionData(base, reduction, d);
          },
          "reduction data")) {
    return 0;
  }
  // Accepted data can be applied: finite, fitting, no zero deviation.
  if (reduction.T.n_rows != d || reduction.M.n_cols != d || reduction.S.n_cols != d ||
      reduction.M.n_rows != 1 || reduction.S.n_rows != 1) {
    fuzzFailure("accepted reduction data of the wrong shape");
  }
  if (!reduction.T.is_finite() || !reduction.M.is_finite() || !reduction.S.is_finite() ||
      arma::any(arma::vectorise(reduction.S) == 0.0)) {
    fuzzFailure("accepted reduction data that cannot be applied");
  }
  return 0;
}
