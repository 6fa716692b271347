// The window with the real drivers: the kernel's serial ports.
#include "app/MainUnit.h"
#include "device/KernelSerialDriver.h"

int main(int argc, char** argv) {
  Serial::KernelSerialDriver driver;
  return MainUnit::RunWindow(argc, argv, driver);
}
