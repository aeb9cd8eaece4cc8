// Where the feature computation mode puts the features of one utterance: the
// -C loop hands every finished matrix (frames x components) to a writer and
// does not know the file format behind it.
#pragma once

#include <armadillo>
#include <string>

namespace vantrel {

class FeatureWriter {
 public:
  virtual ~FeatureWriter() = default;

  // Stores the features of one utterance under `name` (an output file name
  // or an utterance id, depending on the writer). Throws vantrel::Error when
  // this one utterance cannot be stored (the caller skips it and goes on);
  // failures that spoil the whole output are fatal (status 10).
  virtual void write(const std::string& name, const arma::Mat<double>& features) = 0;
  // Completes the output after the last utterance (nothing to do for writers
  // that finish every file as they go). Fatal when that fails.
  virtual void finish() = 0;
  // True when write() creates a file named by `name`, which must then not be
  // the input file of the same entry.
  virtual bool writesFilePerUtterance() const = 0;

  // Block-wise writing of one utterance whose size is known before its
  // values are: begin(), the rows in order through append(), then commit(),
  // or abandon() to drop what was written (nothing is then left under
  // `name`). Only where canStream(name) is true; the errors are those of
  // write().
  virtual bool canStream(const std::string& /*name*/) const { return false; }
  virtual void begin(const std::string& name, arma::uword rows, arma::uword cols);
  virtual void append(const arma::Mat<double>& block);
  virtual void commit();
  virtual void abandon();
};

}  // namespace vantrel
