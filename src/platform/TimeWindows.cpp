#include <thread>

#include "platform/Time.h"

namespace Platform {

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}

// A sleep shorter than the system's tick returns at once here, so the last
// stretch is waited out.
void SleepUntil(std::chrono::steady_clock::time_point until) {
  using namespace std::chrono_literals;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (until - now > 20ms)
      std::this_thread::sleep_for(until - now - 16ms);
    else
      std::this_thread::yield();
  }
}

}  // namespace Platform
