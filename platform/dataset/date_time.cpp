/*
 * Converts between TDateTime, time stamps, calendar parts and text. Values are split by way of a
 * whole count of milliseconds, so date and time of day come from the same rounding. Calendar
 * arithmetic runs on day counts that start at 0001-01-01. The parsers read numbers and separators,
 * leave range checks to EncodeDate and EncodeTime, and report failures with the complete input
 * text.
 */
#include "platform/dataset/date_time.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

// Days since 0001-01-01 (that day 0) of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 0001-01-01 the year becomes 0 and dayOfYear 306, and taking off 306 at the
  // end gives day 0.
  year -= month <= 2;
  const int64_t era = year / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 306;  // 0000-03-01 based, shifted to 0001-01-01
}

// Reverses DaysFromCivil. Day 0 becomes 306, which gives year 0 of the era and monthIndex 10,
// hence January; the final month <= 2 term raises the year to 1.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 306;
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

[[noreturn]] void RaiseInvalidDateTime() {
  throw EConversionError("Invalid date-time value");
}

// Milliseconds since 0001-01-01 00:00 less one day, checked.
int64_t ToMSecs(TDateTime value) {
  // NaN must be caught here, since it would pass both range comparisons below and reach the
  // integer cast.
  if (!std::isfinite(value)) RaiseInvalidDateTime();
  // Adding DateDelta makes every accepted value positive, so plain division and remainder split it
  // correctly even before 1899. For -0.25 the result is day 693593 and 64,800,000 ms, which is
  // 18:00 on 1899-12-29.
  const double mSecs = std::round(value * TTimeStamp::MSecsPerDay) +
                       double(TTimeStamp::DateDelta) * TTimeStamp::MSecsPerDay;
  if (mSecs < double(TTimeStamp::MSecsPerDay) ||
      mSecs >= (double(kMaxDayNumber) + 1) * TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  return static_cast<int64_t>(mSecs);
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// Reads an unsigned decimal number at text[at...]; false when there is none.
bool ReadNumber(std::string_view text, size_t& at, int& value) {
  const char* begin = text.data() + at;
  // from_chars skips no blanks and accepts no plus sign, and reports a number too large for int as
  // an error. On failure, at keeps its position.
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || value < 0) return false;
  at += static_cast<size_t>(end - begin);
  return true;
}

[[noreturn]] void RaiseNotADateTime(std::string_view text) {
  throw EConversionError("'" + std::string(text) + "' is not a valid date and time");
}

TDateTime ParseDate(std::string_view text, std::string_view whole) {
  size_t at = 0;
  int year = 0, month = 0, day = 0;
  // The bounds test stands before each text[at++], so a text that ends early is rejected without
  // reading past it. Leading zeros are optional, and nothing may follow the day.
  if (!ReadNumber(text, at, year) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, month) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, day) || at != text.size())
    RaiseNotADateTime(whole);
  try {
    return EncodeDate(year, month, day);
  } catch (const EConversionError&) {
    // Replaces the range error with one that quotes the whole input, not just the date part.
    RaiseNotADateTime(whole);
  }
}

TDateTime ParseTime(std::string_view text, std::string_view whole) {
  size_t at = 0;
  int hour = 0, minute = 0, second = 0, mSec = 0;
  if (!ReadNumber(text, at, hour) || at >= text.size() || text[at++] != ':' ||
      !ReadNumber(text, at, minute))
    RaiseNotADateTime(whole);
  if (at < text.size() && text[at] == ':') {
    ++at;
    if (!ReadNumber(text, at, second)) RaiseNotADateTime(whole);
    if (at < text.size() && text[at] == '.') {
      ++at;
      const size_t start = at;
      // More than three fraction digits are rejected, not rounded.
      if (!ReadNumber(text, at, mSec) || at - start > 3) RaiseNotADateTime(whole);
      // Scales short fractions to milliseconds: .5 reads as 5 and becomes 500, .05 becomes 50.
      for (size_t digits = at - start; digits < 3; ++digits) mSec *= 10;
    }
  }
  if (at != text.size()) RaiseNotADateTime(whole);
  try {
    return EncodeTime(hour, minute, second, mSec);
  } catch (const EConversionError&) {
    RaiseNotADateTime(whole);
  }
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const int64_t mSecs = ToMSecs(value);
  return TTimeStamp{static_cast<int32_t>(mSecs % TTimeStamp::MSecsPerDay),
                    static_cast<int32_t>(mSecs / TTimeStamp::MSecsPerDay)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Date < 1 || stamp.Date > kMaxDayNumber || stamp.Time < 0 ||
      stamp.Time >= TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  // The day may be negative while the fraction never is: day 693593 at 18:00 gives -1 + 0.75 =
  // -0.25.
  const double days = double(stamp.Date) - TTimeStamp::DateDelta;
  const double fraction = double(stamp.Time) / TTimeStamp::MSecsPerDay;
  return days + fraction;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return double(stamp.Date) * TTimeStamp::MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double mSecs) {
  // The range is checked before the casts, so the day number fits in int32_t.
  if (!std::isfinite(mSecs) || mSecs < double(TTimeStamp::MSecsPerDay) ||
      mSecs >= (double(kMaxDayNumber) + 1) * TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  const int64_t whole = static_cast<int64_t>(mSecs);
  return TTimeStamp{static_cast<int32_t>(whole % TTimeStamp::MSecsPerDay),
                    static_cast<int32_t>(whole / TTimeStamp::MSecsPerDay)};
}

TDateTime EncodeDate(int year, int month, int day) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes kDaysInMonth. The leap flag adds one day to February
  // only: 2000 has a 29th, 1900 does not.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDaysInMonth[month - 1] + (month == 2 && leap))
    throw EConversionError("Invalid argument to date encode");
  // The + 1 turns the zero-based day count into a day number, so 1899-12-30 gives 693593 + 1 -
  // 693594 = 0.
  return double(DaysFromCivil(year, month, day) + 1 - TTimeStamp::DateDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int mSec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || mSec < 0 ||
      mSec > 999)
    throw EConversionError("Invalid argument to time encode");
  return double(((hour * 60 + minute) * 60 + second) * 1000 + mSec) / TTimeStamp::MSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Day numbers start at 1 but CivilFromDays counts from 0, hence the - 1.
  CivilFromDays(DateTimeToTimeStamp(value).Date - 1, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& mSec) {
  int32_t time = DateTimeToTimeStamp(value).Time;
  mSec = time % 1000;
  time /= 1000;
  second = time % 60;
  time /= 60;
  minute = time % 60;
  hour = time / 60;
}

std::string DateToText(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-", year);
  return text + TwoDigits(month) + "-" + TwoDigits(day);
}

std::string TimeToText(TDateTime value) {
  int hour, minute, second, mSec;
  DecodeTime(value, hour, minute, second, mSec);
  std::string text = TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  if (mSec != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", mSec);
    text += fraction;
  }
  return text;
}

std::string DateTimeToText(TDateTime value) {
  const std::string date = DateToText(value);
  // Tests the rounded time, not the fraction of value: 0.9999999999 rounds up to midnight and
  // gives just 1899-12-31, the date DateToText also finds.
  if (DateTimeToTimeStamp(value).Time == 0) return date;
  return date + " " + TimeToText(value);
}

TDateTime TextToDateTime(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    const TDateTime date = ParseDate(text.substr(0, blank), text);
    const TDateTime time = ParseTime(text.substr(blank + 1), text);
    // Adding also works before 1899, because the time counts forward from the start of the day: -1
    // + 0.75 is 18:00 on 1899-12-29.
    return date + time;
  }
  if (text.find(':') != std::string_view::npos) return ParseTime(text, text);
  return ParseDate(text, text);
}

}  // namespace kolvex
