// A view of rows of a TF matrix, as the IIF evaluation reads them.
#pragma once

#include <armadillo>
#include <cstdint>

namespace vantrel {

// Rows first .. first + rows - 1 of a TF matrix of T frames and `channels`
// channels, column after column, `stride` values apart: frame t of channel c
// is data[c * stride + (t - first)]. A whole matrix has first = 0 and
// rows = stride = T; a window of a long recording holds the rows its IIF
// values read next.
struct TfRows {
  const double* data = nullptr;
  int64_t stride = 0;
  int64_t first = 0;
  int64_t rows = 0;
  int64_t T = 0;
  int64_t channels = 0;

  static TfRows of(const arma::Mat<double>& tf) {
    const auto T = static_cast<int64_t>(tf.n_rows);
    return TfRows{tf.memptr(), T, 0, T, T, static_cast<int64_t>(tf.n_cols)};
  }
  // Channel c from frame `first` on.
  const double* column(int64_t c) const { return data + c * stride; }
};

}  // namespace vantrel
