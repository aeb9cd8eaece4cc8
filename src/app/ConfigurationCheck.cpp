/*
 * Goes through the entries of a configuration file once, in order, and writes a warning for each
 * doubtful one, changing neither the file's contents nor the run. Each entry is split into key and
 * value, and the key is looked up in the table from configurationKeys(). An unknown key goes
 * through nearestKey(), which ranks the table by keyDistance(); a known key is checked for
 * repetition and then for a valid boolean value. An entry gets at most one warning, because the
 * first finding ends its checks.
 */
#include "app/ConfigurationCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <vector>

#include "app/FileList.h"
#include "app/Parameters.h"

namespace vantrel {
namespace {

// A value as it appears in a message: control characters (a carriage return
// from a CR LF file, say) made visible, an empty value as "".
std::string shown(const std::string& value) {
  if (value.empty()) return "\"\"";
  std::string out;
  for (const char ch : value) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test, so
    // UTF-8 text would come out as escapes.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string nearestKey(const std::string& key, const std::vector<ConfigurationKey>& known) {
  // Keys of up to 8 characters allow 2 edits; a key of 12 allows 4.
  const std::size_t limit = std::max<std::size_t>(2, key.size() / 3);
  std::string best;
  // One above the limit, so the strict comparison below accepts a distance equal to the limit. On
  // a tie the earlier known key stays.
  std::size_t bestDistance = limit + 1;
  for (const ConfigurationKey& k : known) {
    const std::size_t d = keyDistance(key, k.name);
    if (d < bestDistance) {
      bestDistance = d;
      best = k.name;
    }
  }
  return best;
}

std::size_t keyDistance(const std::string& a, const std::string& b) {
  const auto same = [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  };
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j]: distance between the first i characters of a and the first j of b.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapped neighbours count as one edit: for "AB" and "BA" the step above gives 2, and
      // d[0][0] + 1 lowers it to 1.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

void warnAboutConfiguration(const FileList& config, std::ostream& out) {
  const std::vector<ConfigurationKey> known = configurationKeys();
  const std::string& file = config.fileName();
  std::map<std::string, std::size_t> firstLine;  // known key -> line that counts
  for (std::size_t k = 0; k < config.size(); ++k) {
    // The same reading as FileList::getKeyValue: key and value around the
    // first '=', trimmed; a line without '=' sets nothing.
    std::vector<std::string> fields = FileList::split(config[k], "=");
    if (fields.size() < 2) continue;
    FileList::trimSpaces(fields[0]);
    FileList::trimSpaces(fields[1]);
    const std::string& key = fields[0];
    const std::string& value = fields[1];
    const std::size_t line = config.lineNumber(k) != 0 ? config.lineNumber(k) : k + 1;
    const std::string where = "line " + std::to_string(line) + " of " + file;

    // The match is exact, so a known key in the wrong letter case is unknown here but gets itself
    // as the suggestion, at distance 0.
    const auto entry = std::find_if(known.begin(), known.end(),
                                    [&key](const ConfigurationKey& c) { return c.name == key; });
    if (entry == known.end()) {
      out << "[WARNING] Unknown configuration key '" << shown(key) << "' in " << where;
      const std::string suggestion = nearestKey(key, known);
      if (!suggestion.empty()) out << "; did you mean '" << suggestion << "'?";
      out << '\n';
      continue;
    }
    // emplace leaves an existing entry alone, so a third setting is still reported against the
    // first line.
    const auto [first, isFirst] = firstLine.emplace(key, line);
    if (!isFirst) {
      out << "[WARNING] Configuration key '" << key << "' is set in line " << first->second
          << " and again in line " << line << " of " << file << "; line " << first->second
          << " counts\n";
      continue;
    }
    if (entry->boolean && value != "T" && value != "F") {
      out << "[WARNING] " << key << " = " << shown(value) << " in " << where
          << " is read as false; write T or F\n";
    }
  }
  out.flush();
}

}  // namespace vantrel
