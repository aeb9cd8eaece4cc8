// MLF reading and lookup at corpus scale: an MLF of 100,000 utterances in
// the usual "*/name.lab" form (written to a temporary file), 100,000 list
// entries in speaker directories; times readMlf, the index construction,
// and the lookup of every entry. A sample of the lookups is checked against
// the ordered walk.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "htk/MLF.h"
#include "htk/MLFIndex.h"
#include "htk/Wildcard.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace vantrel;
  constexpr int kUtterances = 100000;
  constexpr int kSegments = 30;
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantrel-mlf-bench-" + std::to_string(::getpid()) + ".mlf");
  std::vector<std::string> listEntries;
  {
    std::ofstream out(path);
    out << "#!MLF!#\n";
    const char* phones[] = {"sil", "a", "e", "i", "o", "u", "m", "n", "s", "t"};
    for (int u = 0; u < kUtterances; ++u) {
      const std::string speaker = "spk" + std::to_string(u % 500);
      const std::string utt = speaker + "_utt" + std::to_string(u);
      out << "\"*/" << utt << ".lab\"\n";
      for (int s = 0; s < kSegments; ++s) {
        out << s * 500000 << ' ' << (s + 1) * 500000 << ' ' << phones[(u + s) % 10] << '\n';
      }
      out << ".\n";
      listEntries.push_back("/corpus/train/" + speaker + "/" + utt + ".wav");
    }
  }
  std::shuffle(listEntries.begin(), listEntries.end(), std::mt19937(7));

  MLFMap mlf;
  auto start = std::chrono::steady_clock::now();
  std::cout.setstate(std::ios::failbit);  // silence the "Reading MLF" line
  mlf = readMlf(path.string());
  std::cout.clear();
  const double readSeconds = secondsSince(start);
  std::filesystem::remove(path);

  start = std::chrono::steady_clock::now();
  const MLFIndex index(mlf);
  const double indexSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  size_t segments = 0;
  for (const std::string& entry : listEntries) segments += index.require(entry).size();
  const double lookupSeconds = secondsSince(start);

  // Spot check against the ordered walk (quadratic, so only a few names).
  int mismatches = 0;
  for (size_t i = 0; i < listEntries.size(); i += 5000) {
    const std::string name = labelFileNameFor(listEntries[i]);
    const MLFMap::value_type* walked = nullptr;
    for (const auto& item : mlf) {
      if (wildcardMatch(item.first.c_str(), name.c_str())) {
        walked = &item;
        break;
      }
    }
    mismatches += walked != index.findKey(name);
  }

  std::printf("MLF of %d utterances x %d segments, %zu list entries\n", kUtterances, kSegments,
              listEntries.size());
  std::printf("  readMlf            %.3f s\n", readSeconds);
  std::printf("  index construction %.3f s\n", indexSeconds);
  std::printf("  lookups (require)  %.3f s (%zu segments found)\n", lookupSeconds, segments);
  std::printf("  walk spot check    %d mismatches\n", mismatches);
  return mismatches == 0 && segments == size_t{kUtterances} * kSegments ? 0 : 1;
}
