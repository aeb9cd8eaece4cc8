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

}  // namespace vantrel
