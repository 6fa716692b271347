/*
 * Lists every FTDI device each backend sees, one line each with its description, location, backend
 * and whether it can be opened, or why not and what to do. Vendor backends are asked through the
 * driver's list and open calls; kernel backends, told apart by a non-empty sysRoot, are read from
 * the sys tree, with each port's node test-opened and locked and its holders looked up under
 * procRoot. Notes gathered on the way, such as a kernel log line about brltty, are printed after
 * the devices, and the first line that passes the search's test is starred.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/ConsoleWindow.h"
#include "console/Download.h"
#include "device/D2XXUnit.h"
#include "text/ShownText.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "device/KernelSerialDriver.h"
#endif

namespace Console {

namespace {

struct Line {
  std::string description;
  std::uint32_t location = 0;
  std::string backend;
  std::string state;  // "can be opened", or why not and what to do
};

// The bytes are kept as they came, even ones that are not valid text; they are made visible only
// when printed.
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void VendorLines(const Backend& backend, std::vector<Line>& lines) {
  D2XX::DWORD count = 0;
  // A failing count leaves this backend with no lines.
  if (backend.driver->FT_ListDevices(&count, nullptr, D2XX::FT_LIST_NUMBER_ONLY) != D2XX::FT_OK) return;
  for (D2XX::DWORD i = 0; i < count; ++i) {
    void* index = reinterpret_cast<void*>(static_cast<std::uintptr_t>(i));
    // Zero-filled and one byte longer than the driver's description size, so the text ends with a
    // zero however much the driver writes.
    std::vector<std::uint8_t> description(D2XX::DescriptionSize + 1, 0);
    D2XX::DWORD location = 0;
    backend.driver->FT_ListDevices(index, description.data(),
                                   D2XX::FT_LIST_BY_INDEX | D2XX::FT_OPEN_BY_DESCRIPTION);
    backend.driver->FT_ListDevices(index, &location, D2XX::FT_LIST_BY_INDEX | D2XX::FT_OPEN_BY_LOCATION);
    // Cut at the first zero byte.
    description.resize(std::find(description.begin(), description.end(), 0) - description.begin());
    Line line{Text(description), location, backend.name, "can be opened"};
#ifdef _WIN32
    // The FTDI driver gives every device its description; one without may
    // have been given to another driver.
    const char* const undescribed =
        "; listed without a description: another driver (WinUSB, put on it by a tool such as Zadig) may have "
        "taken it, so reinstall the FTDI driver";
#endif
    D2XX::FT_HANDLE handle = nullptr;
    // Each device is opened by its location and closed again at once, only to learn whether it can
    // be opened.
    const D2XX::FT_STATUS status = backend.driver->FT_OpenEx(
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(location)), D2XX::FT_OPEN_BY_LOCATION, &handle);
    if (status == D2XX::FT_OK) {
      backend.driver->FT_Close(handle);
    } else {
      line.state = "cannot be opened:" + D2XXUnit::StatusText(status);
      if (status == D2XX::FT_DEVICE_NOT_OPENED)
        line.state += " another program may hold it (a terminal program, a second reader): close it";
    }
#ifdef _WIN32
    if (line.description.empty()) line.state += undescribed;
#endif
    lines.push_back(line);
  }
}

#ifndef _WIN32

// The node's owning group for the advice, or "dialout" when the node or its group cannot be looked
// up.
std::string GroupOf(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return "dialout";
  const group* g = ::getgrgid(st.st_gid);
  return g != nullptr ? g->gr_name : "dialout";
}

// Whether udev has a rule of ours that gives the port to the user at the seat.
bool SeatRuleInstalled(const Backend& backend) {
  namespace fs = std::filesystem;
  // Missing or unreadable folders are skipped through the error code; a rule counts when its file
  // name contains climbotrix, it ends in .rules and its text mentions uaccess.
  for (const std::string& dir : backend.ruleDirs) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find("climbotrix") == std::string::npos || entry.path().extension() != ".rules") continue;
      std::ifstream rule(entry.path());
      const std::string text{std::istreambuf_iterator<char>(rule), {}};
      if (text.find("uaccess") != std::string::npos) return true;
    }
  }
  return false;
}

constexpr const char* BrlttyAdvice =
    "brltty, a Braille display driver, takes FTDI ports for its displays: remove it (sudo apt remove brltty) "
    "or disable its udev rule (sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules), then plug the "
    "recorder in again";

std::string PortState(const Backend& backend, const std::string& node) {
  // O_NONBLOCK keeps the open from waiting on the line's carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      const std::string group = GroupOf(node);
      const std::string join =
          "add yourself to the group " + group + " (sudo usermod -aG " + group + " $USER) and log in again";
      if (SeatRuleInstalled(backend))
        return "cannot be opened: no permission, though the udev rule that gives the port to the user at the "
               "seat is installed. Plug the recorder in again (a port from before the rule keeps its old "
               "owner); logged in from elsewhere, " +
               join;
      return "cannot be opened: no permission. Install the climbotrix-reader package, whose udev rule gives "
             "the port to the user at the seat, and plug the recorder in again; or " +
             join;
    }
    if (error == ENOENT) return "cannot be opened: " + node + " does not exist";
    // EBUSY falls through: the port counts as held, and its holders are still looked up.
    if (error != EBUSY) return "cannot be opened: " + std::string(std::strerror(error));
  }
  // Locked when the open failed with EBUSY or when another holds an exclusive flock; a lock taken
  // here goes away with the close.
  const bool locked = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) ::close(fd);
  // One that has it open without a lock (a terminal program, a modem probe)
  // would read the download's bytes: the download refuses the port too.
  const std::string holders = D2XXUnit::HolderNames(Serial::PortHolders(backend.procRoot, node), "pid");
  if (!locked && holders.empty()) return "can be opened";
  std::string state = "cannot be opened: held by another program";
  state +=
      holders.empty() ? " (which one this user cannot see; try: sudo fuser " + node + ")" : ": " + holders;
  if (holders.find("brltty") != std::string::npos) state += std::string(". ") + BrlttyAdvice;
  // The ModemManager advice also goes with holders this user cannot see.
  if (holders.find("ModemManager") != std::string::npos || holders.empty())
    state +=
        ". ModemManager leaves the recorder alone with the rule contrib/60-climbotrix.rules: "
        "sudo cp contrib/60-climbotrix.rules /etc/udev/rules.d/ && sudo udevadm control --reload, "
        "then plug the recorder in again";
  return state;
}

// What the kernel log says of brltty taking a USB serial port, where this
// user may read the log: the port then vanishes from the listing.
std::string BrlttyInKernelLog(const Backend& backend) {
  const int fd = ::open((backend.devRoot + "/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string found;
  char record[8192];
  // One record a read; the end of the log is EAGAIN (or, for a file, 0).
  for (std::size_t total = 0; total < (std::size_t{4} << 20);) {
    const ssize_t n = ::read(fd, record, sizeof record);
    if (n < 0 && errno == EPIPE) continue;  // records overwritten meanwhile
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view text(record, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      // A kmsg record's header ends at the first ';', and the message follows it.
      if (const auto semicolon = line.find(';'); semicolon != std::string_view::npos)
        line.remove_prefix(semicolon + 1);
      // When several lines match, the last one read is kept.
      if (line.find("brltty") != std::string_view::npos && line.find("claimed by") != std::string_view::npos)
        found = line;
    }
  }
  ::close(fd);
  return found;
}

void KernelLines(const Backend& backend, std::vector<Line>& lines, std::string& notes) {
  if (const std::string claimed = BrlttyInKernelLog(backend); !claimed.empty())
    notes += "The kernel log says that brltty took a USB serial port (\"" + claimed + "\"): " + BrlttyAdvice +
             ".\n";
  for (const Serial::FtdiPort& port : Serial::ListFtdiPorts(backend.sysRoot)) {
    const std::string node = backend.devRoot + "/" + port.tty;
    // The backend column names the tty under /dev even when devRoot is a test tree.
    lines.push_back({Text(port.description), port.location, backend.name + " /dev/" + port.tty,
                     PortState(backend, node)});
  }
}

#endif

}  // namespace

void ListDevices(const std::vector<Backend>& backends, std::FILE* out) {
  std::vector<Line> lines;
  std::string notes;  // said after the devices
  for (const Backend& backend : backends) {
#ifndef _WIN32
    // A backend with a sysRoot is listed as kernel ports; any other through the vendor's calls.
    if (!backend.sysRoot.empty()) {
      KernelLines(backend, lines, notes);
      continue;
    }
#endif
    VendorLines(backend, lines);
  }
  if (lines.empty()) {
    bool vendor = false, kernel = false;
    // Each backend marks whether a vendor or a kernel one was present; neither is taken to mean
    // the vendor library did not load.
    for (const Backend& backend : backends) (backend.sysRoot.empty() ? vendor : kernel) = true;
    if (!vendor && !kernel) {
      // Where the vendor's library is the only way and it did not load.
      Put(out,
          "The FTDI driver is not installed: its library FTD2XX.DLL cannot be loaded, so no FTDI device can "
          "be "
          "seen.\nInstall the FTDI driver (from ftdichip.com, or through Windows Update when the recorder is "
          "plugged in), then plug the recorder in again.\n");
      return;
    }
    Print(out,
          "No FTDI device is attached: %s.\nPlug the recorder in, switch it on, and try another cable "
          "or port.\n",
          vendor && kernel ? "neither the vendor library nor the kernel sees one"
          : vendor         ? "the vendor library sees none"
                           : "the kernel sees none");
#ifdef _WIN32
    Put(out,
        "If Windows shows a USB device for it (in the Device Manager) while none is listed here, another "
        "driver "
        "(WinUSB, put on it by a tool such as Zadig) may have taken it: reinstall the FTDI driver.\n");
#endif
    // Notes are printed even when no device is listed, since brltty taking the port makes it
    // vanish from the listing.
    Put(out, notes.c_str());
    return;
  }
  bool taken = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    // The search's own test: the first 20 characters are exactly "Climbotrix".
    const bool takes = !taken && l.description.substr(0, 20) == "Climbotrix";
    taken = taken || takes;
    // The index counts the lines across all backends together.
    Print(out, "%s %zu  \"%s\"  0x%X  %s  %s\n", takes ? "*" : " ", i, Text::ShownText(l.description).c_str(),
          l.location, l.backend.c_str(), l.state.c_str());
  }
  if (!taken)
    Put(out, "None is described as \"Climbotrix\": the search takes none of these.\n");
  else
    Put(out, "* the device the search takes.\n");
  Put(out, notes.c_str());
}

}  // namespace Console
