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
  // A small bank (16 kHz, 10 ms shift, 20 ms window, 24 channels); every setting is read by
  // reference, as from the parameter record.
  static int rate = 16000, shiftMs = 10, windowMs = 20, low = 40, high = 8000, channels = 24;
  static bool yes = true;
  static double preEmphasis = 0.97, exponent = 0.1;
  static GammatoneFB bank(rate, yes, yes, shiftMs, windowMs, preEmphasis, low, high, channels, yes,
                          exponent);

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
    bank.performGTAnalysis(signal.getData(), tf);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) fuzzFailure(std::string("internal error: ") + e.what());
    return 0;
  }
  if (tf.n_cols != 24 || !tf.is_finite() || tf.min() < 0.0) fuzzFailure("TF matrix");
  return 0;
}
