#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "device/FtdiDriver.h"
#include "device/PortHolders.h"

namespace Drivers {

// Several backends behind one driver: their devices listed one after the
// other, in the order given, and every call on a device sent to the backend
// that listed it. Who holds a port is told by the backend that has it.
class CombinedDriver final : public D2XX::Driver, public D2XX::HolderView {
 public:
  explicit CombinedDriver(std::vector<D2XX::Driver*> backends) : backends_(std::move(backends)) {}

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

  std::vector<D2XX::Holder> RefusedFor() const override;
  std::vector<D2XX::Holder> OtherHolders(D2XX::FT_HANDLE handle) const override;

 private:
  struct Listed {
    D2XX::Driver* backend;
    std::uintptr_t index;
  };
  struct Open {
    D2XX::Driver* backend;
    D2XX::FT_HANDLE handle;
  };
  Open* Find(D2XX::FT_HANDLE handle);
  D2XX::Driver* BackendWithLocation(std::uint32_t location);

  std::vector<D2XX::Driver*> backends_;
  std::vector<Listed> listed_;
  // The device whose location was asked last: the one about to be opened.
  std::optional<std::pair<D2XX::Driver*, std::uint32_t>> lastLocation_;
  D2XX::Driver* lastOpened_ = nullptr;  // the backend the last FT_OpenEx went to
  std::map<std::uintptr_t, Open> open_;
  std::uintptr_t nextHandle_ = 0x10;
};

}  // namespace Drivers
