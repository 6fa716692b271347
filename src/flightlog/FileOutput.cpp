#include "flightlog/FileOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "platform/Paths.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Utf16.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <unistd.h>
#include <atomic>
#include <csignal>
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

namespace {

// The temporary's name beside the target: the target's own name, hidden on
// POSIX, cut short so that the additions still fit a name's length.
std::string TemporaryName(const std::string& target, const char* separators) {
  const auto separator = target.find_last_of(separators);
  const std::string folder = separator == std::string::npos ? "" : target.substr(0, separator + 1);
  std::string base = separator == std::string::npos ? target : target.substr(separator + 1);
  if (base.size() > 100) {
    std::size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
      --cut;  // whole UTF-8 characters
    base.resize(cut);
  }
  static std::mt19937 random{std::random_device{}()};
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
  return folder + "." + base + "." + tag + ".tmp";
}

}  // namespace

#ifdef _WIN32

FileSink::FileSink(const std::string& path, FileOptions options) : options_(options) {
  target_ = Platform::FollowLinks(path);
  // The open that once emptied the file, without emptying it: a file that
  // another program holds, or that is refused to us, is refused as before.
  const HANDLE probe = ::CreateFileW(Platform::Widen(target_).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) Fail(static_cast<long>(error));
  } else {
    existed_ = true;
    if (!options_.replace) {
      ::CloseHandle(probe);
      throw FileExists();
    }
    if (::GetFileType(probe) != FILE_TYPE_DISK) {
      file_ = reinterpret_cast<NativeFile>(probe);
      open_ = true;
      return;
    }
    ::CloseHandle(probe);
  }
  for (int attempt = 0;; ++attempt) {
    temp_ = TemporaryName(target_, "\\/:");
    const HANDLE h = ::CreateFileW(Platform::Widen(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<NativeFile>(h);
      open_ = true;
      return;
    }
    const DWORD error = ::GetLastError();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    temp_.clear();
    Fail(static_cast<long>(error));
  }
}

void FileSink::Discard() {
  if (temp_.empty()) return;
  ::DeleteFileW(Platform::Widen(temp_).c_str());
  temp_.clear();
}

void FileSink::Commit() {
  if (!open_) return;
  open_ = false;
  if (options_.durable && !temp_.empty() && !::FlushFileBuffers(Native(file_))) {
    const DWORD error = ::GetLastError();
    CloseNativeFile(file_);
    Discard();
    Fail(static_cast<long>(error));
  }
  if (const long error = CloseNativeFile(file_); error != 0) {
    Discard();
    Fail(error);
  }
  if (temp_.empty()) return;
  const std::wstring target = Platform::Widen(target_), temp = Platform::Widen(temp_);
  // ReplaceFileW keeps the replaced file's attributes and permissions.
  const auto replace = [&] {
    return ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr) != 0;
  };
  DWORD error = ERROR_SUCCESS;
  if (existed_ && replace()) {
    temp_.clear();
    return;
  }
  if (existed_) error = ::GetLastError();
  // Gone meanwhile, or new: it takes the name, where none is.
  if (!existed_ || error == ERROR_FILE_NOT_FOUND) {
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      temp_.clear();
      return;
    }
    error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      if (!options_.replace) {
        Discard();
        throw FileExists();
      }
      if (replace()) {
        temp_.clear();
        return;
      }
      error = ::GetLastError();
    }
  }
  Discard();
  Fail(static_cast<long>(error));
}

#else

namespace {

// The folder's entry made lasting too, after a rename into it.
void SyncFolder(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileSink::FileSink(const std::string& path, FileOptions options) : options_(options) {
  target_ = Platform::FollowLinks(path);
  struct stat st {};
  existed_ = ::stat(target_.c_str(), &st) == 0;
  if (existed_ && !options_.replace) throw FileExists();
  // A device, a pipe or a folder (which refuses), and the system's names for
  // files open already (/dev/stdout, /proc/self/fd/N), are written in place.
  const bool inPlace =
      (existed_ && !S_ISREG(st.st_mode)) || path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
  if (inPlace) {
    const int fd = OpenRetrying(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) Fail(errno);
    file_ = fd;
    open_ = true;
    return;
  }
  if (existed_) {
    // Opened for writing, not emptied: a file refused to us stays refused.
    const int probe = OpenRetrying(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (probe < 0) Fail(errno);
    ::close(probe);
  }
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    temp_ = TemporaryName(target_, "/");
    fd = OpenRetrying(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed_ ? 0600 : 0666);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EEXIST && attempt < 100) continue;
    temp_.clear();
    Fail(error);
  }
  file_ = fd;
  open_ = true;
  if (existed_) {
    // Owner where we may give it, then the old file's permission bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
    ::fchmod(fd, st.st_mode & 07777);
  }
}

void FileSink::Discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

void FileSink::Commit() {
  if (!open_) return;
  open_ = false;
  const int fd = static_cast<int>(file_);
  if (options_.durable && !temp_.empty() && ::fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    CloseNativeFile(file_);
    Discard();
    Fail(error);
  }
  if (const long error = CloseNativeFile(file_); error != 0) {
    Discard();
    Fail(error);
  }
  if (temp_.empty()) return;
  if (options_.replace) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      Discard();
      Fail(error);
    }
  } else {
    int error = 0;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    error =
        ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
#endif
    {
      // Where the folder cannot rename without replacing: a second name,
      // made only where there is none, and the temporary one dropped.
      error = ::link(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno;
      if (error == 0) ::unlink(temp_.c_str());
    }
    if (error != 0) {
      Discard();
      if (error == EEXIST) throw FileExists();
      Fail(error);
    }
  }
  temp_.clear();
  if (options_.durable) SyncFolder(target_);
}

#endif

FileSink::~FileSink() {
  if (open_) CloseNativeFile(file_);
  Discard();
}

void FileSink::Write(const char* data, std::size_t n) { WriteAll(file_, data, n); }

void WriteFile(const std::string& path, const FileOptions& options,
               const std::function<void(ByteSink&)>& write) {
  FileSink file(path, options);
  write(file);
  file.Commit();
}

namespace {

// A buffer that grows without a copy where the system can (realloc moves
// large blocks by remapping them).
struct Buffer {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  ~Buffer() { std::free(data); }
  void Grow(std::size_t to) {
    void* larger = std::realloc(data, to > 0 ? to : 1);
    if (larger == nullptr) throw FileFailure("Not enough memory");
    data = static_cast<std::uint8_t*>(larger);
    capacity = to;
  }
};

// Reads the whole stream through `read` (the bytes read, 0 at the end, or
// raises), into a buffer of `known` bytes where the size is known, else one
// that grows; more than `limit` bytes are refused.
template <typename Read>
FileBytes ReadAll(Read&& read, std::optional<std::size_t> known, std::size_t limit) {
  if (known && *known > limit) throw TooLong(limit);
  auto buffer = std::make_shared<Buffer>();
  buffer->Grow(known ? *known : std::min<std::size_t>(limit, std::size_t{1} << 16));
  std::size_t got = 0;
  for (;;) {
    if (got == buffer->capacity) {
      // A file that grew while it was read holds what was there.
      if (known) break;
      if (got >= limit) {
        std::uint8_t more = 0;
        if (read(&more, 1) > 0) throw TooLong(limit);
        break;
      }
      buffer->Grow(got > limit / 2 ? limit : got * 2);
    }
    const std::size_t n = read(buffer->data + got, buffer->capacity - got);
    if (n == 0) break;
    got += n;
  }
  FileBytes bytes;
  bytes.data = buffer->data;
  // A file that shrank while it was read holds what was there.
  bytes.size = got;
  bytes.keep = buffer;
  return bytes;
}

}  // namespace

#ifndef _WIN32

namespace {

// A mapped file that another program may cut short while it is read: the
// pages past its new end then read as 0xFF, where they would have ended
// the program with SIGBUS, and the mapping remembers that it was cut.
struct GuardedMapping {
  char* begin = nullptr;
  std::size_t size = 0;
  std::size_t page = 4096;
  std::atomic<bool> cut{false};
  ~GuardedMapping();
};

std::atomic<GuardedMapping*> Guarded[8];
struct sigaction PreviousBusAction {};
int GuardedCount = 0;

void OnBus(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  for (auto& slot : Guarded) {
    GuardedMapping* m = slot.load();
    if (m == nullptr || at < m->begin || at >= m->begin + m->size) continue;
    // From this page on, the rest of the mapping: the cut is behind it.
    char* const from = m->begin + static_cast<std::size_t>(at - m->begin) / m->page * m->page;
    const std::size_t length = static_cast<std::size_t>(m->begin + m->size - from);
    void* fresh =
        ::mmap(from, length, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) break;
    std::memset(fresh, 0xFF, length);
    ::mprotect(fresh, length, PROT_READ);
    m->cut = true;
    return;
  }
  // Not ours: the fault comes again, under what handled it before.
  ::sigaction(SIGBUS, &PreviousBusAction, nullptr);
}

GuardedMapping::~GuardedMapping() {
  for (auto& slot : Guarded)
    if (slot.load() == this) slot = nullptr;
  if (--GuardedCount == 0) ::sigaction(SIGBUS, &PreviousBusAction, nullptr);
  ::munmap(begin, size);
}

std::optional<FileBytes> MapGuarded(int fd, std::size_t size) {
#ifdef MAP_POPULATE
  constexpr int Flags = MAP_PRIVATE | MAP_POPULATE;
#else
  constexpr int Flags = MAP_PRIVATE;
#endif
  auto* slot =
      std::find_if(std::begin(Guarded), std::end(Guarded), [](const auto& s) { return s.load() == nullptr; });
  if (slot == std::end(Guarded)) return std::nullopt;
  void* mapped = ::mmap(nullptr, size, PROT_READ, Flags, fd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  auto mapping = std::make_shared<GuardedMapping>();
  mapping->begin = static_cast<char*>(mapped);
  mapping->size = size;
  mapping->page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (GuardedCount++ == 0) {
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &PreviousBusAction);
  }
  *slot = mapping.get();
  FileBytes bytes;
  bytes.data = reinterpret_cast<const std::uint8_t*>(mapping->begin);
  bytes.size = size;
  bytes.cut = &mapping->cut;
  bytes.keep = mapping;
  return bytes;
}

}  // namespace

#endif

FileBytes ReadWholeFile(const std::string& path, std::size_t limit) {
#ifdef _WIN32
  const HANDLE h =
      ::CreateFileW(Platform::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(static_cast<long>(::GetLastError()), false);
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  std::optional<std::size_t> known;
  if (::GetFileType(h) == FILE_TYPE_DISK) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) Fail(static_cast<long>(::GetLastError()), false);
    known = static_cast<std::size_t>(size.QuadPart);
  }
  const auto read = [h](std::uint8_t* to, std::size_t n) -> std::size_t {
    DWORD got = 0;
    if (!::ReadFile(h, to, n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
      Fail(static_cast<long>(error), false);
    }
    return got;
  };
  return ReadAll(read, known, limit);
#else
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) Fail(errno, false);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(errno, false);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, false);
  // Kernel files say 0 and have more: read as a stream.
  std::optional<std::size_t> known;
  if (S_ISREG(st.st_mode) && st.st_size > 0) known = static_cast<std::size_t>(st.st_size);
  if (known) {
    if (*known > limit) throw TooLong(limit);
    // Mapped, not copied: the pages are there already, where new memory
    // would have to be found and filled first.
    if (auto mapped = MapGuarded(fd, *known)) return *mapped;
  }
  const auto read = [fd](std::uint8_t* to, std::size_t n) -> std::size_t {
    for (;;) {
      const ssize_t got = ::read(fd, to, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) Fail(errno, false);
    }
  };
  return ReadAll(read, known, limit);
#endif
}

}  // namespace FlightLog
