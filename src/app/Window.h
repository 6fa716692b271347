#pragma once

#include "device/FtdiDriver.h"

namespace MainUnit {

// The program entry shared by the window programs: the platform's window
// over the given driver, until it closes. Each front end has its own.
int RunWindow(int argc, char** argv, D2XX::Driver& driver);

}  // namespace MainUnit
