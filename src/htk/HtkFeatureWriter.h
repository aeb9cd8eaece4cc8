// One HTK parameter file per utterance (see HTKIO.h for the layout).
#pragma once

#include <string>

#include "htk/FeatureWriter.h"

namespace vantrel {

class HTKIO;

class HtkFeatureWriter : public FeatureWriter {
 public:
  // `period` is the frame period in seconds written into every header.
  HtkFeatureWriter(HTKIO& htk, float period);

  // Writes the file `name` through HTKIO::writeToHTKFile. An empty name
  // throws vantrel::Error, an output file that cannot be created, written or
  // moved into place WriteError ("cannot write '<name>': <reason>").
  void write(const std::string& name, const arma::Mat<double>& features) override;
  void finish() override {}
  bool writesFilePerUtterance() const override { return true; }
  // True for a name that is new or a regular file (or a link to one): such an
  // output is written under a temporary name, so an abandoned one leaves
  // nothing behind. A device or FIFO, written directly, is not streamed.
  bool canStream(const std::string& name) const override;
  void begin(const std::string& name, arma::uword rows, arma::uword cols) override;
  void append(const arma::Mat<double>& block) override;
  void commit() override;
  void abandon() override;

 private:
  HTKIO& htk_;
  float period_;
};

}  // namespace vantrel
