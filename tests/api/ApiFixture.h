// Inputs of the library tests: a synthetic recording, the example's files,
// the comparison of features with a feature file.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace vantrel::test {

// Deterministic mono test signal: two tones in pseudo-random noise, `seconds`
// at 16 kHz.
inline std::vector<double> testSignal(double seconds = 1.0) {
  const auto n = static_cast<std::size_t>(seconds * 16000);
  std::vector<double> x(n);
  uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    const double t = static_cast<double>(i) / 16000.0;
    x[i] = 0.3 * noise + 0.5 * std::sin(2 * 3.14159265358979 * 440 * t) +
           0.2 * std::sin(2 * 3.14159265358979 * 1700 * t * (1 + t));
  }
  return x;
}

inline std::string exampleFile(const std::string& name) {
  return sourceDir() + "/examples/" + name;
}

// Reduction data B.T (rows x d as written), B.mean and B.std in `dir`.
inline std::string writeReduction(const TempDir& dir, int rows, int d) {
  std::string t, mean, std;
  char value[32];
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < d; ++j) {
      std::snprintf(value, sizeof value, " %18.10e", ((r * 7 + j * 3) % 11 - 5) / 10.0);
      t += value;
    }
    t += "\n";
  }
  for (int j = 0; j < d; ++j) {
    std::snprintf(value, sizeof value, " %18.10e", 0.01 * j);
    mean += value;
    std::snprintf(value, sizeof value, " %18.10e", 1.0 + 0.1 * j);
    std += value;
  }
  dir.write("red.T", t);
  dir.write("red.mean", mean + "\n");
  dir.write("red.std", std + "\n");
  return dir.file("red");
}

}  // namespace vantrel::test
