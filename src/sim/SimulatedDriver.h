#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "device/FtdiDriver.h"

// A stand-in for the FTDI driver with devices attached to it, one of which
// may be a recorder that answers the memory request. Used by the demo and
// the tests; it keeps D2XX semantics (real handles, read time-outs, bytes
// arriving at the line's pace) and can be told to fail.
namespace Sim {

enum class Call {
  ListDevices,
  OpenEx,
  Close,
  Read,
  Write,
  SetBaudRate,
  SetDataCharacteristics,
  SetFlowControl,
  Purge,
  SetTimeouts,
};
constexpr std::size_t CallKinds = 10;
const char* CallName(Call call);

struct Recorder {
  std::uint8_t exponent = 3;
  // The first bytes of its memory; the rest of 4096 * 2^k reads as 0xFF.
  std::vector<std::uint8_t> memory;
  std::uint8_t acknowledge = 0x03;
  bool silent = false;
  // Answers the acknowledge and then nothing, not even its size.
  bool acknowledgeOnly = false;
  // The stream stops after this many memory bytes.
  std::optional<std::uint64_t> stopAfter;
  // At most this many bytes handed over by one read (0: no limit).
  std::uint32_t burst = 0;
  // After this many memory bytes the device is unplugged.
  std::optional<std::uint64_t> goneAfter;
  // Bytes already waiting on the line when the device is opened: noise at
  // plug-in, or the tail of an answer nobody read.
  std::vector<std::uint8_t> leftover;
};

// The recorder's answer to the memory request: acknowledge, exponent and
// 4096 * 2^k - 1 bytes of memory (fewer where the stream stops early).
std::uint64_t AnswerLength(const Recorder& recorder);
std::uint8_t AnswerByte(const Recorder& recorder, std::uint64_t i);

struct Device {
  std::vector<std::uint8_t> description;  // up to 64 bytes, no NUL needed
  std::uint32_t location = 0;
  std::optional<Recorder> recorder;  // none: an inert FTDI device
};

Device InertDevice(const char* description, std::uint32_t location);
Device RecorderDevice(Recorder recorder, std::uint32_t location, const char* description = "Climbotrix");

struct Settings {
  D2XX::ULONG baud = 9600;
  D2XX::UCHAR wordLength = 8, stopBits = 0, parity = 0;
  D2XX::USHORT flow = 0;
  D2XX::UCHAR xon = 0, xoff = 0;
  D2XX::ULONG readTimeoutMs = 0, writeTimeoutMs = 0;
};

class SimulatedDriver;
// What the demo programs attach: an FTDI cable and a recorder with a few
// flights, paced like the real line.
void AttachDemoDevices(SimulatedDriver& driver);

class SimulatedDriver final : public D2XX::Driver {
 public:
  std::size_t Attach(Device device);
  // The device is unplugged: it leaves the listing, every call on it gives 4.
  void Unplug(std::size_t deviceIndex);
  // Real time at the line's pace; off, reads never wait.
  void SetPacing(bool on) { pacing_ = on; }
  // The n-th call of this kind (counted from 1) returns the status.
  void FailAt(Call call, std::uint64_t nth, D2XX::FT_STATUS status);

  // What the tests look at.
  std::uint64_t Count(Call call) const { return counts_[static_cast<std::size_t>(call)]; }
  std::uint64_t TotalCalls() const {
    std::uint64_t n = 0;
    for (std::uint64_t c : counts_) n += c;
    return n;
  }
  bool ClosedHandleUsed() const { return closedHandleUsed_; }
  std::size_t OpenHandles() const { return open_.size(); }
  std::vector<std::uint32_t> OpenedLocations() const { return openedLocations_; }
  std::uint32_t LargestReadRequest() const { return largestRead_; }
  std::vector<D2XX::ULONG> PurgeMasks() const { return purgeMasks_; }
  const Settings* SettingsOf(D2XX::FT_HANDLE handle) const;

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

 private:
  using Clock = std::chrono::steady_clock;

  struct Slot {
    Device device;
    bool unplugged = false;
  };
  struct Port {
    std::size_t slot = 0;
    Settings settings;
    // The recorder's answer in flight: bytes [consumed, length) are still
    // to be handed over; byte i has arrived at start + (i + 1) byte times.
    std::uint64_t length = 0;
    std::uint64_t consumed = 0;
    Clock::time_point start{};
    // Arrived before the answer and not yet read; only a receive purge drops it.
    std::vector<std::uint8_t> waiting;
  };

  // Counts the call, applies injected faults; FT_OK lets the call go on.
  D2XX::FT_STATUS Enter(Call call);
  // Looks the handle up; a status when it is not an open, present device.
  D2XX::FT_STATUS Resolve(D2XX::FT_HANDLE handle, Port*& port);
  std::uint64_t Arrived(const Port& port, Clock::time_point now) const;
  Clock::duration ByteTime(const Port& port) const;
  std::vector<std::size_t> Listed() const;

  std::vector<Slot> slots_;
  std::map<std::uintptr_t, Port> open_;
  std::uintptr_t nextHandle_ = 0x1000;
  bool pacing_ = false;
  std::array<std::uint64_t, CallKinds> counts_{};
  std::map<std::pair<std::size_t, std::uint64_t>, D2XX::FT_STATUS> faults_;
  bool closedHandleUsed_ = false;
  std::vector<std::uint32_t> openedLocations_;
  std::uint32_t largestRead_ = 0;
  std::vector<D2XX::ULONG> purgeMasks_;
};

}  // namespace Sim
