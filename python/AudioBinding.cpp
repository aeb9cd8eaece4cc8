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
        const std::string name = pathArgument(path, "path");
        Signal signal;
        signal.setPrintMessages(false);
        bool loaded = false;
        {
          py::gil_scoped_release unlocked;
          loaded = signal.loadFile(name);
        }
        if (!loaded) {
          std::string message = signal.getLastError();
          // libsndfile's reason follows on a line of its own.
          const std::string::size_type lineEnd = message.find('\n');
          if (lineEnd != std::string::npos) message.replace(lineEnd, 1, ": ");
          raise(signal.getLastErrorKind() == ErrorKind::kFile ? PyExc_OSError : PyExc_ValueError,
                message);
        }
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
