#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Sim {

struct FakeTty {
  std::string tty;
  std::string driver = "ftdi_sio";
  int bus = 1;
  std::string devpath = "1";  // port path, "2.3"
  int interface = 0;
  int interfaces = 1;
  std::optional<std::string> product;
};

// The parts of sysfs (and /dev) that the serial listing reads, laid out in
// a temporary folder as the kernel lays them out.
class FakeSysfs {
 public:
  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  // node: what the /dev entry points at (a pseudo-terminal for a recorder).
  void Add(const FakeTty& tty, const std::string& node = "/dev/null");
  // A tty with no device behind it, as the virtual consoles are.
  void AddVirtual(const std::string& tty);

  std::string Sys() const { return (root_ / "sys").string(); }
  std::string Dev() const { return (root_ / "dev").string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace Sim
