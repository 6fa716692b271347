/*
 * Tests that the vendor-library driver loads only from a usable library and then drives the
 * recorder in the call order that the fake library logs. They also check that CombinedDriver
 * merges the listings of several backends and sends each handle's calls to the backend that listed
 * its device. The fake library's hooks (its log, its memory, refused opens) are reached by opening
 * it a second time and looking up their symbols. The tests share the fixture's window and
 * simulated driver.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "console/Download.h"
#include "device/CombinedDriver.h"
#include "device/VendorLibraryDriver.h"
#include "platform/DynamicLibrary.h"

using namespace D2XX;

class VendorLibrary : public TestSupport::LinkTest {};

// Load tries the candidate paths in order and yields null when none opens, when the one that opens
// is the build without purge, or when the list is empty; a missing first path does not stop a
// later one from loading.
TEST_F(VendorLibrary, MissingOrIncompleteLibraryMeansNoVendorDriver) {
  EXPECT_EQ(Vendor::VendorLibraryDriver::Load({"/nonexistent/libftd2xx.so"}), nullptr);
  EXPECT_EQ(Vendor::VendorLibraryDriver::Load({FAKE_VENDOR_LIBRARY_WITHOUT_PURGE}), nullptr);
  EXPECT_EQ(Vendor::VendorLibraryDriver::Load({}), nullptr);
  EXPECT_NE(Vendor::VendorLibraryDriver::Load({"/nonexistent/libftd2xx.so", FAKE_VENDOR_LIBRARY}), nullptr);
}

TEST_F(VendorLibrary, SearchAndDownloadThroughItInTheVendorsShapes) {
  auto vendor = Vendor::VendorLibraryDriver::Load({FAKE_VENDOR_LIBRARY});
  ASSERT_NE(vendor, nullptr);
  auto library = Platform::DynamicLibrary::Open(FAKE_VENDOR_LIBRARY);
  ASSERT_NE(library, nullptr);
  auto logOf = reinterpret_cast<const char* (*)()>(library->Symbol("fake_ftd2xx_log"));
  ASSERT_NE(logOf, nullptr);
  // The log keeps growing across the process, so only what comes after this length is compared
  // below.
  const std::size_t logBefore = std::string(logOf()).size();
  D2XXUnit::SetDriver(vendor.get());
  RecorderUnit::ReadCommand(window);
  D2XXUnit::LinkClose();
  EXPECT_TRUE(window.boxes.empty());

  // Ask the library itself what it holds and what it was called with.
  auto memoryOf =
      reinterpret_cast<const std::uint8_t* (*)(std::size_t*)>(library->Symbol("fake_ftd2xx_memory"));
  ASSERT_NE(memoryOf, nullptr);
  std::size_t size = 0;
  const std::uint8_t* memory = memoryOf(&size);
  // Only the first 8191 bytes are compared, the length of the one large FT_Read in the log.
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory, memory + 8191));

  const std::string log = std::string(logOf()).substr(logBefore);
  // The calls in order: a count, two listing passes by index, an open by location 0x12, the line's
  // setup, two purges, a one-byte command write, two one-byte reads, the 8191-byte memory read,
  // and the close.
  const char* const expected[] = {
      "FT_ListDevices count flags=0x80000000\n"
      "FT_ListDevices index=0 flags=0x40000002\n"
      "FT_ListDevices index=1 flags=0x40000002\n"
      "FT_ListDevices index=1 flags=0x40000004\n"
      "FT_OpenEx location=0x12 flags=4\n"
      "FT_SetBaudRate 57600\n"
      "FT_SetDataCharacteristics 8 0 0\n"
      "FT_SetFlowControl 0 0x11 0x13\n"
      "FT_SetTimeouts 100 0\n"
      "FT_Purge 2\n"
      "FT_Purge 1\n"
      "FT_Write 1 first=0x2\n"
      "FT_Read 1\n"
      "FT_Read 1\n"
      "FT_Read 8191\n"
      "FT_Close\n",
  };
  EXPECT_EQ(log, expected[0]);
}

TEST_F(VendorLibrary, CombinedListingRoutesEachCallToTheBackendThatListedTheDevice) {
  Sim::SimulatedDriver first;
  // The inert device shares the recorder's location, so the checks below show that calls follow
  // the backend that listed the device and not its location.
  first.Attach(Sim::InertDevice("FT232R USB UART", 0x12));  // the same location as the recorder
  first.Attach(Sim::InertDevice("", 0x13));
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096)), 0x12));
  Drivers::CombinedDriver combined({&first, &driver});
  D2XXUnit::SetDriver(&combined);

  RecorderUnit::ReadCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(D2XXUnit::DeviceCount, 3);
  // CountingMemory(4096) gives an image of 4095 bytes, one less than the recorder holds.
  EXPECT_EQ(RecorderUnit::MemoryImage.size(), 4095u);
  EXPECT_EQ(first.Count(Sim::Call::OpenEx) + first.Count(Sim::Call::Read) + first.Count(Sim::Call::Write),
            0u);
  EXPECT_EQ(driver.OpenedLocations(), std::vector<std::uint32_t>{0x12});

  EXPECT_EQ(D2XXUnit::LinkClose(), FT_OK);
  EXPECT_EQ(driver.OpenHandles(), 0u);
  // The closed handle is gone: a call with it reaches no backend.
  EXPECT_EQ(D2XXUnit::LinkSetBaud(), FT_INVALID_HANDLE);
  // The single SetBaudRate is the one made when the device was opened for the read; the call after
  // the close added none.
  EXPECT_EQ(driver.Count(Sim::Call::SetBaudRate), 1u);
}

TEST_F(VendorLibrary, BackendThatCannotListDoesNotHideTheOthers) {
  Sim::SimulatedDriver broken;
  // A listing failure in one backend is skipped: the recorder on the other is still found and
  // opened, and no box is shown.
  broken.FailAt(Sim::Call::ListDevices, 1, FT_OTHER_ERROR);
  driver.Attach(Sim::RecorderDevice(Sim::Recorder{}, 0x21));
  Drivers::CombinedDriver combined({&broken, &driver});
  D2XXUnit::SetDriver(&combined);
  RecorderUnit::SearchCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_NE(D2XXUnit::LinkHandle, nullptr);
  D2XXUnit::LinkClose();

  Drivers::CombinedDriver alone({&broken});
  D2XXUnit::SetDriver(&alone);
  // With the failing backend as the only one, its error reaches the user as the box text.
  broken.FailAt(Sim::Call::ListDevices, 2, FT_OTHER_ERROR);
  RecorderUnit::SearchCommand(window);
  EXPECT_EQ(window.BoxTexts(), std::vector<std::string>{"GetFTDeviceCount - Other error ..."});
}

// The listing through the vendor's library: a device that another program
// holds gets the hint, one refused otherwise its own status's text.
TEST_F(VendorLibrary, ListingSaysWhyEachDeviceCannotBeOpened) {
  auto vendor = Vendor::VendorLibraryDriver::Load({FAKE_VENDOR_LIBRARY});
  ASSERT_NE(vendor, nullptr);
  auto library = Platform::DynamicLibrary::Open(FAKE_VENDOR_LIBRARY);
  auto refuse = reinterpret_cast<void (*)(DWORD, FT_STATUS)>(library->Symbol("fake_ftd2xx_refuse_open"));
  ASSERT_NE(refuse, nullptr);
  // Refusals stay set inside the shared library, so both are reset to FT_OK at the end of the
  // test.
  refuse(0x11, FT_DEVICE_NOT_OPENED);
  refuse(0x12, FT_INSUFFICIENT_RESOURCES);
  const std::string listing = TestSupport::Listing({{"vendor library", vendor.get(), "", "", ""}});
  EXPECT_NE(listing.find("  0  \"\"  0x11  vendor library  cannot be opened: - Device not opened... another "
                         "program may hold it (a terminal program, a second reader): close it"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("* 1  \"Climbotrix\"  0x12  vendor library  cannot be opened: - Insufficient "
                         "resources...\n"),
            std::string::npos)
      << listing;
  refuse(0x11, FT_OK);
  refuse(0x12, FT_OK);
}

#ifdef _WIN32
TEST_F(VendorLibrary, BareNameIsNeverTakenFromTheProgramsOrTheCurrentFolder) {
  // The fake lies beside this program under the vendor's name.
  const std::filesystem::path beside = std::filesystem::path(FAKE_VENDOR_LIBRARY).parent_path();
  ASSERT_TRUE(std::filesystem::exists(beside / "FTD2XX.dll"));
  const auto before = std::filesystem::current_path();
  // Switching into the program's own folder makes it the current folder as well, so one call
  // covers both places the name must not be taken from; the previous folder is restored
  // afterwards.
  std::filesystem::current_path(beside);
  EXPECT_EQ(Vendor::VendorLibraryDriver::Load(), nullptr);
  std::filesystem::current_path(before);
}
#endif
