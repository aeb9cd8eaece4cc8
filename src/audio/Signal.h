// One audio file as a mono sample vector.
//
// Any file libsndfile opens (WAV 16/24/32-bit integer and float, FLAC, OGG,
// AIFF, ...) with 1 to 6 channels. A multichannel file is averaged frame by
// frame: the channel values are added in channel order starting from 0.0 and
// divided by the channel count. Samples keep libsndfile's default scaling:
// integer-coded files give values in [-1, 1], float files their stored values.
// The file's own sampling rate is not checked here (getSampleRate() gives it
// to callers that compare it with the configured one).
#pragma once

#include <sndfile.h>

#include <armadillo>
#include <cstddef>
#include <string>
#include <vector>

#include "base/Errors.h"

namespace vantrel {

// Opens `name` for reading with libsndfile (info's format field zeroed
// first). On failure returns nullptr and sets `error` to libsndfile's text;
// the open and that text are taken under one process-wide lock, because
// libsndfile keeps the error of a failed open in shared state.
SNDFILE* openSoundFileForReading(const std::string& name, SF_INFO& info, std::string& error);

// The same for an open descriptor (a pipe's read end, say), which libsndfile reads with plain
// reads and does not close; the caller closes it after the handle.
SNDFILE* openSoundDescriptorForReading(int fd, SF_INFO& info, std::string& error);

// A file's bytes in memory, read by libsndfile through its virtual I/O; `data` must outlive the
// handle opened on it.
struct SoundMemory {
  const unsigned char* data = nullptr;
  sf_count_t size = 0;
  sf_count_t position = 0;
};

// The same for a file in memory (position set to its start).
SNDFILE* openSoundMemoryForReading(SoundMemory& memory, SF_INFO& info, std::string& error);

// An open regular file that libsndfile reads through its virtual I/O from a
// buffer refilled a mebibyte at a time: libsndfile's own reads of a file are
// a few kilobytes each, a system call per block, which for a long recording
// read twice makes thousands of them. `fd` must stay open while the handle
// is; the caller closes it.
struct SoundStream {
  int fd = -1;
  sf_count_t size = 0;      // bytes of the file
  sf_count_t position = 0;  // of the next byte libsndfile reads
  std::vector<unsigned char> buffer;
  sf_count_t start = 0;     // file offset of buffer[0]
  std::size_t filled = 0;   // bytes in the buffer
};

// The same for a file opened as `stream.fd` (size and buffer set up here).
SNDFILE* openSoundStreamForReading(SoundStream& stream, SF_INFO& info, std::string& error);

class Signal {
 public:
  Signal();
  virtual ~Signal();

  // Reads `name` into the sample vector. On failure prints "[ERROR] ..." and
  // libsndfile's error text on standard output (unless messages are off) and
  // returns false, leaving the sample vector as it was. Never ends the
  // program.
  bool loadFile(const std::string& name);
  // The same without printing: on failure `problem` says why, as a phrase
  // about "the audio file" ("the audio file cannot be opened (<libsndfile's
  // text>)", "... has 7 channels, ...", "... cannot be read: <reason>"), for
  // callers that report the failure in a message of their own.
  bool loadFile(const std::string& name, std::string& problem);
  // The same for an audio file held in memory (read through libsndfile's
  // virtual I/O); `name` only labels the messages.
  bool loadMemory(const void* bytes, std::size_t size, const std::string& name);

  // The sample vector (owned by this object): after a successful load exactly
  // as many values as the file header announces frames.
  arma::Col<double>* getData();
  // Sampling rate in Hz that the header of the last file opened gives.
  int getSampleRate() const { return info.samplerate; }

  // Fills `out` with the frame count of the header in samples: block after
  // block of mono samples, samples past that count are read and dropped, and
  // when the file ends early the rest stays 0. Returns false (the reason kept
  // for loadFile's message) when the announced length cannot be held in
  // memory, or when the file ends so early that the missing part is larger
  // than both the part read and kTrustedFrames (a header that cannot be right).
  bool mix_to_mono(SNDFILE* handle, arma::Col<double>& out);

  // Delivers at most `wanted` mono samples into `dest`; returns how many. A
  // multichannel file is read in chunks of at most kInterleavedSize values.
  sf_count_t sfx_mix_mono_read_double(SNDFILE* handle, double* dest, sf_count_t wanted);

  // Writes the samples as a one-channel file with the sampling rate and format
  // of the last loaded file. Prints "[ERROR] ..." and returns false when the
  // file cannot be created or fully written.
  bool writeToFile(const std::string& name);

  static constexpr int kMaxChannels = 6;
  static constexpr int kBlockSize = 2048;        // mono samples per block
  static constexpr int kInterleavedSize = 4096;  // values per multichannel read
  static constexpr int kWriteChunk = 4096;       // samples per sf_write_double
  // Frames allocated from the header's count before any sample has arrived
  // (2^22, 32 MiB of samples).
  static constexpr arma::uword kTrustedFrames = arma::uword{1} << 22;

 private:
  // The checks and reading shared by loadFile and loadMemory, on a handle
  // opened into `info` (nullptr when the open failed, `openError` then holds
  // libsndfile's text). Prints the failure when `problem` is nullptr, else
  // stores it there.
  bool readOpened(SNDFILE* handle, const std::string& openError, const std::string& name,
                  std::string* problem);

  arma::Col<double> data;
  SF_INFO info;
  std::string readProblem;  // why the last mix_to_mono failed
  std::string lastError;
  ErrorKind lastErrorKind = ErrorKind::kValue;
  bool printMessages = true;

  // Interleaved frames of a multichannel read (kInterleavedSize values, made
  // on the first such read); one per object, so that objects on different
  // threads read independently.
  std::vector<double> interleaved;
};

}  // namespace vantrel
