// The window with a simulated recorder attached, paced like the real line.
#include "app/Window.h"
#include "sim/FlightMemory.h"
#include "sim/SimulatedDriver.h"

int main(int argc, char** argv) {
  Sim::SimulatedDriver driver;
  driver.SetPacing(true);
  driver.Attach(Sim::InertDevice("FT232R USB UART", 0x1021));
  Sim::Recorder recorder;
  recorder.exponent = 3;
  recorder.memory = Sim::DemoMemory(recorder.exponent);
  driver.Attach(Sim::RecorderDevice(std::move(recorder), 0x1032));
  return MainUnit::RunWindow(argc, argv, driver);
}
