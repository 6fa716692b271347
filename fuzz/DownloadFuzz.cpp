// The search and download against a recorder and driver that the input
// scripts: the devices, every call's status, the acknowledge, the exponent,
// the memory stream and where it stops, and when the window closes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "device/D2XXUnit.h"
#include "recorder/RecorderUnit.h"

using namespace D2XX;

namespace {

// Aborts, which the fuzzer reports as a crash.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Hands out the input's bytes in order; once they run out, Next returns whenEmpty, so every input,
// however short, plays to an end.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next(std::uint8_t whenEmpty = 0) { return at_ < size_ ? data_[at_++] : whenEmpty; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Every answer comes from the script; failures counts each error status returned, to be matched
// against the error boxes.
class ScriptedDriver final : public Driver {
 public:
  explicit ScriptedDriver(Script& s) : s_(s) {}

  int failures = 0;
  bool windowClosed = false;
  std::uint64_t reads = 0;
  bool exponentArrived = false;
  std::uint8_t exponent = 0;
  std::vector<std::uint8_t> memory;  // what successful reads after the first two handed over

  FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) override {
    Enter();
    if (FT_STATUS st = Status()) return st;
    if (flags == FT_LIST_NUMBER_ONLY) {
      // Zero to three devices; the later by-index calls check their index against this count.
      devices_ = s_.Next() % 4;
      *static_cast<DWORD*>(pArg1) = devices_;
      return FT_OK;
    }
    const auto index = reinterpret_cast<std::uintptr_t>(pArg1);
    if (index >= devices_) return Fail(FT_DEVICE_NOT_FOUND);
    if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION)) {
      static const char* const Names[] = {"Climbotrix", "climbotrix", "Climbotrix 2", ""};
      auto* out = static_cast<char*>(pArg2);
      std::memset(out, 0, DescriptionSize);
      const std::uint8_t pick = s_.Next();
      // A description of all DescriptionSize bytes without a NUL when pick is 0xFF; otherwise one
      // of four names, one of them empty and one lower-case.
      if (pick == 0xFF)
        std::memset(out, 'C', DescriptionSize);  // no NUL at all
      else
        std::strcpy(out, Names[pick % 4]);
      return FT_OK;
    }
    if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION)) {
      *static_cast<DWORD*>(pArg2) = static_cast<DWORD>(0x100 + index);
      return FT_OK;
    }
    return Fail(FT_INVALID_PARAMETER);
  }
  FT_STATUS FT_OpenEx(void*, DWORD flags, FT_HANDLE* handle) override {
    Enter();
    Require(flags == FT_OPEN_BY_LOCATION);
    if (FT_STATUS st = Status()) return st;
    // Handles count up from 0x40, so none is null and none comes twice; that lets closed_ catch
    // any use of a closed handle.
    const std::uintptr_t h = next_++;
    open_.insert(h);
    *handle = reinterpret_cast<FT_HANDLE>(h);
    return FT_OK;
  }
  FT_STATUS FT_Close(FT_HANDLE handle) override {
    if (FT_STATUS st = Use(handle)) return st;
    // The handle is released before the scripted status, so a close that reports failure still
    // counts as closed.
    open_.erase(reinterpret_cast<std::uintptr_t>(handle));
    closed_.insert(reinterpret_cast<std::uintptr_t>(handle));
    return Status();
  }
  FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) override {
    Require(toRead <= D2XXUnit::BufferSize);
    ++reads;
    if (FT_STATUS st = Use(handle)) return st;
    if (FT_STATUS st = Status()) {
      // A failing driver may still have scribbled over the buffer.
      std::memset(buffer, 0xA5, std::min<DWORD>(toRead, 16));
      *received = toRead;
      return st;
    }
    const std::uint8_t shape = s_.Next(0);
    // 0 gives no bytes, 0xF0 and above all that was asked, else at most shape times 61: shape 3
    // gives up to 183. An exhausted script gives 0.
    DWORD n = shape == 0 ? 0 : shape >= 0xF0 ? toRead : std::min<DWORD>(toRead, shape * 61u);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (DWORD i = 0; i < n; ++i) {
      // Early bytes from the script, the rest made up from it.
      out[i] = reads <= 2 ? s_.Next() : static_cast<std::uint8_t>(seed_ = seed_ * 1103515245u + 12345u) >> 1;
    }
    if (reads == 2 && n > 0) {
      // Memories beyond 4 MiB take the fuzzer's time without new paths;
      // exponents from 20 on, which the download refuses, stay.
      if (out[0] > 10 && out[0] < 20) out[0] %= 11;
      // reads counts failing calls too, so the exponent is set only when the second call succeeded
      // with at least one byte.
      exponentArrived = true;
      exponent = out[0];
    }
    if (reads > 2) memory.insert(memory.end(), out, out + n);
    *received = n;
    return FT_OK;
  }
  FT_STATUS FT_Write(FT_HANDLE handle, void*, DWORD toWrite, DWORD* sent) override {
    Require(toWrite <= D2XXUnit::BufferSize);
    if (FT_STATUS st = Use(handle)) return st;
    *sent = toWrite;
    return Status();
  }
  FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG) override { return Simple(h); }
  FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR) override { return Simple(h); }
  FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT, UCHAR, UCHAR) override { return Simple(h); }
  FT_STATUS FT_Purge(FT_HANDLE h, ULONG) override { return Simple(h); }
  FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG, ULONG) override { return Simple(h); }

 private:
  void Enter() { Require(!windowClosed); }
  FT_STATUS Fail(FT_STATUS st) {
    ++failures;
    return st;
  }
  // Mostly success; now and then one of the driver's statuses, or one
  // beyond them.
  FT_STATUS Status() {
    const std::uint8_t b = s_.Next(0);
    // 224 of 256 values give FT_OK, the rest statuses 1 to 19, each counted as a failure; with the
    // script spent this is FT_OK.
    return b < 0xE0 ? FT_OK : Fail(1 + (b - 0xE0) % 19);
  }
  FT_STATUS Use(FT_HANDLE handle) {
    Enter();
    const auto h = reinterpret_cast<std::uintptr_t>(handle);
    Require(closed_.count(h) == 0);  // never a handle that was closed
    if (h == 0 || open_.count(h) == 0) return Fail(FT_INVALID_HANDLE);
    return FT_OK;
  }
  FT_STATUS Simple(FT_HANDLE h) {
    if (FT_STATUS st = Use(h)) return st;
    return Status();
  }

  Script& s_;
  DWORD devices_ = 0;
  std::set<std::uintptr_t> open_, closed_;
  std::uintptr_t next_ = 0x40;
  std::uint32_t seed_ = 1;
};

// Counts the error boxes with an OK button apart from all others, and closes the window at the
// chosen ProcessMessages call.
class Window final : public Ui::WindowServices {
 public:
  Window(ScriptedDriver& d, int closeAt) : driver_(d), closeAt_(closeAt) {}
  int linkBoxes = 0;
  int ownBoxes = 0;
  void ShowMessage(Ui::BoxKind kind, const std::string&, Ui::BoxButton button) override {
    if (kind == Ui::BoxKind::Error && button == Ui::BoxButton::Ok)
      ++linkBoxes;
    else
      ++ownBoxes;
  }
  void SetProgressMax(int m) override { Require(m > 0); }
  void SetProgressPosition(int p) override { Require(p >= 0); }
  void ProcessMessages() override {
    // processed_ is at least 1 after the increment, so closeAt 0 never closes; after the close,
    // any driver call through Enter aborts.
    if (++processed_ != closeAt_) return;
    MainUnit::FormCloseCommand();
    driver_.windowClosed = true;
  }
  // The download is not expected to save or report a failure here; either aborts.
  Ui::SaveDialog& SaveDialog1() override { std::abort(); }
  bool AskYesNo(const std::string&) override { return false; }
  void ShowFailure(const std::string&) override { std::abort(); }

 private:
  ScriptedDriver& driver_;
  int closeAt_;
  int processed_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says when the window closes (0: it stays open).
  const int closeAt = data[0] % 8;
  Script script(data + 1, size - 1);
  ScriptedDriver driver(script);
  Window window(driver, closeAt);
  // Each input starts from reset unit state, with Sleep1ms made a no-op so waits cost no time.
  D2XXUnit::ResetState();
  RecorderUnit::ResetState();
  RecorderUnit::Sleep1ms = [] {};
  D2XXUnit::SetDriver(&driver);
  D2XXUnit::SetMessageBoxes(&window);

  RecorderUnit::ReadCommand(window);

  // The error boxes with OK must number as many as the failure statuses the driver returned.
  Require(window.linkBoxes == driver.failures);
  Require(!RecorderUnit::DownloadRunning());
  const auto& image = RecorderUnit::MemoryImage;
  if (!image.empty()) {
    // Without an exponent from the second read, the size must follow ReadAcknowledge.
    const unsigned k = driver.exponentArrived ? driver.exponent : RecorderUnit::ReadAcknowledge;
    Require(k <= RecorderUnit::LargestSizeExponent);
    // 4096 << k less one byte: k = 3 gives 32767.
    Require(image.size() == (std::size_t{4096} << k) - 1);
    // What arrived must open the image in order, anything past its size unread, and the rest must
    // stay 0xFF.
    const std::size_t arrived = std::min(driver.memory.size(), image.size());
    Require(std::equal(image.begin(), image.begin() + static_cast<long>(arrived), driver.memory.begin()));
    Require(std::all_of(image.begin() + static_cast<long>(arrived), image.end(),
                        [](std::uint8_t b) { return b == 0xFF; }));
  }
  // Whether or not the window closed during the download, no link may stay open after the close
  // command.
  if (!driver.windowClosed) MainUnit::FormCloseCommand();
  Require(D2XXUnit::LinkHandle == nullptr);
  D2XXUnit::SetDriver(nullptr);
  D2XXUnit::SetMessageBoxes(nullptr);
  return 0;
}
