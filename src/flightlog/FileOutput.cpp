#include "flightlog/FileOutput.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace FlightLog {

std::string IoErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(error);
  }
}

namespace {
[[noreturn]] void Fail(int error) { throw FileFailure(IoErrorText(error)); }
}  // namespace

void DescriptorSink::Write(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd_, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    // A device that takes nothing is as full as a disk can be.
    if (written == 0) Fail(ENOSPC);
    data += written;
    n -= static_cast<std::size_t>(written);
  }
}

FileSink::FileSink(const std::string& path) : DescriptorSink(-1) {
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) Fail(errno);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

}  // namespace FlightLog
