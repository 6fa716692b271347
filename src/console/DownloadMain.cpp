// climbotrix-download: the recorder read from a console.
#include <cstdio>
#include <ctime>
#include <memory>

#include "console/Download.h"
#include "device/VendorLibraryDriver.h"
#include "platform/Process.h"
#include "recorder/RecorderUnit.h"
#include "sim/SimulatedDriver.h"
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>

#include "device/KernelSerialDriver.h"
#endif

int main(int argc, char** argv) {
  Platform::PrepareProcess();
  Console::Environment env;
  const std::unique_ptr<Vendor::VendorLibraryDriver> vendor = Vendor::VendorLibraryDriver::Load();
  if (vendor) env.backends.push_back({"vendor library", vendor.get(), "", "", ""});
#ifdef _WIN32
  if (!vendor) RecorderUnit::NotFoundNote = RecorderUnit::DriverMissingText;
#endif
#ifndef _WIN32
  Serial::KernelSerialDriver serial;
  env.backends.push_back({"kernel port", &serial, "/sys", "/dev", "/proc"});
#endif
  Sim::SimulatedDriver demo;
  Sim::AttachDemoDevices(demo);
  env.demo = &demo;
  env.errIsTerminal = isatty(fileno(stderr)) != 0;
  env.now = std::time(nullptr);
  return Console::Run(Platform::Utf8Arguments(argc, argv), env);
}
