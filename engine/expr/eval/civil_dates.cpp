#include "engine/expr/eval/civil_dates.h"

#include <algorithm>
#include <array>

namespace kolvex {

namespace {

// Days in the calendar's repeating spans, counted from 1 January of a year
// that follows a multiple of 400 (year 1, 401, ...).
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer100Years = 36524;  // the fourth century has one more
constexpr int64_t kDaysPer4Years = 1461;     // the last group of a century may have one less
constexpr int64_t kDaysPerYear = 365;

// Days before the first of each month in a common year.
constexpr std::array<int32_t, 13> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151, 181,
                                                      212, 243, 273, 304, 334, 365};

int64_t FloorDivide(int64_t A, int64_t B) {
  return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

int32_t DaysBeforeMonth(int32_t Year, int32_t Month) {
  return kDaysBeforeMonth[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1 : 0);
}

}  // namespace

bool IsLeapYear(int32_t Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

int64_t CivilDateToDayNumber(const TCivilDate& Date) {
  const int64_t YearsBefore = static_cast<int64_t>(Date.Year) - 1;
  return YearsBefore * kDaysPerYear + FloorDivide(YearsBefore, 4) - FloorDivide(YearsBefore, 100) +
         FloorDivide(YearsBefore, 400) + DaysBeforeMonth(Date.Year, Date.Month) + Date.Day;
}

TCivilDate DayNumberToCivilDate(int32_t DayNumber) {
  const int64_t DaysSinceStart = static_cast<int64_t>(DayNumber) - 1;
  const int64_t Cycles = FloorDivide(DaysSinceStart, kDaysPer400Years);
  int64_t Rest = DaysSinceStart - Cycles * kDaysPer400Years;
  const int64_t Centuries = std::min<int64_t>(Rest / kDaysPer100Years, 3);
  Rest -= Centuries * kDaysPer100Years;
  const int64_t Groups = Rest / kDaysPer4Years;
  Rest -= Groups * kDaysPer4Years;
  const int64_t Years = std::min<int64_t>(Rest / kDaysPerYear, 3);
  Rest -= Years * kDaysPerYear;
  TCivilDate Date{};
  Date.Year = static_cast<int32_t>(1 + Cycles * 400 + Centuries * 100 + Groups * 4 + Years);
  Date.Month = 1;
  while (Date.Month < 12 && DaysBeforeMonth(Date.Year, Date.Month + 1) <= Rest) ++Date.Month;
  Date.Day = static_cast<int32_t>(Rest - DaysBeforeMonth(Date.Year, Date.Month)) + 1;
  return Date;
}

}  // namespace kolvex
