// Date and time as DOS reports them (functions 0x2A and 0x2C).
#pragma once

#include <cstdint>

namespace plat {

struct DosDate {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t dayOfWeek;  // 0 Sunday
};

struct DosTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};

DosDate GetDate();
DosTime GetTime();
// Milliseconds since an arbitrary start, for time-outs.
int64_t MonotonicMillis();

}  // namespace plat
