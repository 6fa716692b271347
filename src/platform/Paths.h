#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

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

// The name that the path's symbolic links lead to, the last of them perhaps
// missing: what writing through the path reaches. Other names come back as
// they are.
std::string FollowLinks(const std::string& utf8);

// Whether both names reach one existing file, through links or as hard
// links of it.
bool SameFile(const std::string& a, const std::string& b);
// Whether the process's standard output is this existing file.
bool StandardOutputIs(const std::string& utf8);
// Whether writing to both names would write one file: the same existing
// file, or the same place once links are followed.
bool SameDestination(const std::string& a, const std::string& b);

// The program's arguments in UTF-8 (on Windows read as UTF-16 from the
// system, since argv is in the narrow code page there).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace Platform
