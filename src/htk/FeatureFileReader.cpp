#include "htk/FeatureFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/Errors.h"
#include "htk/ParmKind.h"

namespace vantrel {
namespace {

constexpr size_t kHeaderBytes = 12;
// Values read per call from a pipe or device, whose size is not known.
constexpr size_t kStreamBlockValues = size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool littleEndianHost() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Grows `buffer` to hold at least `needed` elements, keeping the first
// `keep` of them; grows by at least half so that stream reads stay linear.
void reserve(std::unique_ptr<float[]>& buffer, size_t& capacity, size_t needed, size_t keep) {
  if (needed <= capacity) return;
  const size_t grown = std::max(needed, capacity + capacity / 2);
  std::unique_ptr<float[]> bigger(new float[grown]);
  if (keep > 0) std::memcpy(bigger.get(), buffer.get(), keep * sizeof(float));
  buffer = std::move(bigger);
  capacity = grown;
}

// Reverses the bytes of each of the n values at v in place, the scalar way
// from `from` on.
void reverseBytesFrom(float* v, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, v + i, sizeof bits);
    bits = __builtin_bswap32(bits);
    std::memcpy(v + i, &bits, sizeof bits);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The compiler does not vectorise the byte reversal for the baseline
// instruction set, so it is spelt out: with AVX2 one byte shuffle per eight
// values; with SSE2 (every x86-64) bytes exchanged within each 16-bit half,
// then the halves exchanged, four values at a time.
__attribute__((target("avx2"))) void reverseBytesAvx2(float* v, size_t n) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i* p = reinterpret_cast<__m256i*>(v + i);
    _mm256_storeu_si256(p, _mm256_shuffle_epi8(_mm256_loadu_si256(p), order));
  }
  reverseBytesFrom(v, i, n);
}

void reverseBytesSse2(float* v, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(v + i);
    __m128i x = _mm_loadu_si128(p);
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    _mm_storeu_si128(p, _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1));
  }
  reverseBytesFrom(v, i, n);
}

void reverseBytes(float* v, size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    reverseBytesAvx2(v, n);
  } else {
    reverseBytesSse2(v, n);
  }
}
#else
void reverseBytes(float* v, size_t n) { reverseBytesFrom(v, 0, n); }
#endif

}  // namespace

FeatureFileReader::FeatureFileReader() : swapBytes_(littleEndianHost()) {}

void FeatureFileReader::read(const std::string& fileName, bool noFramesAllowed) {
  frames_ = 0;
  components_ = 0;
  FileHandle file(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    fatal(kExitError, "[ERROR] Could not open input file " + fileName + " for reading.\n",
          ErrorKind::kFile);
  }
  // Unbuffered: the data part goes straight from the system into values_.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  // The file is closed as the fatal error unwinds.
  auto headerFault = [&] {
    fatal(kExitError, "[ERROR] Error while reading HTK header of file " + fileName + "\n");
  };
  auto dataFault = [&] {
    fatal(kExitError, "[ERROR] Error while reading data part of HTK file " + fileName + "\n");
  };

  unsigned char header[kHeaderBytes];
  if (std::fread(header, kHeaderBytes, 1, file.get()) != 1) headerFault();
  const parmkind::Header fields = parmkind::decodeHeader(header, swapBytes_);
  const int32_t nSamples = fields.nSamples;
  const int32_t sampPeriod = fields.sampPeriod;
  const int16_t sampSize = fields.sampSize;
  struct stat info;
  const bool regular = ::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
  // Any known parameter kind is read as plain floats, except compressed data.
  const uint16_t parmKind = fields.parmKind;
  const std::string refusal =
      parmkind::refusal(fields, fileName, regular ? static_cast<int64_t>(info.st_size) : -1);
  if (!refusal.empty()) fatal(kExitError, refusal);
  const size_t trailer = parmkind::trailerBytes(parmKind);
  if (nSamples < 0 || sampSize < 0 || sampSize % 4 != 0) headerFault();

  const auto columns = static_cast<size_t>(sampSize / 4);
  const size_t values = static_cast<size_t>(nSamples) * columns;
  // A header announcing frames without components is refused even so: its
  // frame count is not backed by a single byte of data.
  if (values == 0 && !(noFramesAllowed && nSamples == 0)) dataFault();

  // The data part must hold exactly nSamples frames of sampSize bytes (and
  // the checksum, when the kind has one). For a regular file the size is
  // checked before anything is allocated, so a corrupt header cannot ask for
  // more memory than the file holds.
  if (regular) {
    if (static_cast<uint64_t>(info.st_size) != kHeaderBytes + 4 * uint64_t{values} + trailer) {
      dataFault();
    }
    reserve(values_, capacity_, values, 0);
    if (values > 0 && std::fread(values_.get(), sizeof(float), values, file.get()) != values) {
      dataFault();
    }
  } else {
    // A pipe or device: read in blocks so memory follows the data received.
    size_t have = 0;
    while (have < values) {
      const size_t want = std::min(kStreamBlockValues, values - have);
      reserve(values_, capacity_, have + want, have);
      if (std::fread(values_.get() + have, sizeof(float), want, file.get()) != want) dataFault();
      have += want;
    }
    unsigned char checksum[2];
    if (std::fread(checksum, 1, trailer, file.get()) != trailer) dataFault();
    if (std::fgetc(file.get()) != EOF) dataFault();
  }
  file.reset();

  if (swapBytes_) reverseBytes(values_.get(), values);
  frames_ = static_cast<size_t>(nSamples);
  components_ = columns;
  period_ = static_cast<float>(sampPeriod) / 1e7f;
  samplePeriod100ns_ = sampPeriod;
  parmKind_ = parmKind;
}

}  // namespace vantrel
