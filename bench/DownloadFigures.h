#pragma once

// Runs ReadCommand over the driver wired into the device link and prints
// its wall time against the time the bytes need on a 57600 baud line.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "device/D2XXUnit.h"
#include "recorder/RecorderUnit.h"

namespace Bench {

class QuietWindow final : public Ui::RecorderWindow {
 public:
  void ShowMessage(Ui::BoxKind, const std::string& text, Ui::BoxButton) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
  }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void ProcessMessages() override {}
};

inline double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// who: RUSAGE_SELF, or RUSAGE_THREAD where a simulated peer runs in this
// process and its time is not ours. Exit status: 0 when the image is whole.
inline int MeasureDownload(const char* what, const std::vector<std::uint8_t>& memory, unsigned exponent,
                           int who) {
  QuietWindow window;
  D2XXUnit::SetMessageBoxes(&window);
  const double cpuBefore = CpuSeconds(who);
  const auto start = std::chrono::steady_clock::now();
  RecorderUnit::ReadCommand(window);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds(who) - cpuBefore;
  if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
  D2XXUnit::SetMessageBoxes(nullptr);

  const auto& image = RecorderUnit::MemoryImage;
  const double wire = 10.0 * static_cast<double>(image.size() + 2) / 57600.0;
  const bool complete = image.size() == (std::size_t{4096} << exponent) - 1 &&
                        std::equal(image.begin(), image.end(), memory.begin());
  std::printf("%s k=%u: %zu bytes, %s\n", what, exponent, image.size(), complete ? "complete" : "INCOMPLETE");
  std::printf("wall time      %.3f s\n", wall);
  std::printf("wire time      %.3f s\n", wire);
  std::printf("wall / wire    %.4f (goal <= 1.01, plus at most one 0.1 s time-out: %.4f)\n", wall / wire,
              (wire * 1.01 + 0.1) / wire);
  std::printf("cpu / wall     %.2f %% (goal <= 1 %%)\n", 100.0 * cpu / wall);
  return complete ? 0 : 1;
}

}  // namespace Bench
