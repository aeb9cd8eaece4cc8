// A command run through /bin/sh -c with its standard output read through a pipe, as the
// commands of a Kaldi wav.scp are ("sox x.flac -t wav - |"). Its standard input and standard
// error are the program's; it runs with the default action of SIGPIPE (the program ignores it),
// so that it ends as it would from a shell when its reader goes away.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantrel {

class ShellCommand {
 public:
  // Starts `command`. Throws vantrel::Error ("the command cannot be started: <reason>") when
  // the pipe or process cannot be made.
  explicit ShellCommand(const std::string& command);
  // Closes the pipe and waits for the command, unless finish() did.
  ~ShellCommand();
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  // Read end of the command's standard output.
  int output() const { return fd_; }
  // Reads and drops what the command still writes, closes the pipe and waits for the command.
  // Returns its exit status, or 128 + the signal number when a signal ended it (as a shell
  // gives it).
  int finish();

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace vantrel
