/*
 * Checks the D2XX link layer against the simulated driver that the LinkTest fixture supplies. It
 * covers the status-to-text table and the single error box each failed call shows, titled with the
 * call's name. It also covers what the link keeps in its globals (handle, description, location,
 * settings) after success and after failure. ClaimingDriver wraps the simulator and lies about how
 * many bytes a read returned, so the tests can check that the link caps both the request and what
 * it hands over at BufferSize.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"

using namespace D2XXUnit;
using TestSupport::LinkTest;

// Statuses 1 to 17 index the table from 0, so status 8 is checked against expected[7]. The texts
// for 8 and 9 carry no dash, so StatusText itself supplies whatever follows the call name.
TEST(StatusText, EveryDriverStatusHasItsText) {
  const char* const expected[] = {
      "FT_Close - Invalid handle...",
      "FT_Close - Device not found...",
      "FT_Close - Device not opened...",
      "FT_Close - General IO error...",
      "FT_Close - Insufficient resources...",
      "FT_Close - Invalid parameter...",
      "FT_Close - Invalid baud rate...",
      "FT_Close Device not opened for erase...",
      "FT_Close Device not opened for write...",
      "FT_Close - Failed to write...",
      "FT_Close - EEPROM read failed...",
      "FT_Close - EEPROM write failed...",
      "FT_Close - EEPROM erase failed...",
      "FT_Close - EEPROM not present...",
      "FT_Close - EEPROM not programmed...",
      "FT_Close - Invalid arguments...",
      "FT_Close - Other error ...",
  };
  for (D2XX::FT_STATUS status = 1; status <= 17; ++status)
    EXPECT_EQ("FT_Close" + StatusText(status), expected[status - 1]) << status;
  // Anything past the table, such as 42, falls back to the unknown-status text carrying its
  // number.
  EXPECT_EQ(StatusText(42), " - Unknown status 42...");
}

class DeviceLink : public LinkTest {};

TEST_F(DeviceLink, FailedCallShowsOneErrorBoxWithItsNameAndReturnsTheStatus) {
  // The third argument becomes the status the call returns: the first Close fails with 8, the
  // no-dash entry of the table.
  driver.FailAt(Sim::Call::Close, 1, 8);
  EXPECT_EQ(LinkClose(), 8u);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].kind, Ui::BoxKind::Error);
  EXPECT_EQ(window.boxes[0].button, Ui::BoxButton::Ok);
  EXPECT_EQ(window.boxes[0].text, "FT_Close Device not opened for erase...");
  // The handle is cleared even though the close failed.
  EXPECT_EQ(LinkHandle, nullptr);
}

TEST_F(DeviceLink, StatusAboveTheTableStillShowsABox) {
  // 99 lies past the 17-entry table, yet a box still appears, titled with the public call's name
  // rather than the driver function's.
  driver.FailAt(Sim::Call::ListDevices, 1, 99);
  EXPECT_EQ(GetFTDeviceCount(), 99u);
  EXPECT_EQ(window.BoxTexts(), std::vector<std::string>{"GetFTDeviceCount - Unknown status 99..."});
}

TEST_F(DeviceLink, NoBoxWhileReportsAreOff) {
  LinkReportsOn = false;
  // With no device open the call still fails with FT_INVALID_HANDLE; only the box is suppressed.
  EXPECT_EQ(LinkSetBaud(), D2XX::FT_INVALID_HANDLE);
  EXPECT_TRUE(window.boxes.empty());
}

struct DescriptionCase {
  const char* name;
  std::vector<std::uint8_t> stored;
  std::string expected;
};

TEST_F(DeviceLink, DescriptionIsTheBufferUpToItsFirstNul) {
  const std::string sixtyFour(64, 'x');
  const DescriptionCase cases[] = {
      {"64 bytes without NUL", {sixtyFour.begin(), sixtyFour.end()}, sixtyFour},
      {"name then NULs", {'C', 'l', 'i', 'm', 'b', 'o', 't', 'r', 'i', 'x', 0, 0, 0}, "Climbotrix"},
      {"NUL inside", {'A', 'B', 0, 'C', 'D'}, "AB"},
      {"empty", {}, ""},
  };
  // Devices are attached in case order, so index i reads case i. 64 bytes with no NUL come back
  // whole, A B NUL C D gives "AB", and an empty buffer gives an empty string.
  for (const auto& c : cases) {
    Sim::Device device;
    device.description = c.stored;
    driver.Attach(device);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(GetFTDeviceDescription(static_cast<int>(i)), 0u);
    EXPECT_EQ(DeviceDescription, cases[i].expected) << cases[i].name;
  }
  // A failed call keeps the old description.
  EXPECT_EQ(GetFTDeviceDescription(7), D2XX::FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(DeviceDescription, "");
}

TEST_F(DeviceLink, LocationIsKeptOnlyOnSuccess) {
  driver.Attach(Sim::InertDevice("a", 0x1234));
  ASSERT_EQ(GetFTDeviceLocation(0), 0u);
  EXPECT_EQ(DeviceLocation, 0x1234u);
  // The first GetFTDeviceLocation used ListDevices call 1, so failing call 2 hits the second
  // lookup, which must leave 0x1234 in place.
  driver.FailAt(Sim::Call::ListDevices, 2, D2XX::FT_IO_ERROR);
  EXPECT_EQ(GetFTDeviceLocation(0), D2XX::FT_IO_ERROR);
  EXPECT_EQ(DeviceLocation, 0x1234u);
}

TEST_F(DeviceLink, ReceiveOfOneByteLeavesTheDestinationWhenNothingArrives) {
  driver.Attach(Sim::InertDevice("a", 1));
  ASSERT_EQ(Open_USB_Device_By_Device_Location(1), 0u);
  ReceiveBuffer[0] = 0x03;  // stale byte from an earlier read
  std::uint8_t byte = 0x02;
  // Nothing arrives, so the stale 0x03 in ReceiveBuffer must not be copied out. An empty read is
  // not an error and shows no box.
  LinkReceive(&byte, 1);
  EXPECT_EQ(byte, 0x02);
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(DeviceLink, FailedReadHandsOverNothingEvenForOneByte) {
  driver.Attach(Sim::InertDevice("a", 1));
  ASSERT_EQ(Open_USB_Device_By_Device_Location(1), 0u);
  ReceiveBuffer[0] = 0x03;
  // Even a one-byte request copies nothing when the read fails. The status is kept in
  // LinkLastStatus and reported once.
  driver.FailAt(Sim::Call::Read, 1, D2XX::FT_IO_ERROR);
  std::uint8_t byte = 0x02;
  LinkReceive(&byte, 1);
  EXPECT_EQ(byte, 0x02);
  EXPECT_EQ(LinkLastStatus, D2XX::FT_IO_ERROR);
  EXPECT_EQ(window.BoxTexts(), std::vector<std::string>{"FT_Read - General IO error..."});
}

// A driver that hands over what it was asked for but claims more.
class ClaimingDriver final : public TestSupport::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  // Records each request, fills at most BufferSize bytes with 0x42 and reports toRead plus extra
  // as received. A link that trusted this claim would copy more than it asked for.
  D2XX::FT_STATUS FT_Read(D2XX::FT_HANDLE, void* buffer, D2XX::DWORD toRead, D2XX::DWORD* received) override {
    asked.push_back(toRead);
    // Never past the buffer, even when asked to: the test sees the request.
    std::memset(buffer, 0x42, std::min<D2XX::DWORD>(toRead, BufferSize));
    *received = toRead + extra;
    return D2XX::FT_OK;
  }
  // Every toRead the link passed, in call order.
  std::vector<D2XX::DWORD> asked;
  // Bytes claimed beyond each request.
  D2XX::DWORD extra = 0;
};

TEST_F(DeviceLink, ReadNeverPassesOrHandsOverMoreThanTheBuffer) {
  ClaimingDriver claiming(driver);
  SetDriver(&claiming);
  struct Case {
    std::uint32_t count;
    D2XX::DWORD extra;
    std::uint32_t passed, returned;
  };
  // These cases put BufferSize at 65536: requests of 100000 or 65537 reach the driver as 65536,
  // and a claim of 65536 plus 4000 still returns 65536. The request caps the return too: 10 asked
  // with 20 extra returns 10, and 0 asked with 5 extra returns 0.
  const Case cases[] = {
      {100000, 0, 65536, 65536},   {65537, 0, 65536, 65536}, {65536, 1, 65536, 65536},
      {65536, 4000, 65536, 65536}, {10, 20, 10, 10},         {0, 5, 0, 0},
  };
  for (const auto& c : cases) {
    claiming.asked.clear();
    claiming.extra = c.extra;
    EXPECT_EQ(LinkReadRaw(c.count), c.returned) << c.count << "+" << c.extra;
    EXPECT_EQ(claiming.asked, std::vector<D2XX::DWORD>{c.passed}) << c.count;
  }
  // What LinkReceive copies stays within the count, whatever the claim.
  std::vector<std::uint8_t> destination(40, 0x00);
  // The driver claims 40 bytes for a request of 10. Only 10 may land, which the count of 0x42
  // among the 40 destination bytes shows.
  claiming.extra = 30;
  LinkReceive(destination.data(), 10);
  EXPECT_EQ(std::count(destination.begin(), destination.end(), 0x42), 10);
  // Points the link back at the simulator so the fixture's later calls reach it again.
  SetDriver(&driver);
}

TEST_F(DeviceLink, AfterCloseEveryCallPassesTheZeroHandle) {
  driver.Attach(Sim::InertDevice("a", 1));
  ASSERT_EQ(Open_USB_Device_By_Device_Location(1), 0u);
  ASSERT_NE(LinkHandle, nullptr);
  EXPECT_EQ(LinkClose(), 0u);
  EXPECT_EQ(LinkHandle, nullptr);
  // With LinkHandle null, each call passes the zero handle and gets FT_INVALID_HANDLE. Each also
  // shows one box carrying its own call name.
  EXPECT_EQ(LinkSetBaud(), D2XX::FT_INVALID_HANDLE);
  EXPECT_EQ(LinkPurgeRx(), D2XX::FT_INVALID_HANDLE);
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"FT_SetBaudRate - Invalid handle...",
                                                         "FT_Purge RX - Invalid handle..."}));
  // TearDown checks that no closed handle reached the driver.
}

TEST_F(DeviceLink, FailedOpenLeavesNoHandle) {
  // Location 5 matches no attached device, so not-found is returned and no handle is kept.
  EXPECT_EQ(Open_USB_Device_By_Device_Location(5), D2XX::FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(LinkHandle, nullptr);
  EXPECT_EQ(window.BoxTexts(),
            std::vector<std::string>{"Open_USB_Device_By_Device_Location - Device not found..."});
}

TEST_F(DeviceLink, SettingsReachTheDriverAsStored) {
  driver.Attach(Sim::InertDevice("a", 1));
  ASSERT_EQ(Open_USB_Device_By_Device_Location(1), 0u);
  // These globals are read when each setter runs, so they must be set before LinkSetBaud and the
  // others.
  LinkBaud = 19200;
  LinkDataBits = 7;
  LinkStopBits = 2;
  LinkParity = 2;
  LinkFlow = D2XX::FT_FLOW_RTS_CTS;
  EXPECT_EQ(LinkSetBaud(), 0u);
  EXPECT_EQ(LinkSetFraming(), 0u);
  EXPECT_EQ(LinkSetFlow(), 0u);
  EXPECT_EQ(LinkSetTimeouts(250, 7), 0u);
  const Sim::Settings* s = driver.SettingsOf(LinkHandle);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->baud, 19200u);
  EXPECT_EQ(s->wordLength, 7);
  EXPECT_EQ(s->stopBits, 2);
  EXPECT_EQ(s->parity, 2);
  EXPECT_EQ(s->flow, D2XX::FT_FLOW_RTS_CTS);
  // No xon or xoff character is set here, so these values come from the link itself.
  EXPECT_EQ(s->xon, 0x11);
  EXPECT_EQ(s->xoff, 0x13);
  EXPECT_EQ(s->readTimeoutMs, 250u);
  EXPECT_EQ(s->writeTimeoutMs, 7u);
  EXPECT_EQ(LinkPurgeRx(), 0u);
  EXPECT_EQ(LinkPurgeTx(), 0u);
  // RX is purged with mask 1 and TX with mask 2, in call order.
  EXPECT_EQ(driver.PurgeMasks(), (std::vector<D2XX::ULONG>{1, 2}));
}

TEST_F(DeviceLink, NoDriverWiredReportsInsteadOfCrashing) {
  D2XXUnit::SetDriver(nullptr);
  // With no driver wired, the count call returns a nonzero status and shows exactly one box.
  EXPECT_NE(GetFTDeviceCount(), 0u);
  EXPECT_EQ(window.boxes.size(), 1u);
}
