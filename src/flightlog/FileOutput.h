#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace FlightLog {

// A file that could not be created or written, with the run time's text
// for its I/O error ("File access denied", "Disk full", "I/O error N").
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string IoErrorText(int error);

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes or raises FileFailure.
  virtual void Write(const char* data, std::size_t n) = 0;
};

// Writes to a descriptor it does not own (standard output).
class DescriptorSink : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  void Write(const char* data, std::size_t n) override;

 protected:
  int fd_;
};

// Creates the file or empties it; closed on destruction, so a failure
// leaves what was written in the file.
class FileSink final : public DescriptorSink {
 public:
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  // Closes now; a close that fails (data lost on the way) is a failure too.
  void Close();
};

}  // namespace FlightLog
