// An audio file read block by block as a SampleSource: the mono samples Signal::loadFile would
// hold (the channels averaged frame by frame, exactly as many samples as the header announces
// frames, zeros where the file ends early), without holding them. A long recording can so be
// analysed in two readings of the file instead of in memory.
//
// A regular file of at most kWholeFileBytes is read into memory with one read and decoded from
// there (libsndfile would read it in a few dozen small reads and seeks); a larger regular file
// is read a mebibyte at a time (SoundStream) instead of libsndfile's few kilobytes; anything
// else, or a file that cannot be opened so, is opened by name as libsndfile opens it, so that a
// refusal is in libsndfile's own words.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

#include "audio/SampleSource.h"
#include "audio/Signal.h"

namespace vantrel {

class AudioFileSource : public SampleSource {
 public:
  AudioFileSource();
  ~AudioFileSource() override;
  AudioFileSource(const AudioFileSource&) = delete;
  AudioFileSource& operator=(const AudioFileSource&) = delete;

  // Opens `name` (closing a file opened before), printing nothing. A file that cannot be
  // opened, has more than Signal::kMaxChannels channels or announces more frames than Signal
  // can hold gives false, and `problem` says why in the words of Signal::loadFile(name,
  // problem).
  bool open(const std::string& name, std::string& problem);
  // The same for audio read from the descriptor `fd` (a command's standard output, say), which
  // stays open and is the caller's to close after this source is closed or opened again;
  // `name` labels the messages.
  bool openDescriptor(int fd, const std::string& name, std::string& problem);
  // Closes the file (nothing to do when none is open).
  void close();
  // Samples of the signal: the header's frame count.
  sf_count_t frames() const { return frames_; }
  // Sampling rate in Hz that the file's header gives.
  int sampleRate() const { return info_.samplerate; }
  // True when the file can be read again from the start (not a pipe).
  bool seekable() const { return info_.seekable != 0; }

  void rewind() override;
  // As SampleSource::read. When the file ends so early that the missing part is larger than
  // both the part read and Signal::kTrustedFrames (a header that cannot be right), throws
  // vantrel::Error with the problem Signal::loadFile(name, problem) gives for that file.
  std::size_t read(double* dest, std::size_t count) override;

  // Largest file read whole into memory: 2^20 frames of 16-bit stereo (the program holds
  // recordings of up to 2^20 frames in memory and reads longer ones in pieces).
  static constexpr std::size_t kWholeFileBytes = std::size_t{4} << 20;

 private:
  // The checks of open() on the handle just opened.
  bool checkOpened(const std::string& openError, std::string& problem);
  // Reads `name` into bytes_ when it is a regular file of at most kWholeFileBytes.
  bool readWhole(const std::string& name);
  // Opens `name` as stream_.fd when it is a regular file.
  bool openStream(const std::string& name);

  std::string name_;
  SNDFILE* handle_ = nullptr;
  SF_INFO info_;
  sf_count_t frames_ = 0;
  sf_count_t position_ = 0;  // samples delivered since the start
  bool ended_ = false;       // the file ended before frames_ samples
  Signal mixer_;             // averages the channels as Signal::loadFile does
  std::vector<unsigned char> bytes_;  // the file read whole, kept from file to file
  SoundMemory memory_;                // libsndfile's view of bytes_
  SoundStream stream_;                // a larger file, read in large pieces
};

}  // namespace vantrel
