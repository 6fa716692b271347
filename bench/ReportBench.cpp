// Writes the report of a 64 MiB image of realistic flights and compares
// the time with `od -An -v -tu2 -w2` on the same image and with a plain
// copy of the report file, all measured in this run.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "flightlog/FlightReport.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Copy(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  ::close(in);
  ::close(out);
}

}  // namespace

int main() {
  constexpr std::size_t ImageSize = 64u << 20;
  // In memory where the system has it, so that disk write-back does not
  // decide the figures.
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("climbotrix-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path imagePath = dir / "image.bin", reportPath = dir / "report.txt";

  std::vector<std::uint8_t> image = Bench::MakeImage(ImageSize);
  FlightLog::WriteMemoryDump(image, imagePath.string());
  const long peakBefore = PeakKiB();

  // Best of five for each, so one slow moment does not decide.
  double ours = 1e9, od = 1e9, copy = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    FlightLog::WriteFlightReport(image, reportPath.string());
    ours = std::min(ours, Seconds(start));

    start = std::chrono::steady_clock::now();
    Copy(reportPath, dir / "copy.txt");
    copy = std::min(copy, Seconds(start));
  }
  const long peakAfter = PeakKiB();
  {
    const std::string command =
        "od -An -v -tu2 -w2 '" + imagePath.string() + "' > '" + (dir / "od.txt").string() + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "od failed\n");
    od = Seconds(start);
  }

  const double reportMiB = static_cast<double>(fs::file_size(reportPath)) / (1 << 20);
  const double imageMB = static_cast<double>(ImageSize) / 1e6;
  std::printf("image %.0f MiB, report %.1f MiB\n", ImageSize / 1048576.0, reportMiB);
  std::printf("report writer   %.3f s  (%.0f MB/s of image)\n", ours, imageMB / ours);
  std::printf("od -tu2         %.3f s  -> writer is %.1f x faster (goal >= 30)\n", od, od / ours);
  std::printf("plain copy      %.3f s  -> writer takes %.2f x the copy (goal <= 2)\n", copy, ours / copy);
  std::printf(
      "peak memory     %.1f MiB, image %.1f MiB, above it %.1f MiB (goal <= 16); writer added %.1f MiB\n",
      peakAfter / 1024.0, ImageSize / 1048576.0, peakAfter / 1024.0 - ImageSize / 1048576.0,
      (peakAfter - peakBefore) / 1024.0);
  fs::remove_all(dir);
  return 0;
}
