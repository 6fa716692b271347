/*
 * Plays the D2XX driver in memory. Attached Devices sit in slots, FT_OpenEx gives out numeric
 * handles keyed into open_, and each Port holds its settings, bytes left from an earlier session
 * and how far the recorder's answer has been read. Every call first passes Enter, which counts
 * calls per kind and returns a status planted by FailAt for the nth one; Resolve then maps the
 * handle and reports an unplugged device. A write holding 0x02 starts the answer, and reads hand
 * its bytes out as fast as the set baud rate lets them arrive when pacing is on.
 */
#include "sim/SimulatedDriver.h"

#include "sim/FlightMemory.h"

#include "device/Listing.h"
#include "platform/Time.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Sim {

using namespace D2XX;

const char* CallName(Call call) {
  // Indexed by the Call value, so the order must follow the enum's.
  static const char* const Names[CallKinds] = {
      "FT_ListDevices",
      "FT_OpenEx",
      "FT_Close",
      "FT_Read",
      "FT_Write",
      "FT_SetBaudRate",
      "FT_SetDataCharacteristics",
      "FT_SetFlowControl",
      "FT_Purge",
      "FT_SetTimeouts",
  };
  // No range check: call must be below CallKinds.
  return Names[static_cast<std::size_t>(call)];
}

Device InertDevice(const char* description, std::uint32_t location) {
  Device d;
  // Copies the characters without the terminating zero.
  d.description.assign(description, description + std::strlen(description));
  d.location = location;
  return d;
}

Device RecorderDevice(Recorder recorder, std::uint32_t location, const char* description) {
  Device d = InertDevice(description, location);
  d.recorder = std::move(recorder);
  return d;
}

void AttachDemoDevices(SimulatedDriver& driver) {
  // With pacing the demo download takes the real line time at the set baud rate.
  driver.SetPacing(true);
  driver.Attach(InertDevice("FT232R USB UART", 0x1021));
  Recorder recorder;
  // Exponent 3 announces 4096 * 8 - 1 = 32767 memory bytes.
  recorder.exponent = 3;
  recorder.memory = DemoMemory(recorder.exponent);
  driver.Attach(RecorderDevice(std::move(recorder), 0x1032));
}

std::size_t SimulatedDriver::Attach(Device device) {
  // A longer description is cut to DescriptionSize.
  if (device.description.size() > DescriptionSize) device.description.resize(DescriptionSize);
  slots_.push_back(Slot{std::move(device)});
  // Slots are never removed, so the returned index stays valid for Unplug.
  return slots_.size() - 1;
}

// at() throws for an index never attached. An unplugged slot drops out of listings and opens, and
// calls on its open handles get FT_IO_ERROR.
void SimulatedDriver::Unplug(std::size_t deviceIndex) { slots_.at(deviceIndex).unplugged = true; }

void SimulatedDriver::FailAt(Call call, std::uint64_t nth, FT_STATUS status) {
  // Keyed by call kind and 1-based count; planting the same pair again replaces the status.
  faults_[{static_cast<std::size_t>(call), nth}] = status;
}

const Settings* SimulatedDriver::SettingsOf(FT_HANDLE handle) const {
  auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open_.end() ? nullptr : &it->second.settings;
}

FT_STATUS SimulatedDriver::Enter(Call call) {
  const auto kind = static_cast<std::size_t>(call);
  // Counts start at 1, so FailAt(call, 1, status) fails the first call; a call is counted even
  // when it then fails on its handle.
  const std::uint64_t n = ++counts_[kind];
  auto it = faults_.find({kind, n});
  return it == faults_.end() ? FT_OK : it->second;
}

FT_STATUS SimulatedDriver::Resolve(FT_HANDLE handle, Port*& port) {
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  auto it = open_.find(key);
  if (it == open_.end()) {
    // A key of at least 0x1000 and below the next one to be given out was handed out earlier and
    // is now closed, so this is noted as use after close.
    if (key >= 0x1000 && key < nextHandle_) closedHandleUsed_ = true;
    return FT_INVALID_HANDLE;
  }
  port = &it->second;
  // Unplugging keeps the handle in open_; only FT_Close removes it.
  return slots_[port->slot].unplugged ? FT_IO_ERROR : FT_OK;
}

std::vector<std::size_t> SimulatedDriver::Listed() const {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].unplugged) listed.push_back(i);
  return listed;
}

FT_STATUS SimulatedDriver::FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) {
  // FT_OK is zero, so any planted failure is returned as is.
  if (FT_STATUS s = Enter(Call::ListDevices)) return s;
  std::vector<ListedDevice> listed;
  for (std::size_t i : Listed()) listed.push_back({slots_[i].device.description, slots_[i].device.location});
  return AnswerListDevices(listed, pArg1, pArg2, flags);
}

FT_STATUS SimulatedDriver::FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) {
  if (FT_STATUS s = Enter(Call::OpenEx)) return s;
  // Only opening by location is modelled; pArg1 carries the location value itself, not a pointer
  // to it.
  if (flags != FT_OPEN_BY_LOCATION) return FT_INVALID_PARAMETER;
  const auto location = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pArg1));
  for (std::size_t i : Listed()) {
    if (slots_[i].device.location != location) continue;
    for (const auto& [key, port] : open_)
      if (port.slot == i) return FT_DEVICE_NOT_OPENED;
    const std::uintptr_t key = nextHandle_;
    // Keys step by 0x10 and never go back, so no handle is ever reused.
    nextHandle_ += 0x10;
    Port port;
    port.slot = i;
    // Bytes left from an earlier session wait to be read before any answer.
    if (const auto& recorder = slots_[i].device.recorder) port.waiting = recorder->leftover;
    open_[key] = port;
    openedLocations_.push_back(location);
    *handle = reinterpret_cast<FT_HANDLE>(key);
    return FT_OK;
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimulatedDriver::FT_Close(FT_HANDLE handle) {
  // A close that reports a failure still lets the handle go: the caller
  // forgets the handle either way.
  const FT_STATUS injected = Enter(Call::Close);
  Port* port = nullptr;
  const FT_STATUS s = Resolve(handle, port);
  // Erased even for an unplugged device, whose Resolve gives FT_IO_ERROR; only an unknown handle
  // is left alone.
  if (s != FT_INVALID_HANDLE) open_.erase(reinterpret_cast<std::uintptr_t>(handle));
  // A planted failure wins over the handle's own status.
  return injected != FT_OK ? injected : s;
}

SimulatedDriver::Clock::duration SimulatedDriver::ByteTime(const Port& port) const {
  // The floor of 1 keeps a zero baud from dividing by zero.
  const auto baud = std::max<ULONG>(port.settings.baud, 1);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud));
}

std::uint64_t SimulatedDriver::Arrived(const Port& port, Clock::time_point now) const {
  // Without pacing the whole answer counts as arrived at once.
  if (!pacing_) return port.length;
  if (now <= port.start) return 0;
  // Whole bytes only: 1 ms after start at 57600 baud gives 5.
  const auto bytes = static_cast<std::uint64_t>((now - port.start) / ByteTime(port));
  return std::min(bytes, port.length);
}

std::uint64_t AnswerLength(const Recorder& recorder) {
  if (recorder.silent) return 0;
  if (recorder.acknowledgeOnly) return 1;
  // Below 44 the memory is 4096 * 2^exponent - 1 bytes, e.g. 32767 for 3; a larger exponent falls
  // back to half the 64-bit range.
  std::uint64_t size =
      recorder.exponent < 44 ? (std::uint64_t{4096} << recorder.exponent) - 1 : ~std::uint64_t{0} / 2;
  if (recorder.stopAfter) size = std::min(size, *recorder.stopAfter);
  // The 2 are the acknowledge and the size byte.
  return 2 + size;
}

std::uint8_t AnswerByte(const Recorder& recorder, std::uint64_t i) {
  if (i == 0) return recorder.acknowledge;
  if (i == 1) return recorder.exponent;
  const std::uint64_t j = i - 2;
  // Past the memory's end, up to the announced size, bytes read as 0xFF.
  return j < recorder.memory.size() ? recorder.memory[j] : 0xFF;
}

FT_STATUS SimulatedDriver::FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) {
  if (FT_STATUS s = Enter(Call::Read)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  largestRead_ = std::max(largestRead_, toRead);
  *received = 0;
  // Leftover bytes are handed out first, up to toRead, and a call that hands any out returns no
  // answer bytes.
  if (!port->waiting.empty()) {
    const auto n = static_cast<DWORD>(std::min<std::size_t>(toRead, port->waiting.size()));
    std::memcpy(buffer, port->waiting.data(), n);
    port->waiting.erase(port->waiting.begin(), port->waiting.begin() + n);
    *received = n;
    return FT_OK;
  }

  // wanted never passes the answer's end.
  const std::uint64_t wanted = std::min<std::uint64_t>(port->consumed + toRead, port->length);
  if (pacing_) {
    const auto now = Clock::now();
    const auto timeout = std::chrono::milliseconds(port->settings.readTimeoutMs);
    const auto complete = port->start + ByteTime(*port) * static_cast<std::int64_t>(wanted);
    auto wake = complete;
    // A request the stream cannot fill waits out the whole time-out.
    if (wanted < port->consumed + toRead && port->settings.readTimeoutMs != 0) wake = now + timeout;
    // A non-zero time-out also caps the wait; with zero it lasts until every wanted byte has
    // arrived.
    if (port->settings.readTimeoutMs != 0) wake = std::min(wake, now + timeout);
    Platform::SleepUntil(wake);
  }
  // Bytes not yet arrived stay for a later read.
  std::uint64_t upTo = std::min(Arrived(*port, Clock::now()), wanted);

  const auto& answering = slots_[port->slot].device.recorder;
  if (!answering) return FT_OK;  // an inert device never sends anything
  const Recorder& recorder = *answering;
  // A non-zero burst caps each read at that many new bytes.
  if (recorder.burst != 0) upTo = std::min<std::uint64_t>(upTo, port->consumed + recorder.burst);
  bool goneNow = false;
  // After 2 + goneAfter answer bytes this read is cut there and the slot is unplugged, so the next
  // call on the handle gets FT_IO_ERROR.
  if (recorder.goneAfter && upTo >= 2 + *recorder.goneAfter) {
    upTo = 2 + *recorder.goneAfter;
    goneNow = true;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint64_t i = port->consumed; i < upTo; ++i) *out++ = AnswerByte(recorder, i);
  *received = static_cast<DWORD>(upTo > port->consumed ? upTo - port->consumed : 0);
  port->consumed = std::max(port->consumed, upTo);
  if (goneNow) slots_[port->slot].unplugged = true;
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) {
  if (FT_STATUS s = Enter(Call::Write)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const auto& recorder = slots_[port->slot].device.recorder;
  // Any 0x02 in the buffer counts as a request; other writes are accepted and otherwise ignored.
  if (recorder && std::find(bytes, bytes + toWrite, 0x02) != bytes + toWrite) {
    // A new request restarts the answer; what was in flight is lost.
    port->length = AnswerLength(*recorder);
    port->consumed = 0;
    // Example: at 57600 baud the answer's first byte can arrive about 174 microseconds after the
    // write.
    port->start = Clock::now() + ByteTime(*port);  // the request itself crosses the line first
  }
  *sent = toWrite;
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  if (FT_STATUS s = Enter(Call::SetBaudRate)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  // A rate outside 183..3000000 is refused and the old baud stays.
  if (baud < 183 || baud > 3000000) return FT_INVALID_BAUD_RATE;
  port->settings.baud = baud;
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                     UCHAR parity) {
  if (FT_STATUS s = Enter(Call::SetDataCharacteristics)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  // Only 7 or 8 data bits, stop bits 0 or 2 and parity 0 to 4 pass; otherwise nothing changes.
  if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
    return FT_INVALID_PARAMETER;
  port->settings.wordLength = wordLength;
  port->settings.stopBits = stopBits;
  port->settings.parity = parity;
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  if (FT_STATUS s = Enter(Call::SetFlowControl)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  port->settings.flow = flow;
  port->settings.xon = xon;
  port->settings.xoff = xoff;
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Purge(FT_HANDLE handle, ULONG mask) {
  if (FT_STATUS s = Enter(Call::Purge)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  // Every mask is recorded in order, including masks that change nothing.
  purgeMasks_.push_back(mask);
  if (mask & FT_PURGE_RX) {
    // An RX purge drops what has already arrived and the leftover bytes; the rest of the answer
    // still comes.
    port->consumed = std::max(port->consumed, Arrived(*port, Clock::now()));
    port->waiting.clear();
  }
  return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  if (FT_STATUS s = Enter(Call::SetTimeouts)) return s;
  Port* port = nullptr;
  if (FT_STATUS s = Resolve(handle, port)) return s;
  // Stored as given; only FT_Read's pacing uses the read time-out.
  port->settings.readTimeoutMs = readMs;
  port->settings.writeTimeoutMs = writeMs;
  return FT_OK;
}

}  // namespace Sim
