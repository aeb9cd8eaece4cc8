// Extraction over the last N frames (ONLINE_WINDOW = 100, the example's 30
// IIFs with deltas, defaults otherwise) on the twelve example utterances
// joined into one recording:
//   1. throughput of a stream fed 10 ms chunks (frames read and popped as
//      they become final) against the batch extractor on the same audio and
//      settings, best of several runs each, in the same run; the batch
//      extractor with ONLINE_WINDOW = 0 (whole-recording normalisation) as a
//      second baseline;
//   2. per 10 ms chunk that makes a frame final (its lookahead has arrived),
//      the time from handing the chunk in to that frame being ready: the
//      distribution over the recording;
//   3. memory of one hour of audio streamed in 100 ms chunks (the recording
//      repeated), frames popped as read: the largest resident size above the
//      size before the first chunk.
// `bench_online --hours H` streams H hours in part 3 instead of one.
#include <algorithm>
#include <armadillo>
#include <cstring>
#include <fstream>
#include <iomanip>

#include "BenchSupport.h"
#include "audio/Signal.h"
#include "extract/FeatureExtractor.h"
#include "extract/StreamingExtractor.h"
#include "iif/IifDefinitionFile.h"

namespace {

using namespace vantrel;

// Resident set size in kB (VmRSS of /proc/self/status).
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

arma::Col<double> exampleRecording() {
  arma::Col<double> all;
  for (int k = 1; k <= 12; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/examples/audio/utt%02d.wav", k);
    Signal signal;
    bench::Silence quiet;
    signal.loadFile(std::string(VANTREL_SOURCE_DIR) + name);
    all = arma::join_cols(all, *signal.getData());
  }
  return all;
}

FeatureExtractor makeExtractor(int window, const std::vector<Iif>& iifs) {
  FeatureOptions options;
  options.normalisation.onlineWindowFrames = window;
  return FeatureExtractor(options, iifs, "iifs.def", nullptr);
}

// One pass of a stream over x in chunks of `chunk` samples; with `latencies`
// the time of every chunk after which frames became ready.
double streamPass(const FeatureExtractor& extractor, const arma::Col<double>& x,
                  std::size_t chunk, std::vector<double>* latencies) {
  StreamingExtractor s(extractor);
  std::vector<double> row(s.dim());
  double check = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < x.n_elem; at += chunk) {
    const auto before = std::chrono::steady_clock::now();
    const int64_t ready = s.numFramesReady();
    s.acceptWaveform(16000, x.memptr() + at, std::min<std::size_t>(chunk, x.n_elem - at));
    if (s.numFramesReady() > ready) {
      s.getFrame(ready, row.data());
      if (latencies != nullptr) latencies->push_back(bench::secondsSince(before) * 1e6);
    }
    for (int64_t t = ready; t < s.numFramesReady(); ++t) {
      s.getFrame(t, row.data());
      check += row[0];
    }
    s.popFrames(s.numFramesReady() - s.framesPopped());
  }
  s.inputFinished();
  const double seconds = bench::secondsSince(start);
  if (check == 12345.678) std::cout << "";  // keeps the reads
  return seconds;
}

double batchPass(const FeatureExtractor& extractor, const arma::Col<double>& x) {
  FeatureExtractor::Workspace ws(extractor);
  arma::Mat<double> out;
  const auto start = std::chrono::steady_clock::now();
  extractor.features(x, ws, out);
  return bench::secondsSince(start);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  bench::ensureSingleThread(argv);
  double hours = 1.0;
  if (argc > 2 && std::strcmp(argv[1], "--hours") == 0) hours = std::atof(argv[2]);
  const std::vector<Iif> iifs =
      readIifDefinitionFile(std::string(VANTREL_SOURCE_DIR) + "/examples/iifs.def").iifs();
  const arma::Col<double> x = exampleRecording();
  const FeatureExtractor online = makeExtractor(100, iifs);
  const FeatureExtractor whole = makeExtractor(0, iifs);
  std::cout << std::fixed << std::setprecision(3);
  std::cout << "audio: " << x.n_elem / 16000.0 << " s, ONLINE_WINDOW = 100, lookahead "
            << StreamingExtractor(online).lookahead() << " frames\n";

  // 3 first, before the other parts have grown the heap: one hour in 100 ms chunks.
  {
    StreamingExtractor s(online);
    std::vector<double> row(s.dim());
    const std::size_t chunk = 1600;
    const auto total = static_cast<std::size_t>(hours * 3600 * 16000);
    std::vector<double> piece(chunk);
    const long before = residentKb();
    long peak = before;
    const auto start = std::chrono::steady_clock::now();
    std::size_t at = 0;
    for (std::size_t done = 0, k = 0; done < total; done += chunk, ++k) {
      for (std::size_t i = 0; i < chunk; ++i, at = (at + 1) % x.n_elem) piece[i] = x(at);
      s.acceptWaveform(16000, piece.data(), chunk);
      for (int64_t t = s.framesPopped(); t < s.numFramesReady(); ++t) s.getFrame(t, row.data());
      s.popFrames(s.numFramesReady() - s.framesPopped());
      if (k % 64 == 0) peak = std::max(peak, residentKb());
    }
    s.inputFinished();
    peak = std::max(peak, residentKb());
    std::cout << "memory: " << hours << " h in 100 ms chunks (" << s.numFramesReady()
              << " frames, " << bench::secondsSince(start) << " s): largest resident size "
              << (peak - before) / 1024.0 << " MB above the " << before / 1024.0
              << " MB before the first chunk\n";
  }

  // 1: best of several, alternating so that both see the same machine.
  constexpr int kRuns = 5;
  double bestStream = 1e30, bestBatch = 1e30, bestWhole = 1e30, bestLong = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    bestBatch = std::min(bestBatch, batchPass(online, x));
    bestStream = std::min(bestStream, streamPass(online, x, 160, nullptr));
    bestWhole = std::min(bestWhole, batchPass(whole, x));
    bestLong = std::min(bestLong, streamPass(online, x, 1600, nullptr));
  }
  const double audio = x.n_elem / 16000.0;
  std::cout << "throughput (x real time, best of " << kRuns << "): stream in 10 ms chunks "
            << audio / bestStream << ", batch " << audio / bestBatch
            << ", batch with ONLINE_WINDOW = 0 " << audio / bestWhole
            << ", stream in 100 ms chunks " << audio / bestLong << '\n'
            << "ratio stream / batch: " << bestBatch / bestStream
            << "  (stream / whole-recording batch: " << bestWhole / bestStream << ")\n";

  // 2: the chunks that made a frame final, over the recording.
  std::vector<double> latencies;
  streamPass(online, x, 160, &latencies);
  std::cout << "time from a chunk to its first final frame, us (" << latencies.size()
            << " chunks): min " << percentile(latencies, 0.0) << ", median "
            << percentile(latencies, 0.5) << ", 90% " << percentile(latencies, 0.9) << ", 99% "
            << percentile(latencies, 0.99) << ", max " << percentile(latencies, 1.0) << '\n';
  return 0;
}
