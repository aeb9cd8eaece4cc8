// Audio files, read from memory through libsndfile's virtual I/O: whatever
// bytes libsndfile is given, loading either fails with a message or gives a sample vector that the filter bank turns into a finite,
// non-negative TF matrix or refuses with a reason.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "audio/Signal.h"
#include "filterbank/GammatoneFB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  // A small bank: the default settings (16 kHz, 10 ms shift, 20 ms window) with 24 channels.
  static const GammatoneFB bank = [] {
    FilterbankOptions options;
    options.channels = 24;
    return GammatoneFB(options);
  }();
  static AnalysisWorkspace workspace;

  CapturedStdout quiet;
  Signal signal;
  if (!signal.loadMemory(data, size, "fuzz input")) {
    if (quiet.text().rfind("[ERROR] ", 0) != 0) fuzzFailure("refusal without [ERROR]");
    return 0;
  }
  // Guard the fuzzer's time, not the program: a few seconds of audio are enough.
  if (signal.getData()->n_elem > 16000 * 4) return 0;
  arma::Mat<double> tf;
  try {
    bank.analyse(*signal.getData(), tf, workspace);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) fuzzFailure(std::string("internal error: ") + e.what());
    return 0;
  }
  if (tf.n_cols != 24 || !tf.is_finite() || tf.min() < 0.0) fuzzFailure("TF matrix");
  return 0;
}
