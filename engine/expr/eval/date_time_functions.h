// The calendar arithmetic behind EXTRACT and the millisecond decomposition
// functions (YEARSFROMMSECS ... MSECSFROMMSECS).
//
// Value images (host order, as in record buffers): a Date is an int32 day
// number (1 = 0001-01-01, civil_dates.h), a Time an int32 count of
// milliseconds since midnight, a Timestamp a float64 of day number x
// 86,400,000 + milliseconds of the day. Weeks follow ISO 8601: they start on
// Monday and week 1 is the week holding 4 January; days of the week run
// Monday 1 .. Sunday 7.
#pragma once

#include <cstdint>

#include "engine/expr/token/exp_token_types.h"

namespace kolvex {

inline constexpr int64_t kMSecsPerYear = 31536000000;  // always 365 days
inline constexpr int64_t kMSecsPerHour = 3600000;
inline constexpr int64_t kMSecsPerMinute = 60000;
inline constexpr int64_t kMSecsPerSecond = 1000;
// kMSecsPerDay comes with the text formats (engine/core/text/text_formats.h).

// 1 (Monday) .. 7 (Sunday) of a day number.
int32_t ISODayOfWeek(int64_t DayNumber);
// 1-based day of the year of a day number.
int32_t DayOfYearNumber(int32_t DayNumber);
// Day number of the Monday that starts ISO week 1 of Year: the Monday on or
// before 4 January, so possibly in the previous December.
int64_t ISOWeekOneStart(int32_t Year);
// ISO week 1 .. 53 of a day number; a day of early January can lie in the
// last week of the previous year and a day of late December in week 1.
int32_t ISOWeekOfYear(int32_t DayNumber);

// A Timestamp split into its day number and milliseconds of the day: the
// value is rounded to whole milliseconds (halves to even), then divided by
// 86,400,000 truncating toward zero (a negative value gives a negative time).
// Raises the domain error (domain_error.h) for a value that is not a number
// or whose day number does not fit 32 bits, which a damaged record can hold.
struct TTimestampParts {
  int32_t Date;
  int32_t Time;
};
TTimestampParts SplitTimestamp(double Timestamp);
// Day number x 86,400,000 + Time, the Timestamp of a date and a time.
double JoinTimestamp(int32_t Date, int32_t Time);

// The EXTRACT result for Part (eoEXTRACTYEAR .. eoEXTRACTMSECOND) of a value
// image of SourceType (Date, Time or Timestamp): the year, month (1-12),
// day of month, ISO week, ISO day of week, day of year, or the hour, minute,
// second or millisecond. The date parts of a Time and the time parts of a
// Date are 0. The evaluator handles a NULL source (a NULL result) before
// calling this; another source type or operator gives 0.
int32_t ExtractDateTimePart(TExpOperator Part, uint8_t SourceType, const void* SourceValue);

// The parts of a signed count of milliseconds M, a duration rather than a
// date (years are always 365 days): each part divides what the larger parts
// leave, truncating toward zero, so a negative count gives negative parts.
// The evaluator keeps the low 32 bits of each.
int64_t YearsFromMSecs(int64_t M);
int64_t DaysFromMSecs(int64_t M);
int64_t HoursFromMSecs(int64_t M);
int64_t MinutesFromMSecs(int64_t M);
int64_t SecondsFromMSecs(int64_t M);
int64_t MSecsFromMSecs(int64_t M);

}  // namespace kolvex
