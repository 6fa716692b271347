// A stand-in for the vendor's D2XX library: the ten functions with C
// linkage, backed by the simulated recorder, writing down the arguments
// they were called with.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sim/SimulatedDriver.h"

using namespace D2XX;

namespace {

// Each byte i holds i*7 % 253, so no byte reaches 253; for example byte 40 is 280 % 253 = 27.
std::vector<std::uint8_t> Memory() {
  std::vector<std::uint8_t> m(8192);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7 % 253);
  return m;
}

Sim::SimulatedDriver& Backend() {
  // Built once, on the first call through any export, so the environment variable is read only
  // then. The inert device with an empty description is attached first at location 0x11, and the
  // recorder follows at 0x12 unless that variable is set.
  static Sim::SimulatedDriver driver = [] {
    Sim::SimulatedDriver d;
    // As a device that the kernel driver owns shows up: no description.
    d.Attach(Sim::InertDevice("", 0x11));
    // For a program started with the library installed and no recorder plugged in.
    if (std::getenv("FAKE_FTD2XX_NO_RECORDER") != nullptr) return d;
    Sim::Recorder r;
    r.exponent = 1;
    r.memory = Memory();
    d.Attach(Sim::RecorderDevice(r, 0x12));
    return d;
  }();
  return driver;
}

// Opens refused with a status, by location, as the tests ask.
std::map<DWORD, FT_STATUS>& Refused() {
  // A location found here makes FT_OpenEx return the stored status instead of opening.
  static std::map<DWORD, FT_STATUS> refused;
  return refused;
}

std::string& Log() {
  static std::string log;
  return log;
}

// Output longer than the 160-byte buffer is cut by vsnprintf. Every call adds exactly one line to
// the log.
void Note(const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log() += line;
  Log() += '\n';
}

// FT_ListDevices by index and FT_OpenEx by location carry a number in a pointer argument, so it is
// turned back into an integer for logging and lookup.
unsigned long Value(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

extern "C" {

FT_STATUS D2XX_API FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) {
  // With FT_LIST_BY_INDEX, pArg1 is the index. Otherwise the call is logged as a count query.
  if (flags & FT_LIST_BY_INDEX)
    Note("FT_ListDevices index=%lu flags=%#x", Value(pArg1), flags);
  else
    Note("FT_ListDevices count flags=%#x", flags);
  return Backend().FT_ListDevices(pArg1, pArg2, flags);
}

FT_STATUS D2XX_API FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) {
  Note("FT_OpenEx location=%#lx flags=%u", Value(pArg1), flags);
  // The refusal is checked before the backend, so a refused open never reaches the simulated
  // driver and leaves *handle untouched.
  if (const auto it = Refused().find(static_cast<DWORD>(Value(pArg1))); it != Refused().end())
    return it->second;
  return Backend().FT_OpenEx(pArg1, flags, handle);
}

FT_STATUS D2XX_API FT_Close(FT_HANDLE handle) {
  Note("FT_Close");
  return Backend().FT_Close(handle);
}

FT_STATUS D2XX_API FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) {
  Note("FT_Read %u", toRead);
  return Backend().FT_Read(handle, buffer, toRead, received);
}

FT_STATUS D2XX_API FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) {
  // The buffer is dereferenced only when toWrite is above zero, so an empty write logs 0 without
  // reading it.
  Note("FT_Write %u first=%#x", toWrite, toWrite > 0 ? *static_cast<std::uint8_t*>(buffer) : 0u);
  return Backend().FT_Write(handle, buffer, toWrite, sent);
}

FT_STATUS D2XX_API FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  Note("FT_SetBaudRate %u", baud);
  return Backend().FT_SetBaudRate(handle, baud);
}

FT_STATUS D2XX_API FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                             UCHAR parity) {
  Note("FT_SetDataCharacteristics %u %u %u", wordLength, stopBits, parity);
  return Backend().FT_SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS D2XX_API FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  Note("FT_SetFlowControl %u %#x %#x", flow, xon, xoff);
  return Backend().FT_SetFlowControl(handle, flow, xon, xoff);
}

#ifndef FAKE_LACKS_PURGE
// Defining FAKE_LACKS_PURGE builds the library without this export.
FT_STATUS D2XX_API FT_Purge(FT_HANDLE handle, ULONG mask) {
  Note("FT_Purge %u", mask);
  return Backend().FT_Purge(handle, mask);
}
#endif

FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  Note("FT_SetTimeouts %u %u", readMs, writeMs);
  return Backend().FT_SetTimeouts(handle, readMs, writeMs);
}

// For the tests that load this library.
const char* fake_ftd2xx_log() { return Log().c_str(); }

// FT_OK opens it again.
void fake_ftd2xx_refuse_open(DWORD location, FT_STATUS status) {
  // Another refusal for the same location overwrites the earlier status.
  if (status == FT_OK)
    Refused().erase(location);
  else
    Refused()[location] = status;
}

const std::uint8_t* fake_ftd2xx_memory(std::size_t* size) {
  // This is a separate copy made by Memory(), so it matches what the recorder was given without
  // touching the backend. The size goes back through the out parameter.
  static const std::vector<std::uint8_t> memory = Memory();
  *size = memory.size();
  return memory.data();
}
}
