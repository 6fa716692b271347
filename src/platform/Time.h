#pragma once

#include <chrono>
#include <ctime>

namespace Platform {

// The local calendar time of a moment.
std::tm LocalTime(std::time_t moment);

// Returns at the moment given, never before: the simulated line's pacing
// depends on it.
void SleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace Platform
