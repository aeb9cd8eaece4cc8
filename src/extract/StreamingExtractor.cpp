/*
 * Turns a stream of samples into feature frames as they arrive, with every normalisation taken
 * over the last window_ frames. Samples become TF rows, the rows pass through a sliding buffer
 * that yields IIF values, and these are mean-normalised, extended by deltas, reduced and queued in
 * ready_ for getFrame(). Each stage keeps its own absolute frame counter and holds back frames
 * whose later context has not arrived, so inputFinished() must be called to release the tail. With
 * window_ == 0 the samples are only collected, and the whole-recording extractor runs at the end.
 * The last two functions use the same stages to process a complete source in one call.
 */
#include "extract/StreamingExtractor.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/Errors.h"
#include "iif/Deltas.h"
#include "iif/TfRows.h"

namespace vantrel {
namespace {

// Samples converted from single precision at a time.
constexpr std::size_t kConvertSamples = 4096;
// IIF frames computed by one call at most (a whole signal given at once is split).
constexpr int64_t kIifFrames = 256;

}  // namespace

StreamingExtractor::StreamingExtractor(const FeatureExtractor& extractor)
    : extractor_(extractor),
      window_(extractor.options().normalisation.onlineWindowFrames),
      iifCount_(static_cast<std::size_t>(extractor.iifEvaluator().set().size())),
      featureDim_(extractor.featureDimension()),
      dim_(extractor.dimension()),
      withDeltas_(extractor.options().deltas.withDeltas),
      lowOffset_(std::min<int64_t>(extractor.iifEvaluator().set().lowestOffset(), 0)),
      highOffset_(std::max<int64_t>(extractor.iifEvaluator().set().highestOffset(), 0)),
      recentValues_(iifCount_),
      recentNorm_(iifCount_),
      ready_(extractor.dimension()) {
  if (iifCount_ == 0) throw Error("the extractor has no IIFs: features need an IIF set");
  // Stays null for window_ == 0, so advance() and computeIifValues() may run only behind the
  // window_ checks of their callers.
  if (window_ > 0) analysis_ = std::make_unique<OnlineAnalysis>(extractor.filterbank(), window_);
  featureRow_.resize(featureDim_);
  reducedRow_.resize(dim_);
  normalised_.resize(iifCount_);
  // One value per frame from t - 5 to t + 5, with frame t itself at index 5.
  edge_.resize(11);
  // TF rows arrive final: the square roots the IIFs take of them are kept
  // from one call to the next.
  scratch_.keepRowRoots();
}

// How many frames past t must be analysed before frame t can come out: the highest IIF offset,
// then five more for the deltas. With a highest offset of 3 and deltas that is 8. It describes the
// stream with window_ > 0; at 0 no frame is ready before inputFinished().
int64_t StreamingExtractor::lookahead() const { return highOffset_ + (withDeltas_ ? 5 : 0); }

void StreamingExtractor::acceptWaveform(double sampleRate, const float* samples, std::size_t n) {
  checkRate(sampleRate);
  double converted[kConvertSamples];
  while (n > 0) {
    const std::size_t take = std::min(n, kConvertSamples);
    for (std::size_t i = 0; i < take; ++i) converted[i] = samples[i];
    acceptDoubles(converted, take);
    samples += take;
    n -= take;
  }
}

void StreamingExtractor::acceptWaveform(double sampleRate, const double* samples, std::size_t n) {
  checkRate(sampleRate);
  if (n > 0) acceptDoubles(samples, n);
}

void StreamingExtractor::checkRate(double sampleRate) const {
  const int32_t expected = extractor_.options().filterbank.sampleRateHz;
  if (sampleRate != static_cast<double>(expected)) {
    std::ostringstream msg;
    msg << "samples at " << sampleRate << " Hz given to an extractor for IN_SAMPLERATE = "
        << expected;
    throw Error(msg.str());
  }
}

// An empty piece does not get here from either overload, so it passes even after the end of the
// input, where samples throw.
void StreamingExtractor::acceptDoubles(const double* samples, std::size_t n) {
  if (finished_) throw Error("samples given after the end of the input");
  if (window_ == 0) {
    signal_.insert(signal_.end(), samples, samples + n);
    return;
  }
  // accept() appends to the vector it is given (onlineTf() relies on this), so rows left from the
  // previous call would be taken a second time.
  tfNew_.clear();
  analysis_->accept(samples, n, tfNew_);
  advance(false);
}

void StreamingExtractor::inputFinished() {
  // A second call does nothing. The flag is set before the work, so a call that threw is not
  // repeated either.
  if (finished_) return;
  finished_ = true;
  if (window_ == 0) {
    // Uses the memory of signal_ without copying it, which is why signal_ may be released only
    // after features() has returned.
    const arma::Col<double> signal(signal_.data(), signal_.size(), false, true);
    arma::Mat<double> features;
    FeatureExtractor::Workspace ws(extractor_);
    extractor_.features(signal, ws, features);
    std::vector<double>().swap(signal_);
    for (arma::uword t = 0; t < features.n_rows; ++t) {
      for (arma::uword j = 0; j < features.n_cols; ++j) reducedRow_[j] = features(t, j);
      emit(reducedRow_.data());
    }
    return;
  }
  tfNew_.clear();
  // The end may bring no new rows at all; advance(true) still has to run to release the frames
  // held back for later context.
  analysis_->finish(tfNew_);
  advance(true);
}

// Works in rounds: drop the rows no later frame reads, take as many new ones as fit, compute what
// has become possible. After a round at most highOffset_ - lowOffset_ rows are still needed, so
// every round has room for more and the loop ends. With offsets -2 .. 3 the buffer has 262 rows,
// at most 5 are kept and at least 257 are free.
void StreamingExtractor::advance(bool atEnd) {
  const std::size_t C = analysis_->channels();
  const int64_t incoming = static_cast<int64_t>(tfNew_.size() / C);
  int64_t taken = 0;
  while (taken < incoming || atEnd) {
    // The rows the next IIF frames read start at nextIif_ + lowOffset_ (frame 0 at least).
    const int64_t keepFrom = std::max<int64_t>(0, nextIif_ + lowOffset_);
    if (keepFrom > tfFirst_) {
      const int64_t drop = std::min(keepFrom - tfFirst_, tfRows_);
      const auto d = static_cast<std::size_t>(drop);
      const auto rows = static_cast<std::size_t>(tfRows_ - drop);
      for (std::size_t c = 0; c < C; ++c) {
        double* col = tf_.data() + c * tfCapacity_;
        std::copy(col + d, col + d + rows, col);
      }
      tfFirst_ += drop;
      tfRows_ -= drop;
    }
    // As many new rows as fit, the buffer grown to hold the set's offset span and a block.
    const auto need = static_cast<std::size_t>(highOffset_ - lowOffset_ + 1 + kIifFrames);
    // The needed size is the same in every round, so the buffer grows at most once. Each channel
    // is a column of tfCapacity_ rows, so a new capacity moves the start of every column but the
    // first.
    if (tfCapacity_ < need) {
      std::vector<double> grown(need * C);
      for (std::size_t c = 0; c < C; ++c) {
        std::copy(tf_.data() + c * tfCapacity_,
                  tf_.data() + c * tfCapacity_ + static_cast<std::size_t>(tfRows_),
                  grown.data() + c * need);
      }
      tf_.swap(grown);
      tfCapacity_ = need;
    }
    const int64_t room = static_cast<int64_t>(tfCapacity_) - tfRows_;
    const int64_t add = std::min(room, incoming - taken);
    for (int64_t r = 0; r < add; ++r) {
      // tfNew_ holds frame after frame, tf_ channel after channel, hence the two index orders.
      const double* row = tfNew_.data() + static_cast<std::size_t>(taken + r) * C;
      for (std::size_t c = 0; c < C; ++c) {
        tf_[c * tfCapacity_ + static_cast<std::size_t>(tfRows_ + r)] = row[c];
      }
    }
    tfRows_ += add;
    taken += add;
    // Only the round that takes the last row may treat the end of the buffer as the end of the
    // signal; earlier rounds of the same call must still hold frames back.
    const bool last = atEnd && taken == incoming;
    computeIifValues(last);
    if (last) break;
  }
}

void StreamingExtractor::computeIifValues(bool atEnd) {
  const int64_t analysed = tfFirst_ + tfRows_;
  // Frame t reads rows up to t + highOffset_: final once they exist, or at the end.
  const int64_t limit = atEnd ? analysed : analysed - highOffset_;
  // With 100 rows analysed and a highest offset of 3 the limit is 97: frame 96 reads up to row 99,
  // the last one there.
  while (nextIif_ < limit) {
    const int64_t from = nextIif_;
    const int64_t to = std::min(limit, from + kIifFrames);
    // `analysed` stands for the length of the recording. Before the end it is provisional, but the
    // limit keeps every frame's reads below it, so only the final call meets the true last row.
    TfRows rows{tf_.data(), static_cast<int64_t>(tfCapacity_), tfFirst_, tfRows_, analysed,
                static_cast<int64_t>(analysis_->channels())};
    const auto ld = static_cast<std::size_t>(to - from);
    valuesBlock_.resize(ld * iifCount_);
    extractor_.iifEvaluator().computeRows(rows, from, to, valuesBlock_.data(),
                                          static_cast<int64_t>(ld), scratch_);
    for (std::size_t i = 0; i < ld; ++i) {
      double* values = recentValues_.pushBack();
      for (std::size_t j = 0; j < iifCount_; ++j) values[j] = valuesBlock_[j * ld + i];
      normaliseAndDelta(values, false);
    }
    nextIif_ = to;
  }
  // The loop above passes false even at the end, because normCount_ is still growing there. Only
  // now is the last frame known, which the remaining deltas repeat beyond the edge.
  if (atEnd) emitDeltaFrames(true);
}

void StreamingExtractor::normaliseAndDelta(const double* values, bool atEnd) {
  // recentValues_ ends with this frame's values; the mean over the last N, in ascending
  // frame order, divided by their count.
  while (static_cast<int64_t>(recentValues_.size()) > window_) recentValues_.popFront(1);
  // The sum is formed anew for each frame, so no rounding error is carried along the stream, at a
  // cost of up to window_ rows per frame. With N = 2 and the values 2, 4, 9 the third frame gives
  // 9 - 6.5 = 2.5. The first frame is its own mean and gives 0.
  if (extractor_.options().normalisation.iifMeanNorm) {
    const std::size_t count = recentValues_.size();
    std::fill(normalised_.begin(), normalised_.end(), 0.0);
    for (std::size_t r = 0; r < count; ++r) {
      const double* v = recentValues_.row(r);
      for (std::size_t j = 0; j < iifCount_; ++j) normalised_[j] += v[j];
    }
    for (std::size_t j = 0; j < iifCount_; ++j) {
      normalised_[j] = values[j] - normalised_[j] / static_cast<double>(count);
    }
  } else {
    std::copy(values, values + iifCount_, normalised_.begin());
  }
  recentNorm_.pushBack(normalised_.data());
  ++normCount_;
  emitDeltaFrames(atEnd);
}

// With deltas a frame goes out once the five after it are normalised: six frames release frame 0,
// and the other five wait for the end.
void StreamingExtractor::emitDeltaFrames(bool atEnd) {
  const int64_t reach = withDeltas_ ? 5 : 0;
  const int64_t limit = atEnd ? normCount_ : normCount_ - reach;
  for (; nextDelta_ < limit; ++nextDelta_) {
    const int64_t t = nextDelta_;
    const double* own = recentNorm_.row(static_cast<std::size_t>(t - normFirst_));
    std::copy(own, own + iifCount_, featureRow_.begin());
    if (withDeltas_) {
      // Frames beyond the edges repeat the first and the last frame, as appendDeltas does.
      const int64_t last = atEnd ? normCount_ - 1 : normCount_;
      for (std::size_t j = 0; j < iifCount_; ++j) {
        for (int64_t k = -5; k <= 5; ++k) {
          // Frame 1 with k = -5 reads frame 0. The upper bound takes effect only at the end: of 20
          // frames, frame 18 with k = 5 reads frame 19.
          const int64_t g = std::clamp<int64_t>(t + k, 0, last);
          edge_[static_cast<std::size_t>(k + 5)] =
              recentNorm_.row(static_cast<std::size_t>(g - normFirst_))[j];
        }
        featureRow_[iifCount_ + j] = regressionDelta(edge_.data() + 5);
        featureRow_[2 * iifCount_ + j] = regressionAcceleration(edge_.data() + 5);
      }
    }
    emit(featureRow_.data());
    // Frames before t - 4 are read by no later frame (frame 0 stays while t < 5).
    const int64_t firstNeeded = std::max<int64_t>(0, t + 1 - reach);
    if (firstNeeded > normFirst_) {
      recentNorm_.popFront(static_cast<std::size_t>(firstNeeded - normFirst_));
      normFirst_ = firstNeeded;
    }
  }
}

void StreamingExtractor::emit(const double* features) {
  double* out = ready_.pushBack();
  // With window_ == 0 the rows come from features(), already reduced and checked, and are only
  // copied.
  if (window_ > 0 && extractor_.hasReduction()) {
    const ReductionData& r = extractor_.reduction();
    for (std::size_t i = 0; i < featureDim_; ++i) {
      // `features` may point to featureRow_ itself. This is sound because element i depends on
      // element i alone, and the row is filled afresh for the next frame.
      featureRow_[i] = (features[i] - r.M(0, i)) / r.S(0, i);
    }
    for (std::size_t j = 0; j < dim_; ++j) {
      const double* column = r.T.colptr(j);
      double sum = 0.0;
      for (std::size_t i = 0; i < featureDim_; ++i) sum += featureRow_[i] * column[i];
      out[j] = sum;
    }
  } else {
    std::copy(features, features + dim_, out);
  }
  if (window_ > 0) {
    constexpr double kLimit = 0x1.ffffffp+127;  // FLT_MAX + 2^103, as fitsSinglePrecision
    // The same checks as checkFeatureValues(), but frame by frame: when one throws, the frames
    // before it have already been counted as ready.
    for (std::size_t j = 0; j < dim_; ++j) {
      if (!std::isfinite(out[j])) {
        throw Error("the features hold values that are not finite numbers");
      }
      if (!(std::fabs(out[j]) < kLimit)) {
        throw Error("the features hold values beyond the single-precision range");
      }
    }
  }
  ++framesReady_;
}

// i counts from the start of the stream, and popping does not renumber: after 10 popped frames,
// frame 12 is row 2 of ready_. `out` needs room for dim_ values.
void StreamingExtractor::getFrame(int64_t i, double* out) const {
  if (i < framesPopped_ || i >= framesReady_) {
    std::ostringstream msg;
    msg << "frame " << i << " is not held (frames " << framesPopped_ << " .. " << framesReady_ - 1
        << " are)";
    throw Error(msg.str());
  }
  const double* row = ready_.row(static_cast<std::size_t>(i - framesPopped_));
  std::copy(row, row + dim_, out);
}

void StreamingExtractor::popFrames(int64_t n) {
  // A negative n drops nothing, and one larger than the number of frames held drops them all.
  n = std::clamp<int64_t>(n, 0, framesReady_ - framesPopped_);
  ready_.popFront(static_cast<std::size_t>(n));
  framesPopped_ += n;
}

void FeatureExtractor::onlineFeatures(SampleSource& source, arma::Mat<double>& out) const {
  StreamingExtractor stream(*this);
  const double rate = options_.filterbank.sampleRateHz;
  std::vector<double> buffer(1 << 16);
  source.rewind();
  for (std::size_t got; (got = source.read(buffer.data(), buffer.size())) > 0;) {
    stream.acceptWaveform(rate, buffer.data(), got);
  }
  stream.inputFinished();
  // Nothing has been popped, so all frames from 0 on are still held.
  const int64_t T = stream.numFramesReady();
  out.set_size(static_cast<arma::uword>(T), dimension());
  std::vector<double> row(dimension());
  for (int64_t t = 0; t < T; ++t) {
    stream.getFrame(t, row.data());
    for (arma::uword j = 0; j < out.n_cols; ++j) out(static_cast<arma::uword>(t), j) = row[j];
  }
}

// Goes to the analysis directly, since a StreamingExtractor refuses an empty IIF set, with which
// tf() must still work. `rows` collects the frames of all calls and is therefore not cleared
// between them.
void FeatureExtractor::onlineTf(SampleSource& source, arma::Mat<double>& out) const {
  OnlineAnalysis analysis(bank_, options_.normalisation.onlineWindowFrames);
  std::vector<double> buffer(1 << 16), rows;
  source.rewind();
  for (std::size_t got; (got = source.read(buffer.data(), buffer.size())) > 0;) {
    analysis.accept(buffer.data(), got, rows);
  }
  analysis.finish(rows);
  const std::size_t C = analysis.channels();
  const arma::uword T = rows.size() / C;
  out.set_size(T, C);
  for (arma::uword t = 0; t < T; ++t) {
    for (arma::uword c = 0; c < C; ++c) out(t, c) = rows[t * C + c];
  }
}

}  // namespace vantrel
