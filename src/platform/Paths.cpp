/*
 * Tells whether two names reach one file by comparing a (device or volume, inode or file index)
 * pair that the system reports. Names that nothing has yet are compared by an absolute, normalized
 * spelling instead. Links are followed by hand, and on Windows the command line is read again as
 * UTF-16 so that arguments arrive as UTF-8.
 */
#include "platform/Paths.h"

#include <cstdint>
#include <optional>
#include <utility>

#ifdef _WIN32
// windows.h first: the other headers of the system need it.
#include <windows.h>
//
#include <shellapi.h>

#include <cwctype>

#include "platform/Utf16.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

#ifdef _WIN32

// Only disk files get an id; a console or pipe gets none. The 64-bit index joins the high and low
// halves.
std::optional<FileId> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || h == nullptr || ::GetFileType(h) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(h, &info))
    return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

// Opened for nothing but a look: every sharing allowed, folders too.
HANDLE OpenForLook(const std::string& utf8) {
  return ::CreateFileW(Widen(utf8).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileId> IdOf(const std::string& utf8) {
  const HANDLE h = OpenForLook(utf8);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto id = IdOf(h);
  ::CloseHandle(h);
  return id;
}

std::optional<FileId> StandardOutputId() { return IdOf(::GetStdHandle(STD_OUTPUT_HANDLE)); }

#else

// stat follows links, so a link and its target share a pair.
std::optional<FileId> IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> IdOf(const std::string& utf8) {
  struct stat st {};
  if (::stat(utf8.c_str(), &st) != 0) return std::nullopt;
  return IdOf(st);
}

std::optional<FileId> StandardOutputId() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
  return IdOf(st);
}

#endif

// The followed name as one spelling: absolute, without "." and "..", and
// on Windows in one letter case.
std::filesystem::path Spelling(const std::string& utf8) {
  std::error_code ec;
  // lexically_normal drops "." and ".." without touching the disk: "a/./b/../c" becomes "<current
  // folder>/a/c".
  std::filesystem::path p = std::filesystem::absolute(Utf8Path(FollowLinks(utf8)), ec).lexically_normal();
#ifdef _WIN32
  std::wstring s = p.wstring();
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  // Lowercase letters and backslashes make "C:/X" and "c:\x" equal.
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  p = s;
#endif
  return p;
}

}  // namespace

std::string FollowLinks(const std::string& utf8) {
#ifdef _WIN32
  // Only where the name is a link: everything else keeps its spelling.
  const DWORD attributes = ::GetFileAttributesW(Widen(utf8).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return utf8;
  const HANDLE h = OpenForLook(utf8);
  if (h == INVALID_HANDLE_VALUE) return utf8;
  // 32768 wide characters is the long-path limit. A result at or above the size reports the size
  // needed, so the name is kept.
  std::wstring final(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) return utf8;
  final.resize(n);
  // "\\?\C:\..." as the user writes it.
  if (final.rfind(L"\\\\?\\", 0) == 0 && final.size() > 5 && final[5] == L':') final.erase(0, 4);
  return Narrow(final);
#else
  std::string path = utf8;
  // As many hops as the kernel follows; past that the open reports ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A link's st_size is its target's length. 255 is used where that is 0. The extra byte tells a
    // full read from a cut one.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return path;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty()) return path;
    // A relative target counts from the link's own folder: link "d/l" pointing to "x" becomes
    // "d/x".
    if (target[0] != '/') {
      const auto slash = path.find_last_of('/');
      if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    }
    path = target;
  }
  return path;
#endif
}

bool SameFile(const std::string& a, const std::string& b) {
  const auto first = IdOf(a);
  // Both names must exist; two missing names are never one file.
  return first && first == IdOf(b);
}

bool StandardOutputIs(const std::string& utf8) {
  const auto file = IdOf(utf8);
  return file && file == StandardOutputId();
}

bool SameDestination(const std::string& a, const std::string& b) {
  const auto first = IdOf(a), second = IdOf(b);
  // The spellings are compared only when neither name exists; one existing name and one missing
  // name always differ.
  if (first || second) return first == second;
  return Spelling(a) == Spelling(b);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  // The command line is parsed again in UTF-16 so that each argument arrives as UTF-8. If parsing
  // fails, the list is empty.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
#else
  return {argv, argv + argc};
#endif
}

}  // namespace Platform
