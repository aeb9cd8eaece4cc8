// Reduction data applied by the feature computation: for a base name B the
// files B.T (output components x feature components), B.mean and B.std (one
// row of feature components each), plain text, one matrix row per line.
#pragma once

#include <armadillo>
#include <string>

namespace vantrel {

struct ReductionData {
  arma::Mat<double> T;  // transposed after loading: feature components x output components
  arma::Mat<double> M;  // 1 x feature components: mean
  arma::Mat<double> S;  // 1 x feature components: standard deviation
  std::string base;     // the base name the files were loaded from (names them in messages)
};

// Loads B.T (and transposes it), B.mean and B.std. A file that cannot be read
// is fatal: "[ERROR] Cannot load <file>", status 10.
void loadReductionData(const std::string& base, ReductionData& data);

// Refuses (fatal, status 10) data that cannot be applied to frames of d
// components: T without d rows or with non-finite values, M or S not 1 x d
// or holding non-finite values, S holding a zero or a negative value.
void checkReductionData(const std::string& base, const ReductionData& data, arma::uword d);

// Writes B.T (T as it stands: output components x feature components),
// B.mean and B.std as raw text: no header, one line per row, every element
// as a blank followed by "%18.10e", each line ended by a line feed. All
// three replace the old files as one set once all are written (a failed run
// leaves the old set whole, or says which members are new). Fatal (status
// 10): non-finite values (nothing is written), a file that cannot be written.
void saveReductionData(const std::string& base, const arma::Mat<double>& T,
                       const arma::Mat<double>& mean, const arma::Mat<double>& deviation);

}  // namespace vantrel
