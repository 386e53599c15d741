// Calendar arithmetic on the engine's day numbers, with no platform calendar.
//
// Day number 1 is 0001-01-01 of the proleptic Gregorian calendar (Monday).
// The routines accept every int32 day number, also the ones before year 1
// that damaged values may hold, and never overflow: years then count
// astronomically (year 0 is a leap year).
#pragma once

#include <cstdint>

namespace kolvex {

struct TCivilDate {
  int32_t Year;
  int32_t Month;  // 1..12
  int32_t Day;    // 1..31
};

bool IsLeapYear(int32_t Year);
// Day number of a date, 1 = 0001-01-01; 64 bits wide, so the neighbouring
// years of any decoded day number have day numbers too (stored dates fit 32
// bits). Month and Day must lie in 1..12 and 1..31.
int64_t CivilDateToDayNumber(const TCivilDate& Date);
TCivilDate DayNumberToCivilDate(int32_t DayNumber);

}  // namespace kolvex
