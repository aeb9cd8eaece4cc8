// vantrel.load_audio: an audio file as the program reads it.
#include <string>
#include <utility>

#include "BindingSupport.h"
#include "Bindings.h"
#include "audio/Signal.h"

namespace vantrel::python {

void bindAudio(py::module_& m) {
  m.def(
      "load_audio",
      [](const py::object& path) {
        // A str or path object becomes a plain C++ string here, while the interpreter lock is
        // still held; the read below may not touch Python objects.
        const std::string name = pathArgument(path, "path");
        Signal signal;
        std::string problem;
        bool loaded = false;
        {
          // Other Python threads run during the read, which uses C++ locals alone. The enclosing
          // braces take the lock back before an exception is raised or an array is made, since
          // both need it.
          py::gil_scoped_release unlocked;
          loaded = signal.loadFile(name, problem);
        }
        if (!loaded) {
          // A file that cannot be opened is a file error; refused content
          // (too many channels, an impossible header) a value error.
          const std::string unopened = "the audio file cannot be opened";
          // Searching backwards from position 0 can match only at the start, so this is a prefix
          // test.
          if (problem.rfind(unopened, 0) == 0) {
            // libsndfile's reason follows in parentheses.
            std::string reason = problem.substr(unopened.size());
            // At least three characters are required so that size - 3 below cannot wrap around.
            if (reason.size() >= 3 && reason.front() == ' ' && reason[1] == '(' &&
                reason.back() == ')') {
              // For " (abc)" the size is 6, so substr(2, 3) gives "abc".
              reason = reason.substr(2, reason.size() - 3);
            }
            raise(PyExc_OSError, "[ERROR] Not able to open input file " + name + ": " + reason);
          }
          raise(PyExc_ValueError, "[ERROR] Not able to read input file " + name + ": " + problem);
        }
        // The rate is taken before the sample column is moved out of the signal.
        const int rate = signal.getSampleRate();
        return py::make_tuple(columnToArray(std::move(*signal.getData())), rate);
      },
      py::arg("path"),
      R"(load_audio(path) -> (samples, rate)

Reads an audio file exactly as the program does: any format libsndfile reads,
up to 6 channels averaged frame by frame (channel values added in order and
divided by the channel count), integer formats scaled to [-1, 1], float
formats as stored. samples is a 1-D float64 array, rate the file's sampling
rate in Hz (the analysis assumes config.in_samplerate; nothing is resampled).
OSError when the file cannot be opened, ValueError when its content is
refused (more than 6 channels, a header that cannot be right).)");
}

}  // namespace vantrel::python
