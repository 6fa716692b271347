#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/FtdiDriver.h"
#include "platform/DynamicLibrary.h"

namespace Vendor {

// The vendor's D2XX library, loaded at run time and called through the
// ten functions resolved by name.
class VendorLibraryDriver final : public D2XX::Driver {
 public:
  // The platform's names for the library, tried in order.
  static std::vector<std::string> PlatformNames();
  // The first of the names that loads and has all ten functions; null when
  // none does, which means the vendor driver is absent.
  static std::unique_ptr<VendorLibraryDriver> Load(const std::vector<std::string>& names = PlatformNames());

  D2XX::FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, D2XX::DWORD flags) override;
  D2XX::FT_STATUS FT_OpenEx(void* pArg1, D2XX::DWORD flags, D2XX::FT_HANDLE* handle) override;
  D2XX::FT_STATUS FT_Close(D2XX::FT_HANDLE handle) override;
  D2XX::FT_STATUS FT_Read(D2XX::FT_HANDLE handle, void* buffer, D2XX::DWORD toRead,
                          D2XX::DWORD* received) override;
  D2XX::FT_STATUS FT_Write(D2XX::FT_HANDLE handle, void* buffer, D2XX::DWORD toWrite,
                           D2XX::DWORD* sent) override;
  D2XX::FT_STATUS FT_SetBaudRate(D2XX::FT_HANDLE handle, D2XX::ULONG baud) override;
  D2XX::FT_STATUS FT_SetDataCharacteristics(D2XX::FT_HANDLE handle, D2XX::UCHAR wordLength,
                                            D2XX::UCHAR stopBits, D2XX::UCHAR parity) override;
  D2XX::FT_STATUS FT_SetFlowControl(D2XX::FT_HANDLE handle, D2XX::USHORT flow, D2XX::UCHAR xon,
                                    D2XX::UCHAR xoff) override;
  D2XX::FT_STATUS FT_Purge(D2XX::FT_HANDLE handle, D2XX::ULONG mask) override;
  D2XX::FT_STATUS FT_SetTimeouts(D2XX::FT_HANDLE handle, D2XX::ULONG readMs, D2XX::ULONG writeMs) override;

  struct Functions;
  ~VendorLibraryDriver() override;

 private:
  VendorLibraryDriver(std::unique_ptr<Platform::DynamicLibrary> library,
                      std::unique_ptr<Functions> functions);
  std::unique_ptr<Platform::DynamicLibrary> library_;
  std::unique_ptr<Functions> f_;
};

}  // namespace Vendor
