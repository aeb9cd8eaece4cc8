#include "reduction/ReductionData.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/Errors.h"

namespace vantrel {
namespace {

// Reads a raw text matrix. A carriage return before a line feed (CR LF line
// ends) is dropped first, so such a file reads like one with LF line ends
// (the matrix library would take a line of a lone CR for a row without
// numbers).
void loadMatrix(const std::string& fileName, arma::Mat<double>& m) {
  std::ifstream in(fileName, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) fatal(kExitError, "[ERROR] Cannot load " + fileName + "\n", ErrorKind::kFile);
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] == '\n')) continue;
    lines += text[k];
  }
  std::istringstream stream(lines);
  if (!m.load(stream, arma::raw_ascii)) {
    fatal(kExitError, "[ERROR] Cannot load " + fileName + "\n", ErrorKind::kFile);
  }
  if (m.is_empty()) {
    fatal(kExitError, "[ERROR] Cannot load " + fileName + " (it holds no numbers)\n");
  }
}

std::string sizeText(const arma::Mat<double>& m) {
  return std::to_string(m.n_rows) + "x" + std::to_string(m.n_cols);
}

// M and S must be one row of d finite values; S, a standard deviation that
// divides, must be positive.
void checkRowData(const std::string& fileName, const arma::Mat<double>& m, arma::uword d,
                  bool isDivisor) {
  if (m.n_rows != 1 || m.n_cols != d) {
    fatal(kExitError, "[ERROR] " + fileName + " holds a " + sizeText(m) +
                          " matrix, but the features need 1x" + std::to_string(d) + ".\n");
  }
  for (arma::uword c = 0; c < d; ++c) {
    if (!std::isfinite(m(0, c)) || (isDivisor && m(0, c) <= 0.0)) {
      fatal(kExitError, "[ERROR] " + fileName + " holds the unusable value " +
                            std::to_string(m(0, c)) + " in column " + std::to_string(c + 1) +
                            ".\n");
    }
  }
}

}  // namespace

void loadReductionData(const std::string& base, ReductionData& data) {
  data.base = base;
  loadMatrix(base + ".T", data.T);
  data.T = data.T.t();
  loadMatrix(base + ".mean", data.M);
  loadMatrix(base + ".std", data.S);
}

void checkReductionData(const std::string& base, const ReductionData& data, arma::uword d) {
  if (data.T.n_rows != d) {
    fatal(kExitError, "[ERROR] Matrix dimensions of reduction matrix (" +
                          std::to_string(data.T.n_rows) + "x" + std::to_string(data.T.n_cols) +
                          ") do not fit to number of feature components (" + std::to_string(d) +
                          ").\n");
  }
  if (!data.T.is_finite()) {
    fatal(kExitError, "[ERROR] " + base + ".T holds values that are not finite numbers.\n");
  }
  checkRowData(base + ".mean", data.M, d, false);
  checkRowData(base + ".std", data.S, d, true);
}

}  // namespace vantrel
