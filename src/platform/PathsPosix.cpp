#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <random>

#include "platform/Files.h"
#include "platform/FilesShared.h"
#include "platform/Paths.h"

namespace Platform {

const PathStyle NativePathStyle = PathStyle::Posix;

namespace {

struct Identity {
  enum Kind { Output, File, Place } kind = Output;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string place;
  bool operator==(const Identity&) const = default;
};

Identity FileIdentity(const struct stat& st) { return {Identity::File, st.st_dev, st.st_ino, ""}; }

// Where a dangling link would have the file made, as the kernel would
// follow it; only to tell outputs apart, never to write there.
std::string DanglingTarget(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    if (target[0] != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = target;
  }
  return path;
}

// `missing`: whether no file has the name.
Identity Of(const std::string& given, bool& missing) {
  struct stat st {};
  if (given == "-") return ::fstat(STDOUT_FILENO, &st) == 0 ? FileIdentity(st) : Identity{};
  if (::stat(given.c_str(), &st) == 0) return FileIdentity(st);
  missing = errno == ENOENT;
  const std::string name = DanglingTarget(given);
  // A new name: the folder the kernel finds, by what it is (a bind mount
  // shows one folder under two paths), and the name in it.
  const auto slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (::stat(folder.c_str(), &st) == 0) return {Identity::Place, st.st_dev, st.st_ino, base};
  std::error_code ec;
  return {Identity::Place, 0, 0, std::filesystem::absolute(name, ec).lexically_normal().string()};
}

// Where a name would be written: an existing file where it really is,
// links followed; a new name in the real folder it would be made in.
std::string Resolved(const std::string& given) {
  const auto real = [](const std::string& path) -> std::optional<std::string> {
    char* found = ::realpath(path.c_str(), nullptr);
    if (found == nullptr) return std::nullopt;
    std::string r = found;
    std::free(found);
    return r;
  };
  if (auto file = real(given)) return *file;
  const std::string target = DanglingTarget(given);
  const Detail::Split split = Detail::SplitPath(target, "/");
  if (auto folder = real(split.folder.empty() ? "." : split.folder))
    return (*folder == "/" ? "" : *folder) + "/" + split.name;
  return target;
}

enum class Answer { One, Two, Unknown };

// Asked of the folder itself, which alone knows the letters its file system
// takes for one (exFAT's up-case table, NTFS's, FAT's code page) and which
// spellings of a folder are one folder; exFAT through FUSE gives each
// spelling an inode of its own. A hidden name is made exclusively beside the
// first and looked for beside the second, then removed: nothing of the
// user's is touched.
Answer AskFolder(const std::string& first, const std::string& second) {
  const Detail::Split a = Detail::SplitPath(first, "/"), b = Detail::SplitPath(second, "/");
  // A folder whose names cannot be removed would keep the hidden one for good.
  if (Detail::KeepsEveryName(AT_FDCWD, a.folder.empty() ? "." : a.folder.c_str())) return Answer::Unknown;
  std::random_device random;
  // Ctrl+C comes after the hidden name is gone, not between.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  const Answer answer = [&] {
    for (int attempt = 0; attempt < 4; ++attempt) {
      char tag[16];
      std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(random()));
      std::string made = a.folder + tag + "-" + a.name, looked = b.folder + tag + "-" + b.name, room;
      const auto make = [&] {
        return ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      };
      int fd = make();
      if (fd < 0 && errno == ENAMETOOLONG) {
        // A name at the length limit: the name itself, in a hidden folder
        // of its own (which takes letters as its folder does).
        room = a.folder + tag;
        if (::mkdir(room.c_str(), 0700) != 0) {
          if (errno == EEXIST) continue;
          return Answer::Unknown;
        }
        made = room + "/" + a.name;
        looked = b.folder + tag + "/" + b.name;
        if ((fd = make()) < 0) {
          ::rmdir(room.c_str());
          return Answer::Unknown;
        }
      }
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Answer::Unknown;
      }
      ::close(fd);
      struct stat st {};
      const bool found = ::lstat(looked.c_str(), &st) == 0;
      ::unlink(made.c_str());
      if (!room.empty()) ::rmdir(room.c_str());
      return found ? Answer::One : Answer::Two;
    }
    return Answer::Unknown;
  }();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return answer;
}

// Whether the file system under the path's folder keeps names that differ
// only in letter case apart, for certain: one that never folds them, or one
// whose folder is not marked to (ext4's, f2fs's and tmpfs's case folding).
// False where it may fold them (FAT, exFAT, NTFS, FUSE, network folders)
// or cannot say.
bool KeepsCaseApart(const std::string& path) {
#ifdef __linux__
  const Detail::Split split = Detail::SplitPath(path, "/");
  std::string folder = split.folder.empty() ? "." : split.folder;
  struct statfs fs {};
  // A folder not there yet would take after the one it is made in.
  while (::statfs(folder.c_str(), &fs) != 0) {
    if (errno != ENOENT) return false;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const auto slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  }
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return false;
      int flags = 0;
      const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      const int error = errno;
      ::close(fd);
      // A tmpfs without these flags has no case folding either.
      return got ? (flags & FS_CASEFOLD_FL) == 0 : error == ENOTTY;
    }
    default:
      return false;
  }
#else
  (void)path;
  return false;
#endif
}

// A path in capitals by the C library's full Unicode case mapping; bytes
// that are no UTF-8 stay as they are.
std::string Capitals(const std::string& path) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return path;
  const locale_t before = ::uselocale(utf8);
  std::string capitals;
  std::mbstate_t in{};
  for (std::size_t i = 0; i < path.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, path.data() + i, path.size() - i, &in);
    char out[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t m = n == 0 || n > path.size() - i
                              ? static_cast<std::size_t>(-1)
                              : std::wcrtomb(out, static_cast<wchar_t>(std::towupper(c)), &state);
    if (m == static_cast<std::size_t>(-1)) {
      capitals += path[i++];
      in = {};
      continue;
    }
    capitals.append(out, m);
    i += n;
  }
  ::uselocale(before);
  return capitals;
}

}  // namespace

bool SameOutput(const std::string& a, const std::string& b) {
  bool noA = false, noB = false;
  const Identity x = Of(a, noA), y = Of(b, noB);
  if (x == y) return true;
  if (a == "-" || b == "-") return false;
  // One name that is there and one that is not are two files.
  const bool hasA = x.kind == Identity::File, hasB = y.kind == Identity::File;
  if ((hasA && noB) || (noA && hasB)) return false;
  const std::string first = Resolved(a), second = Resolved(b);
  Answer answer = AskFolder(first, second);
  if (answer == Answer::Unknown) answer = AskFolder(second, first);
  if (answer != Answer::Unknown) return answer == Answer::One;
  // A folder that takes no new name (read-only, full, the name too long):
  // two names where the file system keeps case apart (each file there has
  // its own inode), else one file wherever a file system that ignores case
  // would take them so.
  if (KeepsCaseApart(first) && KeepsCaseApart(second)) return false;
  return Capitals(first) == Capitals(second);
}

bool IsStandardOutput(const std::string& name) { return name == "-" || SameOutput(name, "-"); }

namespace {

// The XDG base folder named by `variable`, else `fallback` under the home.
std::string XdgFolder(const char* variable, const char* fallback) {
  // Only an absolute one counts: a relative one would move with the current folder.
  const char* base = std::getenv(variable);
  if (base != nullptr && base[0] == '/') return std::string(base) + "/climbotrix-reader";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + fallback + "/climbotrix-reader";
}

}  // namespace

std::string ProgramDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string ProgramCacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

void MakePrivateFolder(const std::string& path) {
  if (path.empty()) throw FileFailure("no folder named for it: XDG_DATA_HOME and HOME name none");
  // Each missing folder from the top down; one that is there is left as it is.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (!folder.empty() && folder.back() != '/' && ::mkdir(folder.c_str(), 0700) != 0) {
      const int error = errno;
      struct stat st {};
      if (error != EEXIST) throw FileFailure(folder + ": " + PlatformErrorText(error));
      if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileFailure(folder + ": a file, not a folder");
    }
    if (end == std::string::npos) break;
  }
  // The folder itself as the kernel finds it: another user's link or
  // folder there (made first in a shared data home) is never written into.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A link there fails with ELOOP, or ENOTDIR beside O_DIRECTORY.
  struct stat link {};
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && ::lstat(folder.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode)) {
    // A link of the user's own leads where the user put the folder.
    if (link.st_uid != ::geteuid()) throw FileFailure(folder + ": a link of another user");
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) throw FileFailure(folder + ": " + PlatformErrorText(errno));
  const bool linked = S_ISLNK(link.st_mode);
  struct stat st {};
  int got = ::fstat(fd, &st), error = errno;
  // The user's own folder made writable by others (by hand, a umask of 0)
  // is made the user's alone again; one others may only read stays as it
  // is, one reached through a link may be shared on purpose, and a file
  // system without modes (FAT, exFAT) keeps its own.
  if (got == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !linked &&
      ::fchmod(fd, 0700) == 0)
    got = ::fstat(fd, &st), error = errno;
  ::close(fd);
  if (got != 0) throw FileFailure(folder + ": " + PlatformErrorText(error));
  if (st.st_uid != ::geteuid()) throw FileFailure(folder + ": a folder of another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw FileFailure(folder + ": others may write into it");
}

std::vector<std::string> FolderNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw FileFailure(PlatformErrorText(errno, false));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace Platform
