/*
 * Test fixtures that run the program's device and recorder units against a simulated driver and a
 * scripted window. LinkTest resets both units' global state, installs a fresh SimulatedDriver and
 * FakeWindow, and on teardown checks that no closed handle was used before unhooking them again.
 * FakeWindow records every message, progress value, question and failure for later assertions, and
 * its FakeSaveDialog plays a scripted user. ForwardingDriver wraps another driver with a hook
 * before and after each call, which FailureCounter uses to count non-OK statuses. Helpers build
 * simulated recorders and address-patterned memory, and capture the device listing as text.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DataHome.h"
#include "app/WindowServices.h"
#include "console/Download.h"
#include "device/D2XXUnit.h"
#include "recorder/RecorderUnit.h"
#include "sim/SimulatedDriver.h"

namespace TestSupport {

// One message box as it was passed to ShowMessage, kept so tests can check its kind and button as
// well as its text.
struct Box {
  Ui::BoxKind kind;
  std::string text;
  Ui::BoxButton button;
};

class FakeSaveDialog final : public Ui::SaveDialog {
 public:
  void SetFileName(const std::string& name) override { fileName = name; }
  std::string FileName() const override { return fileName; }
  int FilterIndex() const override { return filterIndex; }
  // Each call logs the name on offer at that moment, even when cancelled. Cancels when confirm is
  // false or the count has reached 0. A positive count is decremented, so confirms = 2 accepts
  // twice and then cancels, while -1 is never decremented and always accepts. On acceptance, typed
  // replaces the name only if it is non-empty, and the filter index becomes chosenType.
  bool Execute() override {
    ++executed;
    offered.push_back(fileName);
    if (!confirm || confirms == 0) return false;
    if (confirms > 0) --confirms;
    if (!typed.empty()) fileName = typed;
    filterIndex = chosenType;
    return true;
  }

  std::string fileName;
  int filterIndex = 1;
  // What the user does in the dialog.
  bool confirm = true;
  int confirms = -1;  // how many more times it is confirmed; -1 every time
  std::string typed;
  int chosenType = 1;
  int executed = 0;
  std::vector<std::string> offered;
};

// The window as the commands see it, recording what they show.
class FakeWindow final : public Ui::WindowServices {
 public:
  void ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton button) override {
    boxes.push_back({kind, text, button});
  }
  void SetProgressMax(int m) override { maximum = m; }
  void SetProgressPosition(int p) override { positions.push_back(p); }
  // The counter is raised before the hook runs, so the hook sees 1 on the first call; this lets a
  // test act partway through a long operation, such as by setting closing.
  void ProcessMessages() override {
    ++processed;
    if (onProcess) onProcess(processed);
  }
  Ui::SaveDialog& SaveDialog1() override { return dialog; }
  // The closing flag is set before the answer is returned, so the caller sees Closing() as true
  // right after the question.
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (closeWhileAsking) closing = true;
    return answerYes;
  }
  bool Closing() const override { return closing; }
  void ShowFailure(const std::string& text) override { failures.push_back(text); }

  // Texts in the order the boxes were shown, without kind and button.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes) texts.push_back(b.text);
    return texts;
  }

  std::vector<Box> boxes;
  // Stays 100 until SetProgressMax is called.
  int maximum = 100;
  std::vector<int> positions;
  int processed = 0;
  std::function<void(int)> onProcess;
  FakeSaveDialog dialog;
  std::vector<std::string> questions;
  bool answerYes = true;
  // A close request arrives while the question is open.
  bool closeWhileAsking = false;
  bool closing = false;
  std::vector<std::string> failures;
};

// Passes every call on to another driver, with a look before and after.
class ForwardingDriver : public D2XX::Driver {
 public:
  explicit ForwardingDriver(D2XX::Driver& inner) : inner_(inner) {}

  D2XX::FT_STATUS FT_ListDevices(void* a, void* b, D2XX::DWORD f) override {
    Before(Sim::Call::ListDevices);
    return After(inner_.FT_ListDevices(a, b, f));
  }
  D2XX::FT_STATUS FT_OpenEx(void* a, D2XX::DWORD f, D2XX::FT_HANDLE* h) override {
    Before(Sim::Call::OpenEx);
    return After(inner_.FT_OpenEx(a, f, h));
  }
  D2XX::FT_STATUS FT_Close(D2XX::FT_HANDLE h) override {
    Before(Sim::Call::Close);
    return After(inner_.FT_Close(h));
  }
  D2XX::FT_STATUS FT_Read(D2XX::FT_HANDLE h, void* b, D2XX::DWORD n, D2XX::DWORD* r) override {
    Before(Sim::Call::Read);
    return After(inner_.FT_Read(h, b, n, r));
  }
  D2XX::FT_STATUS FT_Write(D2XX::FT_HANDLE h, void* b, D2XX::DWORD n, D2XX::DWORD* w) override {
    Before(Sim::Call::Write);
    return After(inner_.FT_Write(h, b, n, w));
  }
  D2XX::FT_STATUS FT_SetBaudRate(D2XX::FT_HANDLE h, D2XX::ULONG b) override {
    Before(Sim::Call::SetBaudRate);
    return After(inner_.FT_SetBaudRate(h, b));
  }
  D2XX::FT_STATUS FT_SetDataCharacteristics(D2XX::FT_HANDLE h, D2XX::UCHAR w, D2XX::UCHAR s,
                                            D2XX::UCHAR p) override {
    Before(Sim::Call::SetDataCharacteristics);
    return After(inner_.FT_SetDataCharacteristics(h, w, s, p));
  }
  D2XX::FT_STATUS FT_SetFlowControl(D2XX::FT_HANDLE h, D2XX::USHORT f, D2XX::UCHAR on,
                                    D2XX::UCHAR off) override {
    Before(Sim::Call::SetFlowControl);
    return After(inner_.FT_SetFlowControl(h, f, on, off));
  }
  D2XX::FT_STATUS FT_Purge(D2XX::FT_HANDLE h, D2XX::ULONG m) override {
    Before(Sim::Call::Purge);
    return After(inner_.FT_Purge(h, m));
  }
  D2XX::FT_STATUS FT_SetTimeouts(D2XX::FT_HANDLE h, D2XX::ULONG r, D2XX::ULONG w) override {
    Before(Sim::Call::SetTimeouts);
    return After(inner_.FT_SetTimeouts(h, r, w));
  }

 protected:
  // Receives which call is about to be forwarded; the default does nothing.
  virtual void Before(Sim::Call) {}
  // Gets the inner driver's status, and whatever it returns is what the caller sees; the default
  // passes the status through unchanged.
  virtual D2XX::FT_STATUS After(D2XX::FT_STATUS s) { return s; }

 private:
  // Held by reference, so the inner driver must outlive this wrapper.
  D2XX::Driver& inner_;
};

// Passes every call on, counting the calls that fail.
class FailureCounter final : public ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  int failures = 0;

 protected:
  D2XX::FT_STATUS After(D2XX::FT_STATUS s) override {
    if (s != D2XX::FT_OK) ++failures;
    return s;
  }
};

// Every test starts from the program's initial state, wired to a fresh
// simulated driver and a fake window.
class LinkTest : public ::testing::Test {
 protected:
  // Units are reset before the driver and window are installed. Sleep1ms becomes a no-op so
  // recorder waits take no real time.
  void SetUp() override {
    D2XXUnit::ResetState();
    RecorderUnit::ResetState();
    RecorderUnit::Sleep1ms = [] {};
    D2XXUnit::SetDriver(&driver);
    D2XXUnit::SetMessageBoxes(&window);
  }
  // A fresh start within one test, for each row of a table.
  void Restart() {
    // TearDown runs first so the closed-handle check covers the previous row. The members are then
    // replaced in place, so SetUp rewires the units to the same addresses.
    TearDown();
    driver = Sim::SimulatedDriver();
    window = FakeWindow();
    SetUp();
  }
  void TearDown() override {
    // Checked while the driver is still installed, before the units are unhooked and reset.
    EXPECT_FALSE(driver.ClosedHandleUsed());
    D2XXUnit::SetDriver(nullptr);
    D2XXUnit::SetMessageBoxes(nullptr);
    D2XXUnit::ResetState();
    RecorderUnit::ResetState();
  }

  Sim::SimulatedDriver driver;
  FakeWindow window;
};

// The exponent is narrowed to 8 bits, so 256 becomes 0. Memory defaults to empty.
inline Sim::Recorder RecorderWith(unsigned exponent, std::vector<std::uint8_t> memory = {}) {
  Sim::Recorder r;
  r.exponent = static_cast<std::uint8_t>(exponent);
  r.memory = std::move(memory);
  return r;
}

// A memory whose every byte tells its address, 0xFF nowhere.
inline std::vector<std::uint8_t> CountingMemory(std::size_t size) {
  std::vector<std::uint8_t> m(size);
  // Values run 0 to 250, so 0xFF never occurs; for example address 251 holds 0 and 300 holds 49.
  for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::uint8_t>(i % 251);
  return m;
}

// What `--list` prints for these backends.
inline std::string Listing(const std::vector<Console::Backend>& backends) {
  const auto path = std::filesystem::temp_directory_path() / "climbotrix-listing.txt";
  // Opened for update so the same stream can be read back after ListDevices writes to it.
  std::FILE* out = std::fopen(path.string().c_str(), "w+b");
  EXPECT_NE(out, nullptr);
  // The EXPECT has already recorded the failure; an empty string is returned.
  if (out == nullptr) return {};
  Console::ListDevices(backends, out);
  // Rewinds so reading starts at the beginning of what was written.
  std::rewind(out);
  std::string text;
  char chunk[4096];
  // Reads 4096-byte chunks until fread returns 0.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(out);
  // The file is removed only after it is closed.
  std::filesystem::remove(path);
  return text;
}

}  // namespace TestSupport
