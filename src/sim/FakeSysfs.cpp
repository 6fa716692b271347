/*
 * Lays out, under its own temporary folder, the directories, attribute files and symlinks of a
 * sysfs and /dev tree, so the serial listing can be pointed at Sys() and Dev(). The constructor
 * makes the empty class/tty and dev folders, Add lays out one USB serial port with its device,
 * interface, driver and class links, AddVirtual adds a class entry with nothing behind it, and the
 * destructor removes the whole tree.
 */
#include "sim/FakeSysfs.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace Sim {

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::atomic<int> Counter{0};

}  // namespace

FakeSysfs::FakeSysfs() {
  // The process id plus a counter shared by all instances keeps two instances, in one process or
  // in parallel processes, from sharing a folder.
  root_ = fs::temp_directory_path() /
          ("climbotrix-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
  fs::create_directories(root_ / "sys" / "class" / "tty");
  fs::create_directories(root_ / "dev");
}

FakeSysfs::~FakeSysfs() {
  // The error code form of remove_all keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FakeSysfs::Add(const FakeTty& t, const std::string& node) {
  // For bus 1 and devpath "2.3" the USB device folder is "1-2.3"; with interface 0 its interface
  // folder is "1-2.3:1.0".
  const std::string usbName = std::to_string(t.bus) + "-" + t.devpath;
  const fs::path usb = root_ / "sys" / "devices" / "pci0000:00" / ("usb" + std::to_string(t.bus)) / usbName;
  const fs::path interface = usb / (usbName + ":1." + std::to_string(t.interface));
  const fs::path port = interface / t.tty;
  fs::create_directories(port);
  Write(usb / "busnum", std::to_string(t.bus) + "\n");
  Write(usb / "devpath", t.devpath + "\n");
  // bNumInterfaces is written with one leading space, e.g. " 1\n".
  std::string interfaces(1, ' ');
  interfaces += std::to_string(t.interfaces) + "\n";
  Write(usb / "bNumInterfaces", interfaces);
  if (t.product) Write(usb / "product", *t.product + "\n");
  char number[8];
  // Two hex digits, so interface 10 gives "0a\n"; the 8-byte buffer holds that, the newline and
  // the terminator.
  std::snprintf(number, sizeof number, "%02x\n", t.interface);
  Write(interface / "bInterfaceNumber", number);
  const fs::path driver = root_ / "sys" / "bus" / "usb-serial" / "drivers" / t.driver;
  fs::create_directories(driver);
  fs::create_directory_symlink(driver, port / "driver");
  const fs::path cls = root_ / "sys" / "class" / "tty" / t.tty;
  fs::create_directories(cls);
  fs::create_directory_symlink(port, cls / "device");
  // Opening the /dev entry follows this link to node, e.g. a pseudo-terminal's slave.
  fs::create_symlink(node, root_ / "dev" / t.tty);
}

void FakeSysfs::AddVirtual(const std::string& tty) {
  fs::create_directories(root_ / "sys" / "class" / "tty" / tty);
}

}  // namespace Sim
