#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/FtdiDriver.h"
#include "device/MessageBoxes.h"
#include "device/PortHolders.h"

// The device link: the one open device, the serial settings that the next
// configuration call applies, and the two transfer buffers. Every wrapper
// returns the driver's status and reports a non-zero one in an error box.
namespace D2XXUnit {

constexpr std::size_t BufferSize = 65536;

extern D2XX::FT_HANDLE LinkHandle;
extern std::int32_t LinkBaud;
extern std::uint8_t LinkDataBits;
extern std::uint8_t LinkStopBits;
extern std::uint8_t LinkParity;
extern std::uint16_t LinkFlow;
extern std::uint8_t LinkXon;
extern std::uint8_t LinkXoff;
extern bool LinkReportsOn;
extern D2XX::FT_STATUS LinkLastStatus;
extern std::int32_t DeviceCount;
extern std::array<std::uint8_t, D2XX::DescriptionSize> DescriptionBuffer;
extern std::string DeviceDescription;
extern std::uint32_t DeviceLocation;
extern std::array<std::uint8_t, BufferSize> ReceiveBuffer;
extern std::array<std::uint8_t, BufferSize> SendBuffer;

// Wiring done once by the program entry (and by every test). A driver that
// can also tell who else has its ports open (D2XX::HolderView) is asked.
void SetDriver(D2XX::Driver* driver);
void SetMessageBoxes(Ui::MessageBoxes* boxes);
// Back to the initial values of every variable; the wiring stays.
void ResetState();

// " - Invalid handle..." and so on; a text naming the number above 17.
std::string StatusText(D2XX::FT_STATUS status);
// note: a line more, after the status text.
void ReportLinkStatus(const std::string& name, D2XX::FT_STATUS status, const std::string& note = {});
// "minicom (PID 1234), cat (PID 99)"; the console says "pid".
std::string HolderNames(const std::vector<D2XX::Holder>& holders, const char* pid = "PID");

D2XX::FT_STATUS GetFTDeviceCount();
D2XX::FT_STATUS GetFTDeviceDescription(std::int32_t index);
D2XX::FT_STATUS GetFTDeviceLocation(std::int32_t index);
D2XX::FT_STATUS Open_USB_Device_By_Device_Location(std::uint32_t location);
D2XX::FT_STATUS LinkClose();
// The programs besides this one that have the open device open, where the
// driver can tell; none otherwise.
std::vector<D2XX::Holder> LinkOtherHolders();
std::uint32_t LinkReadRaw(std::uint32_t count);
// Sees every count asked of LinkReadRaw, before it is kept within
// ReceiveBuffer: the tests check the callers' own limit with it.
extern void (*OnReadRequest)(std::uint32_t count);
std::uint32_t LinkWriteRaw(std::uint32_t count);
D2XX::FT_STATUS LinkSetBaud();
D2XX::FT_STATUS LinkSetFraming();
D2XX::FT_STATUS LinkSetFlow();
D2XX::FT_STATUS LinkPurgeRx();
D2XX::FT_STATUS LinkPurgeTx();
D2XX::FT_STATUS LinkSetTimeouts(std::uint32_t readMs, std::uint32_t writeMs);

void LinkSend(const std::uint8_t* bytes, std::uint32_t count);
void LinkReceive(std::uint8_t* destination, std::uint32_t count);

}  // namespace D2XXUnit
