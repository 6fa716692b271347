/*
 * Turns UTF-8 names into paths for the Windows API, tells whether two output names reach one file,
 * and finds, makes and lists folders. Of opens a name through SystemPath and knows it by volume
 * and file index, or else by a case-folded path; SameOutput compares two of these.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Utf16.h"
#include "platform/WindowsShared.h"

namespace Platform {

const PathStyle NativePathStyle = PathStyle::Windows;

namespace Detail {

std::wstring SystemPath(const std::string& utf8) {
  const std::wstring wide = Widen(utf8);
  if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Asked with no buffer, the call returns the length it needs, the null included.
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // On success the result is the length without the null, so it is below n.
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // Room left for a temporary's longer name beside it.
  if (full.size() < MAX_PATH - 40) return full;
  // With MAX_PATH 260, only paths of 220 characters or more get here.
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;
  // \\server\share\f becomes \\?\UNC\server\share\f.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FinalPath(HANDLE h) {
  std::wstring final(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A result not below the buffer's size is the size the path would have needed.
  if (n == 0 || n >= final.size()) return {};
  final.resize(n);
  return final;
}

std::optional<FileId> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and consoles are not FILE_TYPE_DISK and get no id.
  if (h == INVALID_HANDLE_VALUE || h == nullptr || ::GetFileType(h) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(h, &info))
    return std::nullopt;
  // High 1 and low 2 give the index 0x100000002.
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

}  // namespace Detail

namespace {

using namespace Detail;

// Opened for nothing but a look: every sharing allowed, folders too.
HANDLE OpenForLook(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened; access 0 asks for no rights.
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Letter case folded as the file systems of Windows fold it, for every
// letter (the run time's towlower knows only ASCII).
std::wstring Folded(std::wstring s) {
  // So that C:/a and C:\a fold to one string.
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  std::wstring upper(s.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, s.data(), static_cast<int>(s.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return s;
  upper.resize(static_cast<std::size_t>(n));
  return upper;
}

struct Identity {
  // The default, Output, is what "-" gives when standard output is no disk file; == compares kind,
  // id and place together.
  enum Kind { Output, File, Place } kind = Output;
  FileId id{};
  std::wstring place;
  bool operator==(const Identity&) const = default;
};

Identity Of(const std::string& name) {
  if (name == "-") {
    const auto id = IdOf(::GetStdHandle(STD_OUTPUT_HANDLE));
    return id ? Identity{Identity::File, *id, L""} : Identity{};
  }
  const std::wstring path = SystemPath(name);
  // Two spellings or links that reach one file compare equal by its id.
  if (const HANDLE h = OpenForLook(path); h != INVALID_HANDLE_VALUE) {
    const auto id = IdOf(h);
    ::CloseHandle(h);
    if (id) return {Identity::File, *id, L""};
    // Opened but with no id, as a device is: known by its folded path.
    return {Identity::Place, {}, Folded(path)};
  }
  // A new name: the real path of its folder, and the name in it.
  const auto separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) {
    if (const HANDLE folder = OpenForLook(path.substr(0, separator + 1)); folder != INVALID_HANDLE_VALUE) {
      const std::wstring real = FinalPath(folder);
      ::CloseHandle(folder);
      if (!real.empty()) return {Identity::Place, {}, Folded(real + L"\\" + path.substr(separator + 1))};
    }
  }
  return {Identity::Place, {}, Folded(path)};
}

}  // namespace

bool SameOutput(const std::string& a, const std::string& b) { return Of(a) == Of(b); }

// When standard output is no disk file, no other name can match "-".
bool IsStandardOutput(const std::string& name) { return name == "-" || SameOutput(name, "-"); }

std::string ProgramDataFolder() {
  PWSTR local = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)))
    folder = Narrow(local) + "\\Climbotrix reader";
  ::CoTaskMemFree(local);
  return folder;
}

std::string ProgramCacheFolder() {
  const std::string data = ProgramDataFolder();
  // An unknown data folder stays empty rather than becoming a bare \Cache.
  return data.empty() ? data : data + "\\Cache";
}

namespace {

// The folder, and where its parent is missing the parent first.
DWORD MakeFolder(const std::wstring& folder) {
  // For C:\a\b\c with only C:\a present, c fails with ERROR_PATH_NOT_FOUND, C:\a\b is made, then
  // c.
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD error = ::GetLastError();
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const auto separator = folder.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator == 0) return error;
  error = MakeFolder(folder.substr(0, separator));
  if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return error;
  return ::CreateDirectoryW(folder.c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

void MakePrivateFolder(const std::string& path) {
  if (path.empty()) throw FileFailure("no folder named for it");
  // The user's own profile already keeps others out; a folder made there inherits that.
  const std::wstring wide = Detail::SystemPath(path);
  const DWORD error = MakeFolder(wide);
  // ERROR_ALREADY_EXISTS passes even for a file; the check below catches that.
  if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
    // A file where the folder or one above it should be is named, as the
    // system's code for it says only that some name is wrong.
    for (std::string at = path;;) {
      // For a\b.txt\c with b.txt a file, the walk up stops at a\b.txt and names it.
      const DWORD attributes = ::GetFileAttributesW(Detail::SystemPath(at).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw FileFailure(at + ": a file, not a folder");
        break;
      }
      const auto separator = at.find_last_of("\\/");
      if (separator == std::string::npos || separator == 0) break;
      at.resize(separator);
    }
    throw FileFailure(PlatformErrorText(static_cast<long>(error)));
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    throw FileFailure(PlatformErrorText(static_cast<long>(::GetLastError())));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw FileFailure(path + ": a file, not a folder");
}

std::vector<std::string> FolderNames(const std::string& path) {
  WIN32_FIND_DATAW found{};
  // The loop ends once FindNextFileW returns false.
  const HANDLE find = ::FindFirstFileW((Detail::SystemPath(path) + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    throw FileFailure(PlatformErrorText(static_cast<long>(::GetLastError()), false));
  std::vector<std::string> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return names;
}

}  // namespace Platform
