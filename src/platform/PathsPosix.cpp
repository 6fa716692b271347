#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/Files.h"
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

Identity Of(const std::string& given) {
  struct stat st {};
  if (given == "-") return ::fstat(STDOUT_FILENO, &st) == 0 ? FileIdentity(st) : Identity{};
  if (::stat(given.c_str(), &st) == 0) return FileIdentity(st);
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

// A name as a file system that ignores letter case sees it: ASCII and the
// Latin letters of Czech and its neighbours (Latin-1 and Latin Extended-A)
// in small letters; other bytes as they are.
std::string Folded(const std::string& name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b >= 'A' && b <= 'Z') {
      folded += static_cast<char>(b + 32);
      ++i;
      continue;
    }
    if ((b & 0xE0) != 0xC0 || i + 1 >= name.size() ||
        (static_cast<unsigned char>(name[i + 1]) & 0xC0) != 0x80) {
      folded += name[i++];
      continue;
    }
    unsigned c = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
      c += 0x20;
    else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      c |= 1;
    else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      c += c & 1;
    else if (c == 0x178)
      c = 0xFF;
    folded += static_cast<char>(0xC0 | c >> 6);
    folded += static_cast<char>(0x80 | (c & 0x3F));
    i += 2;
  }
  return folded;
}

// The folder a name is in, by what it is, and the name folded: two names
// alike there are one file where the file system ignores letter case
// (exFAT and FAT through FUSE give the two different inode numbers).
struct Spelling {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Spelling&) const = default;
};

std::vector<Spelling> Spellings(const std::string& given) {
  std::vector<Spelling> found;
  if (given == "-") return found;
  const auto add = [&found](const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
      found.push_back(
          {st.st_dev, st.st_ino, Folded(slash == std::string::npos ? path : path.substr(slash + 1))});
  };
  // As given, where the link there would lead, and where the file really is.
  add(given);
  add(DanglingTarget(given));
  if (char* real = ::realpath(given.c_str(), nullptr)) {
    add(real);
    std::free(real);
  }
  return found;
}

}  // namespace

bool SameOutput(const std::string& a, const std::string& b) {
  if (Of(a) == Of(b)) return true;
  const auto first = Spellings(a), second = Spellings(b);
  for (const Spelling& x : first)
    if (std::find(second.begin(), second.end(), x) != second.end()) return true;
  return false;
}

bool IsStandardOutput(const std::string& name) { return name == "-" || SameOutput(name, "-"); }

std::string ProgramDataFolder() {
  // Only an absolute one counts: a relative one would move with the current folder.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/climbotrix-reader";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share/climbotrix-reader";
}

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
  const bool linked = fd >= 0 && S_ISLNK(link.st_mode);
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
