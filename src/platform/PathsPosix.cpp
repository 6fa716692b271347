#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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

}  // namespace

bool SameOutput(const std::string& a, const std::string& b) { return Of(a) == Of(b); }

bool IsStandardOutput(const std::string& name) { return name == "-" || SameOutput(name, "-"); }

}  // namespace Platform
