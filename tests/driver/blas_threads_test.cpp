// The BLAS library's own threads: one thread for the program's products, and
// none left running once the program has started.
#include <gtest/gtest.h>

#include <armadillo>
#include <filesystem>

#include "base/BlasThreads.h"

namespace vantrel {
namespace {

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST(BlasThreads, NoneLeftAfterTheStartAndProductsStillRight) {
  // A pthread OpenBLAS has started one thread per CPU but one when it was
  // loaded (unless OPENBLAS_NUM_THREADS said 1); after these two calls only
  // this test's thread is left.
  useOneBlasThread();
  stopIdleBlasThreads();
  EXPECT_EQ(threadsOfThisProcess(), 1u);
  // Products large enough for the library's blocked kernels, against sums in
  // long double.
  arma::arma_rng::set_seed(3);
  const arma::Mat<double> a = arma::randu<arma::Mat<double>>(300, 200);
  const arma::Mat<double> b = arma::randu<arma::Mat<double>>(200, 250);
  const arma::Mat<double> c = a * b;
  double worst = 0.0;
  for (arma::uword i = 0; i < c.n_rows; i += 7) {
    for (arma::uword j = 0; j < c.n_cols; j += 5) {
      long double sum = 0.0L;
      for (arma::uword k = 0; k < a.n_cols; ++k) {
        sum += static_cast<long double>(a(i, k)) * static_cast<long double>(b(k, j));
      }
      worst = std::max(worst, static_cast<double>(std::abs((c(i, j) - sum) / sum)));
    }
  }
  EXPECT_LT(worst, 1e-13);
  EXPECT_EQ(threadsOfThisProcess(), 1u);
}

}  // namespace
}  // namespace vantrel
