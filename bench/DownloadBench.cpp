// Downloads a 32 KiB memory (k = 3) from the simulated recorder paced at
// 57600 baud through ReadCommand.
#include "DownloadFigures.h"
#include "sim/FlightMemory.h"
#include "sim/SimulatedDriver.h"

int main() {
  constexpr unsigned Exponent = 3;
  Sim::SimulatedDriver driver;
  driver.SetPacing(true);
  Sim::Recorder recorder;
  recorder.exponent = Exponent;
  recorder.memory = Sim::DemoMemory(Exponent);
  driver.Attach(Sim::RecorderDevice(recorder, 0x12));
  D2XXUnit::SetDriver(&driver);
  const int result = Bench::MeasureDownload("simulated download", recorder.memory, Exponent, RUSAGE_SELF);
  D2XXUnit::SetDriver(nullptr);
  return result;
}
