#include "logging/local_time.h"

#include <ctime>

namespace tarnwick::logging {

LocalTime SystemLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm broken{};
  LocalTime result;
  if (localtime_r(&now.tv_sec, &broken) == nullptr) {
    // Only a clock beyond what tm can hold gets here; UTC is then the best
    // we can say.
    gmtime_r(&now.tv_sec, &broken);
    broken.tm_gmtoff = 0;
  }
  result.year = broken.tm_year + 1900;
  result.month = broken.tm_mon + 1;
  result.day = broken.tm_mday;
  result.hour = broken.tm_hour;
  result.minute = broken.tm_min;
  result.second = broken.tm_sec;
  result.nanos = now.tv_nsec;
  result.offsetSeconds = static_cast<int32_t>(broken.tm_gmtoff);
  return result;
}

}  // namespace tarnwick::logging
