#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/FilesShared.h"

namespace Platform {

namespace Detail {

int RuntimeMeaning(long error, bool creating) {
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
}

std::string SystemDescription(long error) {
  char words[256] = {};
  // The GNU form returns its text, which may not be the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return ::strerror_r(static_cast<int>(error), words, sizeof words);
#else
  return ::strerror_r(static_cast<int>(error), words, sizeof words) == 0 ? words : "";
#endif
}

}  // namespace Detail

using namespace Detail;

namespace {

long CloseDescriptor(NativeFile file) {
  // After EINTR the descriptor is gone on Linux; the data went with it or not,
  // and there is no asking again.
  return ::close(static_cast<int>(file)) == 0 || errno == EINTR ? 0 : errno;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
    // A fifo without its other end waits; a stop signal ends the wait.
    if (fd < 0 && errno == EINTR) ThrowIfStopped();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// All n bytes at the descriptor's position. A stop signal ends it before
// each piece, and while it waits on a full pipe, unless the bytes go into a
// file whose room is held, which is not left half-written.
void WriteAll(int fd, const char* data, std::size_t n, bool whole = false) {
  while (n > 0) {
    if (!whole) ThrowIfStopped();
    const ssize_t written = ::write(fd, data, std::min(n, Piece));
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (written == 0) Fail(ENOSPC);
    data += written;
    n -= static_cast<std::size_t>(written);
  }
}

void WriteFromStart(int fd, const Spool& spool) {
  // Some kernel files cannot seek; they are written as they come.
  ::lseek(fd, 0, SEEK_SET);
  spool.ForEach([fd](const char* data, std::size_t n) { WriteAll(fd, data, n, true); });
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder to make names in, relative to it from then on.
int OpenFolder(const std::string& folder) {
#ifdef O_PATH
  constexpr int Flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  return OpenRetrying(folder.empty() ? "." : folder.c_str(), Flags, 0);
}

// Where the kernel found the open file: its folder and its name there. Only
// where the system says, and only a name that still leads to it.
std::optional<Split> KernelPlace(int fd) {
#ifdef __linux__
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/') return std::nullopt;
  path.resize(static_cast<std::size_t>(n));
  return SplitPath(path, "/");
#else
  (void)fd;
  return std::nullopt;
#endif
}

// A new temporary in the folder, beside `name`: its descriptor, or -errno.
int MakeTemporary(int folder, const std::string& name, mode_t mode, std::string& temp) {
  for (int attempt = 0;; ++attempt) {
    temp = TemporaryName(name);
    int fd = -1;
    do {
      fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EEXIST && attempt < 100) continue;
    temp.clear();
    return -error;
  }
}

#ifdef __linux__
// The names of a file's extended attributes, or nothing where it cannot say.
std::optional<std::vector<std::string>> AttributeNames(int fd) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return std::nullopt;
    std::vector<std::string> list;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at = names.find('\0', at) + 1)
      if (names[at] != '\0') list.emplace_back(names.c_str() + at);
    return list;
  }
}
#endif

// Exactly the extended attributes (access lists among them) and the inode
// flags of one file on another: what the new file took from its folder is
// taken away again. False where one of them cannot be.
bool CopyAttributes(int from, int to) {
#ifdef __linux__
  const auto names = AttributeNames(from), inherited = AttributeNames(to);
  if (!names || !inherited) return false;
  for (const std::string& name : *inherited)
    if (std::find(names->begin(), names->end(), name) == names->end() &&
        ::fremovexattr(to, name.c_str()) != 0)
      return false;
  for (const std::string& name : *names) {
    const ssize_t length = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (length < 0) return false;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
      return false;
  }
  int flags = 0, made = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0)
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
  if (::ioctl(to, FS_IOC_GETFLAGS, &made) != 0) return false;
  if (flags != made && (::ioctl(to, FS_IOC_SETFLAGS, &flags) != 0 ||
                        ::ioctl(to, FS_IOC_GETFLAGS, &made) != 0 || flags != made))
    return false;
  return true;
#else
  (void)from;
  (void)to;
  return true;
#endif
}

constexpr const char* ReplacedMeanwhile =
    "replaced by another program while it was written; left as that program wrote it";
constexpr const char* MadeMeanwhile =
    "made by another program while it was written; left as that program wrote it";

bool StandardOutputWritable() {
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

enum class Way {
  Stream,          // a pipe, a terminal, a device: as opened
  StandardOutput,  // the file behind descriptor 1
  Through,         // made new through a dangling link
  New,             // a temporary that takes a free name
  Replace,         // a temporary renamed over the file
  InPlace,         // gathered, then written into the file with its room held
};

}  // namespace

long (*CloseNativeFile)(NativeFile) = CloseDescriptor;

void StandardOutputSink::Write(const char* data, std::size_t n) {
  // Closed when the program began: nobody is there to read it.
  if (WasClosedAtStart(STDOUT_FILENO)) Fail(EBADF);
  WriteAll(STDOUT_FILENO, data, n);
}

struct FileSink::State {
  FileOptions options;
  Way way = Way::Stream;
  int fd = -1;      // what is written: the file opened, or the temporary
  int target = -1;  // the file opened, while a temporary is written for it
  int folder = -1;  // where the temporary and the name are
  std::string name, temp;
  std::string given;  // the name as the caller gave it, to look at again
  struct stat opened {};
  Spool spool;
  bool done = false;

  ~State() {
    if (way == Way::Through && !done && fd >= 0) RemoveMadeThrough();
    if (fd >= 0 && way != Way::StandardOutput) CloseNativeFile(fd);
    if (!temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
    if (target >= 0) ::close(target);
    if (folder >= 0) ::close(folder);
  }

  // The file that a dangling link led to was made by us: gone again, by the
  // name the kernel made it under.
  void RemoveMadeThrough() {
    const auto place = KernelPlace(fd);
    struct stat there {};
    const int in = place ? OpenFolder(place->folder) : -1;
    if (in >= 0 && ::fstatat(in, place->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(there, opened))
      ::unlinkat(in, place->name.c_str(), 0);
    else if (::ftruncate(fd, 0) != 0) {
    }
    if (in >= 0) ::close(in);
  }

  // A temporary in the file's real folder that the rename keeps whole: the
  // file's only name, and its owner, group, mode and attributes given.
  bool PrepareReplacement() {
    if (opened.st_nlink != 1) return false;
    const auto place = KernelPlace(fd);
    if (!place || place->name.empty()) return false;
    const int in = OpenFolder(place->folder);
    if (in < 0) return false;
    struct stat there {};
    std::string made;
    const int t = ::fstatat(in, place->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(there.st_mode) && SameFile(there, opened)
                      ? MakeTemporary(in, place->name, 0600, made)
                      : -1;
    if (t < 0) {
      ::close(in);
      return false;
    }
    // Owner and group first: a change of owner takes the set-id bits away.
    if (::fchown(t, opened.st_uid, opened.st_gid) != 0) {
    }
    struct stat given {};
    const bool kept = ::fchmod(t, opened.st_mode & 07777) == 0 && ::fstat(t, &given) == 0 &&
                      given.st_uid == opened.st_uid && given.st_gid == opened.st_gid &&
                      (given.st_mode & 07777) == (opened.st_mode & 07777) && CopyAttributes(fd, t);
    if (!kept) {
      ::close(t);
      ::unlinkat(in, made.c_str(), 0);
      ::close(in);
      return false;
    }
    way = Way::Replace;
    target = fd;
    fd = t;
    folder = in;
    name = place->name;
    temp = made;
    return true;
  }

  // What the name leads to once the new content is ready.
  enum class Now { Alone, Linked, Gone, Other };
  Now WhatIsThere() const {
    struct stat there {};
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return Now::Gone;
    if (!SameFile(there, opened)) return Now::Other;
    return there.st_nlink == 1 ? Now::Alone : Now::Linked;
  }

  // Changed under us: what the temporary holds goes in place instead.
  void TurnInPlace() {
    char block[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, block, sizeof block, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(errno);
      if (n == 0) break;
      spool.Append(block, static_cast<std::size_t>(n));
      at += n;
    }
    ::close(fd);
    ::unlinkat(folder, temp.c_str(), 0);
    temp.clear();
    fd = target;
    target = -1;
    way = Way::InPlace;
  }

  void Sync() {
    if (options.durable && ::fsync(fd) != 0 && errno != EINVAL) Fail(errno);
  }

  void Close() {
    const int file = fd;
    fd = -1;
    if (const long error = CloseNativeFile(file); error != 0) Fail(error);
  }

  // Where the file system cannot hold room: the file grown to the new size
  // with zeros past its old end first, and cut back to that end where the
  // disk is too full. The old bytes are not touched until then.
  void HoldByWriting(std::size_t size) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) Fail(errno);
    // Nothing to lose in an empty file; and a kernel's file, which says it
    // holds bytes but has no blocks, is no place for zeros.
    if (now.st_size == 0 || now.st_blocks == 0) return;
    static const char zeros[1 << 16] = {};
    for (auto at = static_cast<std::size_t>(now.st_size); at < size;) {
      const ssize_t n = ::pwrite(fd, zeros, std::min(size - at, sizeof zeros), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ESPIPE) return;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        if (::ftruncate(fd, now.st_size) != 0) {
        }
        Fail(error);
      }
      at += static_cast<std::size_t>(n);
    }
  }

  // The name still leads to the file opened; where it went, the new content
  // takes the free name, and a file put in its place is left alone.
  void CommitInPlace() {
    if (!given.empty() && way == Way::InPlace) {
      struct stat now {};
      if (::stat(given.c_str(), &now) != 0) {
        if (errno != ENOENT) Fail(errno);
        return CommitSpoolAsNew();
      }
      if (!SameFile(now, opened)) throw FileFailure(ReplacedMeanwhile);
    }
    const std::size_t size = spool.Size();
    // Refused before a byte of the old content is touched.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
      Fail(EFBIG);
    bool held = size == 0;
#ifdef __linux__
    if (!held && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) held = true;
    if (!held && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) Fail(errno);
#endif
    if (!held) HoldByWriting(size);
    WriteFromStart(fd, spool);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) Fail(errno);
    Sync();
    Close();
  }

  void CommitNew() {
    Sync();
    Close();
    CommitRename();
  }

  // The temporary renamed over the file, unless the name changed meanwhile.
  void CommitReplace() {
    Sync();
    switch (WhatIsThere()) {
      case Now::Alone:
        Close();
        return CommitRename();
      case Now::Linked:
        // Given a second name meanwhile: both keep seeing one file.
        TurnInPlace();
        return CommitInPlace();
      case Now::Gone:
        // Moved away, perhaps as a backup: it stays as it was, and the new
        // content takes the free name.
        options.replace = false;
        way = Way::New;
        Close();
        return CommitRename();
      case Now::Other:
        throw FileFailure(ReplacedMeanwhile);
    }
  }

  // The file opened lost its name meanwhile: it keeps what it held, and the
  // new content takes the free name.
  void CommitSpoolAsNew() {
    const Split split = SplitPath(given, "/");
    const int in = OpenFolder(split.folder);
    if (in < 0) Fail(errno);
    std::string made;
    const int t = MakeTemporary(in, split.name, 0666, made);
    if (t < 0) {
      ::close(in);
      Fail(-t);
    }
    if (folder >= 0) ::close(folder);
    if (target >= 0) ::close(target);
    target = -1;
    ::close(fd);
    fd = t;
    folder = in;
    name = split.name;
    temp = made;
    way = Way::New;
    options.replace = false;
    WriteFromStart(fd, spool);
    Sync();
    Close();
    CommitRename();
  }

  // The temporary takes the name. A new name is never taken from a file
  // that appeared meanwhile; a replacement swaps the two in one step and
  // gives the name back where what it took was not the file opened.
  void CommitRename() {
    int error = 0;
    if (way == Way::Replace) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
      if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat taken {};
        if (::fstatat(folder, temp.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(taken, opened)) {
          ::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE);
          throw FileFailure(ReplacedMeanwhile);
        }
      } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
#endif
        error = ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
        if (error == 0) temp.clear();
#if defined(__linux__) && defined(RENAME_EXCHANGE)
      } else {
        error = errno;
      }
#endif
      // The old file, now under the temporary's name.
      if (error == 0 && !temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
    } else {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
      error = ::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
#endif
      {
        // Where the folder cannot rename without replacing: a second name,
        // made only where there is none, and the temporary one dropped.
        error = ::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
        if (error == 0) ::unlinkat(folder, temp.c_str(), 0);
      }
    }
    if (error == EEXIST) {
      if (!options.replace) throw FileExists();
      throw FileFailure(MadeMeanwhile);
    }
    if (error != 0) Fail(error);
    temp.clear();
    if (options.durable) {
      // The folder's entry made lasting too.
      const int entries = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (entries >= 0) {
        ::fsync(entries);
        ::close(entries);
      }
    }
  }
};

FileSink::FileSink(const std::string& path, FileOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  s.given = path;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) Fail(errno);
    const Split split = SplitPath(path, "/");
    if (split.name.empty() || split.name == "." || split.name == "..") Fail(EISDIR);
    s.folder = OpenFolder(split.folder);
    if (s.folder < 0) Fail(errno);
    s.name = split.name;
    s.fd = MakeTemporary(s.folder, s.name, 0666, s.temp);
    if (s.fd < 0) Fail(-s.fd);
    s.way = Way::New;
    return;
  }
  // The file behind standard output, however named: written there, as "-".
  struct stat out {
  }, reached{};
  if (::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &reached) == 0 && SameFile(out, reached) &&
      StandardOutputWritable()) {
    s.fd = STDOUT_FILENO;
    s.way = Way::StandardOutput;
    return;
  }
  if (!options.replace) throw FileExists();
  const bool dangling = S_ISLNK(named.st_mode) && ::stat(path.c_str(), &reached) != 0 && errno == ENOENT;
  // Opened as the shell's ">" opens it, so that the kernel's checks of links
  // and of files in shared folders apply, but not emptied; and no waiting
  // for a pipe's reader or a port's carrier.
  s.fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (s.fd < 0) Fail(errno);
  if (::fstat(s.fd, &s.opened) != 0) Fail(errno);
  if (dangling || (!S_ISLNK(named.st_mode) && s.opened.st_ino != named.st_ino)) {
    // Made just now, through a link that led to nothing or in the place of
    // a file that went meanwhile: written as it is, removed on a failure.
    s.way = !S_ISREG(s.opened.st_mode) ? Way::Stream : s.opened.st_size == 0 ? Way::Through : Way::InPlace;
  } else if (SameFile(out, s.opened) && StandardOutputWritable()) {
    ::close(s.fd);
    s.fd = STDOUT_FILENO;
    s.way = Way::StandardOutput;
    return;
  } else if (!S_ISREG(s.opened.st_mode)) {
    s.way = Way::Stream;
  } else if (!s.PrepareReplacement()) {
    s.way = Way::InPlace;
  }
  const int flags = ::fcntl(s.fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
}

FileSink::~FileSink() = default;

void FileSink::Write(const char* data, std::size_t n) {
  State& s = *state_;
  if (s.done || s.fd < 0) Fail(EBADF);
  if (s.way == Way::StandardOutput && WasClosedAtStart(STDOUT_FILENO)) Fail(EBADF);
  if (s.way == Way::InPlace)
    s.spool.Append(data, n);
  else
    WriteAll(s.fd, data, n);
}

void FileSink::Commit() {
  State& s = *state_;
  if (s.done || s.fd < 0) return;
  switch (s.way) {
    case Way::StandardOutput:
      break;
    case Way::Stream:
      s.Close();
      break;
    case Way::Through:
      s.Sync();
      s.Close();
      break;
    case Way::InPlace:
      s.CommitInPlace();
      break;
    case Way::Replace:
      s.CommitReplace();
      break;
    case Way::New:
      s.CommitNew();
      break;
  }
  s.done = true;
}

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

FileBytes ReadWholeFile(const std::string& path, std::size_t limit) {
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
      ThrowIfStopped();
    }
  };
  return ReadAll(read, known, limit);
}

FileBytes ReadRegularFile(const std::string& path, std::size_t limit) {
  const auto refuse = [](mode_t mode) {
    if (S_ISREG(mode)) return;
    throw FileFailure(S_ISDIR(mode)    ? "a folder, not a file"
                      : S_ISFIFO(mode) ? "a pipe, not a file"
                      : S_ISSOCK(mode) ? "a socket, not a file"
                                       : "a device, not a file");
  };
  // Looked at before it is opened: opening a device can act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail(errno, false);
  refuse(st.st_mode);
  // Without a wait for a writer, should a pipe take the name meanwhile.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) Fail(errno, false);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) Fail(errno, false);
  refuse(st.st_mode);
  const auto read = [fd](std::uint8_t* to, std::size_t n) -> std::size_t {
    ssize_t got = 0;
    while ((got = ::read(fd, to, n)) < 0 && errno == EINTR) ThrowIfStopped();
    if (got < 0) Fail(errno, false);
    return static_cast<std::size_t>(got);
  };
  return ReadAll(read, static_cast<std::size_t>(st.st_size), limit);
}

}  // namespace Platform
