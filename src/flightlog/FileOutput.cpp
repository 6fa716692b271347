#include "flightlog/FileOutput.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/Utf16.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FlightLog {

std::string IoErrorText(int runtimeError) {
  switch (runtimeError) {
    case FileNotFound:
      return "File not found";
    case InvalidFilename:
      return "Invalid filename";
    case TooManyOpenFiles:
      return "Too many open files";
    case FileAccessDenied:
      return "File access denied";
    case DiskFull:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(runtimeError);
  }
}

namespace {

// The run-time meaning of a platform error, or 0 where it has none.
int RuntimeMeaning(long error, bool creating) {
#ifdef _WIN32
  (void)creating;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return InvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
      return TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return FileAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return DiskFull;
    default:
      return 0;
  }
#else
  switch (error) {
    case ENOENT:
      return creating ? InvalidFilename : FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return InvalidFilename;
    case EMFILE:
    case ENFILE:
      return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return FileAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DiskFull;
    default:
      return 0;
  }
#endif
}

[[noreturn]] void Fail(long error, bool creating = true) {
  throw FileFailure(PlatformErrorText(error, creating));
}

#ifdef _WIN32

HANDLE Native(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

long CloseHandleOf(NativeFile file) {
  return ::CloseHandle(Native(file)) ? 0 : static_cast<long>(::GetLastError());
}

void WriteAll(NativeFile file, const char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!::WriteFile(Native(file), data, chunk, &written, nullptr)) Fail(static_cast<long>(::GetLastError()));
    // A device that takes nothing is as full as a disk can be.
    if (written == 0) Fail(ERROR_DISK_FULL);
    data += written;
    n -= written;
  }
}

#else

long CloseDescriptor(NativeFile file) {
  // After EINTR the descriptor is gone on Linux; the data went with it or not,
  // and there is no asking again.
  return ::close(static_cast<int>(file)) == 0 || errno == EINTR ? 0 : errno;
}

void WriteAll(NativeFile file, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(static_cast<int>(file), data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (written == 0) Fail(ENOSPC);
    data += written;
    n -= static_cast<std::size_t>(written);
  }
}

#endif

}  // namespace

std::string PlatformErrorText(long platformError, bool creating) {
  const int meaning = RuntimeMeaning(platformError, creating);
  return meaning != 0 ? IoErrorText(meaning) : "I/O error " + std::to_string(platformError);
}

#ifdef _WIN32
long (*CloseNativeFile)(NativeFile) = CloseHandleOf;
#else
long (*CloseNativeFile)(NativeFile) = CloseDescriptor;
#endif

StandardOutputSink::StandardOutputSink()
#ifdef _WIN32
    : file_(reinterpret_cast<NativeFile>(::GetStdHandle(STD_OUTPUT_HANDLE))){}
#else
    : file_(STDOUT_FILENO) {
}
#endif

      void StandardOutputSink::Write(const char* data, std::size_t n) {
  WriteAll(file_, data, n);
}

FileSink::FileSink(const std::string& path) {
#ifdef _WIN32
  const HANDLE h = ::CreateFileW(Platform::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(static_cast<long>(::GetLastError()));
  file_ = reinterpret_cast<NativeFile>(h);
#else
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(errno);
  file_ = fd;
#endif
  open_ = true;
}

FileSink::~FileSink() {
  if (open_) CloseNativeFile(file_);
}

void FileSink::Write(const char* data, std::size_t n) { WriteAll(file_, data, n); }

void FileSink::Close() {
  open_ = false;
  if (const long error = CloseNativeFile(file_); error != 0) Fail(error);
}

FileBytes ReadWholeFile(const std::string& path) {
  FileBytes bytes;
#ifdef _WIN32
  const HANDLE h = ::CreateFileW(Platform::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(static_cast<long>(::GetLastError()), false);
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) Fail(static_cast<long>(::GetLastError()), false);
  bytes.size = static_cast<std::size_t>(size.QuadPart);
  std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes.size > 0 ? bytes.size : 1]);
  std::size_t got = 0;
  while (got < bytes.size) {
    const std::size_t left = bytes.size - got;
    DWORD n = 0;
    if (!::ReadFile(h, buffer.get() + got, left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), &n,
                    nullptr))
      Fail(static_cast<long>(::GetLastError()), false);
    if (n == 0) break;
    got += n;
  }
  bytes.data = buffer.get();
  bytes.keep = buffer;
#else
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(errno, false);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(errno, false);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, false);
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // Mapped: no copy, no zeroed buffer to fault in first.
    const auto size = static_cast<std::size_t>(st.st_size);
#ifdef MAP_POPULATE
    constexpr int Flags = MAP_PRIVATE | MAP_POPULATE;
#else
    constexpr int Flags = MAP_PRIVATE;
#endif
    void* mapped = ::mmap(nullptr, size, PROT_READ, Flags, fd, 0);
    if (mapped != MAP_FAILED) {
      bytes.data = static_cast<const std::uint8_t*>(mapped);
      bytes.size = size;
      bytes.keep = std::shared_ptr<const void>(
          mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
      return bytes;
    }
  }
  // A pipe has no size: the buffer doubles as it comes.
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : std::size_t{1} << 16;
  std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity > 0 ? capacity : 1]);
  std::size_t got = 0;
  for (;;) {
    if (got == capacity) {
      if (S_ISREG(st.st_mode)) break;
      std::shared_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), got);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(fd, buffer.get() + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno, false);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.data = buffer.get();
  bytes.keep = buffer;
#endif
  // A file that shrank while it was read holds what was there.
  bytes.size = got;
  return bytes;
}

}  // namespace FlightLog
