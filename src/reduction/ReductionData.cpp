#include "reduction/ReductionData.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/ReplacingOutput.h"

namespace vantrel {
namespace {

using arma::uword;

// Writes m in the raw text layout of the reduction data files: no header,
// one line per row, every element as a blank followed by "%18.10e", each
// line ended by a line feed. Returns false when a write fails.
bool writeRawAscii(const arma::Mat<double>& m, std::FILE* raw) {
  bool ok = true;
  for (uword r = 0; r < m.n_rows && ok; ++r) {
    for (uword c = 0; c < m.n_cols && ok; ++c) ok = std::fprintf(raw, " %18.10e", m(r, c)) > 0;
    ok = ok && std::fputc('\n', raw) != EOF;
  }
  return ok;
}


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

// Each file goes to a temporary file next to its target first (see
// ReplacingOutput); the three replace the old files as one set once all are
// complete, so a failed run leaves neither half-written reduction data nor a
// new matrix beside an old mean and deviation.
void saveReductionData(const std::string& base, const arma::Mat<double>& T,
                       const arma::Mat<double>& mean, const arma::Mat<double>& deviation) {
  const std::vector<std::pair<const arma::Mat<double>*, std::string>> outputs = {
      {&T, base + ".T"}, {&mean, base + ".mean"}, {&deviation, base + ".std"}};
  for (const auto& output : outputs) {
    if (!output.first->is_finite()) {
      fatal(kExitError, "[ERROR] The reduction data for " + output.second +
                            " hold non-finite values; no reduction data were written.\n");
    }
  }
  auto failed = [](const std::string& name, int error) {
    return "[ERROR] Could not write reduction data file " + name + ": " + systemReason(error);
  };
  // Unfinished temporaries are removed as the fatal error unwinds.
  ReplacingOutput files[3];
  for (size_t k = 0; k < outputs.size(); ++k) {
    std::FILE* file = files[k].open(outputs[k].second);
    if (file == nullptr || !writeRawAscii(*outputs[k].first, file) || std::fflush(file) != 0) {
      fatal(kExitError, failed(outputs[k].second, errno) + "\n", ErrorKind::kFile);
    }
  }
  ReplacingOutput::SetFailure failure;
  if (ReplacingOutput::commitTogether({&files[0], &files[1], &files[2]}, failure)) return;
  std::string name = failure.file;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (files[k].target() == failure.file) name = outputs[k].second;
  }
  std::string message = failed(name, failure.error);
  if (!failure.replaced.empty()) {
    // No old file to put back: say which files are new and which old.
    auto list = [](const std::vector<std::string>& names) {
      std::string text;
      for (size_t k = 0; k < names.size(); ++k) {
        text += (k == 0 ? "" : (k + 1 == names.size() ? " and " : ", ")) + names[k];
      }
      return text;
    };
    message += ". " + list(failure.replaced) + (failure.replaced.size() == 1 ? " is" : " are") +
               " new, " + list(failure.kept) + (failure.kept.size() == 1 ? " is" : " are") +
               " not: these reduction data do not belong together";
  }
  fatal(kExitError, message + "\n", ErrorKind::kFile);
}

}  // namespace vantrel
