#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

// How the system spells a path: "/" alone separates names on POSIX; "\\",
// "/" and a drive's ":" on Windows.
enum class PathStyle { Posix, Windows };
extern const PathStyle NativePathStyle;

// A path from UTF-8, whatever the system's narrow code page is.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Whether anything (a file, a folder, a dangling link) has this UTF-8 name.
inline bool Exists(const std::string& utf8) {
  std::error_code ec;
  return std::filesystem::symlink_status(Utf8Path(utf8), ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

// Whether writing to both names would write one file: "-" and any name of
// the file behind standard output are standard output, an existing file is
// known by what it is however it is reached, and a new name by the real
// folder it would be made in.
bool SameOutput(const std::string& a, const std::string& b);

// Whether writing to the name writes standard output: "-", or the file
// behind it named another way ("/dev/stdout").
bool IsStandardOutput(const std::string& name);

// The folder of this program's own data for its user, as the system names
// it: $XDG_DATA_HOME/climbotrix-reader (~/.local/share/climbotrix-reader
// where that is unset or not absolute); %LOCALAPPDATA%\Climbotrix reader
// from the known folder on Windows. Empty where the system names none.
std::string ProgramDataFolder();

// The folder of what this program makes again at will for its user (the
// archive's page): $XDG_CACHE_HOME/climbotrix-reader (~/.cache/climbotrix-reader
// where that is unset or not absolute); %LOCALAPPDATA%\Climbotrix reader\Cache
// on Windows. Empty where the system names none.
std::string ProgramCacheFolder();

// The folder made where it is missing, with its missing parents, each for
// its user alone (0700 on POSIX). On POSIX one already there must be the
// user's (a link to it only the user's own) and is made the user's alone
// where it is not; one that others may still write is refused. What keeps
// it from being made or used raises FileFailure with the reason.
void MakePrivateFolder(const std::string& path);

// The names of a folder's entries, UTF-8, unsorted; a folder that cannot be
// read raises FileFailure.
std::vector<std::string> FolderNames(const std::string& path);

}  // namespace Platform
