#include "filterbank/RealFft.h"

#include <mutex>

#include "base/Errors.h"
#include "filterbank/FftWisdom.h"
#include "filterbank/FftwPlanner.h"

namespace vantrel {
namespace {

// Gives FFTW the measured plans once per process (the planner lock held).
void importWisdomOnce() {
  static bool imported = false;
  if (imported) return;
  imported = true;
  fftw_import_wisdom_from_string(kFftWisdom);
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
  // Planned on buffers from fftw_malloc, whose alignment every later buffer shares. The plan
  // of the wisdom when it has one for this length (FFTW_WISDOM_ONLY: nothing is measured, so
  // the buffers are not written to), else an estimated one.
  double* in = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<size_t>(size)));
  fftw_complex* out = static_cast<fftw_complex*>(
      fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(size / 2 + 1)));
  if (in != nullptr && out != nullptr) {
    const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
    importWisdomOnce();
    plan_ = fftw_plan_dft_r2c_1d(size, in, out, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    if (plan_ == nullptr) plan_ = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
  }
  fftw_free(in);
  fftw_free(out);
  if (plan_ == nullptr) throw Error("no FFT plan could be made", Error::kInternal);
}

RealFft::~RealFft() {
  const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
  fftw_destroy_plan(plan_);
}

void RealFft::execute(double* in, fftw_complex* out) const { fftw_execute_dft_r2c(plan_, in, out); }

}  // namespace vantrel
