/*
 * Sizes the analysis buffers on demand: prepare() compares the requested sizes with those of the
 * last call and reallocates or clears only what differs.
 */
#include "filterbank/AnalysisWorkspace.h"

#include <algorithm>
#include <new>

namespace vantrel {

AnalysisWorkspace::AnalysisWorkspace() = default;

AnalysisWorkspace::~AnalysisWorkspace() = default;

void AnalysisWorkspace::prepare(int fftSize, int windowLength, arma::uword blockFrames) {
  const auto N = static_cast<size_t>(fftSize);
  const size_t K = N / 2 + 1;
  if (fftSize != fftSize_) {
    // Stays 0 until both allocations succeed, so a call after bad_alloc allocates again instead of
    // taking null buffers as ready.
    fftSize_ = 0;
    fftIn_.reset(static_cast<double*>(fftw_malloc(sizeof(double) * N)));
    fftOut_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * K)));
    if (fftIn_ == nullptr || fftOut_ == nullptr) throw std::bad_alloc();
    std::fill(fftIn_.get(), fftIn_.get() + N, 0.0);
    fftSize_ = fftSize;
    windowLength_ = 0;
  }
  if (windowLength != windowLength_) {
    // Frames write only the first windowLength entries; the rest is the zero padding.
    std::fill(fftIn_.get() + std::min(static_cast<size_t>(windowLength), N), fftIn_.get() + N, 0.0);
    windowLength_ = windowLength;
  }
  // set_size leaves the entries undefined, so a block must be written before it is read.
  if (magnitudes_.n_rows != K || magnitudes_.n_cols != blockFrames) {
    magnitudes_.set_size(K, blockFrames);
  }
}

}  // namespace vantrel
