#include "extract/FeatureExtractor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/ArraySource.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "iif/Deltas.h"

namespace vantrel {

// True when every value stays finite when rounded to single precision, as
// feature files store it (IEEE 754 conversion, rounding to nearest, which the
// writers use as well): |v| below FLT_MAX + 2^103, half a unit in the last
// place of FLT_MAX, rounds to a float; the tie itself rounds to the even
// neighbour, infinity, and so does anything larger; NaN fails the comparison.
bool FeatureExtractor::fitsSinglePrecision(const arma::Mat<double>& m) {
  constexpr double kLimit = 0x1.ffffffp+127;  // FLT_MAX + 2^103
  const double* v = m.memptr();
  std::size_t outside = 0;
  for (arma::uword k = 0; k < m.n_elem; ++k) outside += !(std::fabs(v[k]) < kLimit);
  return outside == 0;
}

void FeatureExtractor::releaseIfLarge(arma::Mat<double>& m) {
  if (m.n_elem > kKeptElements) m.reset();
}

FeatureExtractor::Workspace::Workspace(const FeatureExtractor& extractor) : owner_(&extractor) {}

FeatureExtractor::FeatureExtractor(const FeatureOptions& options, const std::vector<Iif>& iifs,
                                   const std::string& iifSetName, const ReductionData* reduction,
                                   Progress* progress)
    : options_(options),
      iifs_(IifSetData(iifs), options.iif),
      reduce_(reduction != nullptr),
      progress_(progress) {
  if (reduce_) {
    checkReductionData(reduction->base, *reduction, featureDimension());
    reduction_ = *reduction;
  }
  if (options_.normalisation.onlineWindowFrames < 0) {
    fatal(kExitError, "[ERROR] ONLINE_WINDOW = " +
                          std::to_string(options_.normalisation.onlineWindowFrames) +
                          " is not a number of frames (0: the whole recording, N > 0: the last "
                          "N frames)\n");
  }
  // Impossible settings are refused before the bank is built (its constructor
  // would only say what is wrong, not which key to change).
  check(options_.filterbank);
  // An empty set is allowed: such an extractor serves tf() alone.
  iifs_.set().checkForChannels(options_.filterbank.channels, iifs_.options(), iifSetName, true);
  bank_ = GammatoneFB(options_.filterbank);
}

arma::uword FeatureExtractor::featureDimension() const {
  return static_cast<arma::uword>(iifs_.set().size()) * (options_.deltas.withDeltas ? 3 : 1);
}

arma::uword FeatureExtractor::dimension() const {
  return reduce_ ? reduction_.T.n_cols : featureDimension();
}

void FeatureExtractor::checkWorkspace(const Workspace& ws) const {
  if (ws.owner_ != this) {
    throw Error("a workspace was used with an extractor it was not made for", Error::kInternal);
  }
}

void FeatureExtractor::tf(const arma::Col<double>& samples, Workspace& ws,
                          arma::Mat<double>& out) const {
  checkWorkspace(ws);
  if (online()) {
    ArraySource source(samples.memptr(), samples.n_elem);
    onlineTf(source, out);
    return;
  }
  bank_.analyse(samples, out, ws.analysis_);
}

void FeatureExtractor::tf(SampleSource& source, Workspace& ws, arma::Mat<double>& out) const {
  checkWorkspace(ws);
  if (online()) {
    onlineTf(source, out);
    return;
  }
  bank_.analyse(source, out, ws.analysis_);
}

void FeatureExtractor::features(const arma::Col<double>& samples, Workspace& ws,
                                arma::Mat<double>& out) const {
  if (iifs_.set().empty()) {
    throw Error("the extractor has no IIFs: features need an IIF set");
  }
  if (online()) {
    checkWorkspace(ws);
    ArraySource source(samples.memptr(), samples.n_elem);
    onlineFeatures(source, out);
    return;
  }
  tf(samples, ws, ws.tf_);
  featuresOfTf(ws, out);
}

void FeatureExtractor::features(SampleSource& source, Workspace& ws, arma::Mat<double>& out) const {
  if (iifs_.set().empty()) {
    throw Error("the extractor has no IIFs: features need an IIF set");
  }
  if (online()) {
    checkWorkspace(ws);
    onlineFeatures(source, out);
    return;
  }
  tf(source, ws, ws.tf_);
  featuresOfTf(ws, out);
}

void FeatureExtractor::features(AudioFileSource& file, Workspace& ws,
                                arma::Mat<double>& out) const {
  if (file.frames() > kStreamedFrames && file.seekable()) {
    return features(static_cast<SampleSource&>(file), ws, out);
  }
  // Read once into the workspace's buffer, kept from file to file. The header's count is taken
  // at its word up to Signal::kTrustedFrames; beyond that the buffer doubles as samples arrive,
  // as Signal::loadFile does. Only a pipe or FIFO gets here with such a count (libsndfile
  // bounds a regular file's count by its size, and a long one is read in pieces): a few bytes
  // announcing billions of frames then claim no memory by themselves. Where the input ends
  // early, file.read() refuses a missing part larger than what arrived and zero-fills a
  // smaller one, so the buffer never holds more than about twice the samples received.
  const auto n = static_cast<std::size_t>(file.frames());
  std::size_t size = std::min<std::size_t>(n, Signal::kTrustedFrames);
  if (size > ws.samples_.capacity()) std::vector<double>().swap(ws.samples_);
  ws.samples_.resize(size);
  std::size_t got = 0;
  while (got < n) {
    if (got == size) {
      size = std::min(n, 2 * size);
      ws.samples_.resize(size);
    }
    const std::size_t part = file.read(ws.samples_.data() + got, size - got);
    if (part == 0)
      throw Error("the audio file ended before its announced length", Error::kInternal);
    got += part;
  }
  ArraySource samples(ws.samples_.data(), n);
  features(samples, ws, out);
}

void FeatureExtractor::featuresOfTf(Workspace& ws, arma::Mat<double>& out) const {
  // The chunks of a long IIF computation go to the extractor's progress report, if any.
  Progress* const shown = progress_;
  const bool longRecording = ws.tf_.n_elem > kKeptElements;
  if (longRecording && iifs_.computeInPlace(ws.tf_, shown)) {
    // A long recording's IIF values, and then its deltas, take the memory of
    // its TF matrix, which is already in use: new memory would cost a page
    // fault and a cleared page per page on first use. The result leaves the
    // workspace with `out`, whose old memory stays there for the next file.
    out.swap(ws.tf_);
    releaseIfLarge(ws.tf_);
    if (options_.normalisation.iifMeanNorm) out.each_row() -= arma::mean(out, 0);
    if (options_.deltas.withDeltas) appendDeltasInPlace(out);
  } else {
    iifs_.compute(ws.tf_, out, shown);
    // A long recording's TF matrix is not needed any more: its memory, already in use, takes
    // the deltas; a short one's stays in place for the next file, and the deltas go to the
    // spare buffer.
    if (longRecording && !options_.deltas.withDeltas) ws.tf_.reset();
    // Mean normalisation works on the IIFs alone, before the deltas.
    if (options_.normalisation.iifMeanNorm) out.each_row() -= arma::mean(out, 0);
    if (options_.deltas.withDeltas) {
      arma::Mat<double>& target = longRecording ? ws.tf_ : ws.spare_;
      appendDeltas(out, target);
      out.swap(target);
      releaseIfLarge(target);
    }
  }
  if (reduce_) {
    out.each_row() -= reduction_.M;
    out.each_row() /= reduction_.S;
    ws.spare_.set_size(out.n_rows, reduction_.T.n_cols);
    adviseHugePages(ws.spare_);
    ws.spare_ = out * reduction_.T;
    out.swap(ws.spare_);
    releaseIfLarge(ws.spare_);
  }
  checkFeatureValues(out);
}

void FeatureExtractor::checkFeatureValues(const arma::Mat<double>& features) {
  if (!features.is_finite()) throw Error("the features hold values that are not finite numbers");
  if (!fitsSinglePrecision(features)) {
    throw Error("the features hold values beyond the single-precision range");
  }
}

arma::Mat<double> FeatureExtractor::tf(const arma::Col<double>& samples) const {
  Workspace ws(*this);
  arma::Mat<double> out;
  tf(samples, ws, out);
  return out;
}

arma::Mat<double> FeatureExtractor::features(const arma::Col<double>& samples) const {
  Workspace ws(*this);
  arma::Mat<double> out;
  features(samples, ws, out);
  return out;
}

}  // namespace vantrel
