// Every driver call of a small download failing in turn, at each of its
// occurrences.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/Commands.h"

using TestSupport::LinkTest;

namespace {

const std::string NoAnswer =
    "Climbotrix neodpovídá\r\nDoporučuji vypnout a zapnout\r\nNebo je vybitá baterka";
const std::string NotFound = "Chyba - Climbotrix reader nenalezen\r\nZkuste opojit a připojit zařízení";
const std::string Stopped = "Climbotrix přestal vysílat: ";

}  // namespace

class FaultSweep : public LinkTest {
 protected:
  void Fresh() {
    Restart();
    auto r = TestSupport::RecorderWith(0, memory);
    r.burst = 1500;  // three chunks
    driver.Attach(Sim::InertDevice("FT232R USB UART", 0x10));
    driver.Attach(Sim::RecorderDevice(r, 0x20));
  }
  const std::vector<std::uint8_t> memory = TestSupport::CountingMemory(4096);
};

TEST_F(FaultSweep, EveryCallFailingAtEveryOccurrence) {
  // The calls a clean download makes, after a first search that left the
  // device open (so the close is part of it).
  Fresh();
  RecorderUnit::SearchCommand(window);
  std::array<std::uint64_t, Sim::CallKinds> before{}, reached{};
  for (std::size_t k = 0; k < Sim::CallKinds; ++k) before[k] = driver.Count(static_cast<Sim::Call>(k));
  RecorderUnit::ReadCommand(window);
  ASSERT_TRUE(window.boxes.empty());
  for (std::size_t k = 0; k < Sim::CallKinds; ++k)
    reached[k] = driver.Count(static_cast<Sim::Call>(k)) - before[k];

  int runs = 0;
  for (std::size_t k = 0; k < Sim::CallKinds; ++k) {
    const auto call = static_cast<Sim::Call>(k);
    for (std::uint64_t n = 1; n <= reached[k]; ++n) {
      SCOPED_TRACE(std::string(Sim::CallName(call)) + " #" + std::to_string(n));
      Fresh();
      TestSupport::FailureCounter counting(driver);
      D2XXUnit::SetDriver(&counting);
      RecorderUnit::SearchCommand(window);
      driver.FailAt(call, before[k] + n, D2XX::FT_IO_ERROR);
      RecorderUnit::ReadCommand(window);
      ++runs;

      // One error box for every call that failed, and nothing else but the
      // command's own boxes.
      int linkBoxes = 0;
      for (const auto& b : window.boxes) {
        if (b.text == NoAnswer || b.text == NotFound || b.text.rfind(Stopped, 0) == 0) continue;
        EXPECT_EQ(b.kind, Ui::BoxKind::Error);
        EXPECT_EQ(b.button, Ui::BoxButton::Ok);
        ++linkBoxes;
      }
      EXPECT_GE(counting.failures, 1);
      EXPECT_EQ(linkBoxes, counting.failures);
      const auto& image = RecorderUnit::MemoryImage;
      EXPECT_TRUE(image.empty() || image.size() == 4095) << image.size();
      if (image.size() == 4095) {
        // What did not arrive is 0xFF; what did is the recorder's memory.
        auto arrived = static_cast<std::size_t>(
            std::find_if(image.rbegin(), image.rend(), [](std::uint8_t b) { return b != 0xFF; }).base() -
            image.begin());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + arrived, memory.begin()));
      }

      // The window is usable for the next command: a clean download.
      window.boxes.clear();
      MainUnit::RunCommand(window, [this] { RecorderUnit::ReadCommand(window); });
      EXPECT_TRUE(window.boxes.empty());
      EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
      MainUnit::FormCloseCommand();
      EXPECT_EQ(driver.OpenHandles(), 0u);
      // TearDown: no closed handle ever reached the driver.
    }
  }
  EXPECT_GE(runs, 15);
}

TEST_F(FaultSweep, WhereTheCommandStopsOrGoesOn) {
  struct Case {
    Sim::Call call;
    std::uint64_t nth;  // counted within the download alone
    std::vector<std::string> boxes;
    std::size_t imageSize;
  };
  const Case cases[] = {
      {Sim::Call::ListDevices, 1, {"GetFTDeviceCount - General IO error..."}, 4095},  // previous image kept
      {Sim::Call::ListDevices, 3, {"GetFTDeviceDescription - General IO error..."}, 4095},
      {Sim::Call::OpenEx,
       1,
       {"Open_USB_Device_By_Device_Location - General IO error...", "FT_SetBaudRate - Invalid handle...",
        "FT_SetDataCharacteristics - Invalid handle...", "FT_SetFlowControl - Invalid handle...",
        "FT_SetTimeouts - Invalid handle..."},
       4095},
      {Sim::Call::Purge, 1, {"FT_Purge TX - General IO error..."}, 4095},
      {Sim::Call::Write, 1, {"FT_Write - General IO error...", NoAnswer}, 0},
      {Sim::Call::Read, 1, {"FT_Read - General IO error...", NoAnswer}, 0},
      // The size read fails: no size came, as if the recorder were silent.
      {Sim::Call::Read, 2, {"FT_Read - General IO error...", NoAnswer}, 0},
      {Sim::Call::Read, 4, {"FT_Read - General IO error...", RecorderUnit::StoppedText(1500, 4095)}, 4095},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Sim::CallName(c.call)) + " #" + std::to_string(c.nth));
    Fresh();
    RecorderUnit::MemoryImage.assign(4095, 0x11);
    RecorderUnit::SearchCommand(window);
    driver.FailAt(c.call, driver.Count(c.call) + c.nth, D2XX::FT_IO_ERROR);
    RecorderUnit::ReadCommand(window);
    EXPECT_EQ(window.BoxTexts(), c.boxes);
    EXPECT_EQ(RecorderUnit::MemoryImage.size(), c.imageSize);
  }
}
