// One FFTW plan of a real-to-complex DFT of length N, made once and executed on any pair of
// buffers from AlignedBuffer (new-array execution).
//
// X[k] = sum_{n=0}^{N-1} x[n] exp(-2 pi i k n / N), k = 0 ... N/2 (unnormalised), from N real
// inputs into N/2 + 1 complex outputs, out of place; the input is left unchanged.
//
// The plan is one FFTW measured once for this length on a development machine and the program
// carries as wisdom (FftWisdom.h), about a fifth faster than an estimated plan; where the
// wisdom has no plan for the length, or its plan needs instructions the processor lacks, FFTW
// estimates one (FFTW_ESTIMATE). Neither way measures or touches the arrays, so it is the same
// plan, with the same arithmetic, in every run on a machine. FFTW's planner is not thread-safe:
// making and destroying plans is serialised by a process-wide lock. Executing is thread-safe,
// so one RealFft may serve any number of threads at once, each with its own buffers.
#pragma once

#include <fftw3.h>

namespace vantrel {

class RealFft {
 public:
  // Throws vantrel::Error (internal) when FFTW makes no plan.
  explicit RealFft(int size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return size_; }
  // in: N doubles, out: N/2 + 1 complex values, both from fftw_malloc (the alignment the plan
  // was made for).
  void execute(double* in, fftw_complex* out) const;

 private:
  int size_;
  fftw_plan plan_ = nullptr;
};

}  // namespace vantrel
