#include "stats/StatisticsFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "base/Errors.h"

namespace vantrel {
namespace {

using arma::uword;

constexpr char kMagic[] = "VANTREL-STAT";
constexpr std::size_t kMagicBytes = sizeof kMagic - 1;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxComponents = 8191;
constexpr uint32_t kMaxClasses = 1u << 20;
constexpr uint32_t kMaxLabelBytes = 4096;
// Counts beyond 2^53 would not be exact as doubles.
constexpr uint64_t kMaxCount = uint64_t{1} << 53;

// FNV-1a (64 bit) of `size` bytes, continued from the hash `h` of the bytes
// before them.
uint64_t fnv1a(const char* data, std::size_t size, uint64_t h = 14695981039346656037ull) {
  for (std::size_t k = 0; k < size; ++k) {
    h ^= static_cast<unsigned char>(data[k]);
    h *= 1099511628211ull;
  }
  return h;
}

// Writes the file's bytes in blocks to a sink (a string or a file) and
// keeps the checksum of everything written so far.
class Encoder {
 public:
  using Sink = std::function<void(const char*, std::size_t)>;
  explicit Encoder(Sink sink) : sink_(std::move(sink)), buffer_(kBufferBytes) {}

  void bytes(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const std::size_t take = std::min(n, kBufferBytes - used_);
      std::memcpy(buffer_.data() + used_, c, take);
      used_ += take;
      c += take;
      n -= take;
      if (used_ == kBufferBytes) flush();
    }
  }
  void u32(uint32_t v) { little(v, 4); }
  void i32(int32_t v) { little(static_cast<uint32_t>(v), 4); }
  void u64(uint64_t v) { little(v, 8); }
  // A double-double value as its two doubles: the value rounded to double
  // and the rest.
  void real(double high, double low) {
    f64(high);
    f64(low);
  }
  void reals(const std::vector<DoubleDouble>& v) {
    for (const DoubleDouble& x : v) real(x.hi, x.lo);
  }
  // The checksum of every byte written, then the checksum itself; hands the
  // last bytes to the sink.
  void finish() {
    flush();
    u64(hash_);
    flush();
  }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    little(bits, 8);
  }
  // The n low bytes of v, least significant first.
  void little(uint64_t v, int n) {
    if (used_ + 8 > kBufferBytes) flush();
    char* out = buffer_.data() + used_;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &v, static_cast<std::size_t>(n));  // already in file order
#else
    for (int k = 0; k < n; ++k) out[k] = static_cast<char>((v >> (8 * k)) & 0xff);
#endif
    used_ += static_cast<std::size_t>(n);
  }
  void flush() {
    if (used_ == 0) return;
    hash_ = fnv1a(buffer_.data(), used_, hash_);
    sink_(buffer_.data(), used_);
    used_ = 0;
  }

  Sink sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  uint64_t hash_ = fnv1a(nullptr, 0);
};

// Every byte of the file for the moments and `info` into the encoder.
void encode(const ClassMoments& moments, const StatisticsInfo& info, Encoder& e) {
  const uword K = moments.classes(), D = moments.dimension();
  e.bytes(kMagic, kMagicBytes);
  e.u32(kVersion);
  e.u32(static_cast<uint32_t>(D));
  e.u32(static_cast<uint32_t>(K));
  e.i32(info.sampleRate);
  e.i32(info.frameShift);
  e.i32(info.windowSize);
  e.u64(info.files);
  for (uword c = 0; c < K; ++c) {
    const std::string& label = info.labels.at(c);
    e.u32(static_cast<uint32_t>(label.size()));
    e.bytes(label.data(), label.size());
  }
  e.u64(moments.beyondCount());
  e.reals(moments.beyondMean());
  e.reals(moments.beyondSquares());
  for (uword c = 0; c < K; ++c) {
    e.u64(moments.count(c));
    if (moments.count(c) == 0) continue;
    e.reals(moments.classMean(c));
    // The whole D x D matrix, column after column, from the kept upper
    // triangle (without a copy of it: that would be megabytes for large D).
    const double *high, *low;
    moments.classScatterParts(c, high, low);
    for (uword q = 0; q < D; ++q)
      for (uword r = 0; r < D; ++r) {
        const uword at = r <= q ? ClassMoments::packedIndex(r, q) : ClassMoments::packedIndex(q, r);
        e.real(high[at], low[at]);
      }
  }
  e.finish();
}

class Decoder {
 public:
  Decoder(const std::string& data, std::size_t end) : data_(data), end_(end) {}
  std::size_t left() const { return end_ - pos_; }
  void need(std::size_t n, const char* what) const {
    if (n > left()) throw Error(std::string("the file ends inside its ") + what);
  }
  uint64_t little(int n, const char* what) {
    need(static_cast<std::size_t>(n), what);
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= uint64_t{static_cast<unsigned char>(data_[pos_ + k])} << (8 * k);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  uint32_t u32(const char* what) { return static_cast<uint32_t>(little(4, what)); }
  int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
  uint64_t u64(const char* what) { return little(8, what); }
  // n finite values, two doubles each; the bytes are checked to be there
  // before anything is allocated. A value is kept as its two doubles, so
  // that it is written back with the same bytes; the first must be the
  // value rounded to double (high + low rounds to high), as the writer
  // leaves it, so that a pair the writer cannot make is refused.
  std::vector<DoubleDouble> reals(std::size_t n, const char* what) {
    need(n * 16, what);
    std::vector<DoubleDouble> v(n);
    for (std::size_t k = 0; k < n; ++k) {
      double parts[2];
      for (double& part : parts) {
        const uint64_t bits = little(8, what);
        std::memcpy(&part, &bits, 8);
        if (!std::isfinite(part)) {
          throw Error(std::string("its ") + what + " hold a non-finite value");
        }
      }
      if (parts[0] + parts[1] != parts[0]) {
        throw Error(std::string("its ") + what +
                    " hold a value whose two doubles are not the value rounded to double and "
                    "the rest");
      }
      v[k] = DoubleDouble(parts[0], parts[1]);
    }
    return v;
  }
  std::string text(std::size_t n, const char* what) {
    need(n, what);
    std::string s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  const std::string& data_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

// After the class labels, D and K leave room for: the count of the frames
// beyond the labels (8 bytes), their mean and squared deviations (2 D reals),
// K class counts (8 bytes each), and for each class with frames (0 to K of
// them) its mean and scatter (D + D x D reals); a real is 16 bytes. A file
// whose header's D or K was changed does not fit this, and is refused here
// with the sizes, before its counts are read from the wrong places.
void checkSizeAfterLabels(uint64_t D, uint64_t K, uint64_t left) {
  const uint64_t fixed = 8 + 2 * D * 16 + K * 8;
  const uint64_t perClass = (D + D * D) * 16;
  if (left >= fixed && (left - fixed) % perClass == 0 && (left - fixed) / perClass <= K) return;
  throw Error("its size does not fit its header's D = " + std::to_string(D) +
              " and K = " + std::to_string(K) + ": after the class labels these need " +
              std::to_string(fixed) + " bytes plus " + std::to_string(perClass) +
              " bytes for each class with frames (at most K), but " + std::to_string(left) +
              " bytes follow the labels");
}

}  // namespace

bool isStatisticsData(const std::string& bytes) {
  return bytes.size() >= kMagicBytes && std::memcmp(bytes.data(), kMagic, kMagicBytes) == 0;
}

bool isStatisticsFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  char head[kMagicBytes];
  if (!in.read(head, kMagicBytes)) return false;
  return std::memcmp(head, kMagic, kMagicBytes) == 0;
}

std::string encodeStatistics(const ClassMoments& moments, const StatisticsInfo& info) {
  std::string out;
  Encoder e([&out](const char* data, std::size_t n) { out.append(data, n); });
  encode(moments, info, e);
  return out;
}

bool writeStatistics(const ClassMoments& moments, const StatisticsInfo& info, std::FILE* file) {
  bool written = true;
  Encoder e([&](const char* data, std::size_t n) {
    written = written && std::fwrite(data, 1, n, file) == n;
  });
  encode(moments, info, e);
  return written;
}

void decodeStatistics(const std::string& bytes, ClassMoments& moments, StatisticsInfo& info) {
  if (!isStatisticsData(bytes)) throw Error("it does not start with \"VANTREL-STAT\"");
  if (bytes.size() < kMagicBytes + 4 + 8) throw Error("the file is truncated");
  const std::size_t end = bytes.size() - 8;
  Decoder d(bytes, bytes.size());
  d.text(kMagicBytes, "magic");
  const uint32_t version = d.u32("version");
  if (version != kVersion) {
    throw Error("its format version is " + std::to_string(version) + ", this program reads " +
                std::to_string(kVersion));
  }
  {
    Decoder tail(bytes, bytes.size());
    tail.text(end, "data");
    if (tail.u64("checksum") != fnv1a(bytes.data(), end)) {
      throw Error("its checksum does not match its content (the file is truncated or damaged)");
    }
  }
  Decoder in(bytes, end);
  in.text(kMagicBytes + 4, "header");
  const uint32_t D = in.u32("header"), K = in.u32("header");
  if (D < 1 || D > kMaxComponents) throw Error("D = " + std::to_string(D) + " is out of range");
  if (K < 1 || K > kMaxClasses) throw Error("K = " + std::to_string(K) + " is out of range");
  info.sampleRate = in.i32("header");
  info.frameShift = in.i32("header");
  info.windowSize = in.i32("header");
  info.files = in.u64("header");
  info.labels.clear();
  for (uint32_t c = 0; c < K; ++c) {
    const uint32_t length = in.u32("class labels");
    if (length > kMaxLabelBytes) {
      throw Error("class label " + std::to_string(c + 1) + " of the K = " + std::to_string(K) +
                  " its header announces is longer than 4096 bytes");
    }
    info.labels.push_back(in.text(length, "class labels"));
  }
  checkSizeAfterLabels(D, K, in.left());
  moments = ClassMoments(K, D);
  uint64_t total = 0;
  auto addCount = [&total](uint64_t n) {
    if (n > kMaxCount || total + n > kMaxCount) throw Error("its frame counts are too large");
    total += n;
  };
  const uint64_t beyond = in.u64("frames beyond the labels");
  addCount(beyond);
  std::vector<DoubleDouble> mean = in.reals(D, "frames beyond the labels");
  std::vector<DoubleDouble> squares = in.reals(D, "frames beyond the labels");
  moments.setBeyond(beyond, std::move(mean), std::move(squares));
  for (uint32_t c = 0; c < K; ++c) {
    const uint64_t n = in.u64("class statistics");
    addCount(n);
    if (n == 0) continue;
    in.need((uint64_t{D} + uint64_t{D} * D) * 16, "class statistics");
    std::vector<DoubleDouble> m = in.reals(D, "class statistics");
    std::vector<DoubleDouble> S = in.reals(uword{D} * D, "class statistics");
    // The writer writes the whole matrix from its upper triangle: the lower
    // one must be its mirror image, bit for bit, or it would be written back
    // otherwise.
    for (uword q = 0; q < D; ++q)
      for (uword r = 0; r < q; ++r) {
        const DoubleDouble &upper = S[q * D + r], &lower = S[r * D + q];
        if (std::memcmp(&upper.hi, &lower.hi, 8) != 0 ||
            std::memcmp(&upper.lo, &lower.lo, 8) != 0) {
          throw Error("the scatter matrix of class " + std::to_string(c + 1) + " (" +
                      info.labels[c] + ") is not symmetric (row " + std::to_string(r + 1) +
                      ", column " + std::to_string(q + 1) + ")");
        }
      }
    moments.setClass(c, n, std::move(m), std::move(S));
  }
  if (in.left() != 0) throw Error("bytes follow the last class statistics");
}

}  // namespace vantrel
