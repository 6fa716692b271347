#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a written file takes its name.
struct FileOptions {
  // On the disk before it takes the name: for the only copy of what was read.
  bool durable = true;
  // A file that has the name is replaced; without, FileExists is raised and
  // it stays as it is, also when it appeared while this one was written.
  bool replace = true;
};

// The name was taken, and the file was not to be replaced.
class FileExists : public FileFailure {
 public:
  FileExists() : FileFailure("exists") {}
};

// A file written whole beside its name (UTF-8 path) and put in its place in
// one step by Commit. Until then, and after any failure, a file of that name
// stays as it was and nothing else is left in the folder. An existing file
// keeps its permissions; a name that is a symbolic link is written through
// to its target. A device or a pipe is written in place.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(const std::string& path, FileOptions options = {});
  // Without Commit the written bytes are dropped.
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void Write(const char* data, std::size_t n) override;
  // Closes and puts the file in place; a close that fails (data lost on the
  // way) is a failure too.
  void Commit();

 private:
  void Discard();

  FileOptions options_;
  std::string target_;  // the name written, links followed
  std::string temp_;    // empty where the target is written in place
  bool existed_ = false;
  NativeFile file_ = 0;
  bool open_ = false;
};

// A file written by `write` and put in place, or, on any failure, nothing.
void WriteFile(const std::string& path, const FileOptions& options,
               const std::function<void(ByteSink&)>& write);

// A file or stream longer than the limit that its reader set.
class TooLong : public FileFailure {
 public:
  explicit TooLong(std::size_t limit) : FileFailure("longer than " + std::to_string(limit) + " bytes") {}
};

// A whole file in memory: mapped where the system can, else read into a
// buffer of its size. A file cut short by another program while it is
// mapped reads as 0xFF past the cut, and is no longer Intact. A file or
// stream longer than `limit` is refused, read no further than that.
struct FileBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> keep;  // the buffer or the mapping
  const std::atomic<bool>* cut = nullptr;
  std::span<const std::uint8_t> Span() const { return {data, size}; }
  // False once the file was found cut short: what was read of it is not all it held.
  bool Intact() const { return cut == nullptr || !cut->load(); }
};
FileBytes ReadWholeFile(const std::string& path, std::size_t limit = SIZE_MAX);

}  // namespace FlightLog
