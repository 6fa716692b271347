#pragma once

#include <chrono>
#include <ctime>

namespace Platform {

// The calendar day that a moment falls on in the local time zone.
std::chrono::year_month_day LocalDate(std::time_t moment);

}  // namespace Platform
