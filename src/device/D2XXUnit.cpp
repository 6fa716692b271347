/*
 * Holds the single device link as globals: the open handle, the serial settings that the Link*
 * calls apply, the listing results, and the two transfer buffers. Every wrapper calls the wired
 * driver through Drv() and passes a non-OK status to ReportLinkStatus, which shows an error box.
 * GetFTDeviceCount must run before the by-index calls, because the shown drivers rebuild their
 * device lists only on the count. Opening sets LinkHandle, which every later Link* call uses. The
 * settings globals must be set before LinkSetBaud, LinkSetFraming or LinkSetFlow is called.
 */
#include "device/D2XXUnit.h"

#include <algorithm>
#include <cstring>

#include "text/ShownText.h"

namespace D2XXUnit {

using D2XX::FT_STATUS;

D2XX::FT_HANDLE LinkHandle = nullptr;
std::int32_t LinkBaud = 0;
std::uint8_t LinkDataBits = 0;
std::uint8_t LinkStopBits = 0;
std::uint8_t LinkParity = 0;
std::uint16_t LinkFlow = 0;
std::uint8_t LinkXon = 0x11;
std::uint8_t LinkXoff = 0x13;
// When false, every report box is suppressed; statuses are still returned.
bool LinkReportsOn = true;
// Written only by LinkReadRaw and LinkWriteRaw, since LinkSend and LinkReceive return no status.
FT_STATUS LinkLastStatus = 0;
std::int32_t DeviceCount = 0;
std::array<std::uint8_t, D2XX::DescriptionSize> DescriptionBuffer{};
std::string DeviceDescription;
std::uint32_t DeviceLocation = 0;
std::array<std::uint8_t, BufferSize> ReceiveBuffer{};
std::array<std::uint8_t, BufferSize> SendBuffer{};

namespace {

D2XX::Driver* Driver = nullptr;
D2XX::HolderView* Holders = nullptr;
Ui::MessageBoxes* Boxes = nullptr;

// A wrapper's tail: report a failure under its name, hand the status back.
FT_STATUS Checked(const char* name, FT_STATUS status) {
  // Reporting is skipped for FT_OK, so callers can wrap every status unconditionally.
  if (status != D2XX::FT_OK) ReportLinkStatus(name, status);
  return status;
}

// Every wrapper goes through here, so a link without a backend wired up
// reports instead of crashing.
D2XX::Driver& Drv() {
  // Function-local static, so it exists for the whole program. Listing and opening answer
  // FT_OTHER_ERROR and every handle call answers FT_INVALID_HANDLE.
  static class Absent final : public D2XX::Driver {
    FT_STATUS FT_ListDevices(void*, void*, D2XX::DWORD) override { return D2XX::FT_OTHER_ERROR; }
    FT_STATUS FT_OpenEx(void*, D2XX::DWORD, D2XX::FT_HANDLE*) override { return D2XX::FT_OTHER_ERROR; }
    FT_STATUS FT_Close(D2XX::FT_HANDLE) override { return D2XX::FT_INVALID_HANDLE; }
    FT_STATUS FT_Read(D2XX::FT_HANDLE, void*, D2XX::DWORD, D2XX::DWORD*) override {
      return D2XX::FT_INVALID_HANDLE;
    }
    FT_STATUS FT_Write(D2XX::FT_HANDLE, void*, D2XX::DWORD, D2XX::DWORD*) override {
      return D2XX::FT_INVALID_HANDLE;
    }
    FT_STATUS FT_SetBaudRate(D2XX::FT_HANDLE, D2XX::ULONG) override { return D2XX::FT_INVALID_HANDLE; }
    FT_STATUS FT_SetDataCharacteristics(D2XX::FT_HANDLE, D2XX::UCHAR, D2XX::UCHAR, D2XX::UCHAR) override {
      return D2XX::FT_INVALID_HANDLE;
    }
    FT_STATUS FT_SetFlowControl(D2XX::FT_HANDLE, D2XX::USHORT, D2XX::UCHAR, D2XX::UCHAR) override {
      return D2XX::FT_INVALID_HANDLE;
    }
    FT_STATUS FT_Purge(D2XX::FT_HANDLE, D2XX::ULONG) override { return D2XX::FT_INVALID_HANDLE; }
    FT_STATUS FT_SetTimeouts(D2XX::FT_HANDLE, D2XX::ULONG, D2XX::ULONG) override {
      return D2XX::FT_INVALID_HANDLE;
    }
  } absent;
  return Driver != nullptr ? *Driver : absent;
}

// A negative index widens with its sign. For example, -1 becomes an all-ones value, which
// CombinedDriver rejects as FT_DEVICE_NOT_FOUND.
void* IndexArg(std::int32_t index) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(index)); }

}  // namespace

void SetDriver(D2XX::Driver* driver) {
  Driver = driver;
  // Null when the driver does not implement HolderView; the holder queries then return nothing.
  Holders = dynamic_cast<D2XX::HolderView*>(driver);
}
void SetMessageBoxes(Ui::MessageBoxes* boxes) { Boxes = boxes; }

// Driver, Holders and Boxes are left as wired.
void ResetState() {
  LinkHandle = nullptr;
  LinkBaud = 0;
  LinkDataBits = 0;
  LinkStopBits = 0;
  LinkParity = 0;
  LinkFlow = 0;
  LinkXon = 0x11;
  LinkXoff = 0x13;
  LinkReportsOn = true;
  LinkLastStatus = 0;
  DeviceCount = 0;
  DescriptionBuffer.fill(0);
  DeviceDescription.clear();
  DeviceLocation = 0;
  ReceiveBuffer.fill(0);
  SendBuffer.fill(0);
  OnReadRequest = nullptr;
}

std::string StatusText(FT_STATUS status) {
  // Indexed by status, 0 to 17. Status 0 maps to the empty text, so the name appears alone. Status
  // 18 gives " - Unknown status 18...".
  static const char* const Texts[] = {
      "",
      " - Invalid handle...",
      " - Device not found...",
      " - Device not opened...",
      " - General IO error...",
      " - Insufficient resources...",
      " - Invalid parameter...",
      " - Invalid baud rate...",
      " Device not opened for erase...",
      " Device not opened for write...",
      " - Failed to write...",
      " - EEPROM read failed...",
      " - EEPROM write failed...",
      " - EEPROM erase failed...",
      " - EEPROM not present...",
      " - EEPROM not programmed...",
      " - Invalid arguments...",
      " - Other error ...",
  };
  if (status < std::size(Texts)) return Texts[status];
  return " - Unknown status " + std::to_string(status) + "...";
}

void ReportLinkStatus(const std::string& name, FT_STATUS status, const std::string& note) {
  // Nothing is shown without message boxes wired. The note goes on its own line after the status
  // text.
  if (!LinkReportsOn || status == D2XX::FT_OK || Boxes == nullptr) return;
  Boxes->ShowMessage(Ui::BoxKind::Error, name + StatusText(status) + (note.empty() ? "" : "\r\n" + note),
                     Ui::BoxButton::Ok);
}

std::string HolderNames(const std::vector<D2XX::Holder>& holders, const char* pid) {
  // The ", " separator is added only after the first entry, so one holder yields no separator.
  std::string names;
  for (const D2XX::Holder& h : holders)
    names += (names.empty() ? "" : ", ") + Text::ShownText(h.program) + " (" + pid + " " +
             std::to_string(h.pid) + ")";
  return names;
}

FT_STATUS GetFTDeviceCount() {
  D2XX::DWORD count = 0;
  const FT_STATUS status = Drv().FT_ListDevices(&count, nullptr, D2XX::FT_LIST_NUMBER_ONLY);
  // On failure DeviceCount keeps its previous value.
  if (status == D2XX::FT_OK) DeviceCount = static_cast<std::int32_t>(count);
  return Checked("GetFTDeviceCount", status);
}

FT_STATUS GetFTDeviceDescription(std::int32_t index) {
  const FT_STATUS status = Drv().FT_ListDevices(IndexArg(index), DescriptionBuffer.data(),
                                                D2XX::FT_LIST_BY_INDEX | D2XX::FT_OPEN_BY_DESCRIPTION);
  if (status == D2XX::FT_OK) {
    const auto* begin = DescriptionBuffer.data();
    // Stops at the first zero byte. If the backend filled all 64 bytes without one, all of them
    // are kept.
    const auto* end = std::find(begin, begin + DescriptionBuffer.size(), 0);
    DeviceDescription.assign(begin, end);
  }
  return Checked("GetFTDeviceDescription", status);
}

FT_STATUS GetFTDeviceLocation(std::int32_t index) {
  D2XX::DWORD location = 0;
  const FT_STATUS status =
      Drv().FT_ListDevices(IndexArg(index), &location, D2XX::FT_LIST_BY_INDEX | D2XX::FT_OPEN_BY_LOCATION);
  if (status == D2XX::FT_OK) DeviceLocation = location;
  return Checked("GetFTDeviceLocation", status);
}

FT_STATUS Open_USB_Device_By_Device_Location(std::uint32_t location) {
  void* arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(location));
  D2XX::FT_HANDLE handle = nullptr;
  const FT_STATUS status = Drv().FT_OpenEx(arg, D2XX::FT_OPEN_BY_LOCATION, &handle);
  // Cleared on failure so that later Link* calls cannot reach a previously open handle.
  LinkHandle = status == D2XX::FT_OK ? handle : nullptr;
  if (status == D2XX::FT_OK) return status;
  const std::vector<D2XX::Holder> holders =
      Holders != nullptr ? Holders->RefusedFor() : std::vector<D2XX::Holder>{};
  // Uses singular or plural wording by holder count. The note stays empty, adding no extra line,
  // when no holder is known.
  const std::string note =
      holders.empty() ? ""
      : holders.size() == 1
          ? "Port má otevřený jiný program: " + HolderNames(holders) + ". Zavřete jej a zkuste to znovu."
          : "Port mají otevřený jiné programy: " + HolderNames(holders) + ". Zavřete je a zkuste to znovu.";
  ReportLinkStatus("Open_USB_Device_By_Device_Location", status, note);
  return status;
}

std::vector<D2XX::Holder> LinkOtherHolders() {
  if (Holders == nullptr || LinkHandle == nullptr) return {};
  return Holders->OtherHolders(LinkHandle);
}

FT_STATUS LinkClose() {
  // The handle is dropped even when closing fails, so the link always counts as closed afterwards.
  const FT_STATUS status = Drv().FT_Close(LinkHandle);
  LinkHandle = nullptr;
  return Checked("FT_Close", status);
}

void (*OnReadRequest)(std::uint32_t count) = nullptr;

std::uint32_t LinkReadRaw(std::uint32_t count) {
  // Sees the count before clamping; a request for 70000 is reported as 70000 and then read as
  // 65536.
  if (OnReadRequest != nullptr) OnReadRequest(count);
  count = std::min<std::uint32_t>(count, BufferSize);
  D2XX::DWORD received = count == 1 ? 1 : 0;
  const FT_STATUS status = Drv().FT_Read(LinkHandle, ReceiveBuffer.data(), count, &received);
  LinkLastStatus = status;
  Checked("FT_Read", status);
  // A failed read hands over nothing: whatever the buffer holds is stale.
  if (status != D2XX::FT_OK) return 0;
  // Guards against a backend reporting more bytes than were asked for.
  return std::min<std::uint32_t>(received, count);
}

std::uint32_t LinkWriteRaw(std::uint32_t count) {
  count = std::min<std::uint32_t>(count, BufferSize);
  D2XX::DWORD sent = 0;
  const FT_STATUS status = Drv().FT_Write(LinkHandle, SendBuffer.data(), count, &sent);
  LinkLastStatus = status;
  Checked("FT_Write", status);
  // Unlike a read, a failed write still returns the bytes the backend reports as sent, such as the
  // partial count from a write that failed midway.
  return std::min<std::uint32_t>(sent, count);
}

FT_STATUS LinkSetBaud() {
  return Checked("FT_SetBaudRate", Drv().FT_SetBaudRate(LinkHandle, static_cast<D2XX::ULONG>(LinkBaud)));
}

FT_STATUS LinkSetFraming() {
  return Checked("FT_SetDataCharacteristics",
                 Drv().FT_SetDataCharacteristics(LinkHandle, LinkDataBits, LinkStopBits, LinkParity));
}

FT_STATUS LinkSetFlow() {
  return Checked("FT_SetFlowControl", Drv().FT_SetFlowControl(LinkHandle, LinkFlow, LinkXon, LinkXoff));
}

FT_STATUS LinkPurgeRx() { return Checked("FT_Purge RX", Drv().FT_Purge(LinkHandle, D2XX::FT_PURGE_RX)); }

FT_STATUS LinkPurgeTx() { return Checked("FT_Purge TX", Drv().FT_Purge(LinkHandle, D2XX::FT_PURGE_TX)); }

FT_STATUS LinkSetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
  return Checked("FT_SetTimeouts", Drv().FT_SetTimeouts(LinkHandle, readMs, writeMs));
}

// Only the first BufferSize bytes are sent; for example, 70000 bytes send 65536. The outcome is
// seen only in LinkLastStatus.
void LinkSend(const std::uint8_t* bytes, std::uint32_t count) {
  count = std::min<std::uint32_t>(count, BufferSize);
  std::memcpy(SendBuffer.data(), bytes, count);
  LinkWriteRaw(count);
}

void LinkReceive(std::uint8_t* destination, std::uint32_t count) {
  const std::uint32_t received = LinkReadRaw(count);
  // Only the received bytes are copied, and the rest of the destination is left untouched. The
  // destination must hold min(count, BufferSize) bytes.
  if (received > 0) std::memcpy(destination, ReceiveBuffer.data(), received);
}

}  // namespace D2XXUnit
