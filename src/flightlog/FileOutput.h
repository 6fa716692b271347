#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace FlightLog {

// A file that could not be created, written or read, with the run time's
// text for its I/O error ("File access denied", "Disk full", "I/O error N").
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run time's I/O error codes, the same on every platform.
enum RuntimeError : int {
  FileNotFound = 2,
  InvalidFilename = 3,
  TooManyOpenFiles = 4,
  FileAccessDenied = 5,
  DiskFull = 101,
};

// The text of a run-time code: "File not found" ... "Disk full", and
// "I/O error N" for any other number.
std::string IoErrorText(int runtimeError);
// The text for an error of the platform (errno, or a Windows error code):
// its run-time meaning where it has one, else its own number. Creating a
// file, a missing name means a missing folder, hence an invalid name.
std::string PlatformErrorText(long platformError, bool creating = true);

// The system's own file, as the close seam sees it: a descriptor on POSIX,
// a HANDLE on Windows.
using NativeFile = std::intptr_t;
// How a written file is closed: 0, or the platform's error. Tests put in a
// close that fails, as one on a network share or a USB stick can.
extern long (*CloseNativeFile)(NativeFile file);

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes or raises FileFailure.
  virtual void Write(const char* data, std::size_t n) = 0;
};

// The process's standard output, in binary on every platform.
class StandardOutputSink final : public ByteSink {
 public:
  StandardOutputSink();
  void Write(const char* data, std::size_t n) override;

 private:
  NativeFile file_;
};

// Creates the file (UTF-8 path) or empties it; closed on destruction, so a
// failure leaves what was written in the file.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void Write(const char* data, std::size_t n) override;
  // Closes now; a close that fails (data lost on the way) is a failure too.
  void Close();

 private:
  NativeFile file_;
  bool open_ = false;
};

// A whole file in memory, read in one go into a buffer of its size, or
// mapped where the system can; never grown while it is read.
struct FileBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> keep;  // the buffer or the mapping
  std::span<const std::uint8_t> Span() const { return {data, size}; }
};
FileBytes ReadWholeFile(const std::string& path);

}  // namespace FlightLog
