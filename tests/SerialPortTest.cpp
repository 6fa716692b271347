// The kernel serial backend against a small sysfs tree and a recorder on a
// pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "OtherProgram.h"
#include "TestSupport.h"
#include "device/KernelSerialDriver.h"
#include "sim/FakeSysfs.h"
#include "sim/PtyRecorder.h"

namespace fs = std::filesystem;
using namespace D2XX;

namespace {

std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The holders of the port that the system shows, but for this process (the
// simulated recorder's end).
std::vector<Holder> OthersOn(const std::string& port) {
  std::vector<Holder> holders = Serial::PortHolders("/proc", port);
  std::erase_if(holders, [](const Holder& h) { return h.pid == ::getpid(); });
  return holders;
}

}  // namespace

TEST(SerialListing, FtdiPortsInBusOrderWithVendorStyleDescriptionsAndLocations) {
  Sim::FakeSysfs sys;
  const std::string long70(70, 'L');
  sys.Add({.tty = "ttyUSB0", .bus = 1, .devpath = "2.3", .product = "Climbotrix"});
  sys.Add({.tty = "ttyUSB1", .bus = 1, .devpath = "1", .product = "FT232R USB UART"});
  sys.Add(
      {.tty = "ttyUSB2", .bus = 2, .devpath = "1", .interface = 1, .interfaces = 2, .product = "Dual RS232"});
  sys.Add(
      {.tty = "ttyUSB3", .bus = 2, .devpath = "1", .interface = 0, .interfaces = 2, .product = "Dual RS232"});
  sys.Add({.tty = "ttyUSB4", .bus = 3, .devpath = "4", .product = std::nullopt});
  sys.Add({.tty = "ttyUSB5", .bus = 3, .devpath = "1.17", .product = "Hub far away"});
  sys.Add({.tty = "ttyUSB6", .bus = 3, .devpath = "5", .product = long70});
  sys.Add({.tty = "ttyACM0", .driver = "cdc_acm", .bus = 1, .devpath = "3", .product = "Climbotrix"});
  sys.AddVirtual("tty1");

  const auto ports = Serial::ListFtdiPorts(sys.Sys());
  struct Expected {
    const char* tty;
    std::string description;
    std::uint32_t location;  // 0: any stable value of its own
  };
  const Expected expected[] = {
      {"ttyUSB1", "FT232R USB UART", 0x11},    {"ttyUSB0", "Climbotrix", 0x123},
      {"ttyUSB3", "Dual RS232 A", 0x211},      {"ttyUSB2", "Dual RS232 B", 0x212},
      {"ttyUSB5", "Hub far away", 0},          {"ttyUSB4", "", 0x34},
      {"ttyUSB6", long70.substr(0, 64), 0x35},
  };
  ASSERT_EQ(ports.size(), std::size(expected));
  std::set<std::uint32_t> locations;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(expected[i].tty);
    EXPECT_EQ(ports[i].tty, expected[i].tty);
    EXPECT_EQ(Text(ports[i].description), expected[i].description);
    if (expected[i].location != 0) {
      EXPECT_EQ(ports[i].location, expected[i].location);
    }
    locations.insert(ports[i].location);
  }
  EXPECT_EQ(locations.size(), ports.size());
  // Stable from one listing to the next.
  EXPECT_EQ(Serial::ListFtdiPorts(sys.Sys())[4].location, ports[4].location);
}

// The holders of a port from a proc tree as the kernel lays it out. The
// same device through another node (made with mknod, bound in from another
// mount) is the same port, whatever its name; a process that goes while it
// is looked at is none.
TEST(SerialHolders, TheDeviceOpenNotItsNameAndNothingOfAProcessGone) {
  const fs::path root = fs::temp_directory_path() / ("climbotrix-proc-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "dev");
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  const fs::path other = root / "dev" / "another-null";
  if (::mknod(other.c_str(), S_IFCHR | 0600, null.st_rdev) != 0) {
    fs::remove_all(root);
    GTEST_SKIP() << "no device node can be made here";
  }
  const auto process = [&](const char* pid, const char* comm, std::vector<fs::path> fds) {
    fs::create_directories(root / "proc" / pid / "fd");
    for (std::size_t i = 0; i < fds.size(); ++i)
      fs::create_symlink(fds[i], root / "proc" / pid / "fd" / std::to_string(i));
    if (comm != nullptr) std::ofstream(root / "proc" / pid / "comm", std::ios::binary) << comm;
  };
  process("40", "plain\n", {"/dev/zero", "/dev/null"});
  process("7", "viaother\n", {other});
  process("300", "line\nbreak\n", {"/dev/null"});
  process("12", nullptr, {"/dev/null"});          // gone before its name was read
  process("13", "elsewhere\n", {"/dev/zero"});    // another device
  process("14", "nolink\n", {root / "missing"});  // a descriptor closed meanwhile
  process("self", "self\n", {"/dev/null"});       // no process directory
  fs::create_directories(root / "proc" / "15");   // gone: its fd folder too
  // Its first thread ended: the process's own table is empty, a thread's is not.
  process("50", "threaded\n", {});
  fs::create_directories(root / "proc" / "50" / "task" / "52" / "fd");
  fs::create_symlink("/dev/null", root / "proc" / "50" / "task" / "52" / "fd" / "4");
  const std::vector<D2XX::Holder> holders = Serial::PortHolders((root / "proc").string(), "/dev/null");
  std::vector<std::pair<long, std::string>> found;
  for (const D2XX::Holder& h : holders) found.emplace_back(h.pid, h.program);
  EXPECT_EQ(found, (std::vector<std::pair<long, std::string>>{
                       {7, "viaother"}, {40, "plain"}, {50, "threaded"}, {300, "line\nbreak"}}));
  // Asked by another node, the same holders.
  EXPECT_EQ(Serial::PortHolders((root / "proc").string(), other.string()).size(), 4u);
  fs::remove_all(root);
}

class SerialPort : public TestSupport::LinkTest {
 protected:
  // Again within a test: another recorder on a fresh line.
  void Attach(Sim::Recorder recorder, bool paced = false) {
    if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
    serial.reset();
    pty.emplace(std::move(recorder), paced);
    sys.emplace();
    sys->Add({.tty = "ttyUSB0", .bus = 1, .devpath = "1", .product = "FT232R USB UART"});
    sys->Add({.tty = "ttyUSB1", .bus = 1, .devpath = "2", .product = "Climbotrix"}, pty->SlavePath());
    serial.emplace(sys->Sys(), sys->Dev());
    D2XXUnit::SetDriver(&*serial);
  }
  void TearDown() override {
    if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
    LinkTest::TearDown();
  }
  std::optional<Sim::FakeSysfs> sys;
  std::optional<Sim::PtyRecorder> pty;
  std::optional<Serial::KernelSerialDriver> serial;
};

TEST_F(SerialPort, SearchFindsTheRecorderByItsProductString) {
  Attach(TestSupport::RecorderWith(0));
  RecorderUnit::SearchCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  ASSERT_NE(D2XXUnit::LinkHandle, nullptr);
  EXPECT_EQ(D2XXUnit::DeviceLocation, 0x12u);
  termios tio{};
  ASSERT_EQ(tcgetattr(serial->DescriptorOf(D2XXUnit::LinkHandle), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B57600);
  EXPECT_EQ(tio.c_cflag & CSIZE, CS8);
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(SerialPort, WholeDownloadEqualsTheRecordersMemory) {
  const auto memory = TestSupport::CountingMemory(32768);
  Attach(TestSupport::RecorderWith(3, memory));
  RecorderUnit::ReadCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
}

// Bytes that wait on the line when "Číst" starts (noise at plug-in, the
// tail of a download that was stopped) are dropped by the receive purge.
TEST_F(SerialPort, BytesWaitingBeforeTheRequestAreDropped) {
  const auto memory = TestSupport::CountingMemory(4096);
  Attach(TestSupport::RecorderWith(0, memory));
  // Put on the line once the port is open and just before its purges.
  class NoiseBeforePurge final : public TestSupport::ForwardingDriver {
   public:
    NoiseBeforePurge(D2XX::Driver& inner, Sim::PtyRecorder& pty) : ForwardingDriver(inner), pty_(pty) {}

   protected:
    void Before(Sim::Call call) override {
      if (call != Sim::Call::Purge || sent_) return;
      sent_ = true;
      pty_.SendNoise({0x15, 0x07, 0x03, 0x02, 0xAA, 0x55});
      // Through the pseudo-terminal into the port's input queue.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

   private:
    Sim::PtyRecorder& pty_;
    bool sent_ = false;
  } noisy(*serial, *pty);
  D2XXUnit::SetDriver(&noisy);
  RecorderUnit::ReadCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
  D2XXUnit::SetDriver(&*serial);
}

TEST_F(SerialPort, StreamStoppingEarlyLeavesFFAndSaysSo) {
  const auto memory = TestSupport::CountingMemory(32768);
  auto r = TestSupport::RecorderWith(3, memory);
  r.stopAfter = 7000;
  Attach(r);
  RecorderUnit::ReadCommand(window);
  EXPECT_EQ(window.BoxTexts(), std::vector<std::string>{RecorderUnit::StoppedText(7000, 32767)});
  std::vector<std::uint8_t> expected(32767, 0xFF);
  std::copy_n(memory.begin(), 7000, expected.begin());
  EXPECT_EQ(RecorderUnit::MemoryImage, expected);
}

TEST_F(SerialPort, SilenceOrAnAcknowledgeWithoutASizeIsNoAnswer) {
  auto sizeless = TestSupport::RecorderWith(3, TestSupport::CountingMemory(32768));
  sizeless.acknowledgeOnly = true;
  Sim::Recorder silent;
  silent.silent = true;
  for (const auto& r : {sizeless, silent}) {
    SCOPED_TRACE(r.silent ? "silent" : "acknowledge only");
    window.boxes.clear();
    Attach(r);
    RecorderUnit::ReadCommand(window);
    EXPECT_EQ(window.BoxTexts(), std::vector<std::string>{RecorderUnit::NoAnswerText});
    EXPECT_TRUE(RecorderUnit::MemoryImage.empty());
  }
}

TEST_F(SerialPort, HangUpMidStreamShowsItsBoxAndTheWarningAndKeepsWhatArrived) {
  const auto memory = TestSupport::CountingMemory(32768);
  Attach(TestSupport::RecorderWith(3, memory));
  pty->HangUpAfter(5000);
  RecorderUnit::ReadCommand(window);
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"FT_Read - General IO error...",
                                                         RecorderUnit::StoppedText(5000, 32767)}));
  std::vector<std::uint8_t> expected(32767, 0xFF);
  std::copy_n(memory.begin(), 5000, expected.begin());
  EXPECT_EQ(RecorderUnit::MemoryImage, expected);
}

// ftdi_sio hands a steady stream over in pieces 86 ms apart, and a busy
// machine holds one back longer: a pause well short of half a second is a
// delivery on its way, not the recorder falling silent.
TEST_F(SerialPort, APauseInTheAnswerIsNoSilence) {
  struct Case {
    const char* name;
    std::uint64_t offset;  // in the answer: 0 the acknowledge, 2 the first memory byte
  };
  const Case cases[] = {
      {"the acknowledge comes late", 0},
      {"between the size and the memory", 2},
      {"mid-stream", 2 + 10000},
  };
  const auto memory = TestSupport::CountingMemory(32768);
  Attach(TestSupport::RecorderWith(3, memory));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.boxes.clear();
    RecorderUnit::MemoryImage.clear();
    pty->HoldBack(c.offset, std::chrono::milliseconds(250));
    RecorderUnit::ReadCommand(window);
    EXPECT_TRUE(window.boxes.empty()) << window.boxes.front().text;
    EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
  }
}

// Unplugged, ftdi_sio's port reads as at its end at once and every time, and
// fails everything else; the pseudo-terminal does the same when its other
// side closes. Nothing waits, nothing goes on as if the line were quiet.
TEST_F(SerialPort, AfterAHangUpEveryCallFailsAndTheCloseSucceeds) {
  Attach(TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096)));
  pty->HangUpAfter(1000);
  FT_HANDLE h = nullptr;
  ASSERT_EQ(serial->FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x12}), FT_OPEN_BY_LOCATION, &h), FT_OK);
  ASSERT_EQ(serial->FT_SetTimeouts(h, 100, 0), FT_OK);
  std::uint8_t request = 0x02;
  DWORD sent = 0;
  ASSERT_EQ(serial->FT_Write(h, &request, 1, &sent), FT_OK);
  std::vector<std::uint8_t> buffer(4096);
  DWORD total = 0, received = 0;
  FT_STATUS status = FT_OK;
  // A hang-up taken for a quiet line would end this loop with FT_OK.
  for (int reads = 0; status == FT_OK && reads < 50; ++reads) {
    status = serial->FT_Read(h, buffer.data() + total, static_cast<DWORD>(buffer.size()) - total, &received);
    total += received;
  }
  EXPECT_EQ(status, FT_IO_ERROR);
  EXPECT_EQ(total, 2u + 1000u);
  EXPECT_EQ(serial->FT_Read(h, buffer.data(), 1, &received), FT_IO_ERROR);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(serial->FT_Write(h, &request, 1, &sent), FT_IO_ERROR);
  EXPECT_EQ(serial->FT_SetBaudRate(h, 57600), FT_IO_ERROR);
  EXPECT_EQ(serial->FT_Purge(h, FT_PURGE_RX), FT_IO_ERROR);
  EXPECT_EQ(serial->FT_Close(h), FT_OK);
}

// The tty keeps the settings its last user left, and what came on the line
// before the open came through them; neither is taken over.
TEST_F(SerialPort, AnEarlierUsersSettingsAndBytesAreNotTakenOver) {
  const auto memory = TestSupport::CountingMemory(32768);  // every byte a cooked line would change
  Attach(TestSupport::RecorderWith(3, memory));
  const int earlier = ::open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(earlier, 0);
  termios cooked{};
  ASSERT_EQ(tcgetattr(earlier, &cooked), 0);
  cooked.c_iflag |= ISTRIP | ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | IUCLC | PARMRK | INPCK | BRKINT;
  cooked.c_oflag |= OPOST | ONLCR | OLCUC | OCRNL;
  cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | TOSTOP | NOFLSH;
  cooked.c_cflag |= CRTSCTS;
  cooked.c_cc[VMIN] = 5;
  cooked.c_cc[VTIME] = 50;
  ASSERT_EQ(tcsetattr(earlier, TCSANOW, &cooked), 0);
  pty->SendNoise({0x03, 0x05, 0x0D, 0x41});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  FT_HANDLE h = nullptr;
  ASSERT_EQ(serial->FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x12}), FT_OPEN_BY_LOCATION, &h), FT_OK);
  ASSERT_EQ(serial->FT_SetTimeouts(h, 50, 0), FT_OK);
  std::uint8_t buffer[16];
  DWORD received = 99;
  EXPECT_EQ(serial->FT_Read(h, buffer, sizeof buffer, &received), FT_OK);
  EXPECT_EQ(received, 0u);
  ASSERT_EQ(serial->FT_Close(h), FT_OK);

  RecorderUnit::ReadCommand(window);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
  ::close(earlier);
}

TEST_F(SerialPort, SecondOpenOfThePortIsRefused) {
  Attach(TestSupport::RecorderWith(0));
  FT_HANDLE first = nullptr, second = nullptr;
  void* location = reinterpret_cast<void*>(std::uintptr_t{0x12});
  ASSERT_EQ(serial->FT_OpenEx(location, FT_OPEN_BY_LOCATION, &first), FT_OK);
  Serial::KernelSerialDriver other(sys->Sys(), sys->Dev());
  EXPECT_EQ(other.FT_OpenEx(location, FT_OPEN_BY_LOCATION, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(serial->FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x99}), FT_OPEN_BY_LOCATION, &second),
            FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(serial->FT_Close(first), FT_OK);
  EXPECT_EQ(serial->FT_Close(first), FT_INVALID_HANDLE);
  EXPECT_EQ(other.FT_OpenEx(location, FT_OPEN_BY_LOCATION, &second), FT_OK);
  EXPECT_EQ(other.FT_Close(second), FT_OK);
}

// A terminal program, a serial console or a modem probe that has the port
// open would take bytes out of the download: the download is refused
// before its request, naming the program, and is whole once it is gone.
TEST_F(SerialPort, AProgramThatHasThePortOpenIsNamedAndTheDownloadRefused) {
  using TestSupport::OtherProgram;
  struct Case {
    const char* program;
    OtherProgram::Lock lock;
    const char* shown;  // in the box
  };
  // A program names itself as it likes: the box shows no byte of it raw.
  const Case cases[] = {
      {"terminal", OtherProgram::None, "terminal"},
      {"oldreader", OtherProgram::Advisory, "oldreader"},
      {"reader", OtherProgram::Exclusive, "reader"},
      {"tty\x1B[2J\x1B]0;x\x07", OtherProgram::None, "tty‹U+001B›[2J‹U+001B›]0;x‹U+0007›"},
      {"one\ntwo", OtherProgram::None, "one‹U+000A›two"},
      {"\xE2\x80\xAE"
       "nimrex",
       OtherProgram::None, "‹U+202E›nimrex"},
      {"mini\xE2\x80\x8B"
       "com",
       OtherProgram::None, "mini‹U+200B›com"},
      {"\xFF\xFE"
       "term",
       OtherProgram::None, "��term"},
      // Cut by the kernel to 15 bytes, within the last letter.
      {"ščščščšč", OtherProgram::None, "ščščščš�"},
  };
  const auto memory = TestSupport::CountingMemory(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Attach(TestSupport::RecorderWith(0, memory));
    RecorderUnit::MemoryImage.clear();
    {
      const OtherProgram other(c.program, pty->SlavePath(), c.lock);
      ASSERT_TRUE(other.Opened());
      window.boxes.clear();
      RecorderUnit::ReadCommand(window);
      ASSERT_FALSE(window.boxes.empty());
      EXPECT_EQ(
          window.boxes.front().text,
          "Open_USB_Device_By_Device_Location - Device not opened...\r\nPort má otevřený jiný program: " +
              std::string(c.shown) + " (PID " + other.Pid() + "). Zavřete jej a zkuste to znovu.");
      EXPECT_EQ(D2XXUnit::LinkHandle, nullptr);
      EXPECT_TRUE(RecorderUnit::MemoryImage.empty());
    }
    window.boxes.clear();
    RecorderUnit::ReadCommand(window);
    EXPECT_TRUE(window.boxes.empty()) << window.boxes.front().text;
    EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
  }
}

// In a PID namespace of its own under the parent's /proc, this process has
// another number there than getpid() says: it is no other program all the
// same, and one that is stays named.
TEST_F(SerialPort, ThisProcessUnderAnotherNumberIsNoOtherProgram) {
  Attach(TestSupport::RecorderWith(0));
  const fs::path proc = fs::path(sys->Dev()).parent_path() / "proc";
  const auto process = [&](const char* pid, const char* comm) {
    fs::create_directories(proc / pid / "fd");
    fs::create_symlink(pty->SlavePath(), proc / pid / "fd" / "3");
    std::ofstream(proc / pid / "comm") << comm << "\n";
  };
  process("4242", "climbotrix");
  fs::create_symlink("4242", proc / "self");
  Serial::KernelSerialDriver sandboxed(sys->Sys(), sys->Dev(), proc.string());
  void* location = reinterpret_cast<void*>(std::uintptr_t{0x12});
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(sandboxed.FT_OpenEx(location, FT_OPEN_BY_LOCATION, &handle), FT_OK);
  EXPECT_TRUE(sandboxed.OtherHolders(handle).empty());
  EXPECT_EQ(sandboxed.FT_Close(handle), FT_OK);
  process("77", "minicom");
  EXPECT_EQ(sandboxed.FT_OpenEx(location, FT_OPEN_BY_LOCATION, &handle), FT_DEVICE_NOT_OPENED);
  ASSERT_EQ(sandboxed.RefusedFor().size(), 1u);
  EXPECT_EQ(sandboxed.RefusedFor()[0].pid, 77);
}

// A program whose first thread has ended lists no descriptor of its own;
// the thread that reads the port is found all the same, and the download
// refused as for any holder.
TEST_F(SerialPort, AHolderWhoseFirstThreadHasEndedIsNamed) {
  Attach(TestSupport::RecorderWith(0));
  struct Held {
    const char* path;
    int ready = -1;
    pid_t leader = 0;
    char stat[64] = {};
    alignas(16) char stack[64 * 1024];
  };
  static Held held;
  held.path = pty->SlavePath().c_str();
  // Only system calls in the child and its thread: the test has threads.
  const TestSupport::Child leaderless([](int ready) {
    ::prctl(PR_SET_NAME, "leaderless");
    held.ready = ready;
    held.leader = ::getpid();
    const char prefix[] = "/proc/";
    std::size_t at = 0;
    for (const char c : prefix) held.stat[at++] = c;
    --at;
    char digits[16];
    int n = 0;
    for (pid_t v = held.leader; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) held.stat[at++] = digits[--n];
    for (const char c : "/stat") held.stat[at++] = c;
    if (::open(held.path, O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) TestSupport::Child::Say(ready, 'n');
    // Says 'y' once the first thread is a zombie; ends with SIGTERM.
    const auto thread = [](void*) -> int {
      for (;;) {
        char text[512] = {};
        const int fd = ::open(held.stat, O_RDONLY);
        const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
        if (fd >= 0) ::close(fd);
        const char* state = nullptr;
        for (ssize_t i = 0; i + 2 < got; ++i)
          if (text[i] == ')') state = text + i + 2;
        if (state != nullptr && *state == 'Z') break;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
      }
      TestSupport::Child::Say(held.ready, 'y');
      TestSupport::Child::AwaitEnd();
      ::syscall(SYS_exit_group, 0);
      return 0;
    };
    if (::clone(thread, held.stack + sizeof held.stack,
                CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                nullptr) < 0)
      TestSupport::Child::Say(ready, 'n');
    ::syscall(SYS_exit, 0);
  });
  ASSERT_TRUE(leaderless.Said('y'));
  const std::vector<Holder> holders = OthersOn(pty->SlavePath());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(std::to_string(holders[0].pid), leaderless.Pid());
  EXPECT_EQ(holders[0].program, "leaderless");
  RecorderUnit::ReadCommand(window);
  ASSERT_FALSE(window.boxes.empty());
  EXPECT_NE(window.boxes.front().text.find("leaderless (PID " + leaderless.Pid() + ")"), std::string::npos)
      << window.boxes.front().text;
  EXPECT_TRUE(RecorderUnit::MemoryImage.empty());
}

// A terminal of another devpts instance (a container's, another mount
// namespace's) under our port's very numbers is another terminal: whoever
// holds it is no holder of ours, and the download is whole.
TEST_F(SerialPort, AnotherNamespacesTerminalOfTheSameNumbersIsNoHolder) {
  const auto memory = TestSupport::CountingMemory(4096);
  Attach(TestSupport::RecorderWith(0, memory));
  const std::string slave = pty->SlavePath();
  const std::string number = slave.substr(slave.find_last_of('/') + 1);
  const fs::path at = fs::temp_directory_path() / ("climbotrix-devpts-" + std::to_string(::getpid()));
  fs::create_directories(at);
  const std::string ptmx = (at / "ptmx").string(), other = (at / number).string();
  const unsigned wanted = static_cast<unsigned>(std::stoul(number));
  // Says 'u' where no mount namespace of its own can be had (no root).
  std::optional<TestSupport::Child> elsewhere;
  elsewhere.emplace([&](int ready) {
    // Nothing of ours goes with it: our end of the port among it.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready) ::close(fd);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("devpts", at.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0)
      return TestSupport::Child::Say(ready, 'u');
    for (unsigned made = 0; made <= wanted; ++made) {
      const int master = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY);
      unsigned n = 0;
      int unlock = 0;
      if (master < 0 || ::ioctl(master, TIOCGPTN, &n) != 0) return TestSupport::Child::Say(ready, 'n');
      if (n == wanted && ::ioctl(master, TIOCSPTLCK, &unlock) == 0 &&
          ::open(other.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0) {
        ::prctl(PR_SET_NAME, "contained");
        TestSupport::Child::Say(ready, 'y');
        return TestSupport::Child::AwaitEnd();
      }
    }
    TestSupport::Child::Say(ready, 'n');
  });
  if (elsewhere->Said('u')) {
    elsewhere.reset();
    fs::remove_all(at);
    GTEST_SKIP() << "a mount namespace of its own needs root here";
  }
  ASSERT_TRUE(elsewhere->Said('y'));
  // The same numbers, as the holder look sees them.
  bool same = false;
  for (const auto& fd : fs::directory_iterator("/proc/" + elsewhere->Pid() + "/fd")) {
    struct stat theirs {
    }, ours{};
    same =
        same || (::stat(fd.path().c_str(), &theirs) == 0 && ::stat(slave.c_str(), &ours) == 0 &&
                 S_ISCHR(theirs.st_mode) && theirs.st_rdev == ours.st_rdev && theirs.st_dev != ours.st_dev);
  }
  EXPECT_TRUE(same);
  const std::vector<Holder> holders = OthersOn(slave);
  EXPECT_TRUE(std::none_of(holders.begin(), holders.end(),
                           [&](const Holder& h) { return std::to_string(h.pid) == elsewhere->Pid(); }));
  RecorderUnit::ReadCommand(window);
  EXPECT_TRUE(window.boxes.empty()) << window.boxes.front().text;
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));
  // And one of ours beside it is named.
  {
    const TestSupport::OtherProgram terminal("terminal", slave);
    ASSERT_TRUE(terminal.Opened());
    const std::vector<Holder> named = OthersOn(slave);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(std::to_string(named[0].pid), terminal.Pid());
  }
  elsewhere.reset();
  fs::remove_all(at);
}

// One that opens the port during the download is kept out by the kernel,
// and let in once the port is closed. Root is let in whatever the lock: the
// child gives root up, as the programs that the lock keeps out run without it.
TEST_F(SerialPort, AProgramOpeningThePortDuringTheDownloadIsRefusedByTheKernel) {
  const auto memory = TestSupport::CountingMemory(4096);
  Attach(TestSupport::RecorderWith(0, memory), true);
  // Open to anyone but for the lock, as a port of the dialout group is to its members.
  ASSERT_EQ(::chmod(pty->SlavePath().c_str(), 0666), 0);
  const char* const path = pty->SlavePath().c_str();
  // Says 'b' when the kernel refuses it, 'o' once it has read for a while.
  const auto opener = [path](int ready) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return TestSupport::Child::Say(ready, 'u');
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return TestSupport::Child::Say(ready, errno == EBUSY ? 'b' : 'e');
    TestSupport::Steal(fd, std::chrono::milliseconds(200));
    TestSupport::Child::Say(ready, 'o');
  };
  std::optional<TestSupport::Child> late;
  window.onProcess = [&](int n) {
    if (n == 1) late.emplace(opener);
  };
  RecorderUnit::ReadCommand(window);
  ASSERT_TRUE(late.has_value());
  if (late->Said('u')) GTEST_SKIP() << "root cannot be given up here";
  EXPECT_TRUE(late->Said('b'));
  EXPECT_TRUE(window.boxes.empty()) << window.boxes.front().text;
  EXPECT_EQ(RecorderUnit::MemoryImage, std::vector<std::uint8_t>(memory.begin(), memory.end() - 1));

  D2XXUnit::LinkClose();
  const TestSupport::Child after(opener);
  EXPECT_TRUE(after.Said('o'));
}

// Root's programs get in all the same: where one is seen holding the port
// when the stream stops short, the warning does not blame the recorder alone.
TEST_F(SerialPort, AStreamCutShortNamesTheProgramThatMayHaveReadIt) {
  Attach(TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096)), true);
  std::optional<TestSupport::Child> thief;
  window.onProcess = [&](int n) {
    if (n != 1) return;
    // In the way root's would be: holding the port and reading from it.
    const int fd = serial->DescriptorOf(D2XXUnit::LinkHandle);
    thief.emplace([fd](int ready) {
      ::prctl(PR_SET_NAME, "thief");
      const long taken = TestSupport::Steal(fd, std::chrono::milliseconds(200));
      TestSupport::Child::Say(ready, taken > 0 ? 'y' : 'n');
      TestSupport::Child::AwaitEnd();
    });
  };
  RecorderUnit::ReadCommand(window);
  ASSERT_TRUE(thief.has_value());
  ASSERT_TRUE(thief->Said('y'));
  ASSERT_EQ(window.boxes.size(), 1u);
  const std::string& text = window.boxes.front().text;
  EXPECT_EQ(text.rfind("Climbotrix přestal vysílat: přišlo ", 0), 0u) << text;
  const std::string note = "\r\nZ portu mohl číst i jiný program: thief (PID " + thief->Pid() + ").";
  EXPECT_TRUE(text.ends_with(note)) << text;
}

// The line's silence counts from the request: a recorder that answers a
// request made long after the open is heard, though it takes its time.
TEST_F(SerialPort, SilenceIsCountedFromTheRequestNotFromTheOpen) {
  Attach(TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096)));
  RecorderUnit::SearchCommand(window);
  ASSERT_NE(D2XXUnit::LinkHandle, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  pty->HoldBack(0, std::chrono::milliseconds(250));
  std::uint8_t answer = RecorderUnit::ReadRequest;
  D2XXUnit::LinkSend(&answer, 1);
  D2XXUnit::LinkReceive(&answer, 1);
  EXPECT_EQ(answer, RecorderUnit::ReadAcknowledge);
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(SerialPort, ReadWithNothingArrivingReturnsAfterTheTimeOut) {
  Attach(TestSupport::RecorderWith(0));
  FT_HANDLE h = nullptr;
  ASSERT_EQ(serial->FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x12}), FT_OPEN_BY_LOCATION, &h), FT_OK);
  ASSERT_EQ(serial->FT_SetTimeouts(h, 150, 0), FT_OK);
  std::uint8_t buffer[16];
  DWORD received = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serial->FT_Read(h, buffer, sizeof buffer, &received), FT_OK);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(received, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  serial->FT_Close(h);
}

TEST(SerialSettings, FramingAndFlowAsTermiosFlags) {
  struct Framing {
    UCHAR bits, stop, parity;
    FT_STATUS status;
    tcflag_t cflag;  // within CSIZE | CSTOPB | PARENB | PARODD | CMSPAR
  };
  const Framing framings[] = {
      {8, 0, 0, FT_OK, CS8},
      {7, 2, 1, FT_OK, CS7 | CSTOPB | PARENB | PARODD},
      {8, 0, 2, FT_OK, CS8 | PARENB},
      {8, 0, 3, FT_OK, CS8 | PARENB | PARODD | CMSPAR},
      {7, 0, 4, FT_OK, CS7 | PARENB | CMSPAR},
      {6, 0, 0, FT_INVALID_PARAMETER, CS5},
      {8, 1, 0, FT_INVALID_PARAMETER, CS5},
      {8, 0, 5, FT_INVALID_PARAMETER, CS5},
  };
  for (const auto& f : framings) {
    termios tio{};
    tio.c_cflag = CS5 | CREAD;
    EXPECT_EQ(Serial::ApplyFraming(tio, f.bits, f.stop, f.parity), f.status);
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), f.cflag);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
  }

  termios tio{};
  EXPECT_EQ(Serial::ApplyFlow(tio, FT_FLOW_RTS_CTS, 0x11, 0x13), FT_OK);
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(Serial::ApplyFlow(tio, FT_FLOW_XON_XOFF, 0x21, 0x23), FT_OK);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
  EXPECT_EQ(tio.c_cc[VSTART], 0x21);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x23);
  EXPECT_EQ(Serial::ApplyFlow(tio, FT_FLOW_NONE, 0x11, 0x13), FT_OK);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(Serial::ApplyFlow(tio, FT_FLOW_DTR_DSR, 0x11, 0x13), FT_INVALID_PARAMETER);

  EXPECT_EQ(Serial::ApplyBaud(tio, 115200), FT_OK);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(Serial::ApplyBaud(tio, 12345), FT_INVALID_BAUD_RATE);
}

TEST_F(SerialPort, SettingsReachTheLineOrReportWhatItCannotDo) {
  Attach(TestSupport::RecorderWith(0));
  FT_HANDLE h = nullptr;
  ASSERT_EQ(serial->FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x12}), FT_OPEN_BY_LOCATION, &h), FT_OK);
  const int fd = serial->DescriptorOf(h);
  termios tio{};
  EXPECT_EQ(serial->FT_SetBaudRate(h, 115200), FT_OK);
  EXPECT_EQ(serial->FT_SetDataCharacteristics(h, 8, 2, 0), FT_OK);
  EXPECT_EQ(serial->FT_SetFlowControl(h, FT_FLOW_XON_XOFF, 0x11, 0x13), FT_OK);
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_NE(tio.c_iflag & IXON, 0u);
  // A pseudo-terminal always carries eight bits without parity.
  EXPECT_NE(serial->FT_SetDataCharacteristics(h, 7, 0, 2), FT_OK);
  EXPECT_EQ(serial->FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  EXPECT_EQ(serial->FT_Close(h), FT_OK);
  EXPECT_EQ(serial->FT_SetBaudRate(h, 57600), FT_INVALID_HANDLE);
}
