// An FT232R made in user space for the guest machine: a configfs gadget
// with a FunctionFS function, bound to the dummy host controller, so that
// the kernel's own ftdi_sio takes it. It answers the driver's requests,
// writes down what the driver asked, and plays the recorder's side of the
// exchange at the baud rate the driver set.
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/FlightMemory.h"
#include "sim/SimulatedDriver.h"

namespace {

// Each option is set by a command-line flag of the same name; the counts in stopAfter, unplugAfter
// and pauseAfter are memory bytes, not counting the two bytes that open an answer.
struct Options {
  std::string product = "Climbotrix";
  std::string serial = "CBX00001";
  // Sets the memory's size: DemoMemory gets it, and the expected image is (4096 << exponent) - 1
  // bytes long.
  unsigned exponent = 3;
  std::optional<std::uint64_t> stopAfter, unplugAfter, pauseAfter;
  unsigned pauseMs = 250;
  bool silent = false;
  // Opened for appending, so several runs add to one record.
  std::string record = "/tmp/ftdi-record";  // what the driver asked, one line each
  std::string expect;                       // the memory image a whole download gives
  std::string name = "ftdi";
  std::string udc;  // the first controller unless named
};

Options options;
// One piece of ftdi_sio's reads: 8 full packets of 62 data bytes, 496 bytes in all.
constexpr std::uint64_t Piece = 8 * 62;
std::string gadget;  // its configfs folder
std::FILE* record = nullptr;
std::mutex recordLock;
std::atomic<bool> stopping{false};
// The main loop's flag; the data thread checks stopping instead, and the handler sets both.
volatile sig_atomic_t ended = 0;

// Paces the packets on the monotonic clock, so a change to the wall clock cannot move them.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Called from the control loop and the data thread alike; the lock keeps their lines whole, and
// the flush after each line lets a reader see it at once.
void Note(const char* format, ...) {
  std::lock_guard<std::mutex> lock(recordLock);
  // On the clock /proc/uptime reads, so that the guest's scripts can set
  // their own moments beside these.
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  std::fprintf(record, "%.3f ", t.tv_sec + t.tv_nsec / 1e9);
  va_list args;
  va_start(args, format);
  std::vfprintf(record, format, args);
  va_end(args);
  std::fputc('\n', record);
  std::fflush(record);
}

// Reports errno's text beside the message and ends the program with status 1.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ftdi-device: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void Put(const std::string& path, const std::string& value) {
  std::ofstream file(path);
  file << value;
  file.flush();
  if (!file) Fail("cannot write " + path);
}

// The line as the driver set it.
struct Line {
  // The low 14 bits are the whole divisor, and bits 14 to 16 choose its eighths. For 0x4138: whole
  // 0x138 = 312, fraction index 1 gives 0.5, and 3000000 / 312.5 = 9600.
  std::uint32_t divisor = 0x4138;  // 9600, the chip's state after reset
  int dataBits = 8;
  char parity = 'N';
  const char* stopBits = "1";
  const char* flow = "none";
  bool dtr = false, rts = false;
  unsigned latency = 16;
  // A whole divisor of 0 means 3 MBd, and 1 without a fraction means 2 MBd; every other value
  // divides 3 MHz.
  double Baud() const {
    static const double fraction[] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
    const std::uint32_t whole = divisor & 0x3FFF;
    if (whole == 0) return 3000000;
    if (whole == 1 && (divisor >> 14) == 0) return 2000000;
    return 3000000 / (whole + fraction[divisor >> 14 & 7]);
  }
  // Start bit, data bits, one parity bit unless 'N', and stop bits, where "1.5" counts as one. 8N1
  // gives 10.
  int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + (stopBits[0] == '2' ? 2 : 1); }
};

Line line;
std::mutex lineLock;

// Requests on ep0; every request is noted with what it decodes to.
void Control(int ep0, const usb_ctrlrequest& setup) {
  // Runs on the main thread while Answer reads line on the data thread, so every change to line is
  // made under lineLock.
  const unsigned request = setup.bRequest, value = le16toh(setup.wValue), index = le16toh(setup.wIndex),
                 length = le16toh(setup.wLength);
  std::vector<std::uint8_t> answer;
  {
    std::lock_guard<std::mutex> lock(lineLock);
    if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
      Note("request type=0x%02x request=0x%02x value=0x%04x index=0x%04x (not a vendor request)",
           setup.bRequestType, request, value, index);
    } else if (request == 0x00) {
      Note("reset value=%u", value);
    } else if (request == 0x01) {
      // Bits 8 and 9 say whether DTR and RTS are being set; only then do bits 0 and 1 change them.
      if (value & 0x0100) line.dtr = value & 1;
      if (value & 0x0200) line.rts = value & 2;
      Note("modem value=0x%04x dtr=%d rts=%d", value, line.dtr, line.rts);
    } else if (request == 0x02) {
      const unsigned mode = index >> 8;
      // The first mode bit that is set decides, checked from bit 0 up.
      line.flow = mode == 0  ? "none"
                  : mode & 1 ? "rts-cts"
                  : mode & 2 ? "dtr-dsr"
                  : mode & 4 ? "xon-xoff"
                             : "?";
      Note("flow index=0x%04x value=0x%04x flow=%s", index, value, line.flow);
    } else if (request == 0x03) {
      // Bit 0 of index is the divisor's bit 16, the top bit of the fraction index that Baud reads.
      line.divisor = value | (index & 1u) << 16;
      Note("baud value=0x%04x index=0x%04x baud=%.0f", value, index, line.Baud());
    } else if (request == 0x04) {
      static const char parities[] = "NOEMS";
      static const char* const stops[] = {"1", "1.5", "2"};
      line.dataBits = value & 0xFF;
      // Bits 8 to 10 index "NOEMS" and bits 11 to 12 index the stop bits; values past either table
      // are shown as '?'.
      line.parity = (value >> 8 & 7) < 5 ? parities[value >> 8 & 7] : '?';
      line.stopBits = (value >> 11 & 3) < 3 ? stops[value >> 11 & 3] : "?";
      Note("data value=0x%04x framing=%d%c%s break=%d", value, line.dataBits, line.parity, line.stopBits,
           value >> 14 & 1);
    } else if (request == 0x05) {
      answer = {0x01, 0x60};
      Note("modem-status");
    } else if (request == 0x09) {
      line.latency = value & 0xFF;
      Note("set-latency %u", line.latency);
    } else if (request == 0x0A) {
      answer = {static_cast<std::uint8_t>(line.latency)};
      Note("get-latency %u", line.latency);
    } else if (request == 0x90) {
      answer = {0x00, 0x00};  // a blank word: no CBUS pin set for GPIO
      Note("eeprom-read word=%u", index);
    } else {
      Note("vendor request=0x%02x value=0x%04x index=0x%04x length=%u", request, value, index, length);
    }
  }
  // An IN request gets exactly wLength bytes, the answer cut short or padded with zeros. Otherwise
  // the data stage is read, into a buffer one byte larger so it has storage even when wLength is
  // 0.
  if (setup.bRequestType & USB_DIR_IN) {
    answer.resize(length, 0);
    if (::write(ep0, answer.data(), answer.size()) < 0) Note("ep0 answer failed: %s", std::strerror(errno));
  } else {
    std::vector<std::uint8_t> data(length + 1);
    if (::read(ep0, data.data(), length) < 0) Note("ep0 status failed: %s", std::strerror(errno));
  }
}

// Writing an empty line to UDC unbinds the gadget from its controller, which the host sees as the
// device being unplugged.
void Unbind() { Put(gadget + "/UDC", "\n"); }

// Waits until the absolute time, noting how late it woke: the guest can
// stand still for a while under emulation.
void SleepUntil(double when) {
  const double now = Now();
  if (when > now) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(when);
    t.tv_nsec = static_cast<long>((when - t.tv_sec) * 1e9);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  }
  // Lateness is counted from the later of the target and the call's start, so only the sleep's own
  // overrun is noted, and only past 20 ms.
  const double late = Now() - std::max(when, now);
  if (late > 0.02) Note("stall %.0f ms", late * 1000);
}

// The answer to one memory request, in packets of two status bytes and up
// to 62 data bytes, each leaving when its last byte would have crossed the
// line. False once the device is unplugged.
bool Answer(int in, const Sim::Recorder& recorder) {
  double charTime = 0;
  unsigned latency = 16;
  {
    std::lock_guard<std::mutex> lock(lineLock);
    Note("request baud=%.0f framing=%d%c%s flow=%s dtr=%d rts=%d latency=%u", line.Baud(), line.dataBits,
         line.parity, line.stopBits, line.flow, line.dtr, line.rts, line.latency);
    // Each character's time on the line, taken from the settings in force when the request
    // arrived. At 9600 8N1 that is 10 / 9600 s, about 1.04 ms.
    charTime = line.BitsPerChar() / line.Baud();
    latency = line.latency;
  }
  // Total answer bytes: the first two are not memory, as memorySent and the --expect image show.
  const std::uint64_t length = Sim::AnswerLength(recorder);
  // A packet not yet full leaves when the latency timer runs out.
  const std::uint64_t perPacket = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(62, static_cast<std::uint64_t>(latency / 1000.0 / charTime)));
  const auto memorySent = [](std::uint64_t answerBytes) { return answerBytes > 2 ? answerBytes - 2 : 0; };
  double start = Now();
  std::uint64_t sent = 0;
  std::uint8_t packet[64] = {0x01, 0x60};
  // A pause falls between two of the pieces ftdi_sio delivers (its read
  // requests take 8 full packets), from the first piece boundary on.
  std::uint64_t pauseAt = options.pauseAfter ? (2 + *options.pauseAfter + Piece - 1) / Piece * Piece : 0;
  while (sent < length && !stopping) {
    std::uint64_t upTo = std::min(length, sent + perPacket);
    // Caps the answer at unplugAfter memory bytes, with the two leading bytes added back.
    if (options.unplugAfter) upTo = std::min(upTo, 2 + *options.unplugAfter);
    if (pauseAt != 0 && sent == pauseAt) {
      // The next piece comes pauseMs after the last one instead of a
      // piece's time after it.
      Note("pause %u ms after %llu memory bytes", options.pauseMs,
           static_cast<unsigned long long>(memorySent(sent)));
      // Moves the schedule's origin, so every later packet is also late by the pause less one
      // piece's time, never by less than nothing.
      start += std::max(0.0, options.pauseMs / 1000.0 - Piece * charTime);
      pauseAt = 0;
    }
    if (pauseAt != 0) upTo = std::min(upTo, pauseAt);
    if (upTo > sent) {
      // Each packet's time comes from the origin and the bytes sent so far, so a late wake-up does
      // not push the later packets back.
      SleepUntil(start + charTime * static_cast<double>(upTo));
      // Data goes after the two status bytes that packet[0..1] keep for every packet.
      for (std::uint64_t i = sent; i < upTo; ++i) packet[2 + i - sent] = Sim::AnswerByte(recorder, i);
      if (::write(in, packet, 2 + (upTo - sent)) < 0) {
        Note("in failed after %llu bytes: %s", static_cast<unsigned long long>(sent), std::strerror(errno));
        return false;
      }
      sent = upTo;
    }
    if (options.unplugAfter && memorySent(sent) >= *options.unplugAfter) {
      // The host takes the last packet before the plug is pulled, as a
      // cable pulled between two packets.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Note("unplug after %llu memory bytes", static_cast<unsigned long long>(memorySent(sent)));
      Unbind();
      return false;
    }
  }
  Note("sent %llu of %llu answer bytes", static_cast<unsigned long long>(sent),
       static_cast<unsigned long long>(length));
  return true;
}

void Serve(const std::string& folder, const Sim::Recorder& recorder) {
  // ep1 is the IN endpoint and ep2 the OUT one, in the order of the descriptors main writes.
  const int in = ::open((folder + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  const int out = ::open((folder + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0) Fail("no endpoints");
  std::uint8_t bytes[512];
  while (!stopping) {
    const ssize_t n = ::read(out, bytes, sizeof bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Between an unbind and the next enable the endpoint is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::string shown;
    for (ssize_t i = 0; i < n && i < 16; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
      shown += hex;
    }
    Note("received %zd bytes:%s", n, shown.c_str());
    // Only a transfer that holds a 0x02 byte anywhere starts an answer; everything else is only
    // noted.
    if (std::memchr(bytes, 0x02, static_cast<std::size_t>(n)) == nullptr) continue;
    if (options.silent) {
      Note("silent");
      continue;
    }
    // Once the device has been unplugged or the IN write fails, the thread stops serving.
    if (!Answer(in, recorder)) break;
  }
}

// Sets only sig_atomic_t and atomic flags, as a signal handler may.
void OnSignal(int) {
  ended = 1;
  stopping = true;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal; text that is not a number gives 0.
std::uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

}  // namespace

// Every option but --silent takes the next argument as its value; a missing value or an unknown
// option ends with status 2 before anything is set up.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--silent") {
      options.silent = true;
      continue;
    }
    if (next == nullptr) {
      std::fprintf(stderr, "ftdi-device: %s needs a value\n", arg.c_str());
      return 2;
    }
    ++i;
    if (arg == "--product")
      options.product = next;
    else if (arg == "--serial")
      options.serial = next;
    else if (arg == "--exponent")
      options.exponent = static_cast<unsigned>(Number(next));
    else if (arg == "--stop-after")
      options.stopAfter = Number(next);
    else if (arg == "--unplug-after")
      options.unplugAfter = Number(next);
    else if (arg == "--pause-after")
      options.pauseAfter = Number(next);
    else if (arg == "--pause-ms")
      options.pauseMs = static_cast<unsigned>(Number(next));
    else if (arg == "--record")
      options.record = next;
    else if (arg == "--expect")
      options.expect = next;
    else if (arg == "--name")
      options.name = next;
    else if (arg == "--udc")
      options.udc = next;
    else {
      std::fprintf(stderr, "ftdi-device: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  record = std::fopen(options.record.c_str(), "a");
  if (record == nullptr) Fail("cannot open " + options.record);

  Sim::Recorder recorder;
  recorder.exponent = static_cast<std::uint8_t>(options.exponent);
  recorder.memory = Sim::DemoMemory(options.exponent);
  recorder.stopAfter = options.stopAfter;
  if (!options.expect.empty()) {
    std::ofstream image(options.expect, std::ios::binary);
    // Memory bytes in a whole answer, taken from answer index 2 on. For exponent 3 that is 32767
    // bytes.
    const std::uint64_t size = (std::uint64_t{4096} << options.exponent) - 1;
    for (std::uint64_t i = 0; i < size; ++i) image.put(static_cast<char>(Sim::AnswerByte(recorder, i + 2)));
    if (!image.flush()) Fail("cannot write " + options.expect);
  }

  gadget = "/sys/kernel/config/usb_gadget/" + options.name;
  const std::string function = "ffs." + options.name, ffs = "/dev/ffs-" + options.name;
  // EEXIST is accepted, so a gadget left by an earlier run is reused.
  for (const std::string& folder : {gadget, gadget + "/strings/0x409", gadget + "/configs/c.1",
                                    gadget + "/configs/c.1/strings/0x409", gadget + "/functions/" + function})
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + folder);
  Put(gadget + "/idVendor", "0x0403");
  Put(gadget + "/idProduct", "0x6001");
  Put(gadget + "/bcdDevice", "0x0600");
  Put(gadget + "/bcdUSB", "0x0200");
  Put(gadget + "/strings/0x409/manufacturer", "FTDI");
  Put(gadget + "/strings/0x409/product", options.product);
  Put(gadget + "/strings/0x409/serialnumber", options.serial);
  Put(gadget + "/configs/c.1/MaxPower", "90");
  const std::string link = gadget + "/configs/c.1/" + function;
  if (::symlink((gadget + "/functions/" + function).c_str(), link.c_str()) != 0 && errno != EEXIST)
    Fail("cannot link " + link);
  ::mkdir(ffs.c_str(), 0755);
  // EBUSY is accepted, as when the instance is already mounted.
  if (::mount(options.name.c_str(), ffs.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY)
    Fail("cannot mount " + ffs);

  const int ep0 = ::open((ffs + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0) Fail("cannot open ep0");
  struct __attribute__((packed)) {
    usb_functionfs_descs_head_v2 head;
    __le32 fsCount;
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio in, out;
  } descriptors{};
  // FunctionFS takes the descriptors first and the strings next, both before the gadget is bound
  // to a controller.
  descriptors.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  // The FTDI requests go to the device, not to the interface.
  descriptors.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
  descriptors.head.length = htole32(sizeof descriptors);
  // Full-speed descriptors: the interface and its two bulk endpoints.
  descriptors.fsCount = htole32(3);
  descriptors.interface = {
      USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0xFF, 0xFF, 1};
  descriptors.in = {USB_DT_ENDPOINT_SIZE,   USB_DT_ENDPOINT, 1 | USB_DIR_IN,
                    USB_ENDPOINT_XFER_BULK, htole16(64),     0};
  descriptors.out = {USB_DT_ENDPOINT_SIZE,   USB_DT_ENDPOINT, 2 | USB_DIR_OUT,
                     USB_ENDPOINT_XFER_BULK, htole16(64),     0};
  if (::write(ep0, &descriptors, sizeof descriptors) < 0) Fail("descriptors refused");
  struct __attribute__((packed)) {
    usb_functionfs_strings_head head;
    __le16 language;
    char text[sizeof "Climbotrix"];
  } strings{};
  strings.head = {htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof strings), htole32(1), htole32(1)};
  strings.language = htole16(0x0409);
  std::memcpy(strings.text, "Climbotrix", sizeof strings.text);
  if (::write(ep0, &strings, sizeof strings) < 0) Fail("strings refused");

  std::string udc = options.udc;
  // A controller named by --udc is kept; otherwise the one whose name sorts first is taken.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc"))
    if (udc.empty() || (options.udc.empty() && entry.path().filename().string() < udc))
      udc = entry.path().filename();
  if (udc.empty()) Fail("no UDC");
  // The handlers are set without SA_RESTART, so a signal breaks the read on ep0 with EINTR and the
  // loop then sees ended.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  Put(gadget + "/UDC", udc);
  Note("plugged in as \"%s\" on %s", options.product.c_str(), udc.c_str());

  // Serve reads the recorder that main owns, through the reference the lambda captured.
  std::thread data([&] { Serve(ffs, recorder); });
  data.detach();
  usb_functionfs_event events[4];
  while (!ended) {
    const ssize_t n = ::read(ep0, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("ep0");
    }
    // A read can return several events at once, each one whole.
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
      const usb_functionfs_event& e = events[i];
      if (e.type == FUNCTIONFS_SETUP)
        Control(ep0, e.u.setup);
      else if (e.type == FUNCTIONFS_ENABLE)
        Note("enabled");
      else if (e.type == FUNCTIONFS_DISABLE)
        Note("disabled");
      else if (e.type == FUNCTIONFS_UNBIND)
        Note("unbound");
    }
  }
  // Unplugged at the end, so that the next device may take the controller.
  std::ifstream bound(gadget + "/UDC");
  // The gadget is unbound only if it is still bound, since Answer may already have unplugged it.
  std::string current;
  std::getline(bound, current);
  if (!current.empty()) Unbind();
  Note("ended");
  return 0;
}
