// A small driver for compilers without libFuzzer: runs the harness on every
// file named on the command line, then, with -seconds=N, on random mutations
// of those files (bytes flipped, inserted, deleted, copied from another input,
// numbers made extreme) for N seconds. Inputs that break a property abort the
// process; with -save=DIR each mutation is written to DIR/current first, so
// the input that crashed is left behind.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Drives one harness function first over the files given as arguments and then over mutated copies
// of them until the time is up. The files form a corpus that serves both as starting points and as
// a source of bytes to splice in, and it grows as some mutations are kept. A broken property ends
// the process inside the harness call, so reaching the final message means that no call aborted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, which then runs as an empty input.
Bytes readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Applies one to four random edits to b in place. The corpus must not be empty, and b must not be
// one of its elements, because the splice inserts a range of a corpus entry into b.
void mutate(Bytes& b, const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  // Gives an index from 0 to n - 1. For n = 0 it gives 0 instead of dividing by zero, so callers
  // that index with it check for emptiness first.
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n == 0 ? 1 : n)); };
  static const char* const kTokens[] = {"0",           "-1",         "2147483647",
                                        "-2147483648", "4294967296", "1e300",
                                        "nan",         "inf",        "9223372036854775807",
                                        "\n",          " ",          "\"",
                                        ".",           "#",          "=",
                                        "*",           "?",          "\r\n"};
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 6) {
      case 0:
        if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        // The + 1 allows insertion at the end and makes this work for an empty b.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)),
                 static_cast<uint8_t>(rng()));
        break;
      case 2:
        if (!b.empty()) {
          const size_t at = pick(b.size());
          // Capped at what is left: with 10 bytes, at = 7 and a drawn length of 9, three bytes go.
          const size_t n = std::min(b.size() - at, 1 + pick(16));
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 3: {
        const Bytes& other = corpus[pick(corpus.size())];
        if (other.empty()) break;
        const size_t from = pick(other.size());
        const size_t n = std::min(other.size() - from, 1 + pick(64));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)),
                 other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      case 4: {
        const char* t = kTokens[pick(std::size(kTokens))];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), t,
                 t + std::strlen(t));
        break;
      }
      default:
        if (b.size() >= 4) {
          // The last start is size - 4, so the four bytes fit: 6 bytes allow starts 0 to 2. Below
          // 4 bytes the subtraction would give 0 or wrap around, hence the size test.
          const size_t at = pick(b.size() - 3);
          const uint32_t v = rng() % 2 ? 0xffffffffu : 0x7fffffffu;
          std::memcpy(b.data() + at, &v, 4);
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.0;
  std::string saveDir;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-seconds=", 9) == 0) {
      seconds = std::atof(argv[i] + 9);
    } else if (std::strncmp(argv[i], "-save=", 6) == 0) {
      saveDir = argv[i] + 6;
    } else {
      corpus.push_back(readAll(argv[i]));
      LLVMFuzzerTestOneInput(corpus.back().data(), corpus.back().size());
    }
  }
  // Without files, one empty input keeps the modulo and the splice in mutate() valid.
  if (corpus.empty()) corpus.emplace_back();
  // The fixed seed gives the same sequence of mutations for the same files; only how far it gets
  // depends on the time.
  std::mt19937_64 rng(12345);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    Bytes b = corpus[rng() % corpus.size()];
    mutate(b, corpus, rng);
    if (!saveDir.empty()) {
      // The temporary stream closes at the end of the statement, so the bytes have left the
      // process's buffers before the harness can abort.
      std::ofstream(saveDir + "/current", std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    LLVMFuzzerTestOneInput(b.data(), b.size());
    // About one mutation in 16 joins the corpus, so edits can pile up over many rounds. The two
    // limits bound memory, and b may be moved from because the harness has already run.
    if (b.size() < 65536 && corpus.size() < 20000 && rng() % 16 == 0)
      corpus.push_back(std::move(b));
    ++runs;
  }
  std::fprintf(stderr, "%zu inputs, %ld mutations, no property broken\n", corpus.size(), runs);
  return 0;
}
