/*
 * Gets local time from the reentrant localtime_r, and sleeps with std::this_thread::sleep_until on
 * the steady clock.
 */
#include <thread>

#include "platform/Time.h"

namespace Platform {

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local;
}

void SleepUntil(std::chrono::steady_clock::time_point until) { std::this_thread::sleep_until(until); }

}  // namespace Platform
