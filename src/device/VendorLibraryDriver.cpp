/*
 * Loads the vendor's D2XX library at run time and passes each driver call straight through to the
 * library function of the same name. Load tries candidate file names in turn and fills a Functions
 * table with all ten entry points. It builds a driver only when every entry point resolves; that
 * driver then owns both the library and the table. Each method is then a single call through the
 * table, with the caller's arguments unchanged and the library's status returned as is.
 */
#include "device/VendorLibraryDriver.h"

namespace Vendor {

using namespace D2XX;

extern "C" {
using ListDevicesFn = FT_STATUS(D2XX_API*)(void*, void*, DWORD);
using OpenExFn = FT_STATUS(D2XX_API*)(void*, DWORD, FT_HANDLE*);
using CloseFn = FT_STATUS(D2XX_API*)(FT_HANDLE);
using ReadFn = FT_STATUS(D2XX_API*)(FT_HANDLE, void*, DWORD, DWORD*);
using WriteFn = FT_STATUS(D2XX_API*)(FT_HANDLE, void*, DWORD, DWORD*);
using SetBaudRateFn = FT_STATUS(D2XX_API*)(FT_HANDLE, ULONG);
using SetDataCharacteristicsFn = FT_STATUS(D2XX_API*)(FT_HANDLE, UCHAR, UCHAR, UCHAR);
using SetFlowControlFn = FT_STATUS(D2XX_API*)(FT_HANDLE, USHORT, UCHAR, UCHAR);
using PurgeFn = FT_STATUS(D2XX_API*)(FT_HANDLE, ULONG);
using SetTimeoutsFn = FT_STATUS(D2XX_API*)(FT_HANDLE, ULONG, ULONG);
}

// Filled only by Load, and every field is non-null by the time a driver holds it, so the
// forwarding methods call through it without checks.
struct VendorLibraryDriver::Functions {
  ListDevicesFn listDevices;
  OpenExFn openEx;
  CloseFn close;
  ReadFn read;
  WriteFn write;
  SetBaudRateFn setBaudRate;
  SetDataCharacteristicsFn setDataCharacteristics;
  SetFlowControlFn setFlowControl;
  PurgeFn purge;
  SetTimeoutsFn setTimeouts;
};

// The order is the order Load tries them in: the first name that opens and has all ten functions
// wins.
std::vector<std::string> VendorLibraryDriver::PlatformNames() {
#if defined(_WIN32)
  return {"FTD2XX.DLL", "ftd2xx64.dll"};
#elif defined(__APPLE__)
  return {"libftd2xx.dylib"};
#else
  return {"libftd2xx.so", "libftd2xx.so.1"};
#endif
}

namespace {

// Casts the untyped symbol address to the typed function pointer; false when the library has no
// such name, leaving fn null.
template <typename Fn>
bool Resolve(const Platform::DynamicLibrary& library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(library.Symbol(name));
  return fn != nullptr;
}

}  // namespace

std::unique_ptr<VendorLibraryDriver> VendorLibraryDriver::Load(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto library = Platform::DynamicLibrary::Open(name);
    if (!library) continue;
    auto f = std::make_unique<Functions>();
    // The && chain stops at the first missing name; the half-filled table and the library are then
    // freed at the end of this pass, and the next name is tried.
    const bool complete =
        Resolve(*library, "FT_ListDevices", f->listDevices) && Resolve(*library, "FT_OpenEx", f->openEx) &&
        Resolve(*library, "FT_Close", f->close) && Resolve(*library, "FT_Read", f->read) &&
        Resolve(*library, "FT_Write", f->write) && Resolve(*library, "FT_SetBaudRate", f->setBaudRate) &&
        Resolve(*library, "FT_SetDataCharacteristics", f->setDataCharacteristics) &&
        Resolve(*library, "FT_SetFlowControl", f->setFlowControl) &&
        Resolve(*library, "FT_Purge", f->purge) && Resolve(*library, "FT_SetTimeouts", f->setTimeouts);
    if (complete)
      return std::unique_ptr<VendorLibraryDriver>(new VendorLibraryDriver(std::move(library), std::move(f)));
  }
  // Reached when no name opens or none is complete, and also for an empty list.
  return nullptr;
}

// Private, so Load is the only way in, and a driver never exists with an incomplete table.
VendorLibraryDriver::VendorLibraryDriver(std::unique_ptr<Platform::DynamicLibrary> library,
                                         std::unique_ptr<Functions> functions)
    : library_(std::move(library)), f_(std::move(functions)) {}

// Defined here rather than in the header because unique_ptr<Functions> needs Functions to be a
// complete type where it is destroyed.
VendorLibraryDriver::~VendorLibraryDriver() = default;

// The arguments and the status mean exactly what they mean in the vendor library; handles come
// from its own FT_OpenEx.
FT_STATUS VendorLibraryDriver::FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) {
  return f_->listDevices(pArg1, pArg2, flags);
}
FT_STATUS VendorLibraryDriver::FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) {
  return f_->openEx(pArg1, flags, handle);
}
FT_STATUS VendorLibraryDriver::FT_Close(FT_HANDLE handle) { return f_->close(handle); }
FT_STATUS VendorLibraryDriver::FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) {
  return f_->read(handle, buffer, toRead, received);
}
FT_STATUS VendorLibraryDriver::FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) {
  return f_->write(handle, buffer, toWrite, sent);
}
FT_STATUS VendorLibraryDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  return f_->setBaudRate(handle, baud);
}
FT_STATUS VendorLibraryDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                         UCHAR parity) {
  return f_->setDataCharacteristics(handle, wordLength, stopBits, parity);
}
FT_STATUS VendorLibraryDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  return f_->setFlowControl(handle, flow, xon, xoff);
}
FT_STATUS VendorLibraryDriver::FT_Purge(FT_HANDLE handle, ULONG mask) { return f_->purge(handle, mask); }
FT_STATUS VendorLibraryDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  return f_->setTimeouts(handle, readMs, writeMs);
}

}  // namespace Vendor
