// climbotrix-report DUMP [REPORT]: the text report of a saved memory dump,
// byte for byte what the window's text save writes for the same image.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "flightlog/FlightReport.h"

namespace {

constexpr const char* Usage =
    "usage: climbotrix-report DUMP [REPORT]   (REPORT - or omitted: standard output)\n";

bool ReadWhole(const char* path, std::vector<std::uint8_t>& bytes, int& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      std::fputs("Writes the flight report (Windows-1250, CR LF) of a raw memory dump.\n", stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("climbotrix-report %s\n", CLIMBOTRIX_VERSION);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "climbotrix-report: unknown option %s\n%s", argv[i], Usage);
      return 2;
    }
    paths.push_back(arg);
  }
  if (paths.empty() || paths.size() > 2) {
    std::fputs(Usage, stderr);
    return 2;
  }

  const std::string dump(paths[0]);
  std::vector<std::uint8_t> image;
  int error = 0;
  if (!ReadWhole(dump.c_str(), image, error)) {
    std::fprintf(stderr, "climbotrix-report: %s: %s\n", dump.c_str(), std::strerror(error));
    return 1;
  }

  const bool toStdout = paths.size() == 1 || paths[1] == "-";
  const std::string report = toStdout ? "standard output" : std::string(paths[1]);
  try {
    if (toStdout) {
      FlightLog::DescriptorSink out(STDOUT_FILENO);
      FlightLog::WriteFlightReport(image, out);
    } else {
      FlightLog::WriteFlightReport(image, report);
    }
  } catch (const FlightLog::FileFailure& failure) {
    std::fprintf(stderr, "climbotrix-report: %s: %s\n", report.c_str(), failure.what());
    return 1;
  }
  return 0;
}
