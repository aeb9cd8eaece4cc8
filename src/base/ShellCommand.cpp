#include "base/ShellCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/Errors.h"

extern char** environ;

namespace vantrel {
namespace {

// Waits for `pid`; its exit status, or 128 + the signal number that ended it.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128 + SIGKILL;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

ShellCommand::ShellCommand(const std::string& command) {
  int ends[2];
  // Close-on-exec, so that commands started by other threads do not hold this pipe open.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw Error("the command cannot be started: " + systemReason(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The write end becomes the command's standard output (dup2 clears close-on-exec there).
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string shell = "/bin/sh", option = "-c", text = command;
  std::vector<char*> argv{shell.data(), option.data(), text.data(), nullptr};
  const int failed = posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    pid_ = -1;
    throw Error("the command cannot be started: " + systemReason(failed));
  }
  fd_ = ends[0];
}

ShellCommand::~ShellCommand() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) waitFor(pid_);
}

int ShellCommand::finish() {
  if (fd_ >= 0) {
    char sink[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, sink, sizeof sink);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd_);
    fd_ = -1;
  }
  const int status = pid_ > 0 ? waitFor(pid_) : 0;
  pid_ = -1;
  return status;
}

}  // namespace vantrel
