// The window with the real drivers.
#include <memory>
#include <string>
#include <vector>

#include "app/Desktop.h"
#include "app/Window.h"
#include "device/CombinedDriver.h"
#include "device/VendorLibraryDriver.h"
#include "platform/Process.h"
#include "recorder/RecorderUnit.h"
#ifndef _WIN32
#include "device/KernelSerialDriver.h"
#endif

int main(int argc, char** argv) {
  Platform::PrepareProcess();
  std::string dump;
  if (const auto status =
          MainUnit::WindowCommandLine(argc, argv, "climbotrix-reader", dump, MainUnit::ShowFailureAlone))
    return *status;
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
  return MainUnit::RunWindow(argc, argv, driver, dump);
}
