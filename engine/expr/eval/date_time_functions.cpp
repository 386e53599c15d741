/*
 * Breaks Date, Time and Timestamp images into calendar and clock parts, and plain millisecond
 * counts into duration parts. EXTRACT first decodes its source into a day number and a time of
 * day, then picks date or time arithmetic by the operator. A Timestamp goes through
 * SplitTimestamp, which raises the domain error before an unusable value reaches the calendar. The
 * week functions build on the weekday rule and the start of ISO week 1. No state is kept between
 * calls.
 */
#include "engine/expr/eval/date_time_functions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/base/data_types.h"
#include "engine/core/text/text_formats.h"
#include "engine/expr/eval/civil_dates.h"
#include "engine/expr/eval/domain_error.h"

namespace kolvex {

namespace {

// HasDate tells a source without a date from a real day number 0, so that a Time is not looked up
// in the calendar.
struct TDecodedValue {
  bool HasDate = false;
  int32_t DayNumber = 0;
  int32_t Time = 0;
};

// Copies the bytes because an image inside a record buffer need not be aligned for T; Value must
// hold sizeof(T) bytes.
template <class T>
T ReadImage(const void* Value) {
  T Result;
  std::memcpy(&Result, Value, sizeof(T));
  return Result;
}

TDecodedValue DecodeValue(uint8_t SourceType, const void* SourceValue) {
  switch (SourceType) {
    case kDataTypeDate:
      return {.HasDate = true, .DayNumber = ReadImage<int32_t>(SourceValue)};
    case kDataTypeTime:
      return {.Time = ReadImage<int32_t>(SourceValue)};
    case kDataTypeTimestamp: {
      const TTimestampParts Parts = SplitTimestamp(ReadImage<double>(SourceValue));
      return {.HasDate = true, .DayNumber = Parts.Date, .Time = Parts.Time};
    }
    default:
      return {};
  }
}

int32_t DatePart(TExpOperator Part, int32_t DayNumber) {
  switch (Part) {
    case eoEXTRACTYEAR:
      return DayNumberToCivilDate(DayNumber).Year;
    case eoEXTRACTMONTH:
      return DayNumberToCivilDate(DayNumber).Month;
    case eoEXTRACTDAY:
      return DayNumberToCivilDate(DayNumber).Day;
    case eoEXTRACTWEEK:
      return ISOWeekOfYear(DayNumber);
    case eoEXTRACTDAYOFWEEK:
      return ISODayOfWeek(DayNumber);
    case eoEXTRACTDAYOFYEAR:
      return DayOfYearNumber(DayNumber);
    default:
      return 0;
  }
}

int32_t TimePart(TExpOperator Part, int32_t Time) {
  switch (Part) {
    case eoEXTRACTHOUR:
      return Time / static_cast<int32_t>(kMSecsPerHour);
    case eoEXTRACTMINUTE:
      // 3,661,001 ms is 61 whole minutes, and 61 % 60 leaves minute 1.
      return Time / static_cast<int32_t>(kMSecsPerMinute) % 60;
    case eoEXTRACTSECOND:
      return Time / static_cast<int32_t>(kMSecsPerSecond) % 60;
    case eoEXTRACTMSECOND:
      return Time % static_cast<int32_t>(kMSecsPerSecond);
    default:
      return 0;
  }
}

}  // namespace

int32_t ISODayOfWeek(int64_t DayNumber) {
  // Day 1 is a Monday.
  const int32_t Offset = static_cast<int32_t>((DayNumber - 1) % 7);
  // The remainder keeps the sign of the dividend: day 0 gives -1, which becomes 6 and then 7, a
  // Sunday.
  return (Offset < 0 ? Offset + 7 : Offset) + 1;
}

int32_t DayOfYearNumber(int32_t DayNumber) {
  const TCivilDate Date = DayNumberToCivilDate(DayNumber);
  return static_cast<int32_t>(DayNumber - CivilDateToDayNumber({Date.Year, 1, 1}) + 1);
}

int64_t ISOWeekOneStart(int32_t Year) {
  const int64_t January4 = CivilDateToDayNumber({Year, 1, 4});
  // Steps back to the Monday: a Thursday 4 January (weekday 4) goes back 3 days to 1 January, a
  // Monday stays.
  return January4 - (ISODayOfWeek(January4) - 1);
}

int32_t ISOWeekOfYear(int32_t DayNumber) {
  const int32_t Year = DayNumberToCivilDate(DayNumber).Year;
  const int64_t NextStart = ISOWeekOneStart(Year + 1);
  const int64_t ThisStart = ISOWeekOneStart(Year);
  // The previous year's week 1 is the fallback for early January days that lie before this year's
  // week 1.
  int64_t WeekStart = ISOWeekOneStart(Year - 1);
  if (DayNumber >= NextStart) {
    WeekStart = NextStart;
  } else if (DayNumber >= ThisStart) {
    WeekStart = ThisStart;
  }
  const int64_t DayOfWeekYear = DayNumber - WeekStart + 1;
  // Rounds up to whole weeks: days 1 to 7 give week 1, day 8 gives (8 + 6) / 7 = 2.
  return static_cast<int32_t>((DayOfWeekYear + 6) / 7);
}

TTimestampParts SplitTimestamp(double Timestamp) {
  const double Rounded = std::nearbyint(Timestamp);
  // Whole days beyond 32 bits, or not a number, cannot be a date.
  constexpr double kLimit = (static_cast<double>(std::numeric_limits<int32_t>::max()) + 1) *
                            static_cast<double>(kMSecsPerDay);
  // Written as a negated range test because NaN fails both comparisons and so raises too. It must
  // precede the cast, since converting a double outside the int64 range is undefined.
  if (!(Rounded > -kLimit && Rounded < kLimit)) RaiseDomainError("Invalid timestamp value");
  const int64_t MSecs = static_cast<int64_t>(Rounded);
  return {static_cast<int32_t>(MSecs / kMSecsPerDay), static_cast<int32_t>(MSecs % kMSecsPerDay)};
}

double JoinTimestamp(int32_t Date, int32_t Time) {
  // Date is widened to double before multiplying, so the product cannot overflow an integer: day 2
  // with 1,000 ms gives 172,801,000.
  return static_cast<double>(Date) * kMSecsPerDay + static_cast<double>(Time);
}

int32_t ExtractDateTimePart(TExpOperator Part, uint8_t SourceType, const void* SourceValue) {
  const TDecodedValue Value = DecodeValue(SourceType, SourceValue);
  // The range test relies on the operators from hour to millisecond being contiguous in
  // TExpOperator.
  if (Part >= eoEXTRACTHOUR && Part <= eoEXTRACTMSECOND) return TimePart(Part, Value.Time);
  return Value.HasDate ? DatePart(Part, Value.DayNumber) : 0;
}

int64_t YearsFromMSecs(int64_t M) {
  return M / kMSecsPerYear;
}
int64_t DaysFromMSecs(int64_t M) {
  return M % kMSecsPerYear / kMSecsPerDay;
}
int64_t HoursFromMSecs(int64_t M) {
  return M % kMSecsPerYear % kMSecsPerDay / kMSecsPerHour;
}
int64_t MinutesFromMSecs(int64_t M) {
  // An hour divides a day and a year evenly, so one remainder is enough: 3,661,001 leaves 61,001,
  // which is 1 minute.
  return M % kMSecsPerHour / kMSecsPerMinute;
}
int64_t SecondsFromMSecs(int64_t M) {
  return M % kMSecsPerMinute / kMSecsPerSecond;
}
int64_t MSecsFromMSecs(int64_t M) {
  return M % kMSecsPerSecond;
}

}  // namespace kolvex
