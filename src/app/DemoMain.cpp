// The window with a simulated recorder attached, paced like the real line.
#include "app/Commands.h"
#include "app/Desktop.h"
#include "app/Window.h"
#include "platform/Process.h"
#include "sim/SimulatedDriver.h"

int main(int argc, char** argv) {
  Platform::PrepareProcess();
  std::string dump;
  if (const auto status =
          MainUnit::WindowCommandLine(argc, argv, "climbotrix-reader-demo", dump, MainUnit::ShowFailureAlone))
    return *status;
  Sim::SimulatedDriver driver;
  Sim::AttachDemoDevices(driver);
  MainUnit::SimulatedRecorder = true;
  return MainUnit::RunWindow(argc, argv, driver, dump);
}
