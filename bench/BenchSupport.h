// Shared pieces of the benchmark programs: one BLAS thread, timing, and a
// corpus of at least ten minutes made by replicating the bundled example.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::bench {

// The BLAS library reads its thread count when it is loaded: restart once
// with one thread so the figures are single-threaded.
inline void ensureSingleThread(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  setenv("OMP_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", argv);
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Standard output swallowed while in scope.
class Silence {
 public:
  Silence() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Silence() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

// Copies of the example recordings (VANTREL_SOURCE_DIR/examples/audio) in a
// fresh directory until `minSeconds` of audio are there, with an MLF whose
// keys name every copy. 16 kHz mono 16-bit: 32000 bytes per second.
struct Corpus {
  std::filesystem::path dir;
  std::vector<std::string> wavs;
  std::string mlf;
  double seconds = 0.0;

  explicit Corpus(double minSeconds) {
    namespace fs = std::filesystem;
    const fs::path examples = fs::path(VANTREL_SOURCE_DIR) / "examples";
    dir = fs::temp_directory_path() / ("vantrel-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Utterance entries of the example MLF, by base name.
    std::ifstream in(examples / "labels.mlf");
    std::vector<std::pair<std::string, std::string>> utterances;  // name, label lines
    std::string line, name, body;
    std::getline(in, line);
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '"') {
        name = line.substr(3, line.size() - 8);  // "*/uttNN.lab" -> uttNN
        body.clear();
      } else if (line == ".") {
        utterances.emplace_back(name, body);
      } else {
        body += line + "\n";
      }
    }

    std::ofstream mlfOut(dir / "corpus.mlf");
    mlfOut << "#!MLF!#\n";
    for (int copy = 0; seconds < minSeconds; ++copy) {
      for (const auto& [utt, labels] : utterances) {
        const fs::path src = examples / "audio" / (utt + ".wav");
        const std::string copyName = utt + "_" + std::to_string(copy);
        const fs::path dst = dir / (copyName + ".wav");
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
        wavs.push_back(dst.string());
        seconds += static_cast<double>(fs::file_size(src) - 44) / 32000.0;
        mlfOut << "\"*/" << copyName << ".lab\"\n" << labels << ".\n";
      }
    }
    mlf = (dir / "corpus.mlf").string();
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A list file of `names` in the corpus directory.
  std::string writeList(const std::string& fileName, const std::vector<std::string>& names) const {
    const auto path = dir / fileName;
    std::ofstream out(path);
    for (const auto& n : names) out << n << "\n";
    return path.string();
  }
};

}  // namespace vantrel::bench
