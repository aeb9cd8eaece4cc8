// vantrel::IifSet: an IIF set read from an IIF definition file (as written
// by `vantrel -T`). Copies share the loaded set, which never changes.
#pragma once

#include <memory>
#include <string>

#include "vantrel/Error.h"
#include "vantrel/Export.h"

namespace vantrel {

struct ApiAccess;

class VANTREL_API IifSet {
 public:
  // Reads an IIF definition file. Throws Error: kind kFile when the file
  // cannot be read, kValue for a malformed line (naming file and line).
  static IifSet load(const std::string& path);

  // Number of IIFs (the feature components before deltas).
  int size() const;
  // The file the set was read from.
  const std::string& path() const;

 private:
  friend struct ApiAccess;
  struct Impl;
  explicit IifSet(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace vantrel
