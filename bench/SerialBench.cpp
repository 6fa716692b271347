// A download of k = 3 through the kernel serial backend from a recorder on a
// pseudo-terminal that paces its bytes at 57600 baud. The recorder runs on
// its own thread, so the CPU share counted is the reading thread's.
#include "DownloadFigures.h"
#include "device/KernelSerialDriver.h"
#include "sim/FakeSysfs.h"
#include "sim/FlightMemory.h"
#include "sim/PtyRecorder.h"

int main() {
  constexpr unsigned Exponent = 3;
  Sim::Recorder recorder;
  recorder.exponent = Exponent;
  recorder.memory = Sim::DemoMemory(Exponent);
  Sim::PtyRecorder pty(recorder, true);
  Sim::FakeSysfs sys;
  sys.Add({.tty = "ttyUSB0", .bus = 1, .devpath = "2", .product = "Climbotrix"}, pty.SlavePath());
  Serial::KernelSerialDriver driver(sys.Sys(), sys.Dev());
  D2XXUnit::SetDriver(&driver);
  const int result = Bench::MeasureDownload("serial download", recorder.memory, Exponent, RUSAGE_THREAD);
  D2XXUnit::SetDriver(nullptr);
  return result;
}
