// The temporary files of the process, removed when a signal ends the run.
//
// Every temporary file the program creates (".NAME.vantrel-tmp.XXXXXX"
// beside its final name, see ReplacingOutput) is registered here from its
// creation until it is renamed into place or removed. The registry is a
// fixed pool of name slots that is never freed or moved, so a signal
// handler can walk it and unlink() every live name: the only work done
// there, with async-signal-safe calls.
//
// installTemporaryCleanup() (the program's main, never a library user such
// as the Python module) makes SIGTERM, SIGINT and SIGHUP remove the live
// temporaries and end the process with status 128 + signal number.
#pragma once

namespace vantrel {

// Registers `name` (a path as given to mkstemp). Returns the slot to
// release later, or -1 when the name does not fit a slot (longer than
// PATH_MAX) or every slot is taken; the file is then simply not removed by
// a signal.
int registerTemporary(const char* name);
// Releases a slot of registerTemporary (nothing for -1).
void releaseTemporary(int slot);

void installTemporaryCleanup();

// While an object of this class lives, a terminating signal waits: the
// handler notes it and returns, and the last guard to end removes the
// temporaries and ends the process. Used while a set of files is renamed
// into place, so that a signal cannot leave half a set replaced. Signals of
// the calling thread are blocked as well while temporaries are created.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

}  // namespace vantrel
