// Where library code prints its messages about one input or output file.
//
// Standard output by default. A worker thread that handles one file at a
// time captures them instead (CapturedMessages), and the thread that owns
// the console prints them in order, so that lines of different files never
// mix and the console shows what a single thread would have printed.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace vantrel {

// The calling thread's message stream: std::cout unless a CapturedMessages
// of this thread is alive.
std::ostream& messages();

// While alive, messages() of the constructing thread is its buffer.
class CapturedMessages {
 public:
  CapturedMessages();
  ~CapturedMessages();
  CapturedMessages(const CapturedMessages&) = delete;
  CapturedMessages& operator=(const CapturedMessages&) = delete;

  // Everything captured so far; the buffer is emptied.
  std::string take();

 private:
  std::ostringstream buffer_;
  std::ostream* previous_;
};

}  // namespace vantrel
