#pragma once

#include <cstdint>

// Our own declarations of the ten D2XX calls the program uses, in the
// vendor's argument shapes: every backend (simulated, kernel serial port,
// vendor library) implements this interface and nothing more.
// The library's functions use the Windows API calling convention, which
// is stdcall on 32-bit x86 and the platform's only convention elsewhere.
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define D2XX_API __stdcall
#else
#define D2XX_API
#endif

namespace D2XX {

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;

enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_OTHER_ERROR = 17,
};

// FT_ListDevices flags.
constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD FT_LIST_BY_INDEX = 0x40000000u;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;
constexpr DWORD FT_OPEN_BY_LOCATION = 4;

constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;

constexpr UCHAR FT_BITS_8 = 8;
constexpr UCHAR FT_BITS_7 = 7;
constexpr UCHAR FT_STOP_BITS_1 = 0;
constexpr UCHAR FT_STOP_BITS_2 = 2;
constexpr UCHAR FT_PARITY_NONE = 0;
constexpr UCHAR FT_PARITY_ODD = 1;
constexpr UCHAR FT_PARITY_EVEN = 2;
constexpr UCHAR FT_PARITY_MARK = 3;
constexpr UCHAR FT_PARITY_SPACE = 4;

constexpr USHORT FT_FLOW_NONE = 0x0000;
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr USHORT FT_FLOW_DTR_DSR = 0x0200;
constexpr USHORT FT_FLOW_XON_XOFF = 0x0400;

constexpr DWORD DescriptionSize = 64;

class Driver {
 public:
  virtual ~Driver() = default;

  // pArg1 is the address of a DWORD count (number only) or the device
  // index carried in a pointer-sized value (by index); pArg2 is null, the
  // 64-byte description buffer or the address of a DWORD location.
  virtual FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) = 0;
  // pArg1 carries the location identifier as a value when opening by location.
  virtual FT_STATUS FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS FT_Close(FT_HANDLE handle) = 0;
  virtual FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) = 0;
  virtual FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) = 0;
  virtual FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) = 0;
  virtual FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                              UCHAR parity) = 0;
  virtual FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) = 0;
  virtual FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) = 0;
  virtual FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) = 0;
};

}  // namespace D2XX
