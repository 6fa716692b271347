#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/ByteSink.h"

namespace Platform {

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

// A stop signal (Ctrl+C, termination, hang-up) came while a file was
// written: what was written is dropped, as after any failure.
class Stopped : public FileFailure {
 public:
  explicit Stopped(int signal) : FileFailure("stopped by signal " + std::to_string(signal)), signal(signal) {}
  int signal;
};

// The system's own file, as the close seam sees it: a descriptor on POSIX,
// a HANDLE on Windows.
using NativeFile = std::intptr_t;
// How a written file is closed: 0, or the platform's error. Tests put in a
// close that fails, as one on a network share or a USB stick can.
extern long (*CloseNativeFile)(NativeFile file);
// How a written file is put on the disk before it takes its name: 0, or the
// platform's error. Tests put in one that sees where the file is by then.
extern long (*SyncNativeFile)(NativeFile file);

// The process's standard output, in binary on every platform.
class StandardOutputSink final : public ByteSink {
 public:
  void Write(const char* data, std::size_t n) override;
  // Whether a byte got there: after a stop, what it got is not whole.
  bool Reached() const { return reached_; }

 private:
  bool reached_ = false;
};

// How a written file takes its name.
struct FileOptions {
  // On the disk before it takes the name: for the only copy of what was read.
  bool durable = true;
  // A file that has the name is replaced; without, FileExists is raised and
  // it stays as it is, also when it appeared while this one was written.
  bool replace = true;
  // A folder none of whose files may be written (the archive of downloads):
  // a name that reaches one of them, however, or that the system would make
  // in it raises InFolder before a byte is written.
  std::string notInto = {};
};

// The name was taken, and the file was not to be replaced.
class FileExists : public FileFailure {
 public:
  FileExists() : FileFailure("exists") {}
};

// The name would write into FileOptions::notInto.
class InFolder : public FileFailure {
 public:
  InFolder() : FileFailure("in a folder that no output may write into") {}
};

// Whether writing the name would write into the folder: reach a file of it
// by any name (a link, a hard link; "-" and standard output by the file the
// descriptor is), or make a new one there, where the system would make it
// (a dangling link is asked of the system by making what it leads to, which
// is removed again). Nothing there, nothing written into it.
bool WritesInto(const std::string& name, const std::string& folder);

// Whether the system takes the name for a device wherever it stands
// (Windows' NUL, CON, COM1… with any extension); no POSIX name is one.
bool NamesADevice(const std::string& name);

// A file written under a UTF-8 name, put in place by Commit. Until then,
// and after any failure, whatever had the name stays as it was and nothing
// else is left.
//
// The system opens the name, following its links under its own rules, and
// what it opened decides the way:
// - a pipe, a terminal or a device is written as it was opened;
// - the file behind standard output is written there, as "-" is;
// - a file that a replacement keeps whole (one link, an owner, group and
//   mode that a new file in its real folder can be given) is written beside
//   itself and renamed over;
// - any other file is written in place once the new content is complete
//   and the room for it is held;
// - a new name is written beside itself and takes its name by a rename.
// Every piece written looks for a stop signal first.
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
  // Whether a byte got where the name leads already (a pipe, a device,
  // standard output): after a stop, what it got is not whole. Never so for
  // a file, which is whole or as it was.
  bool Reached() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A file made under a name that nothing has, by the one step that fails
// where anything has it, a link too (O_EXCL, CREATE_NEW): two programs at
// once never both take it, on any file system, FUSE's too, where a look
// before a rename may let both. Written where it was made, and not stopped
// by a signal: it is for the only copy of what it holds. Until Commit, and
// after any failure, the name is let go again.
class NewFile final : public ByteSink {
 public:
  // FileExists where the name is taken.
  explicit NewFile(const std::string& path);
  ~NewFile() override;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  void Write(const char* data, std::size_t n) override;
  // On the disk, and its name in its folder; then closed.
  void Commit();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// When the file was last written, in the system's finest unit (nanoseconds
// since 1970, 100 ns since 1601 on Windows); 0 where it cannot say.
long long LastWriteTime(const std::string& path);

// A file written by `write` and put in place, or, on any failure, nothing.
void WriteFile(const std::string& path, const FileOptions& options,
               const std::function<void(ByteSink&)>& write);

// While one lives, a stop signal stops no file being written: what must be
// whole (a download being kept) is finished; the signal stays for after.
class StopsHeld {
 public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
};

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
// Room for many whole files read one after another, on pages as large as
// the system gives: a thousand small files cost their pages' first touch
// once, where each mapped or in a buffer of its own costs it per small
// page. Used by one thread at a time; what was read in it stays while any
// of it is kept.
class FileRoom {
 public:
  explicit FileRoom(std::size_t bytes);
  // Where `n` bytes go next; null where they do not fit.
  std::uint8_t* Take(std::size_t n);
  // Room taken again from its start, once nothing read in it is kept:
  // whether it was.
  bool Reuse();
  const std::shared_ptr<std::uint8_t>& Block() const { return block_; }

 private:
  std::shared_ptr<std::uint8_t> block_;
  std::size_t size_ = 0, used_ = 0;
};
// With a room, a file of a known size that fits in it is read into it.
FileBytes ReadWholeFile(const std::string& path, std::size_t limit = SIZE_MAX, FileRoom* room = nullptr);

// A small file read whole, which must be a file: a folder, a pipe or a
// device is refused at once with a FileFailure that says which, and never
// opened in a way that waits for a writer.
FileBytes ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace Platform
