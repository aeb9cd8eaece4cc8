// The stream against the batch path: a small configuration, a signal and a
// chunking, all taken from the input. The StreamingExtractor fed in those
// chunks must give the batch FeatureExtractor's frames bit for bit, or refuse
// exactly when the batch path refuses, with a vantrel::Error that is no
// internal fault. numFramesReady() never decreases; with ONLINE_WINDOW = N > 0
// it stays within the lookahead of the frames analysed so far, and with N = 0
// no frame is ready before the input is finished.
//
// Input layout (missing bytes read as 0):
//   byte 0     ONLINE_WINDOW, one of kWindows
//   byte 1     bit 0 deltas, 1 IIF mean norm, 2 percentile norm, 3 zero mean,
//              4 RMS norm, 5 samples handed over as float, 6-7 pre-emphasis
//   byte 2     bits 0-4 sample scale 2^(b - 16), bits 5-7 IIF set
//   bytes 3-4  signal length in units of 16 samples (up to 3 s at 16 kHz)
//   bytes 5-12 chunk sizes, used in turn (0 - 15: 1 - 16 samples; more: b^2 / 4)
//   bytes 13-  samples, 16-bit little-endian, repeated to the signal length
//              with the level of every repeat changing
#include <algorithm>
#include <armadillo>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "extract/FeatureExtractor.h"
#include "extract/StreamingExtractor.h"
#include "iif/IifDefinitionFile.h"

namespace {

using namespace vantrel;
using namespace vantrel::fuzz;

constexpr int32_t kWindows[] = {0, 1, 2, 3, 5, 11, 12, 40, 100, 1000};
constexpr double kPreEmphasis[] = {0.0, 0.97, 0.5, -0.9};
constexpr std::size_t kHeader = 13;
constexpr std::size_t kMaxSamples = 48000;

// IIF sets for 12 channels: plain, reading past frames, reading future
// frames (a larger lookahead), and both.
const char* const kSets[] = {
    "2 4 1 0\n",
    "3 6 1 -2 4 1 0\n",
    "3 8 1 -1 9 1 4\n0 5 2 1\n",
    "2 4 1 0\n3 8 1 -3 9 1 2\n0 11 2 1\n4 5 1 3 6 1 -5\n",
};

const std::vector<Iif>& iifSet(unsigned k) {
  static const std::vector<std::vector<Iif>> sets = [] {
    std::vector<std::vector<Iif>> all;
    MemoryFile file("iifset");
    for (const char* text : kSets) {
      file.assign(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
      all.push_back(readIifDefinitionFile(file.path()).iifs());
    }
    return all;
  }();
  return sets[k % sets.size()];
}

uint8_t at(const uint8_t* data, size_t size, size_t i) { return i < size ? data[i] : 0; }

// Frames whose window has fully arrived after n samples.
int64_t framesAnalysed(std::size_t n, std::size_t window, std::size_t shift) {
  return n < window ? 0 : static_cast<int64_t>((n - window) / shift + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = at(data, size, 1), scaleSet = at(data, size, 2);
  FeatureOptions o;
  o.filterbank.channels = 12;
  o.filterbank.freqMaxHz = 7000;
  o.normalisation.onlineWindowFrames = kWindows[at(data, size, 0) % std::size(kWindows)];
  o.deltas.withDeltas = flags & 1;
  o.normalisation.iifMeanNorm = flags & 2;
  o.filterbank.percentileNorm = flags & 4;
  o.filterbank.zeroMeanSource = flags & 8;
  o.filterbank.rmsNorm = flags & 16;
  const bool asFloat = flags & 32;
  o.filterbank.preEmphasis = kPreEmphasis[flags >> 6];

  // The signal: whole 16-bit values times a power of two, so that the float
  // and double overloads hand over the same values.
  const double scale = std::ldexp(1.0, static_cast<int>(scaleSet & 31) - 16);
  const std::size_t n = std::min<std::size_t>(
      16u * (at(data, size, 3) | static_cast<std::size_t>(at(data, size, 4)) << 8), kMaxSamples);
  const std::size_t m = size > kHeader ? (size - kHeader) / 2 : 0;
  arma::Col<double> x(n, arma::fill::zeros);
  std::vector<float> xf(n);
  for (std::size_t i = 0; m > 0 && i < n; ++i) {
    const std::size_t j = kHeader + 2 * (i % m);
    const auto v = static_cast<int16_t>(data[j] | data[j + 1] << 8);
    const double level = 1.0 + static_cast<double>((i / m) % 3);  // 1, 2, 3: exact
    x(i) = v * level * scale / 4.0;
    xf[i] = static_cast<float>(x(i));
    if (static_cast<double>(xf[i]) != x(i)) fuzzFailure("sample not exact in float");
  }

  const FeatureExtractor extractor(o, iifSet(scaleSet >> 5), "set.def", nullptr);

  arma::Mat<double> batch;
  std::string batchError;
  try {
    batch = extractor.features(x);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) fuzzFailure(std::string("batch internal error: ") + e.what());
    batchError = e.what();
  }

  StreamingExtractor stream(extractor);
  const std::size_t dim = stream.dim();
  const int64_t lookahead = stream.lookahead();
  const std::size_t window = static_cast<std::size_t>(o.filterbank.windowSamples());
  const std::size_t shift = static_cast<std::size_t>(o.filterbank.frameShiftSamples());
  const bool online = o.normalisation.onlineWindowFrames > 0;
  if (!batchError.empty() && batch.n_elem != 0) fuzzFailure("batch refused with a result");
  if (batchError.empty() && batch.n_cols != dim) fuzzFailure("stream dim differs from batch");

  std::vector<double> row(dim);
  int64_t lastReady = 0;
  std::size_t fed = 0;
  std::string streamError;
  // Reads every ready frame against the batch row, then lets go of some.
  const auto drain = [&](bool popAll) {
    const int64_t ready = stream.numFramesReady();
    if (ready < lastReady) fuzzFailure("numFramesReady decreased");
    lastReady = ready;
    if (!batchError.empty()) return;
    if (ready > static_cast<int64_t>(batch.n_rows)) fuzzFailure("more frames ready than batch has");
    for (int64_t t = stream.framesPopped(); t < ready; ++t) {
      stream.getFrame(t, row.data());
      for (std::size_t c = 0; c < dim; ++c) {
        const double b = batch(static_cast<arma::uword>(t), c);
        if (std::memcmp(&b, &row[c], sizeof b) != 0) {
          fuzzFailure("frame " + std::to_string(t) + " component " + std::to_string(c) +
                      " differs from the batch path");
        }
      }
    }
    const int64_t held = ready - stream.framesPopped();
    stream.popFrames(popAll ? held : held / 2);
  };

  try {
    for (std::size_t k = 0; fed < n; ++k) {
      const uint8_t c = at(data, size, 5 + k % 8);
      const std::size_t want = c < 16 ? c + 1u : static_cast<std::size_t>(c) * c / 4u;
      const std::size_t len = std::min(want, n - fed);
      if (asFloat) {
        stream.acceptWaveform(16000, xf.data() + fed, len);
      } else {
        stream.acceptWaveform(16000, x.memptr() + fed, len);
      }
      fed += len;
      const int64_t analysed = framesAnalysed(fed, window, shift);
      const int64_t ready = stream.numFramesReady();
      if (online) {
        if (ready > analysed) fuzzFailure("a frame ready before its samples arrived");
        if (ready < analysed - lookahead) fuzzFailure("a frame held beyond the lookahead");
      } else if (ready != 0) {
        fuzzFailure("a frame ready before the end with ONLINE_WINDOW = 0");
      }
      drain(k % 3 == 2);
    }
    stream.inputFinished();
    drain(true);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) fuzzFailure(std::string("stream internal error: ") + e.what());
    streamError = e.what();
  }

  if (batchError.empty() != streamError.empty()) {
    fuzzFailure("batch " + (batchError.empty() ? std::string("accepted") : "refused: " + batchError) +
                ", stream " +
                (streamError.empty() ? std::string("accepted") : "refused: " + streamError));
  }
  if (batchError.empty()) {
    if (stream.numFramesReady() != static_cast<int64_t>(batch.n_rows)) {
      fuzzFailure("stream gave " + std::to_string(stream.numFramesReady()) + " frames, batch " +
                  std::to_string(batch.n_rows));
    }
    if (!stream.isLastFrame(stream.numFramesReady() - 1)) fuzzFailure("last frame not marked");
  }
  return 0;
}
