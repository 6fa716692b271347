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

// The program's arguments in UTF-8 (on Windows read as UTF-16 from the
// system, since argv is in the narrow code page there).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace Platform
