// vantrel::Config: the settings of a configuration file, key by key.
//
//   Config c = Config::fromFile("vantrel.cfg");  // or Config::defaults()
//   c.set("FB_NFILTERS", "64");
//   std::string rate = c.get("IN_SAMPLERATE");  // "16000"
//
// Keys and values are those of the configuration file (docs/reference.md).
// fromFile() reads a file exactly as the program does (a boolean is true only
// for T, numbers are read like strtol/strtod, unknown keys are ignored).
// set() is stricter, so that no value is silently misread: the key must be
// one the program reads, an integer key takes a whole number in the 32-bit
// range, a boolean T or F, a real key a finite number, a list key numbers
// separated by single blanks, a text key any text without a line end.
// Settings are checked against each other where an Extractor is made, as the
// program checks them before it reads any audio.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantrel/Error.h"
#include "vantrel/Export.h"

namespace vantrel {

struct ApiAccess;

class VANTREL_API Config {
 public:
  // The defaults (the values of an empty configuration file).
  Config();
  static Config defaults();
  // Reads a configuration file. Throws Error (kind kFile) when it cannot be
  // read.
  static Config fromFile(const std::string& path);

  Config(const Config& other);
  Config& operator=(const Config& other);
  Config(Config&& other) noexcept;
  Config& operator=(Config&& other) noexcept;
  ~Config();

  // Sets `key` (upper case, as in the file) to `value` (as the file writes
  // it). Throws Error (kind kValue) for a key the program does not read and
  // for a value it would not read as written; the Config is then unchanged.
  void set(const std::string& key, const std::string& value);
  // The value of `key` as a configuration file line would hold it: integers
  // in decimal, booleans T or F, reals in the shortest form that reads back
  // to the same number, lists as numbers separated by single blanks. Throws
  // Error for an unknown key.
  std::string get(const std::string& key) const;
  // Every key the program reads, upper case.
  static std::vector<std::string> keys();

 private:
  friend struct ApiAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
