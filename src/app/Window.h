#pragma once

#include <string>

#include "device/FtdiDriver.h"

namespace MainUnit {

// The program entry shared by the window programs: the platform's window
// over the given driver, until it closes. Each front end has its own.
// With a dump named, the window opens showing it.
int RunWindow(int argc, char** argv, D2XX::Driver& driver, const std::string& dump = {});

// The platform's failure box with no window under it, for what runs
// without the window (the archive's page).
void ShowFailureAlone(const std::string& text);

}  // namespace MainUnit
