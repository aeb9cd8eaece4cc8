#include "htk/HtkFeatureWriter.h"

#include "driver/Errors.h"
#include "htk/HTKIO.h"

namespace vantrel {

HtkFeatureWriter::HtkFeatureWriter(HTKIO& htk, float period) : htk_(htk), period_(period) {}

void HtkFeatureWriter::write(const std::string& name, const arma::Mat<double>& features) {
  if (name.empty()) throw Error("its output file name is empty");
  if (htk_.writeToHTKFile(name, features, period_) != 1) {
    throw Error("the output file " + name + " cannot be written");
  }
}

}  // namespace vantrel
