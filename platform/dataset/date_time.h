// Date-time values and the time-stamp forms that field buffers hold.
//
// TDateTime: days since 1899-12-30 00:00 as a double; the day is
// floor(Value) and the time of day the fraction above it (also before 1899:
// -0.25 is 1899-12-29 18:00). Time stamps split a value into a day number
// (1 = 0001-01-01) and milliseconds since midnight; the msecs form is
// day number x 86,400,000 + milliseconds. Values are taken to the nearest
// millisecond. Every conversion raises EConversionError for a value outside
// 0001-01-01 .. 9999-12-31 or not a number.
//
// Texts are locale-independent: "yyyy-mm-dd", "hh:nn:ss[.zzz]" on the
// 24-hour clock, and "yyyy-mm-dd hh:nn:ss[.zzz]".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time;  // milliseconds since midnight
  int32_t Date;  // day number, 1 = 0001-01-01

  static constexpr int32_t MSecsPerDay = 86400000;
  // Day number of TDateTime 0 (1899-12-30).
  static constexpr int32_t DateDelta = 693594;
};

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double mSecs);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int mSec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& mSec);

std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
// The date, and the time after a blank unless it is midnight.
std::string DateTimeToText(TDateTime value);
// "yyyy-mm-dd", "hh:nn[:ss[.zzz]]" or the two separated by a blank.
TDateTime TextToDateTime(std::string_view text);

}  // namespace kolvex
