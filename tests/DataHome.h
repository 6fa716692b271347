#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace TestSupport {

inline void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// The test program's own data folder, empty at its start and removed at
// its end: no download that a test keeps lands in the home of whoever runs
// it, nor does one that a program it starts keeps.
struct DataHome {
  std::filesystem::path path;
  DataHome() {
#ifdef _WIN32
    const int id = _getpid();
#else
    const int id = getpid();
#endif
    std::error_code ec;
    path = std::filesystem::temp_directory_path(ec) / ("climbotrix-data-home-" + std::to_string(id));
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
    SetVariable("XDG_DATA_HOME", path.string());
  }
  ~DataHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
inline DataHome TestDataHome;

}  // namespace TestSupport
