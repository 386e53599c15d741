// Text forms of values that do not depend on the user's regional settings,
// and the conversions between values and their stored forms.
//
// Wherever the engine keeps or exchanges a value as text (field defaults,
// minimums and maximums, date and time literals, conversions between data
// types, text import and export) it uses these fixed forms: dates
// yyyy-mm-dd, times hh:mm[:ss[.z]] with an optional AM/PM, booleans
// True/False, numbers with "." as the decimal separator. Nothing here reads
// the process locale: every result is the same under any LC_ALL.
//
// The engine's regional formats (the separators and names that the
// format-driven routines and the "locale" routines use) are those of locale 0:
// "." as decimal separator, dates "yyyy-mm-dd", times "hh:mm:ss", AM and PM,
// English month and day names.
//
// Every parser raises EConvertError whose message is a pattern filled with
// the whole input text; the validators catch it and return false.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/core/text/bcd.h"

namespace kolvex {

// A text that does not convert to the value asked for. Not an engine error:
// callers that must report one turn it into their own code.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EConvertError with Pattern's "%s" replaced by Text.
[[noreturn]] void RaiseConvertError(std::string_view Pattern, std::string_view Text);

// ---- Value forms -----------------------------------------------------------

// Date-time value: days since 1899-12-30 00:00. The day is floor(Value) and
// the time of day the fraction above it, also before 1899 (-0.25 is
// 1899-12-29 18:00), so a date plus a time is the sum of the two values.
using TDateTime = double;

inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int64_t kMSecsPerDay64 = kMSecsPerDay;
// Stored day number of date-time value 0 (1899-12-30); day 1 is 0001-01-01.
inline constexpr int32_t kDateDelta = 693594;

// Stored forms: date = int32 day number (1 = 0001-01-01); time = int32
// milliseconds since midnight; timestamp = float64 milliseconds since
// 0001-01-01 00:00 less one day (day number × 86,400,000 + time). Date-time
// values are taken to the nearest millisecond. The routines that read a
// date-time value (these and the texts below) raise EConvertError for one
// outside 0001-01-01 .. 9999-12-31, or not a number.
int32_t DateTimeToStoredDate(TDateTime Value);
int32_t DateTimeToStoredTime(TDateTime Value);
double DateTimeToStoredTimestamp(TDateTime Value);
TDateTime StoredDateToDateTime(int32_t Date);
TDateTime StoredTimeToDateTime(int32_t Time);
TDateTime StoredTimestampToDateTime(double Timestamp);

// ---- Fixed date and time texts ---------------------------------------------

// yyyy-mm-dd.
std::string DateToAnsiStr(TDateTime Value);
// hh:mm, then ":ss" when the seconds or the milliseconds are not 0, then
// ".z" (milliseconds without leading zeros: 5 ms is ".5") when the
// milliseconds are not 0. Without Use24Hour the hour is 1-12 followed by
// " AM" or " PM".
std::string TimeToAnsiStr(bool Use24Hour, TDateTime Value);
// Date text, " ", time text.
std::string DateTimeToAnsiStr(bool Use24Hour, TDateTime Value);

// Year-month-day with "-" between, no digit counts required (2024-1-5).
TDateTime AnsiStrToDate(std::string_view S);
// h:m[:s[.z]] with an optional AM or PM anywhere; ".5" is 5 ms, ".500" 500 ms.
TDateTime AnsiStrToTime(std::string_view S);
// "date time", or a time alone when there is no blank but a ":", else a date.
TDateTime AnsiStrToDateTime(std::string_view S);

// ---- Format-driven date and time texts (text import and export) ------------

// Format: D, M and Y (any case) give the order of the parts, the first other
// character is the separator ("dd/mm/yy"). One- and two-digit years take
// their century from the two-digit-year window (50 years back from now).
TDateTime DateTextByFormat(std::string_view S, std::string_view Format);
// Format: H, M, S and Z (any case) give the order, the first other character
// is the separator; "AM"/"PM" (an A or P followed by M) switches to 12 hours.
TDateTime TimeTextByFormat(std::string_view S, std::string_view Format);
// Date by DateFormat, a blank, time by TimeFormat.
TDateTime DateTimeTextByFormat(std::string_view S, std::string_view DateFormat,
                               std::string_view TimeFormat);
// Formats Value by a date-time format: d dd ddd dddd ddddd dddddd, m mm mmm
// mmmm (minutes right after h or hh), yy yyyy, h hh, n nn, s ss, z zzz,
// am/pm a/p ampm, c t tt; text in quotes and every other character as it
// stands ("/" and ":" too, so that an imported text reads back by the same
// format). Raises EConvertError when Value is outside
// 0001-01-01 .. 9999-12-31.
std::string FormatDateTimeText(std::string_view Format, TDateTime Value);

// ---- Numbers ---------------------------------------------------------------

std::string IntToAnsiStr(int32_t Value);
std::string Int64ToAnsiStr(int64_t Value);
// Optional leading blanks, an optional sign, decimal digits; nothing else.
int32_t AnsiStrToInt(std::string_view S);
int64_t AnsiStrToInt64(std::string_view S);

// General float text: at most 15 significant digits, the shortest that
// gives them, "." as decimal separator, an exponent ("1E20", "1.5E-7") when
// the decimal exponent is below -4 or above 14; "NAN", "INF", "-INF".
std::string FloatToAnsiStr(long double Value);
// The same text with Precision significant digits (held to 1-18), fixed
// notation for decimal exponents from LowestFixedExponent to Precision - 1.
std::string FloatToGeneralText(long double Value, int Precision, int LowestFixedExponent);
// [blanks][sign]digits[.digits][E[sign]digits][blanks], at least one digit
// before the exponent; values beyond the range of long double fail.
long double AnsiStrToFloat(std::string_view S);
// Currency text: the integer part, then "." and the decimals without
// trailing zeros when there are any.
std::string CurrToAnsiStr(TCurrency Value);
// The float syntax, rounded half to even to 4 decimal places; values outside
// the Currency range fail.
TCurrency AnsiStrToCurr(std::string_view S);
// The general float text in the regional format.
std::string FloatToLocaleAnsiStr(double Value);

// The float and currency texts and parsers with DecSeparator in place of ".".
// Parsing first replaces every DecSeparator by "." (so "." keeps working).
std::string FloatTextWithSeparator(long double Value, char DecSeparator);
std::string CurrTextWithSeparator(TCurrency Value, char DecSeparator);
long double FloatFromTextWithSeparator(std::string_view S, char DecSeparator);
TCurrency CurrFromTextWithSeparator(std::string_view S, char DecSeparator);

// ---- Booleans --------------------------------------------------------------

// "True" or "False".
std::string BooleanToAnsiStr(bool Value);
// TRUE or FALSE in any letter case.
bool AnsiStrToBoolean(std::string_view S);

// ---- Validators: true when the text converts; they never raise -------------

bool IsValidIntStr(std::string_view S);
bool IsValidSmallIntStr(std::string_view S);  // -32768 .. 32767
bool IsValidWordStr(std::string_view S);      // 0 .. 65535
bool IsValidInt64Str(std::string_view S);
bool IsValidBooleanStr(std::string_view S);
bool IsValidFloatStr(std::string_view S);
bool IsValidCurrStr(std::string_view S);
bool IsValidAnsiDateStr(std::string_view S);
bool IsValidAnsiTimeStr(std::string_view S);
bool IsValidAnsiDateTimeStr(std::string_view S);
// Date, time and date-time texts in the regional formats.
bool IsValidDateStr(std::string_view S);
bool IsValidTimeStr(std::string_view S);
bool IsValidDateTimeStr(std::string_view S);

// ---- Conversions in place on a field buffer --------------------------------
//
// Buffer holds a zero-terminated text (or a stored value, for the exports)
// and receives the stored value (or the text), little-endian. On failure the
// buffer gets the fallback (the stored form of value 0, or an empty text) and
// the result is false; other data types are left alone with result true. A
// buffer too small for a stored value raises KOLVEX_INTERNALLIMIT; a text
// that does not fit is a failure.

// Dates, times and timestamps from the fixed texts.
bool ConvertSQLDateTimeLiteral(std::span<char> Buffer, uint8_t DataType);
// Dates, times and timestamps from and to texts in the given formats; the
// timestamp's milliseconds are rounded to a whole number before formatting.
bool ImportDateTimeText(std::span<char> Buffer, uint8_t DataType, std::string_view DateFormat,
                        std::string_view TimeFormat);
bool ExportDateTimeText(std::span<char> Buffer, uint8_t DataType, std::string_view DateFormat,
                        std::string_view TimeFormat);
// Floats (float64) and BCD values (precision 32, DataDecimals places) from
// and to texts with DecSeparator as decimal separator.
bool ImportNumberText(std::span<char> Buffer, uint8_t DataType, int32_t DataDecimals,
                      char DecSeparator);
bool ExportNumberText(std::span<char> Buffer, uint8_t DataType, char DecSeparator);

}  // namespace kolvex
