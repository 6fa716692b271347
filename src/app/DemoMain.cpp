// The window with a simulated recorder attached, paced like the real line.
#include "app/Window.h"
#include "sim/SimulatedDriver.h"

int main(int argc, char** argv) {
  Sim::SimulatedDriver driver;
  Sim::AttachDemoDevices(driver);
  return MainUnit::RunWindow(argc, argv, driver);
}
