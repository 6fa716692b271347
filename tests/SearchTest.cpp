/*
 * Tests the recorder search command against a simulated driver. Each outcome case attaches
 * devices, may make one driver call fail at a chosen occurrence, runs the search, then checks the
 * locations opened, whether a link handle is left, the boxes shown and how many line-configuration
 * calls ran. The other tests check the line settings the search opens with, that a repeated search
 * closes and reopens silently, and that a failed close before a miss leaves no handle.
 */
#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"

using namespace D2XXUnit;
using TestSupport::LinkTest;

namespace {

// The box shown when nothing matches; the outcomes loop also uses this exact text to expect an
// Abort button instead of Ok.
const std::string NotFound = "Chyba - Climbotrix reader nenalezen\r\nZkuste opojit a připojit zařízení";

struct SearchCase {
  const char* name;
  std::vector<Sim::Device> devices;
  // This call, at this occurrence, fails with "Invalid handle".
  std::optional<std::pair<Sim::Call, std::uint64_t>> fails;
  std::vector<std::uint32_t> opened;  // locations opened, in order
  bool open;                          // LinkHandle afterwards
  std::vector<std::string> boxes;
  // Zero when no open was attempted; four when each of the four setters ran once.
  std::uint64_t configurationCalls;  // baud + framing + flow + time-outs
};

Sim::Device Rec(std::uint32_t location) { return Sim::RecorderDevice(Sim::Recorder{}, location); }

}  // namespace

class Search : public LinkTest {};

TEST_F(Search, Outcomes) {
  // The 25-character and upper-case cases expect NotFound, so a name that only starts with the
  // product string, or differs in case, is not a match. When the open fails, configuration still
  // runs and each call adds its own Ok box.
  const SearchCase cases[] = {
      {"none attached", {}, {}, {}, false, {NotFound}, 0},
      {"other device only", {Sim::InertDevice("FT232R USB UART", 0x11)}, {}, {}, false, {NotFound}, 0},
      {"match at index 1", {Sim::InertDevice("FT232R USB UART", 0x11), Rec(0x22)}, {}, {0x22}, true, {}, 4},
      {"two matches, first taken", {Rec(0x31), Rec(0x32)}, {}, {0x31}, true, {}, 4},
      {"25 characters starting with the name",
       {Sim::InertDevice("Climbotrix reader 1234567", 0x41)},
       {},
       {},
       false,
       {NotFound},
       0},
      {"other letter case", {Sim::InertDevice("CLIMBOTRIX", 0x51)}, {}, {}, false, {NotFound}, 0},
      {"count fails",
       {Rec(0x61)},
       std::pair<Sim::Call, std::uint64_t>{Sim::Call::ListDevices, 1},
       {},
       false,
       {"GetFTDeviceCount - Invalid handle..."},
       0},
      {"description fails",
       {Rec(0x71)},
       std::pair<Sim::Call, std::uint64_t>{Sim::Call::ListDevices, 2},
       {},
       false,
       {"GetFTDeviceDescription - Invalid handle..."},
       0},
      {"location fails",
       {Rec(0x81)},
       std::pair<Sim::Call, std::uint64_t>{Sim::Call::ListDevices, 3},
       {},
       false,
       {"GetFTDeviceLocation - Invalid handle..."},
       0},
      {"open fails, configuration still runs",
       {Rec(0x91)},
       std::pair<Sim::Call, std::uint64_t>{Sim::Call::OpenEx, 1},
       {},
       false,
       {"Open_USB_Device_By_Device_Location - Invalid handle...", "FT_SetBaudRate - Invalid handle...",
        "FT_SetDataCharacteristics - Invalid handle...", "FT_SetFlowControl - Invalid handle...",
        "FT_SetTimeouts - Invalid handle..."},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    for (const auto& d : c.devices) driver.Attach(d);
    // The occurrence picks which listing query fails: with ListDevices, 1 is the count, 2 the
    // description and 3 the location, as the expected box texts show.
    if (c.fails) driver.FailAt(c.fails->first, c.fails->second, D2XX::FT_INVALID_HANDLE);
    RecorderUnit::SearchCommand(window);
    EXPECT_EQ(driver.OpenedLocations(), c.opened);
    EXPECT_EQ(LinkHandle != nullptr, c.open);
    EXPECT_EQ(window.BoxTexts(), c.boxes);
    for (const auto& b : window.boxes) {
      EXPECT_EQ(b.kind, Ui::BoxKind::Error);
      // Only the not-found box carries Abort; every box for a failed driver call carries Ok.
      EXPECT_EQ(b.button, b.text == NotFound ? Ui::BoxButton::Abort : Ui::BoxButton::Ok);
    }
    EXPECT_EQ(driver.Count(Sim::Call::SetBaudRate) + driver.Count(Sim::Call::SetDataCharacteristics) +
                  driver.Count(Sim::Call::SetFlowControl) + driver.Count(Sim::Call::SetTimeouts),
              c.configurationCalls);
  }
}

TEST_F(Search, OpensWithTheRecordersLineSettings) {
  driver.Attach(Rec(0x22));
  RecorderUnit::SearchCommand(window);
  const Sim::Settings* s = driver.SettingsOf(LinkHandle);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->baud, 57600u);
  EXPECT_EQ(s->wordLength, 8);
  EXPECT_EQ(s->stopBits, 0);
  EXPECT_EQ(s->parity, 0);
  EXPECT_EQ(s->flow, 0);
  EXPECT_EQ(s->xon, 0x11);
  EXPECT_EQ(s->xoff, 0x13);
  EXPECT_EQ(s->readTimeoutMs, 100u);
  EXPECT_EQ(s->writeTimeoutMs, 0u);
}

TEST_F(Search, PressingTwiceClosesAndReopensWithoutABox) {
  driver.Attach(Rec(0x22));
  RecorderUnit::SearchCommand(window);
  void* first = LinkHandle;
  RecorderUnit::SearchCommand(window);
  EXPECT_NE(LinkHandle, nullptr);
  EXPECT_NE(LinkHandle, first);
  // One close and one open handle afterwards: the first handle is released before the same
  // location 0x22 is opened again.
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
  EXPECT_EQ(driver.OpenHandles(), 1u);
  EXPECT_EQ(driver.OpenedLocations(), (std::vector<std::uint32_t>{0x22, 0x22}));
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(Search, NotFoundAfterAnEarlierOpenLeavesNoHandle) {
  const auto slot = driver.Attach(Rec(0x22));
  RecorderUnit::SearchCommand(window);
  driver.Unplug(slot);
  // The unplugged recorder's old handle fails to close, and that box comes before the not-found
  // one; the handle is cleared all the same.
  RecorderUnit::SearchCommand(window);
  EXPECT_EQ(LinkHandle, nullptr);
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"FT_Close - General IO error...", NotFound}));
}
