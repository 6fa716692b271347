#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "device/FtdiDriver.h"

// climbotrix-download: the window's search and download from a console,
// the dump and the reports written in one step, and a device listing that
// says why a recorder is not found.
namespace Console {

struct Backend {
  std::string name;  // "vendor library" or "kernel port"
  D2XX::Driver* driver = nullptr;
  // A kernel backend's trees (tests lay out fake ones), and where udev
  // looks for rules.
  std::string sysRoot, devRoot, procRoot;
  std::vector<std::string> ruleDirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                       "/lib/udev/rules.d"};
};

struct Environment {
  std::vector<Backend> backends;
  // The simulated recorder for --demo.
  D2XX::Driver* demo = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool errIsTerminal = false;
  std::time_t now = 0;
  // Where names without a folder are written.
  std::string folder = ".";
  // Where every download is kept (the program's data folder).
  std::string archive;
};

// Every device each backend sees, one line each, with what keeps it from
// being opened and what to do; the line the search would take is marked.
void ListDevices(const std::vector<Backend>& backends, std::FILE* out);

// The program: 0 done, 1 recorder not found, not answering or a file
// failure, 2 wrong usage, 3 the memory came only in part (and was written),
// 128 + the signal's number when a signal ended it (130 for Ctrl+C). A
// download that cannot be kept is said, and changes no status.
int Run(const std::vector<std::string>& args, const Environment& environment);

}  // namespace Console
