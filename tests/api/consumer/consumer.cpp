// A program outside the project, built against an installed libvantrel: the
// features of a 16-bit PCM mono WAV file, computed whole (Extractor) and in
// pieces (OnlineExtractor), written as big-endian single-precision values,
// frame after frame, as an HTK file holds them after its 12-byte header.
//   consumer CONFIG IIFS WAV OUT
#include <vantrel/vantrel.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The samples of the "data" chunk of a 16-bit PCM WAV file.
std::vector<float> readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::string(&bytes[at], 4) == "data") {
      std::vector<float> x(size / 2);
      for (std::size_t i = 0; i < x.size(); ++i) {
        int16_t v = 0;
        std::memcpy(&v, &bytes[at + 8 + 2 * i], 2);
        x[i] = v;
      }
      return x;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: consumer CONFIG IIFS WAV OUT\n";
    return 2;
  }
  try {
    const vantrel::Config config = vantrel::Config::fromFile(argv[1]);
    const vantrel::IifSet iifs = vantrel::IifSet::load(argv[2]);
    const std::vector<float> x = readWav(argv[3]);
    const int rate = std::stoi(config.get("IN_SAMPLERATE"));

    const vantrel::Extractor extractor(config, iifs);
    const vantrel::Features f = extractor.features(x.data(), x.size(), rate);

    vantrel::OnlineExtractor online(config, iifs);
    for (std::size_t at = 0; at < x.size(); at += 1000) {
      online.acceptWaveform(rate, x.data() + at, std::min<std::size_t>(1000, x.size() - at));
    }
    online.inputFinished();
    std::vector<double> row(static_cast<std::size_t>(online.dim()));
    if (online.numFramesReady() != f.frames()) return 3;
    for (std::size_t i = 0; i < f.frames(); ++i) {
      online.getFrame(i, row.data());
      if (std::memcmp(row.data(), f.row(i), row.size() * sizeof(double)) != 0) return 4;
    }

    std::ofstream out(argv[4], std::ios::binary);
    for (std::size_t i = 0; i < f.frames() * f.dim(); ++i) {
      const float v = static_cast<float>(f.data()[i]);
      uint32_t bits = 0;
      std::memcpy(&bits, &v, 4);
      const unsigned char b[4] = {
          static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
          static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
      out.write(reinterpret_cast<const char*>(b), 4);
    }
    // An error thrown inside the library is caught here as vantrel::Error.
    try {
      vantrel::Config c;
      c.set("NO_SUCH_KEY", "1");
    } catch (const vantrel::Error& e) {
      std::cout << e.what() << "\n";
    }
    return out ? 0 : 5;
  } catch (const vantrel::Error& e) {
    std::cerr << e.what() << "\n";
    return 10;
  }
}
