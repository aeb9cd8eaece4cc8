#include "htk/HTKIO.h"

namespace vantrel {

// Placeholder until the HTK module lands.
HTKIO::HTKIO() : swapBytes(testByteOrder() != 0) {}
HTKIO::~HTKIO() { closeFile(); }
int HTKIO::testByteOrder() { return 1; }
int HTKIO::closeFile() {
  if (fileHandle == nullptr) return 0;
  std::fclose(fileHandle);
  fileHandle = nullptr;
  headerWritten = false;
  return 1;
}
int HTKIO::initializeInternal(const arma::Mat<double>&, const std::string&) { return 0; }
void HTKIO::resetInternal(const std::string&) {}

}  // namespace vantrel
