/*
 * Turns a moment into its calendar day in the local time zone, through each platform's reentrant
 * form of localtime.
 */
#include "platform/LocalDate.h"

namespace Platform {

std::chrono::year_month_day LocalDate(std::time_t moment) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &moment);
#else
  localtime_r(&moment, &local);
#endif
  // tm counts years from 1900 and months from 0, hence both offsets.
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace Platform
