// Refuses a run whose outputs would destroy what it reads, or each other.
//
// Every file a run reads (configuration, lists, label file, IIF definition
// file, reduction data, audio and feature files) and every file it writes
// (HTK files, the IIF definition file of -T, the reduction data of -R) is
// registered before any mode runs; check() then ends the run with status 10
// when an output is one of the inputs or when two outputs are one file, so
// nothing is written at all.
//
// Two names are one file when both lead to the same existing file (device
// and inode, so links and different spellings of a path count), or, for a
// file that does not exist yet, when they name the same entry of the same
// existing directory. An output that exists and is neither a regular file
// nor a directory (/dev/null, a FIFO) is written in place as a stream and
// replaces nothing: it is not checked.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

class OutputGuard {
 public:
  OutputGuard() = default;

  // `role` says in messages what the file is to the run, e.g.
  // "configuration file (-c)" or "output of entry 3". Empty names are
  // ignored (the mode that uses them reports them).
  void addInput(const std::string& name, const std::string& role);
  void addOutput(const std::string& name, const std::string& role);

  // Fatal (status 10) at the first output, in registration order, that is
  // one of the inputs or the same file as an earlier output; the message
  // names both files and their roles.
  void check() const;

 private:
  struct File {
    std::string name;
    std::string role;
  };
  std::vector<File> inputs_;
  std::vector<File> outputs_;
};

}  // namespace vantrel
