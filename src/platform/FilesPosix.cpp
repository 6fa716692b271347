#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <utility>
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

// A folder that never lets a name go (chattr +a): a temporary made there
// would stay, and no rename can replace a name in it.
bool KeepsEveryName(int at, const char* folder) {
#ifdef __linux__
  const int opened = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return false;
  int flags = 0;
  const bool kept = ::ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  ::close(opened);
  return kept;
#else
  (void)at, (void)folder;
  return false;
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

long SyncDescriptor(NativeFile file) {
  // A file that cannot be synced (a special one, a FUSE file system without
  // it) has nothing held back to sync.
  return ::fsync(static_cast<int>(file)) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP
             ? 0
             : errno;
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

// A full disk, which a FUSE file system may answer with another error
// (fusefat: EPERM), told by the room left; a kernel file has no room to
// tell.
int FullOr(int fd, int error, std::size_t wanted) {
  struct stat st {};
  struct statvfs room {};
  if ((error == EPERM || error == EIO || error == ENOSYS || error == EINVAL) && ::fstat(fd, &st) == 0 &&
      S_ISREG(st.st_mode) && ::fstatvfs(fd, &room) == 0 && room.f_blocks > 0 &&
      static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < wanted)
    return ENOSPC;
  return error;
}

// All n bytes at the descriptor's position. A stop signal ends it before
// each piece, and while it waits on a full pipe, unless the bytes go into a
// file whose room is held, which is not left half-written. `reached` is set
// once a byte got there.
void WriteAll(int fd, const char* data, std::size_t n, bool whole = false, bool* reached = nullptr) {
  while (n > 0) {
    if (!whole) ThrowIfStopped();
    const ssize_t written = ::write(fd, data, std::min(n, Piece));
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(FullOr(fd, errno, n));
    }
    if (written == 0) Fail(ENOSPC);
    if (reached) *reached = true;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
}

void WriteFromStart(int fd, const Spool& spool, bool* reached = nullptr) {
  // Some kernel files cannot seek; they are written as they come.
  ::lseek(fd, 0, SEEK_SET);
  spool.ForEach([fd, reached](const char* data, std::size_t n) { WriteAll(fd, data, n, true, reached); });
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A write lock on all of the file against our other descriptors of it
// (an OFD lock), waited for or not; false where another holds one. Where
// the file system takes no lock there is none to keep, and none is refused.
bool LockWhole(int fd, bool wait) {
#ifdef F_OFD_SETLK
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole) != 0)
    if (errno != EINTR) return errno != EAGAIN && errno != EACCES;
#else
  (void)fd, (void)wait;
#endif
  return true;
}

// A descriptor closed when it goes out of scope.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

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
int MakeTemporary(int folder, const std::string& name, mode_t mode, std::string& temp,
                  int access = O_WRONLY) {
  for (int attempt = 0;; ++attempt) {
    temp = TemporaryName(name);
    int fd = -1;
    do {
      fd = ::openat(folder, temp.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EEXIST && attempt < 100) continue;
    temp.clear();
    return -error;
  }
}

// What a file system answers where it has no such call or flag (FUSE, FAT,
// exFAT, network folders): a fact about it, after which the next way below
// is taken, never a failed save by itself.
bool Refused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == ENOTTY ||
         error == EPERM;
}

#ifdef __linux__
// The names of a file's extended attributes, or nothing where it cannot say.
std::optional<std::vector<std::string>> AttributeNames(int fd) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
      return errno == ENOTSUP || errno == ENOSYS ? std::optional(std::vector<std::string>{}) : std::nullopt;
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

// One attribute's value, or nothing where it cannot be read.
std::optional<std::string> AttributeValue(int fd, const char* name) {
  for (;;) {
    const ssize_t length = ::fgetxattr(fd, name, nullptr, 0);
    if (length < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}
#endif

// Each of these makes the temporary what the old file is; true where it now
// is, false where it cannot be (the file is then written in place instead).

// Owner and group first: a change of owner takes the set-id bits away. A
// file system without owners and modes of its own (FAT, exFAT: every file
// has the mount's) refuses both, and its temporary is already alike.
bool SameOwnerAndMode(int, const struct stat& old, int to) {
  // Each tried on its own; what the temporary then has is what counts.
  if (::fchown(to, old.st_uid, old.st_gid) != 0) {
  }
  if (::fchmod(to, old.st_mode & 07777) != 0) {
  }
  struct stat made {};
  return ::fstat(to, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
         (made.st_mode & 07777) == (old.st_mode & 07777);
}

// Exactly the extended attributes, access lists among them: what the new
// file took from its folder is taken away again.
bool SameAttributes(int from, const struct stat&, int to) {
#ifdef __linux__
  const auto names = AttributeNames(from), inherited = AttributeNames(to);
  if (!names || !inherited) return false;
  for (const std::string& name : *inherited)
    if (std::find(names->begin(), names->end(), name) == names->end() &&
        ::fremovexattr(to, name.c_str()) != 0)
      return false;
  // One the new file already has alike is left as it is: ntfs3 shows the
  // owner and mode it keeps as attributes ($LXUID, $LXMOD) that only root
  // may set, and the owner and mode given have set them.
  for (const std::string& name : *names) {
    const auto value = AttributeValue(from, name.c_str());
    if (!value) return false;
    if (AttributeValue(to, name.c_str()) != value &&
        ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
      return false;
  }
#else
  (void)from;
  (void)to;
#endif
  return true;
}

// A flag word read and given through a pair of ioctls: the inode flags, or
// FAT's own marks (hidden, system, archive, read-only). Where the old file
// has no such word, there is nothing to carry.
template <unsigned long Get, unsigned long Set, typename Word>
bool SameFlags(int from, const struct stat&, int to) {
#ifdef __linux__
  Word flags = 0, made = 0;
  if (::ioctl(from, Get, &flags) != 0) return Refused(errno);
  if (::ioctl(to, Get, &made) != 0) return false;
  return flags == made || (::ioctl(to, Set, &flags) == 0 && ::ioctl(to, Get, &made) == 0 && flags == made);
#else
  (void)from;
  (void)to;
  return true;
#endif
}

// How a finished temporary takes its name: 0, or the error.
using TakeName = int (*)(int folder, const char* temp, const char* name);

#if defined(__linux__) && defined(RENAME_NOREPLACE) && defined(RENAME_EXCHANGE)
constexpr unsigned NoReplace = RENAME_NOREPLACE, Swap = RENAME_EXCHANGE;
#else
constexpr unsigned NoReplace = 1, Swap = 2;  // no renameat2 here: refused as ENOSYS
#endif

// renameat2 with its flags; without any, a plain rename.
template <unsigned Flags>
int RenameWith(int folder, const char* temp, const char* name) {
  if constexpr (Flags == 0) {
    return ::renameat(folder, temp, folder, name) == 0 ? 0 : errno;
  } else {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    return ::renameat2(folder, temp, folder, name, Flags) == 0 ? 0 : errno;
#else
    (void)folder, (void)temp, (void)name;
    return ENOSYS;
#endif
  }
}

int LinkThenDropTemporary(int folder, const char* temp, const char* name) {
  if (::linkat(folder, temp, folder, name, 0) != 0) return errno;
  ::unlinkat(folder, temp, 0);
  return 0;
}

// As cp and GLib do where nothing better is left: a file that another
// program makes under the name between the look and the rename is
// replaced. That window of a few instructions is accepted.
int LookThenRename(int folder, const char* temp, const char* name) {
  struct stat there {};
  if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return RenameWith<0>(folder, temp, name);
}

// ---- The ways, and what each needs of the file system ------------------
//
// Each list is tried in order; a way that the file system refuses
// (Refused) gives way to the next, and the save fails only where none is
// left.
//
// A new name takes the temporary's name by
constexpr TakeName NewNameWays[] = {
    RenameWith<NoReplace>,  // renameat2 RENAME_NOREPLACE: never over another file
    LinkThenDropTemporary,  // hard links: linkat never makes a name that exists
    LookThenRename,         // neither (FUSE, FAT): a race accepted, as above
};
// A replacement takes the name by
struct ReplaceWay {
  TakeName take;
  bool swaps;  // the old file then has the temporary's name: looked at, given back if not ours
};
constexpr ReplaceWay ReplaceWays[] = {
    {RenameWith<Swap>, true},  // renameat2 RENAME_EXCHANGE
    {RenameWith<0>, false},    // a plain rename: what has the name was looked at right before
};
// A replacement is taken only where its temporary can be made all of this
// (one name, a regular file, in its real folder, checked before, which
// lets names go: not chattr +a); else the file is written in place, which
// keeps all of it.
using MadeAlike = bool (*)(int from, const struct stat& old, int to);
constexpr MadeAlike ReplacementNeeds[] = {
    SameOwnerAndMode,  // given, or already the mount's (FAT, exFAT)
    SameAttributes,    // copied exactly, or none on either side
#ifdef __linux__
    SameFlags<FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, int>,                      // inode flags, where there are any
    SameFlags<FAT_IOCTL_GET_ATTRIBUTES, FAT_IOCTL_SET_ATTRIBUTES, __u32>,  // FAT's marks (vfat)
#endif
};
// In place (CommitInPlace), the file is held first against our other
// writers (HoldAgainstOurWriters: an OFD write lock on all of it, for which
// another save of ours waits; a file system without locks: not held), and
// left alone where it changed since it was opened ("changed by another
// program"). The old content stays whole until the new one is sure to fit,
// else "Disk full"; the first of these the file takes:
//   1. Cloned in (CommitByClone). Needs a file system that clones (FICLONE:
//      btrfs, xfs with reflinks), a folder the user may make files in and
//      that lets them go (not chattr +a), and room for the new content
//      beside the old. The new content is written
//      into a temporary beside the file, where a full disk or a quota stops
//      it, then cloned over the file (FICLONERANGE: no new data blocks) and
//      cut to its length. The old content, cloned into a second temporary
//      first, is cloned back should a later step fail (a cut or a clone
//      refused for room part-way): the file is old or new, never both;
//      where even that is refused, that copy stays beside it, named.
//      Clone or temporary refused: the next way; no room for the
//      temporary: "Disk full" where blocks are copied on write, else the
//      next way, which needs less.
//   2. Written over, its room held first: fallocate FALLOC_FL_KEEP_SIZE of
//      what the new content adds to the old (blocks the file has are
//      written over where they are; a file with holes, or one with fewer
//      blocks than bytes where holes cannot be seen, asks for all of it).
//      Where every block written goes elsewhere (CopyOnWrite: btrfs, ZFS,
//      bcachefs, overlayfs for what may be under it, or blocks shared with
//      another file, as under xfs's reflinks), fallocate is no proof: the free room must hold the new
//      content and a margin besides. fallocate refused: the file grown
//      with zeros to the new size (HoldByWriting), and where it has fewer
//      blocks than bytes, the free room must hold the new content too.
// ------------------------------------------------------------------------

#ifdef __linux__
// Whether any block of the file's first `upto` bytes is shared with
// another file; where it cannot say, none is.
bool SharesBlocks(int fd, off_t upto) {
  constexpr unsigned Count = 32;
  alignas(struct fiemap) unsigned char ask[sizeof(struct fiemap) + Count * sizeof(struct fiemap_extent)];
  auto* const map = reinterpret_cast<struct fiemap*>(ask);
  for (__u64 at = 0; at < static_cast<__u64>(upto);) {
    std::memset(ask, 0, sizeof ask);
    map->fm_start = at;
    map->fm_length = static_cast<__u64>(upto) - at;
    map->fm_extent_count = Count;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& extent = map->fm_extents[i];
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) return true;
      if (extent.fe_flags & FIEMAP_EXTENT_LAST) return false;
      at = extent.fe_logical + extent.fe_length;
    }
  }
  return false;
}
#endif

// Where each block written over goes elsewhere first, so that room held by
// fallocate says nothing about an overwrite of the file's first `upto` bytes.
bool CopyOnWrite(int fd, off_t upto) {
#ifdef __linux__
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    // Its own name for the file system under it (a container's on btrfs),
    // whose blocks it does not show.
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return SharesBlocks(fd, upto);
  }
#else
  (void)fd;
  (void)upto;
  return false;
#endif
}

// What the file system answers where it cannot clone these two files.
bool CloneRefused(int error) { return Refused(error) || error == EXDEV || error == EBADF; }

// No room left, on the disk or under a quota.
bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Clones `length` bytes of `from` at `at` (0: up to its end) into `to` at
// the same place: 0, or the error. Cloned again after a signal, which may
// have stopped it part-way.
int CloneRange(int from, int to, off_t at, off_t length) {
#ifdef FICLONERANGE
  struct file_clone_range range {};
  range.src_fd = from;
  range.src_offset = static_cast<__u64>(at);
  range.src_length = static_cast<__u64>(length);
  range.dest_offset = static_cast<__u64>(at);
  int error = 0;
  do error = ::ioctl(to, FICLONERANGE, &range) == 0 ? 0 : errno;
  while (error == EINTR);
  return error;
#else
  (void)from, (void)to, (void)at, (void)length;
  return ENOTTY;
#endif
}

// A temporary of ours beside the file, gone again whatever happens.
struct Scratch {
  int folder = -1, fd = -1;
  std::string name;
  Scratch(int in, const std::string& beside) : folder(in) {
    fd = MakeTemporary(folder, beside, 0600, name, O_RDWR);
    if (fd < 0) name.clear();
  }
  ~Scratch() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
  }
  // Left where it is, for the user: its name.
  std::string Keep() { return std::exchange(name, std::string()); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// A copy-on-write file system keeps old and new blocks until its
// transaction ends, and its metadata grows with each.
bool FreeRoomFor(int fd, std::size_t size) {
  struct statvfs room {};
  if (::fstatvfs(fd, &room) != 0) return false;
  const auto free = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
  const unsigned long long margin = (1ull << 21) + size / 8;
  return free > size + margin;
}

constexpr const char* ReplacedMeanwhile =
    "replaced by another program while it was written; left as that program wrote it";
constexpr const char* ChangedMeanwhile =
    "changed by another program while it was written; left as that program wrote it";
constexpr const char* LockedMeanwhile = "held by another program that writes it; left as it is";
// How long a save waits for another one to finish writing the same file, in
// steps of LockPoll (milliseconds).
constexpr int LockWait = 60000, LockPoll = 20;
constexpr const char* MadeMeanwhile =
    "made by another program while it was written; left as that program wrote it";

// What a file written in place holds after a failure past its first byte.
constexpr const char* PartlyNew =
    "; written in place, the file now holds part of the new content and part of the old";
constexpr const char* NewThenOld =
    "; written in place, the file now holds the new content followed by the rest of the old";
constexpr const char* NowNew = "; written in place, the file now holds the new content";
// Where the old content could not be put back (the room or the quota gone
// meanwhile): its copy stays.
constexpr const char* OldKeptAs =
    "; written in place, the file may now hold part of the new content and part of the old; its old content "
    "is kept beside it as ";

bool StandardOutputWritable() {
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The name in `folder` that is the file, or none: the file system says
// which names are one file, so every name there is asked.
std::optional<std::string> NameIn(const std::string& folder, const struct stat& file) {
  struct stat in {};
  if (folder.empty() || ::stat(folder.c_str(), &in) != 0 || !S_ISDIR(in.st_mode) ||
      in.st_dev != file.st_dev || SameFile(in, file))
    return std::nullopt;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(entries)) {
    struct stat there {};
    if (::fstatat(fd, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, file)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

// A new name goes into the folder that the kernel finds for it.
bool MadeIn(int place, const std::string& folder) {
  struct stat made {};
  struct stat in {};
  return !folder.empty() && ::fstat(place, &made) == 0 && ::stat(folder.c_str(), &in) == 0 &&
         SameFile(made, in);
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
long (*SyncNativeFile)(NativeFile) = SyncDescriptor;

void StandardOutputSink::Write(const char* data, std::size_t n) {
  // Closed when the program began: nobody is there to read it.
  if (WasClosedAtStart(STDOUT_FILENO)) Fail(EBADF);
  WriteAll(STDOUT_FILENO, data, n, false, &reached_);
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
  bool reached = false;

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
                          S_ISREG(there.st_mode) && SameFile(there, opened) && !KeepsEveryName(in)
                      ? MakeTemporary(in, place->name, 0600, made)
                      : -1;
    if (t < 0) {
      ::close(in);
      return false;
    }
    bool kept = true;
    for (const MadeAlike alike : ReplacementNeeds) kept = kept && alike(fd, opened, t);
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
    if (!options.durable) return;
    if (const long error = SyncNativeFile(fd); error != 0) Fail(error);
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
        const int error = n < 0 ? FullOr(fd, errno, size - at) : ENOSPC;
        if (::ftruncate(fd, now.st_size) != 0) {
        }
        Fail(error);
      }
      at += static_cast<std::size_t>(n);
    }
  }

  // Until the descriptor closes, another in-place write of ours into this
  // file waits here, a stop signal ending the wait, and a lock held longer
  // than any write of ours takes (another program's) ending it in words.
  // One that ran since the file was opened has changed its time or its
  // length, and what it wrote stays. A program that takes no lock is looked
  // for all the same.
  void HoldAgainstOurWriters() {
    for (int waited = 0; !LockWhole(fd, false); ++waited) {
      if (waited == LockWait / LockPoll) throw FileFailure(LockedMeanwhile);
      ThrowIfStopped();
      ::usleep(LockPoll * 1000);
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) Fail(errno);
    if (now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)
      throw FileFailure(ChangedMeanwhile);
  }

  // The name still leads to the file opened; where it went, the new content
  // takes the free name, and a file put in its place is left alone.
  void CommitInPlace() {
    HoldAgainstOurWriters();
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
    struct stat was {};
    if (::fstat(fd, &was) != 0) Fail(errno);
    const off_t length = static_cast<off_t>(size), kept = std::min(was.st_size, length);
    const bool copying = size > 0 && CopyOnWrite(fd, kept);
    if (size > 0 && was.st_size > 0 && CommitByClone(length, copying)) return;
    bool held = size == 0;
    if (!held && copying && !FreeRoomFor(fd, size)) Fail(ENOSPC);
#ifdef __linux__
    // The blocks the old content has are written over where they are:
    // asked for is only what the new content adds, unless a hole may lie
    // among them. A file system that cannot tell holes (FUSE) says the
    // file has none, though it has fewer blocks than bytes.
    const bool dense = static_cast<long long>(was.st_blocks) * 512 >= was.st_size;
    const off_t hole = dense ? ::lseek(fd, 0, SEEK_HOLE) : -1;
    const off_t from = hole >= kept ? kept : 0;
    if (!held && from == length) held = true;
    if (!held && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, length - from) == 0) held = true;
    if (!held && !Refused(errno)) Fail(errno);
    // Zeros written past the end hold nothing for the holes before it; a
    // file system that tells nothing of its room (some FUSE ones) is not
    // held to it.
    struct statvfs room {};
    if (!held && !dense && ::fstatvfs(fd, &room) == 0 && room.f_blocks > 0 && !FreeRoomFor(fd, size))
      Fail(ENOSPC);
#endif
    if (!held) HoldByWriting(size);
    // From the first byte on, a failure leaves the old content changed, and
    // says how.
    bool touched = false;
    try {
      WriteFromStart(fd, spool, &touched);
    } catch (const FileFailure& failure) {
      if (!touched) throw;
      throw FileFailure(failure.what() + std::string(PartlyNew));
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size != static_cast<off_t>(size)) {
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw FileFailure(PlatformErrorText(errno) + NewThenOld);
    }
    try {
      Sync();
      Close();
    } catch (const FileFailure& failure) {
      throw FileFailure(failure.what() + std::string(NowNew));
    }
  }

  // The new content cloned in (the first way in place): true once the file
  // holds it, false where the file system cannot clone it, with the file
  // as it was. A failure leaves the file whole, old or new. `copying`:
  // CopyOnWrite of the part written over.
  bool CommitByClone(off_t length, bool copying) {
#ifdef __linux__
    const auto place = KernelPlace(fd);
    if (!place || place->name.empty()) return false;
    const int in = OpenFolder(place->folder);
    if (in < 0) return false;
    const Closer closer{in};
    // The old content first, which asks for no data blocks and tells
    // whether the file system clones at all.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (KeepsEveryName(in)) return false;
    const int reading = OpenRetrying(self, O_RDONLY | O_CLOEXEC, 0);
    if (reading < 0) return false;
    // A temporary that cannot be made here (a folder not the user's) or a
    // clone refused leaves the next way; no room does too where the blocks
    // are written over in place.
    const auto next = [copying](int error) {
      if (NoRoom(error) && copying) Fail(error);
      return false;
    };
    Scratch before(in, place->name);
    if (before.fd < 0) {
      ::close(reading);
      return next(-before.fd);
    }
    const int copied = ::ioctl(before.fd, FICLONE, reading) == 0 ? 0 : errno;
    ::close(reading);
    if (copied != 0 && (CloneRefused(copied) || NoRoom(copied))) return next(copied);
    if (copied != 0) Fail(copied);
    // The new content where a full disk or a quota stops it harmlessly.
    Scratch after(in, place->name);
    if (after.fd < 0) return next(-after.fd);
    try {
      WriteFromStart(after.fd, spool);
    } catch (const FileFailure&) {
      if (copying) throw;
      return false;
    }
    // Whole blocks cloned over the old ones, the file cut to the new
    // length, then the last part-block, which may be cloned only up to the
    // end of both files.
    struct statvfs fs {};
    const off_t block = ::fstatvfs(fd, &fs) == 0 && fs.f_frsize > 0 ? static_cast<off_t>(fs.f_frsize) : 4096;
    const off_t whole = length / block * block;
    int error = whole > 0 ? CloneRange(after.fd, fd, 0, whole) : 0;
    if (error == 0 && ::ftruncate(fd, length) != 0) error = errno;
    if (error == 0 && whole < length) error = CloneRange(after.fd, fd, whole, 0);
    if (error != 0) {
      // The old content back, whole: cut to nothing, then cloned in.
      if (::ftruncate(fd, 0) != 0 || CloneRange(before.fd, fd, 0, 0) != 0)
        throw FileFailure(PlatformErrorText(error) + OldKeptAs + before.Keep());
      if (CloneRefused(error)) return false;
      Fail(error);
    }
    try {
      Sync();
      Close();
    } catch (const FileFailure& failure) {
      throw FileFailure(failure.what() + std::string(NowNew));
    }
    return true;
#else
    (void)length;
    (void)copying;
    return false;
#endif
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

  // The temporary takes the name, by the first way the folder has. A new
  // name is never taken from a file that appeared meanwhile; a replacement
  // gives the name back where what it took was not the file opened.
  void CommitRename() {
    int error = 0;
    if (way == Way::Replace) {
      for (const ReplaceWay& replace : ReplaceWays) {
        // Looked at again right before a rename that cannot give the name
        // back: the window for another program's file is this narrow.
        if (!replace.swaps && WhatIsThere() == Now::Other) throw FileFailure(ReplacedMeanwhile);
        error = replace.take(folder, temp.c_str(), name.c_str());
        if (error == 0 && replace.swaps) {
          struct stat taken {};
          if (::fstatat(folder, temp.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(taken, opened)) {
            replace.take(folder, temp.c_str(), name.c_str());
            throw FileFailure(ReplacedMeanwhile);
          }
          // The old file, now under the temporary's name.
          ::unlinkat(folder, temp.c_str(), 0);
        }
        if (!Refused(error)) break;
      }
    } else {
      for (const TakeName take : NewNameWays)
        if (error = take(folder, temp.c_str(), name.c_str()); !Refused(error)) break;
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
    if (MadeIn(s.folder, options.notInto)) throw InFolder();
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
    if (NameIn(options.notInto, out)) throw InFolder();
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
  const bool made = dangling || (!S_ISLNK(named.st_mode) && s.opened.st_ino != named.st_ino);
  // Made just now, through a link that led to nothing or in the place of a
  // file that went meanwhile: written as it is, removed on a failure.
  if (made)
    s.way = !S_ISREG(s.opened.st_mode) ? Way::Stream : s.opened.st_size == 0 ? Way::Through : Way::InPlace;
  // Where the kernel found or made it decides, whatever led there.
  if (NameIn(options.notInto, s.opened)) throw InFolder();
  if (made) {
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

bool NamesADevice(const std::string&) { return false; }

bool WritesInto(const std::string& name, const std::string& folder) {
  struct stat st {};
  if (name == "-") return ::fstat(STDOUT_FILENO, &st) == 0 && NameIn(folder, st).has_value();
  if (::stat(name.c_str(), &st) == 0) return NameIn(folder, st).has_value();
  // A name that cannot be reached is not written either.
  if (errno != ENOENT) return false;
  if (::lstat(name.c_str(), &st) != 0) {
    const int place = OpenFolder(SplitPath(name, "/").folder);
    if (place < 0) return false;
    const Closer closer{place};
    return MadeIn(place, folder);
  }
  // A link that leads to nothing: the kernel alone knows where it makes the
  // file, and says so of the file made, which goes again at once.
  const int fd = OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const Closer closer{fd};
  struct stat made {};
  if (::fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) return false;
  const auto inside = NameIn(folder, made);
  // A file made there since the look (a keep's, still empty) is not ours to
  // remove: one held by its writer, or one that holds bytes, stays.
  if (!LockWhole(fd, false) || ::fstat(fd, &made) != 0 || made.st_size != 0) return inside.has_value();
  const auto place = inside ? std::optional<Split>(Split{folder + "/", *inside}) : KernelPlace(fd);
  struct stat there {};
  if (place && ::lstat((place->folder + place->name).c_str(), &there) == 0 && SameFile(there, made))
    ::unlink((place->folder + place->name).c_str());
  return inside.has_value();
}

FileSink::~FileSink() = default;

void FileSink::Write(const char* data, std::size_t n) {
  State& s = *state_;
  if (s.done || s.fd < 0) Fail(EBADF);
  if (s.way == Way::StandardOutput && WasClosedAtStart(STDOUT_FILENO)) Fail(EBADF);
  if (s.way == Way::InPlace)
    s.spool.Append(data, n);
  else
    WriteAll(s.fd, data, n, false,
             s.way == Way::Stream || s.way == Way::StandardOutput ? &s.reached : nullptr);
}

bool FileSink::Reached() const { return state_->reached; }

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

struct NewFile::State {
  std::string path;
  int fd = -1;
  ~State() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(path.c_str());
  }
};

NewFile::NewFile(const std::string& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->fd =
      OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (state_->fd < 0) {
    if (errno == EEXIST) throw FileExists();
    Fail(errno);
  }
  // Held until it is closed: the output check, which makes a file through a
  // link that leads to nothing and removes it again, leaves one held alone.
  LockWhole(state_->fd, true);
}

NewFile::~NewFile() = default;

void NewFile::Write(const char* data, std::size_t n) {
  if (state_->fd < 0) Fail(EBADF);
  WriteAll(state_->fd, data, n, true);
}

void NewFile::Commit() {
  State& s = *state_;
  if (s.fd < 0) Fail(EBADF);
  if (const long error = SyncNativeFile(s.fd); error != 0) Fail(error);
  // Its name taken away meanwhile (removed, or another file put there): not
  // there, and the name is no longer ours to let go.
  struct stat mine {}, named{};
  if (::fstat(s.fd, &mine) != 0) Fail(errno);
  if (::lstat(s.path.c_str(), &named) != 0 || !SameFile(mine, named)) {
    ::close(std::exchange(s.fd, -1));
    throw FileExists();
  }
  const int fd = std::exchange(s.fd, -1);
  if (const long error = CloseNativeFile(fd); error != 0) {
    ::unlink(s.path.c_str());
    Fail(error);
  }
  const Split split = SplitPath(s.path, "/");
  const int entries =
      OpenRetrying(split.folder.empty() ? "." : split.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (entries >= 0) {
    ::fsync(entries);
    ::close(entries);
  }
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

// Many at once: a file past the room it was to be read into is mapped, as
// memory of its own would cost a fault for every page. Past them, files are
// read.
std::atomic<GuardedMapping*> Guarded[4096];
struct sigaction PreviousBusAction {};
// Files are mapped from several threads at once: the handler's count and
// its setting change under this.
std::mutex GuardedChange;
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
  {
    const std::lock_guard<std::mutex> lock(GuardedChange);
    for (auto& slot : Guarded)
      if (slot.load() == this) slot = nullptr;
    if (--GuardedCount == 0) ::sigaction(SIGBUS, &PreviousBusAction, nullptr);
  }
  ::munmap(begin, size);
}

std::optional<FileBytes> MapGuarded(int fd, std::size_t size) {
#ifdef MAP_POPULATE
  constexpr int Flags = MAP_PRIVATE | MAP_POPULATE;
#else
  constexpr int Flags = MAP_PRIVATE;
#endif
  const std::lock_guard<std::mutex> lock(GuardedChange);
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

// One read of the descriptor for ReadAll: the bytes read, 0 at the end; a
// stop signal ends a wait.
auto Reader(int fd) {
  return [fd](std::uint8_t* to, std::size_t n) -> std::size_t {
    for (;;) {
      const ssize_t got = ::read(fd, to, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) Fail(errno, false);
      ThrowIfStopped();
    }
  };
}

}  // namespace

FileRoom::FileRoom(std::size_t bytes) {
  // Huge pages start at a multiple of their size.
  constexpr std::size_t Huge = std::size_t{2} << 20;
  if (bytes == 0 || bytes > SIZE_MAX - Huge) return;
  const std::size_t length = bytes + Huge;
  void* const mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without the room each file is read as by itself.
  if (mapped == MAP_FAILED) return;
  auto* const begin =
      reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(mapped) + Huge - 1) / Huge * Huge);
#ifdef MADV_HUGEPAGE
  ::madvise(begin, bytes, MADV_HUGEPAGE);
#endif
  block_ =
      std::shared_ptr<std::uint8_t>(begin, [mapped, length](std::uint8_t*) { ::munmap(mapped, length); });
  size_ = bytes;
}

FileBytes ReadWholeFile(const std::string& path, std::size_t limit, FileRoom* room) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) Fail(errno, false);
  const Closer closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(errno, false);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, false);
  // Kernel files say 0 and have more: read as a stream.
  std::optional<std::size_t> known;
  if (S_ISREG(st.st_mode) && st.st_size > 0) known = static_cast<std::size_t>(st.st_size);
  if (known) {
    if (*known > limit) throw TooLong(limit);
    if (auto placed = ReadInto(room, Reader(fd), *known)) return *placed;
    // Mapped, not copied: the pages are there already, where new memory
    // would have to be found and filled first.
    if (auto mapped = MapGuarded(fd, *known)) return *mapped;
  }
  return ReadAll(Reader(fd), known, limit);
}

long long LastWriteTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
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
  const Closer closer{fd};
  if (::fstat(fd, &st) != 0) Fail(errno, false);
  refuse(st.st_mode);
  return ReadAll(Reader(fd), static_cast<std::size_t>(st.st_size), limit);
}

}  // namespace Platform
