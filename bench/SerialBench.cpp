// A download of k = 3 through the kernel serial backend from a recorder on a
// pseudo-terminal that paces its bytes at 57600 baud.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "device/D2XXUnit.h"
#include "device/KernelSerialDriver.h"
#include "recorder/RecorderUnit.h"
#include "sim/FakeSysfs.h"
#include "sim/FlightMemory.h"
#include "sim/PtyRecorder.h"

namespace {

class QuietWindow final : public Ui::RecorderWindow {
 public:
  void ShowMessage(Ui::BoxKind, const std::string& text, Ui::BoxButton) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
  }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void ProcessMessages() override {}
};

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  constexpr unsigned Exponent = 3;
  Sim::Recorder recorder;
  recorder.exponent = Exponent;
  recorder.memory = Sim::DemoMemory(Exponent);
  Sim::PtyRecorder pty(recorder, true);
  Sim::FakeSysfs sys;
  sys.Add({.tty = "ttyUSB0", .bus = 1, .devpath = "2", .product = "Climbotrix"}, pty.SlavePath());
  Serial::KernelSerialDriver driver(sys.Sys(), sys.Dev());
  QuietWindow window;
  D2XXUnit::SetDriver(&driver);
  D2XXUnit::SetMessageBoxes(&window);

  const double cpuBefore = CpuSeconds(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  RecorderUnit::ReadCommand(window);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds(RUSAGE_THREAD) - cpuBefore;
  D2XXUnit::LinkClose();

  const std::size_t size = RecorderUnit::MemoryImage.size();
  const double wire = 10.0 * static_cast<double>(size + 2) / 57600.0;
  const bool complete =
      size == (std::size_t{4096} << Exponent) - 1 &&
      std::equal(RecorderUnit::MemoryImage.begin(), RecorderUnit::MemoryImage.end(), recorder.memory.begin());
  std::printf("serial download k=%u: %zu bytes, %s\n", Exponent, size, complete ? "complete" : "INCOMPLETE");
  std::printf("wall time      %.3f s\n", wall);
  std::printf("wire time      %.3f s\n", wire);
  std::printf("wall / wire    %.4f (goal <= 1.01, plus at most one 0.1 s time-out: %.4f)\n", wall / wire,
              (wire * 1.01 + 0.1) / wire);
  std::printf("cpu / wall     %.2f %% of the reading thread (goal <= 1 %%)\n", 100.0 * cpu / wall);
  D2XXUnit::SetDriver(nullptr);
  return complete ? 0 : 1;
}
