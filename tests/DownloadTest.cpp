/*
 * Drives RecorderUnit::ReadCommand against a simulated recorder and checks the memory image it
 * builds, the progress bar, the boxes it shows and how it ends. As these tests expect, a download
 * purges TX then RX, writes one request byte, and reads a one-byte acknowledge and a one-byte size
 * exponent k. It then streams 4096 << k bytes of memory into an image one byte shorter, in reads
 * of at most BufferSize. Recorder options (leftovers, bursts, stopping, vanishing, silence, a
 * wrong acknowledge) reach each failure path, and Expected builds the image a run should leave.
 * The last two tests close the window or start other commands from inside the progress callback.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "app/Commands.h"

using namespace D2XXUnit;
using RecorderUnit::MemoryImage;
using TestSupport::CountingMemory;
using TestSupport::LinkTest;
using TestSupport::RecorderWith;

namespace {

// Box texts for a recorder with no valid answer, for no recorder found, and for a reported size
// that cannot be read.
const std::string NoAnswer =
    "Climbotrix neodpovídá\r\nDoporučuji vypnout a zapnout\r\nNebo je vybitá baterka";
const std::string NotFound = "Chyba - Climbotrix reader nenalezen\r\nZkuste opojit a připojit zařízení";
const std::string BadSize = "Climbotrix ohlásil velikost paměti, kterou nelze přečíst";

// Size bytes of 0xFF with the first min(arrived, memory size, size) bytes of memory copied in. For
// example, 32768 bytes of memory, size 32767 and 10000 arrived give 10000 copied bytes, then 22767
// bytes of 0xFF.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& memory, std::size_t size,
                                   std::size_t arrived) {
  std::vector<std::uint8_t> image(size, 0xFF);
  std::copy_n(memory.begin(), std::min({arrived, memory.size(), size}), image.begin());
  return image;
}

}  // namespace

class Download : public LinkTest {
 protected:
  // The inert device is attached first, so the recorder is never the first device listed. Returns
  // the recorder's slot for a later Unplug.
  std::size_t AttachRecorder(Sim::Recorder r) {
    driver.Attach(Sim::InertDevice("FT232R USB UART", 0x10));
    return driver.Attach(Sim::RecorderDevice(std::move(r), 0x20));
  }
};

struct SizeCase {
  unsigned exponent;
  std::size_t size;
  std::uint64_t reads;  // reads of the memory stream, besides the two one-byte ones
};

TEST_F(Download, ImageHasTheSizeOfTheMemoryLessOneAndNoReadExceedsTheBuffer) {
  // Memory reads are the image size over 65536, rounded up: 4095, 32767 and 65535 take one, 131071
  // takes two, 262143 takes four.
  const SizeCase cases[] = {{0, 4095, 1}, {3, 32767, 1}, {4, 65535, 1}, {5, 131071, 2}, {6, 262143, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exponent);
    Restart();
    const auto memory = CountingMemory(std::size_t{4096} << c.exponent);
    AttachRecorder(RecorderWith(c.exponent, memory));
    // What the command asks for, before the link keeps it within its buffer.
    static std::uint32_t largestAsked;
    largestAsked = 0;
    OnReadRequest = [](std::uint32_t count) { largestAsked = std::max(largestAsked, count); };
    RecorderUnit::ReadCommand(window);
    EXPECT_EQ(MemoryImage, Expected(memory, c.size, c.size));
    // The command asks for the whole image capped at BufferSize, so 262143 is asked as 65536, and
    // the driver never sees more than that either.
    EXPECT_EQ(largestAsked, std::min<std::uint32_t>(c.size, BufferSize));
    EXPECT_LE(driver.LargestReadRequest(), BufferSize);
    EXPECT_EQ(driver.Count(Sim::Call::Read), 2 + c.reads);
    EXPECT_TRUE(window.boxes.empty());
    // The bar's maximum is the image size, and the bar ends back at 0.
    EXPECT_EQ(window.maximum, static_cast<int>(c.size));
    EXPECT_EQ(window.positions.back(), 0);
  }
}

TEST_F(Download, AsksForTheMemoryAfterPurgingTransmitThenReceive) {
  AttachRecorder(RecorderWith(0));
  RecorderUnit::ReadCommand(window);
  // Transmit is purged before receive, and the single request byte 0x02 is the only write.
  EXPECT_EQ(driver.PurgeMasks(), (std::vector<D2XX::ULONG>{D2XX::FT_PURGE_TX, D2XX::FT_PURGE_RX}));
  EXPECT_EQ(SendBuffer[0], 0x02);
  EXPECT_EQ(driver.Count(Sim::Call::Write), 1u);
}

TEST_F(Download, BytesWaitingOnTheLineBeforeTheRequestAreDropped) {
  // What could be taken for the answer, the size and the memory.
  const std::vector<std::vector<std::uint8_t>> leftovers = {
      {0x15}, {0x03, 0x05}, {0x03, 0x00, 0xAA, 0xBB}, std::vector<std::uint8_t>(5000, 0x5A)};
  // Each leftover is on the line before the request. It must be dropped so that the image still
  // matches the memory exactly and no box appears.
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.size());
    Restart();
    auto recorder = RecorderWith(0, CountingMemory(4096));
    recorder.leftover = leftover;
    AttachRecorder(recorder);
    RecorderUnit::ReadCommand(window);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(MemoryImage, Expected(recorder.memory, 4095, 4095));
  }
}

// A recorder always sends its whole memory: a short stream is a failure,
// said after the bar is back at 0, and what came can still be saved.
TEST_F(Download, StreamStoppingPartWayLeavesFFAfterTheLastByteAndAWarning) {
  // A stop at 0 means no memory byte arrives at all, so the image is entirely 0xFF.
  const std::uint64_t stops[] = {10000, 0};
  const auto memory = CountingMemory(32768);
  for (const std::uint64_t stop : stops) {
    SCOPED_TRACE(stop);
    Restart();
    auto r = RecorderWith(3, memory);
    r.stopAfter = stop;
    r.burst = 1500;  // several short reads before the stream stops
    AttachRecorder(r);
    // Runs at each progress step; a box already present there would mean the warning came while
    // the bar still moved.
    window.onProcess = [&](int) { EXPECT_TRUE(window.boxes.empty()); };
    RecorderUnit::ReadCommand(window);
    EXPECT_EQ(MemoryImage, Expected(memory, 32767, stop));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Climbotrix přestal vysílat: přišlo " + std::to_string(stop) +
                                        " z 32767 bajtů. Zbytek paměti je 0xFF.");
    EXPECT_EQ(window.boxes[0].kind, Ui::BoxKind::Warning);
    EXPECT_EQ(window.boxes[0].button, Ui::BoxButton::Abort);
    EXPECT_EQ(window.positions.back(), 0);
    // executed counts the dialog opening even when it is declined, which shows a partial image can
    // still be saved.
    window.dialog.confirm = false;
    MainUnit::SaveCommand(window);
    EXPECT_EQ(window.dialog.executed, 1);
  }
}

TEST_F(Download, ProgressRisesToWhatArrivedThenDropsToZero) {
  auto r = RecorderWith(2, CountingMemory(16384));
  r.burst = 4000;
  AttachRecorder(r);
  RecorderUnit::ReadCommand(window);
  // Bursts of 4000 move the bar in 4000 steps until the last read, which is cut to the 16383 bytes
  // the image holds. The bar then drops to 0.
  EXPECT_EQ(window.positions, (std::vector<int>{0, 4000, 8000, 12000, 16000, 16383, 0}));
  EXPECT_EQ(window.maximum, 16383);
}

struct RefusalCase {
  const char* name;
  bool silent;
  std::uint8_t acknowledge;
  std::uint8_t exponent;
  std::string box;
  // The recorder sends its acknowledge and nothing after it.
  bool acknowledgeOnly = false;
};

TEST_F(Download, RecorderThatDoesNotAnswerOrReportsAnUnreadableSize) {
  // Each refusal leaves one Abort warning and empties the image of an earlier download, so nothing
  // remains to save. Exponents 20, 31 and 255 are all rejected as unreadable sizes.
  const RefusalCase cases[] = {
      {"wrong acknowledge 0x15", false, 0x15, 3, NoAnswer},
      {"silence", true, 0x03, 3, NoAnswer},
      // No size is made up from the acknowledge (it would be k = 3).
      {"acknowledge and then nothing", false, 0x03, 3, NoAnswer, true},
      {"exponent 20", false, 0x03, 20, BadSize},
      {"exponent 31", false, 0x03, 31, BadSize},
      {"exponent 255", false, 0x03, 255, BadSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    MemoryImage.assign(4095, 0x55);  // an earlier download
    auto r = RecorderWith(c.exponent);
    r.silent = c.silent;
    r.acknowledge = c.acknowledge;
    r.acknowledgeOnly = c.acknowledgeOnly;
    AttachRecorder(r);
    RecorderUnit::ReadCommand(window);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, c.box);
    EXPECT_EQ(window.boxes[0].kind, Ui::BoxKind::Warning);
    EXPECT_EQ(window.boxes[0].button, Ui::BoxButton::Abort);
    EXPECT_TRUE(MemoryImage.empty());
    // Nothing to save afterwards: no dialog opens.
    MainUnit::SaveCommand(window);
    EXPECT_EQ(window.dialog.executed, 0);
  }
}

TEST_F(Download, NoRecorderShowsOnlyTheNotFoundBoxAndKeepsThePreviousImage) {
  const auto slot = AttachRecorder(RecorderWith(0, CountingMemory(4096)));
  RecorderUnit::ReadCommand(window);
  const auto previous = MemoryImage;
  ASSERT_EQ(previous.size(), 4095u);
  driver.Unplug(slot);
  // Unplugging slot 0 as well leaves no device of any kind to find.
  driver.Unplug(0);
  window.boxes.clear();
  RecorderUnit::ReadCommand(window);
  // The earlier device is gone, so its close reports too.
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"FT_Close - General IO error...", NotFound}));
  // A failed search must not touch the image of the earlier download.
  EXPECT_EQ(MemoryImage, previous);
}

TEST_F(Download, DeviceGoingAwayMidStreamShowsItsBoxAndTheWarningAndKeepsWhatArrived) {
  const auto memory = CountingMemory(32768);
  auto r = RecorderWith(3, memory);
  r.burst = 2048;
  // The device vanishes after 5000 bytes, part-way through the third 2048-byte burst. The read
  // error box comes first, then the usual stop warning, and the 5000 bytes are kept.
  r.goneAfter = 5000;
  AttachRecorder(r);
  RecorderUnit::ReadCommand(window);
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"FT_Read - General IO error...",
                                                         RecorderUnit::StoppedText(5000, 32767)}));
  EXPECT_EQ(MemoryImage, Expected(memory, 32767, 5000));
}

TEST_F(Download, ClosingTheWindowAfterAnyChunkStopsBeforeTheNextDriverCall) {
  const auto memory = CountingMemory(4096);
  // 4095 bytes in chunks of 1000: five chunks, six chances to close.
  for (int closeAt = 1; closeAt <= 6; ++closeAt) {
    SCOPED_TRACE(closeAt);
    Restart();
    auto r = RecorderWith(0, memory);
    r.burst = 1000;
    AttachRecorder(r);
    std::uint64_t callsAtClose = 0;
    // onProcess gets a running count. At the chosen count the window closes and the driver's call
    // total is noted, and that total must not grow afterwards. Exactly one close must have run,
    // leaving no open handle and no box.
    window.onProcess = [&](int n) {
      if (n != closeAt) return;
      MainUnit::FormCloseCommand();
      callsAtClose = driver.TotalCalls();
    };
    RecorderUnit::ReadCommand(window);
    EXPECT_FALSE(RecorderUnit::DownloadRunning());
    EXPECT_EQ(driver.TotalCalls(), callsAtClose);
    EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
    EXPECT_EQ(driver.OpenHandles(), 0u);
    EXPECT_EQ(LinkHandle, nullptr);
    EXPECT_TRUE(window.boxes.empty());
  }
}

TEST_F(Download, OtherCommandsDoNothingWhileADownloadRuns) {
  AttachRecorder(RecorderWith(0, CountingMemory(4096)));
  MemoryImage.clear();
  std::uint64_t reads = 0;
  // At the first progress step, a second download, a search and a save are started through
  // RunCommand. None of them reaches the driver or opens a dialog, as the unchanged read count,
  // the single OpenEx and dialog.executed of 0 show.
  window.onProcess = [&](int n) {
    if (n != 1) return;
    reads = driver.Count(Sim::Call::Read);
    MainUnit::RunCommand(window, [&] { RecorderUnit::ReadCommand(window); });
    MainUnit::RunCommand(window, [&] { RecorderUnit::SearchCommand(window); });
    MainUnit::RunCommand(window, [&] { MainUnit::SaveCommand(window); });
    EXPECT_EQ(driver.Count(Sim::Call::Read), reads);
    EXPECT_EQ(driver.Count(Sim::Call::OpenEx), 1u);
  };
  MainUnit::RunCommand(window, [&] { RecorderUnit::ReadCommand(window); });
  EXPECT_EQ(window.dialog.executed, 0);
  EXPECT_EQ(MemoryImage.size(), 4095u);
  // Once it has ended, the next command runs.
  MainUnit::RunCommand(window, [&] { RecorderUnit::SearchCommand(window); });
  // The search after the download opens a device a second time.
  EXPECT_EQ(driver.Count(Sim::Call::OpenEx), 2u);
}
