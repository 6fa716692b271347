#include "device/KernelSerialDriver.h"

#include "device/Listing.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace Serial {

using namespace D2XX;
namespace fs = std::filesystem;

namespace {

// A sysfs attribute without its closing newline; empty when absent.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int Number(const std::string& text, int base = 10) {
  try {
    return std::stoi(text, nullptr, base);
  } catch (...) {
    return -1;
  }
}

std::vector<int> PortPath(const std::string& devpath) {
  std::vector<int> path;
  std::size_t start = 0;
  while (start <= devpath.size()) {
    const auto dot = std::min(devpath.find('.', start), devpath.size());
    path.push_back(Number(devpath.substr(start, dot - start)));
    start = dot + 1;
  }
  return path;
}

struct Found {
  int bus;
  std::vector<int> path;
  int interface;
  int interfaces;
  std::string tty;
  std::string product;
};

// Bus and port path one hex digit a level (bus 1, ports 2.3: 0x123), with
// the interface as one more digit on chips that have several; 0 when a
// number does not fit a digit or the digits do not fit 32 bits.
std::uint32_t PackLocation(const Found& f) {
  std::vector<int> digits{f.bus};
  digits.insert(digits.end(), f.path.begin(), f.path.end());
  if (f.interfaces > 1) digits.push_back(f.interface + 1);
  if (digits.size() > 8) return 0;
  std::uint32_t location = 0;
  for (int d : digits) {
    if (d < 0 || d > 15) return 0;
    location = location << 4 | static_cast<std::uint32_t>(d);
  }
  return location;
}

// Stable for the same bus, ports and interface; kept clear of packed values
// by its top bit.
std::uint32_t HashLocation(const Found& f) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](int v) {
    for (int i = 0; i < 4; ++i) h = (h ^ static_cast<std::uint8_t>(v >> (8 * i))) * 16777619u;
  };
  mix(f.bus);
  for (int p : f.path) mix(p);
  mix(f.interface);
  return h | 0x80000000u;
}

FT_STATUS OpenStatus(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return FT_DEVICE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return FT_DEVICE_NOT_OPENED;
    default:
      return FT_IO_ERROR;
  }
}

speed_t Speed(ULONG baud) {
  static const std::pair<ULONG, speed_t> Rates[] = {
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
      {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
  };
  for (const auto& [rate, speed] : Rates)
    if (rate == baud) return speed;
  return B0;
}

using Clock = std::chrono::steady_clock;

// Waits for the descriptor until the deadline (none: without limit).
short Wait(int fd, short events, bool limited, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  timespec wait{};
  timespec* timeout = nullptr;
  if (limited) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &wait;
  }
  const int n = ppoll(&p, 1, timeout, nullptr);
  if (n < 0) return errno == EINTR ? 0 : POLLERR;
  return n == 0 ? 0 : p.revents;
}

// Lifts the kernel's lock where it is ours, then closes.
int Release(int fd, bool exclusive) {
  if (exclusive) ::ioctl(fd, TIOCNXCL);
  return ::close(fd);
}

// Whether two tasks share one table of descriptors: false where the system
// cannot say. Asked only where the proc tree numbers tasks as this process
// does.
bool ShareDescriptors(long a, long b) {
  return ::syscall(SYS_kcmp, static_cast<pid_t>(a), static_cast<pid_t>(b), KCMP_FILES, 0, 0) == 0;
}

}  // namespace

std::vector<Holder> PortHolders(const std::string& procRoot, const std::string& node) {
  // The device, not its name: another node of the same tty (made with
  // mknod, bound in from another mount) is the same port. A pseudo-terminal
  // is one only in its own devpts instance: another instance (a container,
  // another mount namespace) has its own terminals under the same numbers.
  struct stat port {};
  struct statfs where {};
  std::vector<Holder> found;
  if (::stat(node.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return found;
  const bool pseudo = ::statfs(node.c_str(), &where) == 0 && where.f_type == DEVPTS_SUPER_MAGIC;
  enum class Table { Holds, Not, Hidden };
  const auto look = [&](const fs::path& task) {
    std::error_code ec;
    const fs::directory_iterator end;
    for (fs::directory_iterator fd(task / "fd", ec); !ec && fd != end; fd.increment(ec)) {
      // What the kernel holds of the file, without asking its server: a
      // descriptor on a network or FUSE file whose server does not answer
      // would hold the download up (as it does fuser and lsof).
      struct statx open {};
      if (::statx(AT_FDCWD, fd->path().c_str(), AT_STATX_DONT_SYNC, STATX_TYPE, &open) != 0) {
        // Listed, but not to be looked at by this user: none of its tables is.
        if (errno == EACCES || errno == EPERM) return Table::Hidden;
        continue;
      }
      if (S_ISCHR(open.stx_mode) && makedev(open.stx_rdev_major, open.stx_rdev_minor) == port.st_rdev &&
          (!pseudo || makedev(open.stx_dev_major, open.stx_dev_minor) == port.st_dev))
        return Table::Holds;
    }
    return Table::Not;
  };
  std::error_code link;
  const bool ours =
      fs::read_symlink(fs::path(procRoot) / "self", link).string() == std::to_string(::getpid());
  // Processes come and go meanwhile: one that is gone is no holder, and no
  // failure either.
  std::error_code ec;
  const fs::directory_iterator end;
  for (fs::directory_iterator process(procRoot, ec); !ec && process != end; process.increment(ec)) {
    const std::string pid = process->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Each thread may have a table of its own, and once the first thread
    // has ended, the process's own is empty: every table is read, once.
    Table table = look(process->path());
    std::vector<long> read{std::strtol(pid.c_str(), nullptr, 10)};
    std::error_code taskError;
    for (fs::directory_iterator task(process->path() / "task", taskError);
         table == Table::Not && !taskError && task != end; task.increment(taskError)) {
      const long tid = std::strtol(task->path().filename().c_str(), nullptr, 10);
      if (tid <= 0 || tid == read.front() ||
          (ours && std::any_of(read.begin(), read.end(), [tid](long r) { return ShareDescriptors(r, tid); })))
        continue;
      table = look(task->path());
      read.push_back(tid);
    }
    if (table != Table::Holds) continue;
    // The name as the kernel keeps it, whatever bytes it holds (a newline
    // among them); one that cannot be read any more has gone.
    std::ifstream comm(process->path() / "comm", std::ios::binary);
    std::string program{std::istreambuf_iterator<char>(comm), {}};
    if (program.empty()) continue;
    if (program.back() == '\n') program.pop_back();
    found.push_back({std::move(program), read.front()});
  }
  std::sort(found.begin(), found.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return found;
}

std::vector<FtdiPort> ListFtdiPorts(const std::string& sysRoot) {
  std::vector<Found> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "class" / "tty", ec)) {
    const fs::path port = fs::canonical(entry.path() / "device", ec);
    if (ec) continue;
    const fs::path driver = fs::canonical(port / "driver", ec);
    if (ec || driver.filename() != "ftdi_sio") continue;
    const fs::path interface = port.parent_path();
    const fs::path usb = interface.parent_path();
    Found f;
    f.bus = Number(Attribute(usb / "busnum"));
    f.path = PortPath(Attribute(usb / "devpath"));
    f.interface = std::max(0, Number(Attribute(interface / "bInterfaceNumber"), 16));
    f.interfaces = Number(Attribute(usb / "bNumInterfaces"));
    f.tty = entry.path().filename().string();
    f.product = Attribute(usb / "product");
    found.push_back(std::move(f));
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.bus, a.path, a.interface, a.tty) < std::tie(b.bus, b.path, b.interface, b.tty);
  });

  std::vector<FtdiPort> ports;
  std::set<std::uint32_t> taken;
  for (const Found& f : found) {
    FtdiPort p;
    p.tty = f.tty;
    std::string description = f.product;
    if (f.interfaces > 1 && !description.empty())
      description += std::string(" ") + static_cast<char>('A' + f.interface);
    description.resize(std::min<std::size_t>(description.size(), DescriptionSize));
    p.description.assign(description.begin(), description.end());
    p.location = PackLocation(f);
    if (p.location == 0 || taken.count(p.location)) p.location = HashLocation(f);
    while (taken.count(p.location)) ++p.location;
    taken.insert(p.location);
    ports.push_back(std::move(p));
  }
  return ports;
}

namespace {

// This process as the proc tree numbers it: in a PID namespace of its own
// under the parent's /proc (unshare without --mount-proc, some sandboxes)
// getpid() gives another number, and the download would refuse itself.
long SelfIn(const std::string& procRoot) {
  std::error_code ec;
  const std::string seen = fs::read_symlink(fs::path(procRoot) / "self", ec).string();
  const long numbered = ec ? 0 : std::strtol(seen.c_str(), nullptr, 10);
  return numbered > 0 ? numbered : ::getpid();
}

}  // namespace

KernelSerialDriver::KernelSerialDriver(std::string sysRoot, std::string devRoot, std::string procRoot)
    : sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      procRoot_(std::move(procRoot)),
      self_(SelfIn(procRoot_)) {}

KernelSerialDriver::~KernelSerialDriver() {
  for (auto& [key, port] : open_) Release(port.fd, port.exclusive);
}

std::vector<Holder> KernelSerialDriver::Others(const std::string& node) const {
  std::vector<Holder> others = PortHolders(procRoot_, node);
  std::erase_if(others, [this](const Holder& h) { return h.pid == self_; });
  return others;
}

std::vector<Holder> KernelSerialDriver::OtherHolders(FT_HANDLE handle) const {
  const auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open_.end() ? std::vector<Holder>{} : Others(it->second.node);
}

KernelSerialDriver::Port* KernelSerialDriver::Find(FT_HANDLE handle) {
  auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open_.end() ? nullptr : &it->second;
}

int KernelSerialDriver::DescriptorOf(FT_HANDLE handle) const {
  auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open_.end() ? -1 : it->second.fd;
}

FT_STATUS KernelSerialDriver::FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) {
  // The count takes a fresh look; the calls by index answer from it.
  if (flags == FT_LIST_NUMBER_ONLY) {
    listed_.clear();
    for (const FtdiPort& port : ListFtdiPorts(sysRoot_)) listed_.push_back({port.description, port.location});
  }
  return AnswerListDevices(listed_, pArg1, pArg2, flags);
}

FT_STATUS KernelSerialDriver::FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) {
  refusedFor_.clear();
  if (flags != FT_OPEN_BY_LOCATION) return FT_INVALID_PARAMETER;
  const auto location = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pArg1));
  const auto ports = ListFtdiPorts(sysRoot_);
  const auto it =
      std::find_if(ports.begin(), ports.end(), [&](const FtdiPort& p) { return p.location == location; });
  if (it == ports.end()) return FT_DEVICE_NOT_FOUND;

  const std::string path = devRoot_ + "/" + it->tty;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY) refusedFor_ = Others(path);
    return OpenStatus(error);
  }
  // Advisory, so it holds for root too: a second program of ours is refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) refusedFor_ = Others(path);
    return OpenStatus(error);
  }
  // Terminal programs, serial consoles and modem probes take no such lock:
  // the kernel's keeps every later open out (but root's), and one that had
  // the port open before us is found and refused. Either would take bytes
  // out of the download.
  int held = 0;
  const bool exclusive = ::ioctl(fd, TIOCGEXCL, &held) != 0 || held == 0;
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return FT_IO_ERROR;
  }
  refusedFor_ = Others(path);
  if (!refusedFor_.empty()) {
    Release(fd, exclusive);
    return FT_DEVICE_NOT_OPENED;
  }
  // The tty keeps what its last user left (ftdi_sio even across opens), so
  // every setting we rely on is made here, none taken over: raw bytes both
  // ways, no echo, no flow control, reads that never block. Only the speed
  // stays, until the baud rate is set.
  termios old{};
  if (::tcgetattr(fd, &old) != 0) {
    Release(fd, exclusive);
    return FT_IO_ERROR;
  }
  termios tio{};
  tio.c_cflag = CS8 | CREAD | CLOCAL | (old.c_cflag & HUPCL);
  tio.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN while nothing is there, 0 only once hung up
  tio.c_cc[VTIME] = 0;
  tio.c_cc[VSTART] = 0x11;
  tio.c_cc[VSTOP] = 0x13;
  cfsetispeed(&tio, cfgetispeed(&old));
  cfsetospeed(&tio, cfgetospeed(&old));
  // What came before (a device talks as soon as DTR rises at the open) came
  // through the cooked line and is dropped.
  if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::tcflush(fd, TCIFLUSH) != 0) {
    Release(fd, exclusive);
    return FT_IO_ERROR;
  }
  const std::uintptr_t key = nextHandle_++;
  Port& port = open_[key];
  port.fd = fd;
  port.node = path;
  port.exclusive = exclusive;
  port.lastHeard = Clock::now();
  *handle = reinterpret_cast<FT_HANDLE>(key);
  return FT_OK;
}

FT_STATUS KernelSerialDriver::FT_Close(FT_HANDLE handle) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const int closed = Release(port->fd, port->exclusive);
  open_.erase(reinterpret_cast<std::uintptr_t>(handle));
  return closed == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS KernelSerialDriver::FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  *received = 0;
  if (port->hungUp) return FT_IO_ERROR;
  const bool limited = port->readTimeoutMs != 0;
  const auto timeOut = Clock::now() + std::chrono::milliseconds(port->readTimeoutMs);
  // With nothing come by the time-out, the line counts as silent only once
  // it has been quiet for the margin.
  const auto quiet = std::max(timeOut, port->lastHeard + SilenceMargin);
  auto* out = static_cast<std::uint8_t*>(buffer);
  DWORD got = 0;
  bool hangUpSeen = false;
  while (got < toRead) {
    const ssize_t n = ::read(port->fd, out + got, toRead - got);
    if (n > 0) {
      got += static_cast<DWORD>(n);
      port->lastHeard = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of file is a hang-up (ftdi_sio unplugged, every time, at once), as
    // is an error (a pseudo-terminal's other side closed) and a hang-up that
    // poll saw, once the data that came before it is drained.
    if (n < 0 && errno == EAGAIN && !hangUpSeen) {
      const auto deadline = got > 0 ? timeOut : quiet;
      if (limited && Clock::now() >= deadline) break;
      const short events = Wait(port->fd, POLLIN, limited, deadline);
      hangUpSeen = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      continue;
    }
    // Hung up: hand over what came before it; the next read fails.
    port->hungUp = true;
    if (got == 0) return FT_IO_ERROR;
    break;
  }
  *received = got;
  return FT_OK;
}

FT_STATUS KernelSerialDriver::FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  *sent = 0;
  if (port->hungUp) return FT_IO_ERROR;
  const bool limited = port->writeTimeoutMs != 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(port->writeTimeoutMs);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  DWORD done = 0;
  while (done < toWrite) {
    const ssize_t n = ::write(port->fd, in + done, toWrite - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      port->lastHeard = Clock::now();  // an answer is awaited from here
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      *sent = done;
      return FT_IO_ERROR;
    }
    if (limited && Clock::now() >= deadline) break;
    const short events = Wait(port->fd, POLLOUT, limited, deadline);
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      *sent = done;
      return FT_IO_ERROR;
    }
  }
  *sent = done;
  return FT_OK;
}

template <typename Change>
FT_STATUS KernelSerialDriver::Configure(FT_HANDLE handle, Change change) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  termios tio{};
  if (::tcgetattr(port->fd, &tio) != 0) return FT_IO_ERROR;
  if (FT_STATUS s = change(tio)) return s;
  if (::tcsetattr(port->fd, TCSANOW, &tio) != 0) return FT_IO_ERROR;
  termios now{};
  if (::tcgetattr(port->fd, &now) != 0) return FT_IO_ERROR;
  if (now.c_cflag != tio.c_cflag || now.c_iflag != tio.c_iflag || cfgetospeed(&now) != cfgetospeed(&tio))
    return FT_INVALID_PARAMETER;
  return FT_OK;
}

FT_STATUS ApplyFraming(termios& tio, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
      (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
    return FT_INVALID_PARAMETER;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  tio.c_cflag |= wordLength == FT_BITS_7 ? CS7 : CS8;
  if (stopBits == FT_STOP_BITS_2) tio.c_cflag |= CSTOPB;
  static const tcflag_t Parity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
  tio.c_cflag |= Parity[parity];
  return FT_OK;
}

FT_STATUS ApplyFlow(termios& tio, USHORT flow, UCHAR xon, UCHAR xoff) {
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  switch (flow) {
    case FT_FLOW_NONE:
      return FT_OK;
    case FT_FLOW_RTS_CTS:
      tio.c_cflag |= CRTSCTS;
      return FT_OK;
    case FT_FLOW_XON_XOFF:
      tio.c_iflag |= IXON | IXOFF;
      tio.c_cc[VSTART] = static_cast<cc_t>(xon);
      tio.c_cc[VSTOP] = static_cast<cc_t>(xoff);
      return FT_OK;
    default:  // DTR/DSR handshaking is not a termios mode
      return FT_INVALID_PARAMETER;
  }
}

FT_STATUS ApplyBaud(termios& tio, ULONG baud) {
  const speed_t speed = Speed(baud);
  if (speed == B0) return FT_INVALID_BAUD_RATE;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  return FT_OK;
}

FT_STATUS KernelSerialDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  return Configure(handle, [baud](termios& tio) { return ApplyBaud(tio, baud); });
}

FT_STATUS KernelSerialDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                        UCHAR parity) {
  return Configure(handle, [=](termios& tio) { return ApplyFraming(tio, wordLength, stopBits, parity); });
}

FT_STATUS KernelSerialDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  return Configure(handle, [=](termios& tio) { return ApplyFlow(tio, flow, xon, xoff); });
}

FT_STATUS KernelSerialDriver::FT_Purge(FT_HANDLE handle, ULONG mask) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if ((mask & FT_PURGE_RX) != 0 && ::tcflush(port->fd, TCIFLUSH) != 0) return FT_IO_ERROR;
  if ((mask & FT_PURGE_TX) != 0 && ::tcflush(port->fd, TCOFLUSH) != 0) return FT_IO_ERROR;
  return FT_OK;
}

FT_STATUS KernelSerialDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->readTimeoutMs = readMs;
  port->writeTimeoutMs = writeMs;
  return FT_OK;
}

}  // namespace Serial
