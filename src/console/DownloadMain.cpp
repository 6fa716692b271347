// climbotrix-download: the recorder read from a console.
#include <cstdio>
#include <ctime>
#include <memory>

#include "archive/Archive.h"
#include "console/Download.h"
#include "device/VendorLibraryDriver.h"
#include "platform/Process.h"
#include "recorder/RecorderUnit.h"
#include "sim/SimulatedDriver.h"
#ifndef _WIN32
#include "device/KernelSerialDriver.h"
#endif

// Builds the environment from the real process: the vendor library as a backend when it loads, the
// kernel serial backend everywhere but Windows, and a simulated recorder with demo devices for
// --demo. Run gets the arguments as UTF-8 and returns the exit status.
int main(int argc, char** argv) {
  Platform::PrepareProcess();
  Console::Environment env;
  const std::unique_ptr<Vendor::VendorLibraryDriver> vendor = Vendor::VendorLibraryDriver::Load();
  // Its empty roots mark it as a vendor backend for the listing.
  if (vendor) env.backends.push_back({"vendor library", vendor.get(), "", "", ""});
#ifdef _WIN32
  // Without the library on Windows, the not-found box says that the driver is missing.
  if (!vendor) RecorderUnit::NotFoundNote = RecorderUnit::DriverMissingText;
#endif
#ifndef _WIN32
  Serial::KernelSerialDriver serial;
  env.backends.push_back({"kernel port", &serial, "/sys", "/dev", "/proc"});
#endif
  Sim::SimulatedDriver demo;
  Sim::AttachDemoDevices(demo);
  env.demo = &demo;
  env.errIsTerminal = Platform::IsTerminal(stderr);
  env.now = std::time(nullptr);
  env.archive = Archive::Folder();
  return Console::Run(Platform::Utf8Arguments(argc, argv), env);
}
