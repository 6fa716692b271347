#include "recorder/RecorderUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "device/D2XXUnit.h"

namespace RecorderUnit {

using namespace D2XXUnit;

std::vector<std::uint8_t> MemoryImage;

const char* const NotFoundText = "Chyba - Climbotrix reader nenalezen\r\nZkuste opojit a připojit zařízení";
const char* const NoAnswerText =
    "Climbotrix neodpovídá\r\nDoporučuji vypnout a zapnout\r\nNebo je vybitá baterka";
const char* const DriverMissingText = "Ovladač FTDI (FTD2XX.DLL) není nainstalován.";
std::string NotFoundNote;
const char* const BadSizeText = "Climbotrix ohlásil velikost paměti, kterou nelze přečíst";

std::string StoppedText(std::uint32_t received, std::uint32_t size) {
  return "Climbotrix přestal vysílat: přišlo " + std::to_string(received) + " z " + std::to_string(size) +
         " bajtů. Zbytek paměti je 0xFF.";
}

namespace {

constexpr std::string_view RecorderDescription = "Climbotrix";
constexpr std::size_t ComparedLength = 20;

bool Running = false;
bool StopAsked = false;
// The running download's end, told once, for StopNow.
std::function<void()> EndNow;

void RealSleep1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Marks the download as running for as long as it is in scope; its end
// is told to StopNow no longer after.
struct RunningScope {
  RunningScope() {
    Running = true;
    StopAsked = false;
  }
  ~RunningScope() {
    Running = false;
    EndNow = nullptr;
  }
};

// Length 0, and the memory of a large image given back.
void EmptyImage() {
  MemoryImage.clear();
  MemoryImage.shrink_to_fit();
}

}  // namespace

void (*Sleep1ms)() = RealSleep1ms;

bool DownloadRunning() { return Running; }
void RequestStop() { StopAsked = true; }

void StopNow() {
  StopAsked = true;
  if (EndNow) EndNow();
}

void ResetState() {
  EmptyImage();
  NotFoundNote.clear();
  Running = false;
  StopAsked = false;
  Sleep1ms = RealSleep1ms;
}

void SearchCommand(Ui::MessageBoxes& form) {
  if (LinkHandle != nullptr) LinkClose();
  if (GetFTDeviceCount() != D2XX::FT_OK) return;
  for (std::int32_t i = 0; i < DeviceCount; ++i) {
    if (GetFTDeviceDescription(i) != D2XX::FT_OK) return;
    if (std::string_view(DeviceDescription).substr(0, ComparedLength) != RecorderDescription) continue;
    if (GetFTDeviceLocation(i) != D2XX::FT_OK) return;
    Open_USB_Device_By_Device_Location(DeviceLocation);
    LinkBaud = 57600;
    LinkDataBits = D2XX::FT_BITS_8;
    LinkStopBits = D2XX::FT_STOP_BITS_1;
    LinkParity = D2XX::FT_PARITY_NONE;
    LinkFlow = D2XX::FT_FLOW_NONE;
    LinkSetBaud();
    LinkSetFraming();
    LinkSetFlow();
    LinkSetTimeouts(100, 0);
    return;
  }
  form.ShowMessage(Ui::BoxKind::Error,
                   NotFoundNote.empty() ? NotFoundText : NotFoundText + ("\r\n" + NotFoundNote),
                   Ui::BoxButton::Abort);
}

void ReadCommand(Ui::RecorderWindow& form, const DownloadEnded& ended) {
  RunningScope running;
  SearchCommand(form);
  if (LinkHandle == nullptr) return;
  EmptyImage();
  LinkPurgeTx();
  LinkPurgeRx();
  std::uint8_t answer = ReadRequest;
  LinkSend(&answer, 1);
  form.SetProgressPosition(0);
  LinkReceive(&answer, 1);
  if (answer != ReadAcknowledge) {
    form.ShowMessage(Ui::BoxKind::Warning, NoAnswerText, Ui::BoxButton::Abort);
    return;
  }
  // Nothing at all in place of the size is silence too: no size is made up
  // from the acknowledge still in the variable.
  if (LinkReadRaw(1) == 0) {
    form.ShowMessage(Ui::BoxKind::Warning, NoAnswerText, Ui::BoxButton::Abort);
    return;
  }
  const unsigned exponent = ReceiveBuffer[0];
  // A shift past bit 30 would wrap the size; such a memory cannot be held.
  if (exponent > LargestSizeExponent) {
    form.ShowMessage(Ui::BoxKind::Warning, BadSizeText, Ui::BoxButton::Abort);
    return;
  }
  const std::uint32_t size = (std::uint32_t{4096} << exponent) - 1;
  form.SetProgressMax(static_cast<int>(size));
  try {
    MemoryImage.assign(size, 0xFF);
  } catch (const std::bad_alloc&) {
    EmptyImage();
    form.ShowMessage(Ui::BoxKind::Warning, BadSizeText, Ui::BoxButton::Abort);
    return;
  }
  std::uint32_t received = 0;
  bool told = false;
  const auto end = [&] {
    if (std::exchange(told, true)) return;
    if (ended) ended(received, size);
  };
  EndNow = end;
  form.ProcessMessages();
  if (StopAsked) return end();
  std::uint32_t n = 0;
  do {
    // LinkReadRaw never hands over more than it asked for.
    n = LinkReadRaw(std::min<std::uint32_t>(size - received, BufferSize));
    std::memcpy(MemoryImage.data() + received, ReceiveBuffer.data(), n);
    received += n;
    Sleep1ms();
    form.SetProgressPosition(static_cast<int>(received));
    form.ProcessMessages();
    if (StopAsked) return end();
  } while (received < size && n > 0);
  form.SetProgressPosition(0);
  end();
  // A recorder always sends its whole memory: a short stream is a failure
  // (a flat battery, a pulled cable) and must not pass for a whole one. Nor
  // is the recorder alone to blame where another program has the port.
  if (received < size) {
    const std::vector<D2XX::Holder> others = LinkOtherHolders();
    const std::string note = others.empty() ? ""
                             : others.size() == 1
                                 ? "\r\nZ portu mohl číst i jiný program: " + HolderNames(others) + "."
                                 : "\r\nZ portu mohly číst i jiné programy: " + HolderNames(others) + ".";
    form.ShowMessage(Ui::BoxKind::Warning, StoppedText(received, size) + note, Ui::BoxButton::Abort);
  }
}

}  // namespace RecorderUnit
