// Class statistics files (-R -a): the reader must refuse every damaged file
// with vantrel::Error, take memory only in proportion to the input, and give
// moments that survive writing and reading again unchanged. When the first
// byte is odd, the checksum at the end of the rest is recomputed first, so
// that mutations reach the parsing behind it.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/Errors.h"
#include "stats/ClassMoments.h"
#include "stats/StatisticsFile.h"

namespace {

uint64_t fnv1a(const std::string& bytes, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t k = 0; k < size; ++k) {
    h ^= static_cast<unsigned char>(bytes[k]);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0 && bytes.size() >= 8) {
    const uint64_t sum = fnv1a(bytes, bytes.size() - 8);
    for (int k = 0; k < 8; ++k) {
      bytes[bytes.size() - 8 + k] = static_cast<char>((sum >> (8 * k)) & 0xff);
    }
  }
  ClassMoments moments;
  StatisticsInfo info;
  try {
    decodeStatistics(bytes, moments, info);
  } catch (const Error&) {
    return 0;
  }
  if (info.labels.size() != moments.classes()) fuzz::fuzzFailure("labels and classes differ");
  const std::string again = encodeStatistics(moments, info);
  if (again != bytes) fuzz::fuzzFailure("a file read and written again changed");
  arma::Row<double> mean, deviation;
  arma::Mat<double> classMeans, classCovariances;
  moments.standardised(mean, deviation, classMeans, classCovariances);
  return 0;
}
