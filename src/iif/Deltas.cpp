// Regression deltas and accelerations (formulas in Deltas.h).
#include "iif/Deltas.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/MemoryAdvice.h"

namespace vantrel {
namespace {

// Column j of m as a pointer. Unlike colptr it forms no reference to the
// (absent) first element when m has no rows.
double* columnOf(arma::Mat<double>& m, arma::uword j) { return m.memptr() + j * m.n_rows; }

// Columns K..2K-1 and 2K..3K-1 of m (T x 3K) from its first K columns: the
// regression deltas and accelerations of appendDeltas.
void deltasOfColumns(arma::Mat<double>& m, arma::uword K) {
  const auto T = static_cast<int64_t>(m.n_rows);
  if (T == 0) return;
  std::vector<double> ext(static_cast<std::size_t>(T) + 10);
  for (arma::uword c = 0; c < K; ++c) {
    const double* f = columnOf(m, c);
    double* deltas = columnOf(m, K + c);
    double* accels = columnOf(m, 2 * K + c);
    // Five copies of the first and the last frame on either side: F[t] is e[t].
    std::fill(ext.begin(), ext.begin() + 5, f[0]);
    std::copy(f, f + T, ext.begin() + 5);
    std::fill(ext.begin() + 5 + T, ext.end(), f[T - 1]);
    const double* e = ext.data() + 5;
    for (int64_t t = 0; t < T; ++t) {
      deltas[t] = regressionDelta(e + t);
      accels[t] = regressionAcceleration(e + t);
    }
  }
}

}  // namespace

void appendDeltas(arma::Mat<double>& features) {
  arma::Mat<double> result;
  appendDeltas(features, result);
  features = std::move(result);
}

void appendDeltasInPlace(arma::Mat<double>& features) {
  const arma::uword T = features.n_rows, K = features.n_cols;
  if (T * 3 * K > features.n_alloc || T * 3 * K <= arma::arma_config::mat_prealloc) {
    appendDeltas(features);
    return;
  }
  double* const memory = features.memptr();
  features.set_size(T, 3 * K);
  if (features.memptr() != memory) {
    throw Error("the features lost their memory while growing for the deltas", Error::kInternal);
  }
  deltasOfColumns(features, K);
}

void deltaRows(const arma::Mat<double>& features, arma::uword first, arma::uword rows,
               arma::Mat<double>& block) {
  const auto T = static_cast<int64_t>(features.n_rows);
  const arma::uword K = features.n_cols;
  if (first + rows > features.n_rows) {
    throw Error("rows of deltas asked for beyond the features", Error::kInternal);
  }
  block.set_size(rows, 3 * K);
  const auto r0 = static_cast<int64_t>(first), n = static_cast<int64_t>(rows);
  // Frames t with t - 5 >= 0 and t + 5 <= T - 1 read the column itself;
  // the others read five copies of the first and the last frame beyond the
  // ends, as appendDeltas does.
  const int64_t inLo = std::clamp<int64_t>(5 - r0, 0, n);
  const int64_t inHi = std::clamp<int64_t>(T - 5 - r0, inLo, n);
  double edge[11];
  for (arma::uword c = 0; c < K; ++c) {
    const double* f = features.memptr() + c * features.n_rows;
    double* values = block.memptr() + c * rows;
    double* deltas = block.memptr() + (K + c) * rows;
    double* accels = block.memptr() + (2 * K + c) * rows;
    std::copy(f + r0, f + r0 + n, values);
    const auto limited = [&](int64_t i) {
      for (int64_t k = -5; k <= 5; ++k) edge[k + 5] = f[std::clamp<int64_t>(r0 + i + k, 0, T - 1)];
      deltas[i] = regressionDelta(edge + 5);
      accels[i] = regressionAcceleration(edge + 5);
    };
    for (int64_t i = 0; i < inLo; ++i) limited(i);
    for (int64_t i = inLo; i < inHi; ++i) {
      deltas[i] = regressionDelta(f + r0 + i);
      accels[i] = regressionAcceleration(f + r0 + i);
    }
    for (int64_t i = inHi; i < n; ++i) limited(i);
  }
}

void appendDeltas(const arma::Mat<double>& features, arma::Mat<double>& result) {
  if (&features == &result) {
    appendDeltas(result);
    return;
  }
  const int64_t T = features.n_rows;
  const arma::uword K = features.n_cols;
  // Every element is written below: no zero-filling first.
  result.set_size(features.n_rows, 3 * K);
  adviseHugePages(result);
  for (arma::uword c = 0; c < K; ++c) {
    const double* f = features.memptr() + c * features.n_rows;
    std::copy(f, f + T, columnOf(result, c));
  }
  deltasOfColumns(result, K);
}

}  // namespace vantrel
