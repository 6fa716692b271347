// The window with the real drivers.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/Window.h"
#include "archive/Archive.h"
#include "device/CombinedDriver.h"
#include "device/VendorLibraryDriver.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "recorder/RecorderUnit.h"
#ifndef _WIN32
#include "device/KernelSerialDriver.h"
#endif

int main(int argc, char** argv) {
  Platform::PrepareProcess();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("climbotrix-reader %s\n", CLIMBOTRIX_VERSION);
    return 0;
  }
  // The desktop's and the Start menu's way to the downloads kept: their
  // folder, made where it is missing, in the file manager.
  if (argc == 2 && std::string_view(argv[1]) == "--archive") {
    const std::string folder = Archive::Folder();
    std::string failure;
    try {
      Platform::MakePrivateFolder(folder);
      failure = Platform::ShowFolder(folder);
    } catch (const std::exception& made) {
      failure = made.what();
    }
    if (failure.empty()) return 0;
    std::fprintf(stderr, "climbotrix-reader: the archive %s: %s\n", folder.c_str(), failure.c_str());
    return 1;
  }
  // The vendor library where it is installed; elsewhere, and besides it on
  // Linux and macOS, the kernel's serial ports, so that the recorder is
  // found whichever driver owns it.
  const std::unique_ptr<Vendor::VendorLibraryDriver> vendor = Vendor::VendorLibraryDriver::Load();
  std::vector<D2XX::Driver*> backends;
  if (vendor) backends.push_back(vendor.get());
#ifdef _WIN32
  // The only way to the recorder here: without it, the box says so.
  if (!vendor) RecorderUnit::NotFoundNote = RecorderUnit::DriverMissingText;
#endif
#ifndef _WIN32
  Serial::KernelSerialDriver serial;
  backends.push_back(&serial);
#endif
  Drivers::CombinedDriver driver(backends);
  return MainUnit::RunWindow(argc, argv, driver);
}
