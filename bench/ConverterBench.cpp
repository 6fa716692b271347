// Runs the built climbotrix-report as a user does, on a 64 MiB image of
// realistic flights in a folder on the disk, against `od -An -v -tu2 -w2`
// of the same image and a `dd bs=1M` copy of its own output, all measured
// in this run; then the HTML overview of the same image.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightReport.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 1e9;
  long peakKiB = 0;
};

// One child process, its standard output to a file; wall time and peak memory.
// Every run writes new files, as a user's does: none is emptied first.
Run Once(const std::vector<std::string>& args, const fs::path& out, const fs::path& written) {
  fs::remove(out);
  fs::remove(written);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", args[0].c_str());
  return r;
}

// Best of a few, so that one slow moment does not decide.
Run Best(const std::vector<std::string>& args, const fs::path& out, const fs::path& written, int rounds) {
  Run best;
  for (int i = 0; i < rounds; ++i) {
    const Run r = Once(args, out, written);
    if (r.seconds < best.seconds) best.seconds = r.seconds;
    best.peakKiB = std::max(best.peakKiB, r.peakKiB);
  }
  return best;
}

}  // namespace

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
