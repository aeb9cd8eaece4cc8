/*
 * Passes features to a borrowed HTKIO, which must outlive this object, either whole through write
 * or as begin, append until the announced rows are reached, then commit; abandon drops an
 * unfinished output.
 */
#include "htk/HtkFeatureWriter.h"

#include <sys/stat.h>

#include "base/Errors.h"
#include "htk/HTKIO.h"

namespace vantrel {

HtkFeatureWriter::HtkFeatureWriter(HTKIO& htk, float period) : htk_(htk), period_(period) {}

void HtkFeatureWriter::write(const std::string& name, const arma::Mat<double>& features) {
  if (name.empty()) throw Error("its output file name is empty");
  htk_.writeToHTKFile(name, features, period_);
}

bool HtkFeatureWriter::canStream(const std::string& name) const {
  if (name.empty()) return false;
  struct stat st {};
  // Any stat failure counts as a new name, so a path in a missing directory also gives true and
  // the error is left to begin.
  return ::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

void HtkFeatureWriter::begin(const std::string& name, arma::uword rows, arma::uword cols) {
  if (name.empty()) throw Error("its output file name is empty");
  htk_.beginHTKFile(name, rows, cols, period_);
}

void HtkFeatureWriter::append(const arma::Mat<double>& block) { htk_.appendToHTKFile(block); }

void HtkFeatureWriter::commit() { htk_.commitHTKFile(); }

void HtkFeatureWriter::abandon() { htk_.discardHTKFile(); }

}  // namespace vantrel
