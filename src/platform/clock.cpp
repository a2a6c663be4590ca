/*
 * Splits one reading of the local wall clock into DOS fields, and reads the steady clock for
 * intervals, which setting the system time does not disturb.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace plat {

namespace {
std::tm LocalNow(long* usec) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  if (usec) *usec = ts.tv_nsec / 1000;
  return tm;
}
}  // namespace

DosDate GetDate() {
  std::tm tm = LocalNow(nullptr);
  // tm counts years from 1900 and months from 0: 95 and 0 become 1995 and 1.
  return DosDate{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                 static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
}

DosTime GetTime() {
  long usec = 0;
  std::tm tm = LocalNow(&usec);
  // Cut off, not rounded: 999999 microseconds give 99, never 100.
  return DosTime{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
                 static_cast<uint8_t>(tm.tm_sec), static_cast<uint8_t>(usec / 10000)};
}

int64_t MonotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace plat
