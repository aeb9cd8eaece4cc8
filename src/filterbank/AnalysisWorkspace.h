// Scratch memory of the gammatone analysis: whatever one analysis writes besides its result.
//
// A filter bank itself is not changed by an analysis, so several threads may analyse with one
// bank at the same time, each with its own workspace. A workspace kept from file to file lets
// every buffer keep its size: nothing large is allocated and first touched per file.
#pragma once

#include <fftw3.h>

#include <armadillo>
#include <memory>
#include <vector>

#include "filterbank/SignalStatistics.h"

namespace vantrel {

class AnalysisWorkspace {
 public:
  AnalysisWorkspace();
  ~AnalysisWorkspace();
  AnalysisWorkspace(const AnalysisWorkspace&) = delete;
  AnalysisWorkspace& operator=(const AnalysisWorkspace&) = delete;

  // Readies the buffers for frames of `windowLength` samples in an FFT of length `fftSize`
  // and magnitude blocks of `blockFrames` frames: fftInput() then holds fftSize values whose
  // entries windowLength ... fftSize-1 are zero (every frame is zero-padded), fftOutput()
  // fftSize/2 + 1 values. Keeps the buffers when the sizes are those of the last call.
  void prepare(int fftSize, int windowLength, arma::uword blockFrames);

  double* fftInput() { return fftIn_.get(); }
  fftw_complex* fftOutput() { return fftOut_.get(); }
  // K x blockFrames: the magnitude spectra of one block of frames, one per column.
  arma::Mat<double>& magnitudes() { return magnitudes_; }
  // A stretch of the normalised signal (before pre-emphasis) that the frames read.
  std::vector<double>& signal() { return signal_; }
  // Count, peak, mean and RMS of the signal being analysed.
  SignalStatistics& statistics() { return statistics_; }
  // One sum per frame for the percentile normalisation.
  std::vector<double>& frameSums() { return frameSums_; }

 private:
  struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
  };
  std::unique_ptr<double, FftwFree> fftIn_;
  std::unique_ptr<fftw_complex, FftwFree> fftOut_;
  int fftSize_ = 0;
  int windowLength_ = 0;
  arma::Mat<double> magnitudes_;
  std::vector<double> signal_;
  SignalStatistics statistics_;
  std::vector<double> frameSums_;
};

}  // namespace vantrel
