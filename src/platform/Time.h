#pragma once

#include <chrono>
#include <ctime>

namespace Platform {

// The local calendar time of a moment.
std::tm LocalTime(std::time_t moment);

// The calendar day that a moment falls on in the local time zone.
inline std::chrono::year_month_day LocalDate(std::time_t moment) {
  const std::tm local = LocalTime(moment);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// Returns at the moment given, never before: the simulated line's pacing
// depends on it.
void SleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace Platform
