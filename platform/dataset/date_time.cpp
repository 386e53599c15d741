#include "platform/dataset/date_time.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

// Days since 0001-01-01 (that day 0) of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
  Year -= Month <= 2;
  const int64_t Era = Year / 400;
  const int64_t YearOfEra = Year - Era * 400;
  const int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 306;  // 0000-03-01 based, shifted to 0001-01-01
}

void CivilFromDays(int64_t Days, int& Year, int& Month, int& Day) {
  Days += 306;
  const int64_t Era = Days / 146097;
  const int64_t DayOfEra = Days - Era * 146097;
  const int64_t YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = static_cast<int>(YearOfEra + Era * 400 + (Month <= 2));
}

[[noreturn]] void RaiseInvalidDateTime() {
  throw EConversionError("Invalid date-time value");
}

// Milliseconds since 0001-01-01 00:00 less one day, checked.
int64_t ToMSecs(TDateTime Value) {
  if (!std::isfinite(Value)) RaiseInvalidDateTime();
  const double MSecs = std::round(Value * TTimeStamp::MSecsPerDay) +
                       double(TTimeStamp::DateDelta) * TTimeStamp::MSecsPerDay;
  if (MSecs < double(TTimeStamp::MSecsPerDay) ||
      MSecs >= (double(kMaxDayNumber) + 1) * TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  return static_cast<int64_t>(MSecs);
}

std::string TwoDigits(int Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%02d", Value);
  return Text;
}

// Reads an unsigned decimal number at Text[At...]; false when there is none.
bool ReadNumber(std::string_view Text, size_t& At, int& Value) {
  const char* Begin = Text.data() + At;
  auto [End, Error] = std::from_chars(Begin, Text.data() + Text.size(), Value);
  if (Error != std::errc() || Value < 0) return false;
  At += static_cast<size_t>(End - Begin);
  return true;
}

[[noreturn]] void RaiseNotADateTime(std::string_view Text) {
  throw EConversionError("'" + std::string(Text) + "' is not a valid date and time");
}

TDateTime ParseDate(std::string_view Text, std::string_view Whole) {
  size_t At = 0;
  int Year = 0, Month = 0, Day = 0;
  if (!ReadNumber(Text, At, Year) || At >= Text.size() || Text[At++] != '-' ||
      !ReadNumber(Text, At, Month) || At >= Text.size() || Text[At++] != '-' ||
      !ReadNumber(Text, At, Day) || At != Text.size())
    RaiseNotADateTime(Whole);
  try {
    return EncodeDate(Year, Month, Day);
  } catch (const EConversionError&) {
    RaiseNotADateTime(Whole);
  }
}

TDateTime ParseTime(std::string_view Text, std::string_view Whole) {
  size_t At = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  if (!ReadNumber(Text, At, Hour) || At >= Text.size() || Text[At++] != ':' ||
      !ReadNumber(Text, At, Minute))
    RaiseNotADateTime(Whole);
  if (At < Text.size() && Text[At] == ':') {
    ++At;
    if (!ReadNumber(Text, At, Second)) RaiseNotADateTime(Whole);
    if (At < Text.size() && Text[At] == '.') {
      ++At;
      const size_t Start = At;
      if (!ReadNumber(Text, At, MSec) || At - Start > 3) RaiseNotADateTime(Whole);
      for (size_t Digits = At - Start; Digits < 3; ++Digits) MSec *= 10;
    }
  }
  if (At != Text.size()) RaiseNotADateTime(Whole);
  try {
    return EncodeTime(Hour, Minute, Second, MSec);
  } catch (const EConversionError&) {
    RaiseNotADateTime(Whole);
  }
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  const int64_t MSecs = ToMSecs(Value);
  return TTimeStamp{static_cast<int32_t>(MSecs % TTimeStamp::MSecsPerDay),
                    static_cast<int32_t>(MSecs / TTimeStamp::MSecsPerDay)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
  if (Stamp.Date < 1 || Stamp.Date > kMaxDayNumber || Stamp.Time < 0 ||
      Stamp.Time >= TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  const double Days = double(Stamp.Date) - TTimeStamp::DateDelta;
  const double Fraction = double(Stamp.Time) / TTimeStamp::MSecsPerDay;
  return Days + Fraction;
}

double TimeStampToMSecs(const TTimeStamp& Stamp) {
  return double(Stamp.Date) * TTimeStamp::MSecsPerDay + Stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  if (!std::isfinite(MSecs) || MSecs < double(TTimeStamp::MSecsPerDay) ||
      MSecs >= (double(kMaxDayNumber) + 1) * TTimeStamp::MSecsPerDay)
    RaiseInvalidDateTime();
  const int64_t Whole = static_cast<int64_t>(MSecs);
  return TTimeStamp{static_cast<int32_t>(Whole % TTimeStamp::MSecsPerDay),
                    static_cast<int32_t>(Whole / TTimeStamp::MSecsPerDay)};
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > kDaysInMonth[Month - 1] + (Month == 2 && Leap))
    throw EConversionError("Invalid argument to date encode");
  return double(DaysFromCivil(Year, Month, Day) + 1 - TTimeStamp::DateDelta);
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MSec) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 ||
      MSec > 999)
    throw EConversionError("Invalid argument to time encode");
  return double(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec) / TTimeStamp::MSecsPerDay;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  CivilFromDays(DateTimeToTimeStamp(Value).Date - 1, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec) {
  int32_t Time = DateTimeToTimeStamp(Value).Time;
  MSec = Time % 1000;
  Time /= 1000;
  Second = Time % 60;
  Time /= 60;
  Minute = Time % 60;
  Hour = Time / 60;
}

std::string DateToText(TDateTime Value) {
  int Year, Month, Day;
  DecodeDate(Value, Year, Month, Day);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%04d-", Year);
  return Text + TwoDigits(Month) + "-" + TwoDigits(Day);
}

std::string TimeToText(TDateTime Value) {
  int Hour, Minute, Second, MSec;
  DecodeTime(Value, Hour, Minute, Second, MSec);
  std::string Text = TwoDigits(Hour) + ":" + TwoDigits(Minute) + ":" + TwoDigits(Second);
  if (MSec != 0) {
    char Fraction[8];
    std::snprintf(Fraction, sizeof Fraction, ".%03d", MSec);
    Text += Fraction;
  }
  return Text;
}

std::string DateTimeToText(TDateTime Value) {
  const std::string Date = DateToText(Value);
  if (DateTimeToTimeStamp(Value).Time == 0) return Date;
  return Date + " " + TimeToText(Value);
}

TDateTime TextToDateTime(std::string_view Text) {
  const size_t Blank = Text.find(' ');
  if (Blank != std::string_view::npos) {
    const TDateTime Date = ParseDate(Text.substr(0, Blank), Text);
    const TDateTime Time = ParseTime(Text.substr(Blank + 1), Text);
    return Date + Time;
  }
  if (Text.find(':') != std::string_view::npos) return ParseTime(Text, Text);
  return ParseDate(Text, Text);
}

}  // namespace kolvex
