// Runs the built climbotrix-report as a user does, on a 64 MiB image of
// realistic flights in a folder on the disk, against `od -An -v -tu2 -w2`
// of the same image and a `dd bs=1M` copy of its own output, all measured
// in this run; then the HTML overview of the same image.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "BenchProcess.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightReport.h"

namespace fs = std::filesystem;
using Bench::Best;
using Bench::Run;

int main() {
  constexpr std::size_t ImageSize = (64u << 20) - 1;  // k = 14
  // On the disk, as a user's files are: not in /dev/shm.
  const fs::path dir = fs::path("/var/tmp") / ("climbotrix-converter-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path image = dir / "image.bin", report = dir / "report.txt", page = dir / "page.html";
  const std::vector<std::uint8_t> bytes = Bench::MakeImage(ImageSize);
  FlightLog::WriteMemoryDump(bytes, image.string());
  unsigned flights = 0;
  FlightLog::WalkFlights(bytes, [&](const FlightLog::Flight&) { ++flights; });

  const std::string converter = CLIMBOTRIX_REPORT;
  const Run text = Best({converter, image.string(), report.string()}, dir / "stdout", report, 5);
  const Run copy = Best({"dd", "if=" + report.string(), "of=" + (dir / "copy.txt").string(), "bs=1M"},
                        dir / "stdout", dir / "copy.txt", 5);
  const Run html = Best({converter, "--format=html", image.string(), page.string()}, dir / "stdout", page, 5);
  const Run od = Best({"od", "-An", "-v", "-tu2", "-w2", image.string()}, dir / "od.txt", dir / "od.txt", 1);

  const double imageMiB = ImageSize / 1048576.0;
  std::printf("image %.0f MiB, %u flights; report %.1f MB, page %.1f KiB; files in %s\n", imageMiB, flights,
              fs::file_size(report) / 1e6, fs::file_size(page) / 1024.0, dir.parent_path().c_str());
  std::printf("climbotrix-report  %.3f s\n", text.seconds);
  std::printf("od -tu2            %.3f s  -> converter is %.1f x faster (goal >= 30)\n", od.seconds,
              od.seconds / text.seconds);
  std::printf("dd bs=1M copy      %.3f s  -> converter takes %.2f x the copy (goal <= 3)\n", copy.seconds,
              text.seconds / copy.seconds);
  std::printf("peak memory        %.1f MiB, image %.1f MiB, above it %.1f MiB (goal <= 16)\n",
              text.peakKiB / 1024.0, imageMiB, text.peakKiB / 1024.0 - imageMiB);
  std::printf("--format=html      %.3f s  -> %.2f x the text report (goal <= 1.5)\n", html.seconds,
              html.seconds / text.seconds);
  std::printf(
      "page size          %.1f KiB for %u flights: %.1f KiB a flight (goal <= 64 plus a fixed part)\n",
      fs::file_size(page) / 1024.0, flights, fs::file_size(page) / 1024.0 / flights);
  fs::remove_all(dir);
  return 0;
}
