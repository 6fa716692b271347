#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/FtdiDriver.h"
#include "device/Listing.h"
#include "device/PortHolders.h"

namespace Serial {

// One FTDI port that the kernel's ftdi_sio driver offers as a tty.
struct FtdiPort {
  std::string tty;                        // "ttyUSB0"
  std::vector<std::uint8_t> description;  // product string (+ " A"...), at most 64 bytes
  std::uint32_t location = 0;
};

// The FTDI ports under sysRoot, in bus and port-path order.
std::vector<FtdiPort> ListFtdiPorts(const std::string& sysRoot);

// The programs that have the node open, this one too, from the proc tree
// (those whose descriptors this user may look at).
std::vector<D2XX::Holder> PortHolders(const std::string& procRoot, const std::string& node);

// The driver's line settings as termios flags; a status for what termios
// has no mode for.
D2XX::FT_STATUS ApplyBaud(termios& tio, D2XX::ULONG baud);
D2XX::FT_STATUS ApplyFraming(termios& tio, D2XX::UCHAR wordLength, D2XX::UCHAR stopBits, D2XX::UCHAR parity);
D2XX::FT_STATUS ApplyFlow(termios& tio, D2XX::USHORT flow, D2XX::UCHAR xon, D2XX::UCHAR xoff);

// A driver backend over the kernel's serial ports: sysfs for the listing,
// termios and poll for the line. No vendor library involved. The port is
// ours alone while it is open: no other program may have it open then.
class KernelSerialDriver final : public D2XX::Driver, public D2XX::HolderView {
 public:
  // A read that has nothing by its time-out goes on waiting until the line
  // has been quiet this long since its last byte either way: at 57600 baud
  // ftdi_sio hands a steady stream over in pieces 86 ms apart, and a busy
  // machine or a hub holds a piece back for longer still.
  static constexpr std::chrono::milliseconds SilenceMargin{400};

  explicit KernelSerialDriver(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                              std::string procRoot = "/proc");
  ~KernelSerialDriver() override;
  KernelSerialDriver(const KernelSerialDriver&) = delete;
  KernelSerialDriver& operator=(const KernelSerialDriver&) = delete;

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

  std::vector<D2XX::Holder> RefusedFor() const override { return refusedFor_; }
  std::vector<D2XX::Holder> OtherHolders(D2XX::FT_HANDLE handle) const override;

  // For tests: the descriptor behind an open handle, -1 if none.
  int DescriptorOf(D2XX::FT_HANDLE handle) const;

 private:
  struct Port {
    int fd = -1;
    std::string node;
    bool exclusive = false;  // the kernel's lock is ours to lift
    D2XX::ULONG readTimeoutMs = 0;
    D2XX::ULONG writeTimeoutMs = 0;
    bool hungUp = false;
    std::chrono::steady_clock::time_point lastHeard;  // last byte read or written
  };
  Port* Find(D2XX::FT_HANDLE handle);
  // The programs besides this one that have the node open.
  std::vector<D2XX::Holder> Others(const std::string& node) const;
  // Changes the line settings; a setting the kernel did not take is a failure.
  template <typename Change>
  D2XX::FT_STATUS Configure(D2XX::FT_HANDLE handle, Change change);

  std::string sysRoot_;
  std::string devRoot_;
  std::string procRoot_;
  long self_;  // this process's number in procRoot_
  std::vector<D2XX::Holder> refusedFor_;
  std::vector<D2XX::ListedDevice> listed_;
  std::map<std::uintptr_t, Port> open_;
  std::uintptr_t nextHandle_ = 0x100;
};

}  // namespace Serial
