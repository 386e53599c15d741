// The calendar behind EXTRACT against an independent day-by-day walk of the
// calendar over every day of 0001-9999, the parts the engine names, the
// millisecond decomposition, and the clock and random source.
#include "engine/expr/eval/date_time_functions.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"
#include "engine/expr/eval/civil_dates.h"
#include "engine/expr/eval/clock_random_source.h"
#include "engine/expr/tests/fixed_clock_source.h"

namespace kolvex {
namespace {

// Month must be 1 to 12, as it indexes the table directly. February goes through the Gregorian
// rule one divisor at a time: 2023 gives 28, 2024 gives 29, 1900 gives 28 and 2000 gives 29.
int32_t WalkDaysInMonth(int32_t Year, int32_t Month) {
  static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month != 2) return kDays[Month - 1];
  return Year % 4 != 0 ? 28 : Year % 100 != 0 ? 29 : Year % 400 != 0 ? 28 : 29;
}

// ISO weeks of a year from the weekday of its 1 January: 53 when that is a
// Thursday, or a Wednesday of a leap year.
int32_t WalkWeeksInYear(int32_t January1Weekday, bool Leap) {
  return January1Weekday == 4 || (Leap && January1Weekday == 3) ? 53 : 52;
}

// A date's value image is its int32_t day number, handed over by address; the type tag tells the
// extraction how to read it.
int32_t DateExtract(TExpOperator Part, int32_t Day) {
  return ExtractDateTimePart(Part, kDataTypeDate, &Day);
}

TEST(CivilDates, EveryDayOfTheCalendarAgreesWithADayByDayWalk) {
  // Day number 1 is 0001-01-01, a Monday, so every counter of the walk starts at 1.
  int32_t Year = 1, Month = 1, Day = 1, Weekday = 1, DayOfYear = 1;
  int32_t January1Weekday = 1, PreviousWeeks = 52;  // 0000 has 52 ISO weeks
  const int32_t LastDay = static_cast<int32_t>(CivilDateToDayNumber({9999, 12, 31}));
  // Pins the day number of 9999-12-31, which also fixes how many days the loop covers.
  ASSERT_EQ(LastDay, 3652059);
  for (int32_t Number = 1; Number <= LastDay; ++Number) {
    const bool Leap = WalkDaysInMonth(Year, 2) == 29;
    // The ISO week before correction at the year's ends. 2021-01-03 is day 3, a Sunday: (3 - 7 +
    // 10) / 7 = 0, so it falls in the last week of 2020, number 53. 2024-12-30 is day 365, a
    // Monday: (365 - 1 + 10) / 7 = 53, past the 52 weeks of 2024, so it is week 1.
    int32_t Week = (DayOfYear - Weekday + 10) / 7;
    if (Week < 1) {
      Week = PreviousWeeks;
    } else if (Week > WalkWeeksInYear(January1Weekday, Leap)) {
      Week = 1;
    }
    const TCivilDate Date = DayNumberToCivilDate(Number);
    ASSERT_TRUE(Date.Year == Year && Date.Month == Month && Date.Day == Day) << Number;
    ASSERT_EQ(CivilDateToDayNumber({Year, Month, Day}), int64_t{Number});
    ASSERT_EQ(ISODayOfWeek(Number), Weekday) << Number;
    ASSERT_EQ(DayOfYearNumber(Number), DayOfYear) << Number;
    ASSERT_EQ(ISOWeekOfYear(Number), Week) << Year << "-" << Month << "-" << Day;
    // A sample of days goes through the extraction by part. 97 is no multiple of 7, so the samples
    // fall on every weekday in turn.
    if (Number % 97 == 0) {
      ASSERT_EQ(DateExtract(eoEXTRACTYEAR, Number), Year);
      ASSERT_EQ(DateExtract(eoEXTRACTMONTH, Number), Month);
      ASSERT_EQ(DateExtract(eoEXTRACTDAY, Number), Day);
      ASSERT_EQ(DateExtract(eoEXTRACTWEEK, Number), Week);
    }
    // The next day.
    Weekday = Weekday % 7 + 1;
    ++DayOfYear;
    if (++Day > WalkDaysInMonth(Year, Month)) {
      Day = 1;
      if (++Month > 12) {
        // Must run before January1Weekday moves on: it needs the weekday and leap flag of the year
        // just ending, whose last week the first days of January may belong to.
        PreviousWeeks = WalkWeeksInYear(January1Weekday, Leap);
        Month = 1;
        ++Year;
        DayOfYear = 1;
        // Weekday has already been advanced to the new day, which here is 1 January.
        January1Weekday = Weekday;
      }
    }
  }
}

TEST(CivilDates, DaysBeforeTheFirstYearDecodeWithoutFault) {
  // Day 0, the day before it, one whole 400-year cycle back (146097 days), and both ends of
  // int32_t, where careless intermediate arithmetic would overflow. Each must survive the round
  // trip.
  for (int32_t Number :
       {0, -1, -146097, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    const TCivilDate Date = DayNumberToCivilDate(Number);
    EXPECT_EQ(CivilDateToDayNumber(Date), int64_t{Number});
    EXPECT_GE(ISOWeekOfYear(Number), 1);
    EXPECT_LE(ISOWeekOfYear(Number), 53);
  }
  EXPECT_EQ(DayNumberToCivilDate(0).Year, 0);
  EXPECT_EQ(DayNumberToCivilDate(0).Month, 12);
  EXPECT_EQ(DayNumberToCivilDate(0).Day, 31);
}

TEST(Extract, PartsOfDatesTimesAndTimestamps) {
  const auto On = [](int32_t Y, int32_t M, int32_t D) {
    return static_cast<int32_t>(CivilDateToDayNumber({Y, M, D}));
  };
  struct TCase {
    int32_t Day;
    TExpOperator Part;
    int32_t Expected;
  };
  // The weeks are those of days whose ISO year can differ from the calendar year. A date has no
  // time of day, so its hour and millisecond are 0.
  const TCase Cases[] = {
      {On(2021, 1, 3), eoEXTRACTWEEK, 53},      {On(2024, 12, 30), eoEXTRACTWEEK, 1},
      {On(2026, 1, 1), eoEXTRACTWEEK, 1},       {On(2024, 6, 9), eoEXTRACTDAYOFWEEK, 7},
      {On(2024, 6, 10), eoEXTRACTDAYOFWEEK, 1}, {On(2024, 12, 31), eoEXTRACTDAYOFYEAR, 366},
      {On(2024, 12, 31), eoEXTRACTHOUR, 0},     {On(2024, 12, 31), eoEXTRACTMSECOND, 0},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(DateExtract(Case.Part, Case.Day), Case.Expected);

  const int32_t Time = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;  // 13:45:30.250
  // A time alone has no calendar, so its date parts are 0. The timestamp is 2024-02-29, a
  // Thursday: day 31 + 29 = 60 of the year, week (60 - 4 + 10) / 7 = 9.
  const struct {
    TExpOperator Part;
    int32_t OfTime, OfTimestamp;
  } TimeCases[] = {
      {eoEXTRACTYEAR, 0, 2024},     {eoEXTRACTMONTH, 0, 2},     {eoEXTRACTDAY, 0, 29},
      {eoEXTRACTWEEK, 0, 9},        {eoEXTRACTDAYOFWEEK, 0, 4}, {eoEXTRACTDAYOFYEAR, 0, 60},
      {eoEXTRACTHOUR, 13, 13},      {eoEXTRACTMINUTE, 45, 45},  {eoEXTRACTSECOND, 30, 30},
      {eoEXTRACTMSECOND, 250, 250},
  };
  const double Timestamp = JoinTimestamp(On(2024, 2, 29), Time);
  for (const auto& Case : TimeCases) {
    EXPECT_EQ(ExtractDateTimePart(Case.Part, kDataTypeTime, &Time), Case.OfTime) << Case.Part;
    EXPECT_EQ(ExtractDateTimePart(Case.Part, kDataTypeTimestamp, &Timestamp), Case.OfTimestamp)
        << Case.Part;
  }
}

// A damaged Timestamp image is reported, never converted with undefined
// arithmetic.
TEST(Extract, TimestampsBeyondTheCalendarRaiseTheDomainError) {
  for (double Bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e30, -1e30}) {
    try {
      // The result is dropped because the call must throw; reaching the next line is the failure.
      ExtractDateTimePart(eoEXTRACTYEAR, kDataTypeTimestamp, &Bad);
      ADD_FAILURE() << Bad;
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, KOLVEX_SQLEXEC);
      EXPECT_STREQ(E.what(),
                   "Kolvex Engine Error # 11950 SQL execution error - Invalid timestamp value");
    }
  }
  // A fraction of a millisecond is dropped: 86400000.4 is exactly day 1 at time 0.
  EXPECT_EQ(SplitTimestamp(86400000.4).Date, 1);
  EXPECT_EQ(SplitTimestamp(86400000.4).Time, 0);
  // A negative timestamp keeps its sign in the time part instead of borrowing from the day before.
  EXPECT_EQ(SplitTimestamp(-1000).Time, -1000);
}

TEST(MSecsDecomposition, PartsOfDurations) {
  constexpr int64_t kDay = 86400000;
  struct TCase {
    int64_t M;
    int64_t Years, Days, Hours, Minutes, Seconds, MSecs;
  };
  // A year is a flat 365 days, so 366 days are one year and one day. Each part carries the sign of
  // the whole: minus 733 days and 7 ms gives -2, -3 and -7. The int64_t minimum has no positive
  // counterpart, so negating it first would overflow.
  const TCase Cases[] = {
      {365 * kDay, 1, 0, 0, 0, 0, 0},
      {366 * kDay, 1, 1, 0, 0, 0, 0},
      {kDay + 3600000 + 60000 + 1000 + 1, 0, 1, 1, 1, 1, 1},
      {-1000, 0, 0, 0, 0, -1, 0},
      {-(2 * 365 * kDay + 3 * kDay + 7), -2, -3, 0, 0, 0, -7},
      {std::numeric_limits<int64_t>::min(), -292471208, -247, -7, -12, -55, -808},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(YearsFromMSecs(Case.M), Case.Years) << Case.M;
    EXPECT_EQ(DaysFromMSecs(Case.M), Case.Days) << Case.M;
    EXPECT_EQ(HoursFromMSecs(Case.M), Case.Hours) << Case.M;
    EXPECT_EQ(MinutesFromMSecs(Case.M), Case.Minutes) << Case.M;
    EXPECT_EQ(SecondsFromMSecs(Case.M), Case.Seconds) << Case.M;
    EXPECT_EQ(MSecsFromMSecs(Case.M), Case.MSecs) << Case.M;
  }
}

using expr_test::TFixedSource;

TEST(ClockRandomSource, CurrentValuesAndRandCanBeFixed) {
  TFixedSource Fixed;
  Fixed.FNow = {static_cast<int32_t>(CivilDateToDayNumber({2026, 12, 12})), 17 * 3600000 + 5};
  // The engine keeps the address, so later changes to Fixed.FRandom show through Source.
  GetDataEngine().SetClockRandomSource(&Fixed);
  TClockRandomSource& Source = GetDataEngine().ClockRandomSource();
  EXPECT_EQ(CurrentDateValue(Source), 739962);
  EXPECT_EQ(CurrentTimeValue(Source), 61200005);
  // The product is below 2^53, so the double holds the milliseconds exactly and can be compared
  // with ==.
  EXPECT_EQ(CurrentTimestampValue(Source), 739962.0 * 86400000 + 61200005);
  // With a range the fraction is scaled and truncated: 0.999999 * 10 gives 9, and the largest
  // double below 1 still gives 2 for a range of 3. A zero or negative range gives 0.
  const struct {
    double Random;
    int32_t Range;
    double Expected;
  } RandCases[] = {
      {0.0, 10, 0}, {0.999999, 10, 9}, {0.5, 10, 5}, {std::nextafter(1.0, 0.0), 3, 2},
      {0.5, 0, 0},  {0.5, -4, 0},
  };
  for (const auto& Case : RandCases) {
    Fixed.FRandom = Case.Random;
    EXPECT_EQ(RandomValue(Source, Case.Range), Case.Expected) << Case.Random << " " << Case.Range;
  }
  Fixed.FRandom = 0.25;
  EXPECT_EQ(RandomValue(Source), 0.25);
  // Fixed lives on this stack frame, so it must be taken out before the test returns. The checks
  // above are EXPECTs, which let a failing test still get here; an ASSERT would return early and
  // leave a dangling pointer.
  GetDataEngine().SetClockRandomSource(nullptr);
  EXPECT_NE(&GetDataEngine().ClockRandomSource(), &Fixed);
}

TEST(ClockRandomSource, TheSystemSourceGivesTodayAndFloatsBelowOne) {
  TClockRandomSource& Source = GetDataEngine().ClockRandomSource();
  // Read before Source.Now(), so the source can only be on the same day or, if midnight passes
  // between, the next.
  const time_t Seconds = time(nullptr);
  const TLocalDateTime Now = Source.Now();
  struct tm Local {};
  localtime_r(&Seconds, &Local);
  // Today by the system's calendar, give or take a midnight passing.
  const int64_t Today =
      CivilDateToDayNumber({Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday});
  EXPECT_GE(Now.Date, Today);
  EXPECT_LE(Now.Date, Today + 1);
  EXPECT_GE(Now.Time, 0);
  EXPECT_LT(Now.Time, 86400000);
  // Two generators with the same seed must give the same sequence, value for value.
  TSystemClockRandomSource Seeded(7);
  TSystemClockRandomSource Again(7);
  for (int I = 0; I < 1000; ++I) {
    const double Value = Seeded.RandomFloat();
    EXPECT_GE(Value, 0);
    EXPECT_LT(Value, 1);
    EXPECT_EQ(Value, Again.RandomFloat());
  }
}

}  // namespace
}  // namespace kolvex
