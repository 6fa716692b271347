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

// Flights of a few hundred to twenty thousand samples, laid out straight
// into the image, the last part of it left at 0xFF.
std::vector<std::uint8_t> MakeImage(std::size_t size) {
  std::vector<std::uint8_t> image(size, 0xFF);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0;
  };
  auto put = [&](std::size_t& p, std::uint16_t v) {
    image[p] = static_cast<std::uint8_t>(v);
    image[p + 1] = static_cast<std::uint8_t>(v >> 8);
    p += 2;
  };
  std::size_t p = 0;
  const std::size_t fill = size - size / 64;
  while (true) {
    const auto samples = static_cast<std::size_t>(300 + next() * 19700);
    if (p + 12 + 2 * samples + 2 > fill) break;
    const float pressure = static_cast<float>(101325.0 + (next() - 0.5) * 2400);
    std::uint32_t bits;
    std::memcpy(&bits, &pressure, 4);
    put(p, 0xFFFE);
    put(p, 0);
    put(p, static_cast<std::uint16_t>(bits));
    put(p, static_cast<std::uint16_t>(bits >> 16));
    put(p, static_cast<std::uint16_t>(300 + next() * 900));
    put(p, 2);
    const double top = 400 + next() * 1600;
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(samples);
      const double h = t < 0.4 ? top * std::sin(t / 0.4 * M_PI / 2) : top - (top + 300) * (t - 0.4) / 0.6;
      put(p, static_cast<std::uint16_t>(std::lround(h + (next() - 0.5) * 6) + 10000));
    }
  }
  return image;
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

  std::vector<std::uint8_t> image = MakeImage(ImageSize);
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
