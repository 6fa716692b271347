// The archive as it grows: 1,000 kept downloads of 256 KiB, each with its
// own flights, listed and shown by the built climbotrix-report, against
// `cat` of the same files and the page of one dump of the same total size,
// all measured in this run, and its flights against that dump's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "BenchProcess.h"
#include "archive/Archive.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightReport.h"

namespace fs = std::filesystem;

int main() {
  constexpr std::size_t Downloads = 1000, ImageSize = (std::size_t{256} << 10) - 1;  // k = 6
  // On the disk, as a user's files are: not in /dev/shm.
  const fs::path dir = fs::path("/var/tmp") / ("climbotrix-archive-bench-" + std::to_string(::getpid()));
  const fs::path data = dir / "data", folder = data / "climbotrix-reader";
  fs::create_directories(dir);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  // A download a day, and one dump as large as them all, of flights alike.
  const fs::path whole = dir / "all.bin";
  const std::time_t first = 1700000000;
  unsigned kept = 0;
  for (std::size_t i = 0; i < Downloads; ++i) {
    const std::vector<std::uint8_t> image =
        Bench::MakeImage(ImageSize, static_cast<std::uint32_t>(12345 + i));
    Archive::Keep(
        folder.string(), image,
        {.time = first + static_cast<std::time_t>(i) * 86400, .received = ImageSize, .whole = true});
    FlightLog::WalkFlights(image, [&](const FlightLog::Flight&) { ++kept; });
  }
  const std::vector<std::uint8_t> all = Bench::MakeImage(Downloads * ImageSize);
  FlightLog::WriteMemoryDump(all, whole.string());
  unsigned flights = 0;
  FlightLog::WalkFlights(all, [&](const FlightLog::Flight&) { ++flights; });
  std::vector<std::string> cat = {"cat"};
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".bin") cat.push_back(entry.path().string());

  const std::string converter = CLIMBOTRIX_REPORT;
  const fs::path listed = dir / "list.txt", page = dir / "archive.html", onePage = dir / "one.html",
                 table = dir / "archive.csv", oneTable = dir / "one.csv";
  const Bench::Run read = Bench::Best(cat, {}, {}, 5);
  const Bench::Run list = Bench::Best({converter, "--archive", listed.string()}, {}, listed, 5);
  // Each output of the archive beside the one dump's, in turns.
  const std::vector<Bench::Run> paired =
      Bench::Paired({{converter, "--archive", "--format=html", page.string()},
                     {converter, "--format=html", whole.string(), onePage.string()},
                     {converter, "--archive", "--format=flights", table.string()},
                     {converter, "--format=flights", whole.string(), oneTable.string()}},
                    {page, onePage, table, oneTable}, 7);
  const Bench::Run &archivePage = paired[0], &dumpPage = paired[1], &archiveTable = paired[2],
                   &dumpTable = paired[3];

  std::printf("%zu kept downloads of %zu bytes, %u flights; one dump of %zu bytes, %u flights; in %s\n",
              cat.size() - 1, ImageSize, kept, all.size(), flights, dir.parent_path().c_str());
  std::printf("cat of the kept files     %.3f s\n", read.seconds);
  std::printf("--archive (the list)      %.3f s  -> %.3f x the cat (goal: well under 1)\n", list.seconds,
              list.seconds / read.seconds);
  std::printf("medians of 7 in turns     wall, CPU (user and system)\n");
  const auto against = [](const char* what, const Bench::Run& archive, const char* base,
                          const Bench::Run& one) {
    std::printf("%-25s %.3f s, CPU %.3f s\n", base, one.seconds, one.cpu);
    std::printf("%-25s %.3f s, CPU %.3f s  -> %.2f x, CPU %.2f x (goal <= 1.5 each)\n", what, archive.seconds,
                archive.cpu, archive.seconds / one.seconds, archive.cpu / one.cpu);
  };
  against("--archive --format=html", archivePage, "page of one dump as large", dumpPage);
  against("--archive --format=flights", archiveTable, "flights of that dump", dumpTable);
  std::printf("page against the cat      %.2f x\n", archivePage.seconds / read.seconds);
  std::printf("peak memory of the page   %.1f MiB, the one dump's %.1f MiB\n", archivePage.peakKiB / 1024.0,
              dumpPage.peakKiB / 1024.0);
  if (std::getenv("CLIMBOTRIX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
