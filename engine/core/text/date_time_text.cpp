// Date and time values: their stored forms, the fixed texts, the
// format-driven texts of text import and export, and the formatter.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

constexpr std::string_view kDatePattern = "'%s' is not a valid date";
constexpr std::string_view kTimePattern = "'%s' is not a valid time";
constexpr std::string_view kDateTimePattern = "'%s' is not a valid date and time";

// The regional formats (locale 0).
constexpr std::string_view kShortDateFormat = "yyyy-mm-dd";
constexpr std::string_view kLongDateFormat = "dddd, mmmm dd, yyyy";
// In both time formats mm means minutes: the formatter takes M after H as minutes, and the time
// parser knows no month.
constexpr std::string_view kShortTimeFormat = "hh:mm";
constexpr std::string_view kLongTimeFormat = "hh:mm:ss";
constexpr std::string_view kTimeAMString = "AM";
constexpr std::string_view kTimePMString = "PM";
constexpr std::array<std::string_view, 12> kShortMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kLongMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A two-digit year lies in the 100 years that start this many years ago.
constexpr int32_t kTwoDigitYearWindow = 50;

// Stored day numbers of 0001-01-01 and 9999-12-31.
constexpr int32_t kMinDayNumber = 1;
constexpr int32_t kMaxDayNumber = 3652059;

// ---- Civil calendar (proleptic Gregorian) ----------------------------------

struct TDateParts {
  int32_t Year;
  int32_t Month;
  int32_t Day;
};

struct TTimeParts {
  int32_t Hour;
  int32_t Minute;
  int32_t Second;
  int32_t MSec;
};

// Days since 1970-01-01 of a civil date, valid for any year.
constexpr int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month. For 1970-01-01 the year is 1969, Era 4,
  // YearOfEra 369, DayOfYear 306 and DayOfEra 135080; 4 * 146097 + 135080 - 719468 = 0.
  Year -= Month <= 2;
  // Division truncates toward zero, so negative years are shifted first to land in the era below:
  // -1 gives -400 / 400 = -1.
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t YearOfEra = Year - Era * 400;
  // The quotient is the number of days before the month, counted from March: 0, 31, 61, 92 and so
  // on up to 337 for February.
  const int64_t DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

constexpr TDateParts CivilFromDays(int64_t Days) {
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const int64_t DayOfEra = Days - Era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 counts whole years. The last
  // term covers the final day of the era: 146096 - 100 + 4 - 1 = 145999, which gives year 399, not
  // 400.
  const int64_t YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 306 gives (1530 + 2) / 153 = 10, which is
  // January, and the next line then gives day 1.
  const int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  const int64_t Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  const int64_t Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  const int64_t Year = YearOfEra + Era * 400 + (Month <= 2);
  return {static_cast<int32_t>(Year), static_cast<int32_t>(Month), static_cast<int32_t>(Day)};
}

// Day number 1 is 0001-01-01.
constexpr int64_t kDaysFromCivilOfDayZero = DaysFromCivil(1, 1, 1) - 1;
// Zero of TDateTime is 1899-12-30; kDateDelta is that day's number and converts between the two
// counts.
static_assert(DaysFromCivil(1899, 12, 30) - kDaysFromCivilOfDayZero == kDateDelta);
static_assert(DaysFromCivil(9999, 12, 31) - kDaysFromCivilOfDayZero == kMaxDayNumber);

constexpr bool IsLeapYear(int32_t Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

constexpr int32_t DaysInMonth(int32_t Year, int32_t Month) {
  constexpr std::array<int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

std::optional<TDateTime> EncodeDate(const TDateParts& Parts) {
  // The month is checked before DaysInMonth is called with it; this order keeps the index into its
  // array in range.
  if (Parts.Year < 1 || Parts.Year > 9999 || Parts.Month < 1 || Parts.Month > 12 || Parts.Day < 1 ||
      Parts.Day > DaysInMonth(Parts.Year, Parts.Month)) {
    return std::nullopt;
  }
  const int64_t DayNumber =
      DaysFromCivil(Parts.Year, Parts.Month, Parts.Day) - kDaysFromCivilOfDayZero;
  // The result counts days from 1899-12-30: 1900-01-01 gives 2, and dates before that day give
  // negative values.
  return static_cast<TDateTime>(DayNumber - kDateDelta);
}

std::optional<TDateTime> EncodeTime(const TTimeParts& Parts) {
  if (Parts.Hour < 0 || Parts.Hour > 23 || Parts.Minute < 0 || Parts.Minute > 59 ||
      Parts.Second < 0 || Parts.Second > 59 || Parts.MSec < 0 || Parts.MSec > 999) {
    return std::nullopt;
  }
  const int64_t MSecs =
      ((Parts.Hour * 60LL + Parts.Minute) * 60 + Parts.Second) * 1000 + Parts.MSec;
  // The time is a fraction of a day, so 06:00 gives 0.25 and a date and a time can be added into
  // one value.
  return static_cast<TDateTime>(MSecs) / kMSecsPerDay;
}

// ---- Date-time values to whole milliseconds ---------------------------------

// A date-time value in milliseconds since 0001-01-01 00:00 less one day,
// the form a stored timestamp holds. Raises EConvertError outside
// 0001-01-01 .. 9999-12-31.
int64_t ToTimestampMSecs(TDateTime Value) {
  constexpr double kFirst = static_cast<double>(kMinDayNumber - kDateDelta);
  constexpr double kEnd = static_cast<double>(kMaxDayNumber + 1 - kDateDelta);
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // kEnd is exclusive, as it is the midnight after the last day.
  if (!(Value >= kFirst && Value < kEnd)) {
    throw EConvertError("Date-time value out of range");
  }
  // Negative values run on in a straight line: -0.25 is a quarter day before 1899-12-30, that is
  // 18:00 on 1899-12-29. The sum is at least one day, because the first allowed day number is 1.
  const int64_t msecs = std::llround(Value * kMSecsPerDay) + kDateDelta * kMSecsPerDay64;
  // Rounding to the millisecond must not carry the last moment into 10000.
  if (msecs >= (int64_t{kMaxDayNumber} + 1) * kMSecsPerDay64)
    throw EConvertError("Date-time value out of range");
  return msecs;
}

int64_t FloorDiv(int64_t A, int64_t B) {
  // Truncating division is lowered by one when the signs differ and a remainder is left, so -1
  // divided by 1000 gives -1 and not 0.
  return A / B - (A % B != 0 && (A < 0) != (B < 0));
}

struct TDateTimeParts {
  TDateParts Date;
  TTimeParts Time;
};

TDateTimeParts DecodeTimestampMSecs(int64_t MSecs) {
  const int64_t DayNumber = FloorDiv(MSecs, kMSecsPerDay64);
  // The rest of the day is split from the smallest unit up: 47100250 gives 250 ms, then 47100 s
  // leaves 0 s, 785 min leaves 5 min, and 13 h remain.
  int64_t OfDay = MSecs - DayNumber * kMSecsPerDay64;
  TDateTimeParts Parts{};
  Parts.Date = CivilFromDays(DayNumber + kDaysFromCivilOfDayZero);
  Parts.Time.MSec = static_cast<int32_t>(OfDay % 1000);
  OfDay /= 1000;
  Parts.Time.Second = static_cast<int32_t>(OfDay % 60);
  OfDay /= 60;
  Parts.Time.Minute = static_cast<int32_t>(OfDay % 60);
  Parts.Time.Hour = static_cast<int32_t>(OfDay / 60);
  return Parts;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
  return DecodeTimestampMSecs(ToTimestampMSecs(Value));
}

// ---- Text pieces ------------------------------------------------------------

std::string ZeroPadded(int32_t Value, std::size_t Width) {
  std::string Text = IntToAnsiStr(Value);
  if (Text.size() < Width) Text.insert(0, Width - Text.size(), '0');
  return Text;
}

std::string UpperCased(std::string_view S) {
  std::string Result(S);
  for (char& C : Result) C = UpperCase1252(C);
  return Result;
}

std::string_view Trimmed(std::string_view S) {
  // The cast keeps accented letters, negative where char is signed, from passing as blanks. The
  // codes 0-32 all count as blank.
  const auto IsBlank = [](char C) { return static_cast<uint8_t>(C) <= ' '; };
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Removes the first "AM" or else the first "PM" (any case) from S; returns
// the hour offset it stands for (0 or 12), or nullopt when S has neither.
std::optional<int32_t> RemoveAMPM(std::string& S) {
  const std::string Upper = UpperCased(S);
  for (const auto& [Marker, Offset] : {std::pair{"AM", 0}, std::pair{"PM", 12}}) {
    const std::size_t Pos = Upper.find(Marker);
    if (Pos == std::string::npos) continue;
    S.erase(Pos, 2);
    return Offset;
  }
  return std::nullopt;
}

// 12:xx AM is 0:xx, 12:xx PM stays; other hours get the offset. An hour a
// 12-hour clock does not show gives -1, which no time accepts.
int32_t TwelveHourToDayHour(int32_t Hour, int32_t Offset) {
  if (Hour < 1 || Hour > 12) return -1;
  if (Hour == 12) return Offset == 0 ? 0 : 12;
  return Hour + Offset;
}

// The text before the first Separator (all of S when none), and S moved past
// the separator.
std::string_view TakePiece(std::string_view& S, char Separator) {
  const std::size_t Pos = S.find(Separator);
  const std::string_view Piece = S.substr(0, Pos);
  // After the last piece S is empty, so a further call returns an empty piece and not the same
  // text again.
  S = Pos == std::string_view::npos ? std::string_view() : S.substr(Pos + 1);
  return Piece;
}

TDateTime ParseDate(std::string_view S) {
  std::string_view Rest = S;
  if (S.find('-') == std::string_view::npos) RaiseConvertError(kDatePattern, S);
  // The year is used as written: "24-05-01" is the year 24 here, unlike in ParseDateByFormat. Rest
  // is consumed while S stays whole for the error text.
  const int32_t Year = AnsiStrToInt(TakePiece(Rest, '-'));
  if (Rest.find('-') == std::string_view::npos) RaiseConvertError(kDatePattern, S);
  const int32_t Month = AnsiStrToInt(TakePiece(Rest, '-'));
  const int32_t Day = AnsiStrToInt(Rest);
  const std::optional<TDateTime> Value = EncodeDate({Year, Month, Day});
  if (!Value) RaiseConvertError(kDatePattern, S);
  return *Value;
}

TDateTime ParseTime(std::string_view S) {
  std::string Text(S);
  // The marker goes first because it may follow the last number: "1:05 PM" becomes "1:05 ", is
  // trimmed and splits into 1 and 5, and the hour is shifted to 13 at the end.
  const std::optional<int32_t> Offset = RemoveAMPM(Text);
  std::string_view Rest = Trimmed(Text);
  if (Rest.find(':') == std::string_view::npos) RaiseConvertError(kTimePattern, S);
  TTimeParts Parts{};
  Parts.Hour = AnsiStrToInt(TakePiece(Rest, ':'));
  if (Rest.find(':') != std::string_view::npos) {
    Parts.Minute = AnsiStrToInt(TakePiece(Rest, ':'));
    if (Rest.find('.') != std::string_view::npos) {
      Parts.Second = AnsiStrToInt(TakePiece(Rest, '.'));
      // The digits after the point are a count of milliseconds, not a decimal fraction: ".5" is 5
      // ms and ".250" is 250 ms, the form TimeToAnsiStr writes.
      Parts.MSec = AnsiStrToInt(Rest);
    } else {
      Parts.Second = AnsiStrToInt(Rest);
    }
  } else {
    Parts.Minute = AnsiStrToInt(Rest);
  }
  if (Offset) Parts.Hour = TwelveHourToDayHour(Parts.Hour, *Offset);
  const std::optional<TDateTime> Value = EncodeTime(Parts);
  if (!Value) RaiseConvertError(kTimePattern, S);
  return *Value;
}

// Runs Parse and turns any conversion error into Pattern over S.
template <typename TParse>
TDateTime ParseOrRaise(std::string_view Pattern, std::string_view S, TParse Parse) {
  try {
    // Whatever step of the conversion failed, the caller sees one message over the whole input;
    // exceptions of other types pass through.
    return Parse();
  } catch (const EConvertError&) {
    RaiseConvertError(Pattern, S);
  }
}

// ---- Format-driven parsing ---------------------------------------------------

// The order of the parts a format names and the separator between them.
template <std::size_t MaxSlots>
struct TFormatOrder {
  std::array<char, MaxSlots> Slots{};  // upper-case part letters; 0 = unused
  std::size_t SlotCount = 0;
  char Separator = '\0';
  bool TwelveHour = false;

  void AddLetter(char Letter) {
    // A run such as yyyy counts once, since a letter equal to the last slot is dropped:
    // "yyyy-mm-dd" gives Y, M, D. Letters past MaxSlots are ignored.
    if (SlotCount > 0 && Slots[SlotCount - 1] == Letter) return;
    if (SlotCount < MaxSlots) Slots[SlotCount++] = Letter;
  }
  void AddOther(char C) {
    if (Separator == '\0') Separator = C;
  }
};

bool IsAnyOf(char Letter, std::string_view Letters) {
  return Letters.find(Letter) != std::string_view::npos;
}

TFormatOrder<3> ReadDateFormat(std::string_view Format) {
  TFormatOrder<3> Order;
  for (const char C : Format) {
    if (C == ' ') continue;
    const char Upper = UpperCase1252(C);
    if (IsAnyOf(Upper, "DMY")) {
      Order.AddLetter(Upper);
    } else {
      Order.AddOther(C);
    }
  }
  return Order;
}

TFormatOrder<4> ReadTimeFormat(std::string_view Format) {
  TFormatOrder<4> Order;
  for (std::size_t I = 0; I < Format.size(); ++I) {
    const char Upper = UpperCase1252(Format[I]);
    if ((Upper == 'A' || Upper == 'P') && I + 1 < Format.size() &&
        UpperCase1252(Format[I + 1]) == 'M') {
      // Both letters are consumed, so the M of AM or PM is not taken for a minutes slot. For AMPM
      // this branch runs twice.
      Order.TwelveHour = true;
      ++I;
    } else if (Upper == ' ') {
      continue;
    } else if (IsAnyOf(Upper, "HMSZ")) {
      Order.AddLetter(Upper);
    } else {
      Order.AddOther(Format[I]);
    }
  }
  return Order;
}

int32_t CurrentYear() {
  // system_clock counts in UTC, so the year turns at midnight UTC, not at local midnight.
  const auto Today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int32_t>(std::chrono::year_month_day(Today).year());
}

// A one- or two-digit year placed in the window of 100 years that starts
// kTwoDigitYearWindow years before the current year.
int32_t WindowedYear(int32_t Year) {
  const int32_t WindowStart = CurrentYear() - kTwoDigitYearWindow;
  // In 2030 the window starts at 1980: 85 gives 1985, while 24 gives 1924, lies before the start
  // and becomes 2024.
  int32_t Result = WindowStart / 100 * 100 + Year;
  if (Result < WindowStart) Result += 100;
  return Result;
}

TDateTime ParseDateByFormat(std::string_view S, std::string_view Format) {
  const TFormatOrder<3> Order = ReadDateFormat(Format);
  std::string_view Rest = S;
  TDateParts Parts{};
  for (std::size_t Slot = 0; Slot < 3; ++Slot) {
    // The last slot takes all that is left. Parts the format does not name stay 0, which
    // EncodeDate refuses, so a usable date format names day, month and year.
    const std::string_view Piece = Slot < 2 ? TakePiece(Rest, Order.Separator) : Rest;
    switch (Slot < Order.SlotCount ? Order.Slots[Slot] : '\0') {
      case 'D':
        Parts.Day = AnsiStrToInt(Piece);
        break;
      case 'M':
        Parts.Month = AnsiStrToInt(Piece);
        break;
      case 'Y':
        Parts.Year = AnsiStrToInt(Piece);
        // The length of the text decides, not the value: "24" is windowed, "0024" is the year 24.
        if (Piece.size() <= 2) Parts.Year = WindowedYear(Parts.Year);
        break;
      default:
        break;
    }
  }
  const std::optional<TDateTime> Value = EncodeDate(Parts);
  if (!Value) RaiseConvertError(kDatePattern, S);
  return *Value;
}

// The next time piece: the text before the next separator, or, when none is
// left, before the next ".", or the rest.
std::string_view TakeTimePiece(std::string_view& S, char Separator) {
  // For "13:05:07.250" the colons give 13 and 05; then none is left in "07.250" and the point
  // splits it into 07 and 250.
  return TakePiece(S, S.find(Separator) != std::string_view::npos ? Separator : '.');
}

TDateTime ParseTimeByFormat(std::string_view S, std::string_view Format) {
  const TFormatOrder<4> Order = ReadTimeFormat(Format);
  std::string_view Rest = S;
  // Parts without a slot stay 0, which is a valid time, so unlike a date format a time format need
  // not name them all.
  TTimeParts Parts{};
  int32_t Offset = 0;
  for (std::size_t Slot = 0; Slot < 4; ++Slot) {
    std::string Piece(TakeTimePiece(Rest, Order.Separator));
    if (Order.TwelveHour) {
      // The marker is cut from whichever piece holds it. Without one Offset stays 0 and the time
      // is read as AM, so 12:30 becomes 0:30.
      if (const std::optional<int32_t> Found = RemoveAMPM(Piece)) Offset = *Found;
      Piece = std::string(Trimmed(Piece));
    }
    switch (Slot < Order.SlotCount ? Order.Slots[Slot] : '\0') {
      case 'H':
        Parts.Hour = AnsiStrToInt(Piece);
        break;
      case 'M':
        Parts.Minute = AnsiStrToInt(Piece);
        break;
      case 'S':
        Parts.Second = AnsiStrToInt(Piece);
        break;
      case 'Z':
        Parts.MSec = AnsiStrToInt(Piece);
        break;
      default:
        break;
    }
  }
  if (Order.TwelveHour) Parts.Hour = TwelveHourToDayHour(Parts.Hour, Offset);
  const std::optional<TDateTime> Value = EncodeTime(Parts);
  if (!Value) RaiseConvertError(kTimePattern, S);
  return *Value;
}

// ---- Formatter ---------------------------------------------------------------

class TDateTimeFormatter {
 public:
  // The weekday is passed in since the decoded parts do not hold it; it must be 0-6, as it indexes
  // the day names.
  TDateTimeFormatter(int32_t DayOfWeek, const TDateTimeParts& Parts)
      : FDayOfWeek(DayOfWeek), FParts(Parts) {}

  // Walks Format from left to right and adds to FText, each step consuming the characters it has
  // written for. Depth is 0 for the caller's format and 1 for a regional format that a specifier
  // inserts.
  void Append(std::string_view Format, int Depth = 0) {
    // The whole format is searched first because the hour usually stands before the marker that
    // changes how it is written.
    const bool TwelveHour = HasAMPMSpecifier(Format);
    char LastLetter = '\0';
    std::size_t I = 0;
    while (I < Format.size()) {
      const char C = Format[I];
      const char Upper = UpperCase1252(C);
      if (C == '"' || C == '\'') {
        const std::size_t Close = Format.find(C, I + 1);
        const std::size_t End = Close == std::string_view::npos ? Format.size() : Close;
        // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
        // format.
        FText.append(Format.substr(I + 1, End - I - 1));
        I = End + 1;
        continue;
      }
      if (Upper == 'A') {
        // Handled before run counting because these specifiers mix letters. LastLetter stays as it
        // was.
        I += AppendAMPM(Format.substr(I));
        continue;
      }
      const std::size_t Count = RunLength(Format, I);
      // M is minutes only when the last letter handled was H; separators do not reset it. In
      // "yyyy-mm-dd hh:mm" the first mm is the month and the second the minutes.
      if (Upper == 'M' && (LastLetter == 'H')) {
        AppendNumber(FParts.Time.Minute, std::min<std::size_t>(Count, 2));
        I += std::min<std::size_t>(Count, 2);
      } else {
        // A specifier may use fewer letters than the run holds; the rest is read as a new one in
        // the next round, so "hhh" writes the hour twice.
        I += AppendSpecifier(Upper, C, Count, TwelveHour, Depth);
      }
      if (Upper >= 'A' && Upper <= 'Z') LastLetter = Upper;
    }
  }

  std::string Text() const { return FText; }

 private:
  static std::size_t RunLength(std::string_view Format, std::size_t I) {
    const char Upper = UpperCase1252(Format[I]);
    std::size_t Count = 1;
    while (I + Count < Format.size() && UpperCase1252(Format[I + Count]) == Upper) ++Count;
    return Count;
  }

  static bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    return S.size() >= Prefix.size() && UpperCased(S.substr(0, Prefix.size())) == Prefix;
  }

  static bool HasAMPMSpecifier(std::string_view Format) {
    const std::string Upper = UpperCased(Format);
    return Upper.find("AM/PM") != std::string::npos || Upper.find("A/P") != std::string::npos ||
           Upper.find("AMPM") != std::string::npos;
  }

  void AppendNumber(int32_t Value, std::size_t Width) { FText += ZeroPadded(Value, Width); }

  // Appends an AM/PM specifier at the start of Format, or the "A" itself;
  // returns the characters used.
  std::size_t AppendAMPM(std::string_view Format) {
    const bool PM = FParts.Time.Hour >= 12;
    if (StartsWithNoCase(Format, "AM/PM")) {
      // The letters are copied from Format, which keeps their case: "am/pm" gives "pm" in the
      // afternoon.
      const std::string_view Used = Format.substr(PM ? 3 : 0, 2);
      FText.append(Used);
      return 5;
    }
    if (StartsWithNoCase(Format, "A/P")) {
      FText += Format[PM ? 2 : 0];
      return 3;
    }
    if (StartsWithNoCase(Format, "AMPM")) {
      FText.append(PM ? kTimePMString : kTimeAMString);
      return 4;
    }
    FText += Format[0];
    return 1;
  }

  // Appends the specifier made of Count letters Upper; returns the
  // characters used.
  std::size_t AppendSpecifier(char Upper, char C, std::size_t Count, bool TwelveHour, int Depth) {
    switch (Upper) {
      case 'Y':
        if (Count <= 2) {
          // One or two letters give the last two digits with a zero in front where needed, so 2005
          // is "05"; three or more give four digits.
          AppendNumber(FParts.Date.Year % 100, 2);
        } else {
          AppendNumber(FParts.Date.Year, 4);
        }
        return Count;
      case 'M':
        if (Count >= 4) {
          FText.append(kLongMonthNames[FParts.Date.Month - 1]);
          return 4;
        }
        if (Count == 3) {
          FText.append(kShortMonthNames[FParts.Date.Month - 1]);
        } else {
          AppendNumber(FParts.Date.Month, Count);
        }
        return Count;
      case 'D':
        return AppendDaySpecifier(Count, Depth);
      case 'H': {
        int32_t Hour = FParts.Time.Hour;
        if (TwelveHour) Hour = Hour % 12 == 0 ? 12 : Hour % 12;
        AppendNumber(Hour, std::min<std::size_t>(Count, 2));
        return std::min<std::size_t>(Count, 2);
      }
      case 'N':
        AppendNumber(FParts.Time.Minute, std::min<std::size_t>(Count, 2));
        return std::min<std::size_t>(Count, 2);
      case 'S':
        AppendNumber(FParts.Time.Second, std::min<std::size_t>(Count, 2));
        return std::min<std::size_t>(Count, 2);
      case 'Z':
        // Three letters pad to three digits, so 7 ms is "007"; one letter writes "7".
        AppendNumber(FParts.Time.MSec, Count >= 3 ? 3 : 1);
        return Count >= 3 ? 3 : 1;
      case 'T':
        // Only the outer format expands a specifier into another format, which bounds the
        // recursion at one level. The inserted format is searched for its own AM/PM marker, has
        // none, and so writes a 24-hour time.
        if (Depth == 0) Append(Count >= 2 ? kLongTimeFormat : kShortTimeFormat, Depth + 1);
        return std::min<std::size_t>(Count, 2);
      case 'C':
        if (Depth == 0) {
          Append(kShortDateFormat, Depth + 1);
          if (FParts.Time.Hour != 0 || FParts.Time.Minute != 0 || FParts.Time.Second != 0 ||
              FParts.Time.MSec != 0) {
            FText += ' ';
            Append(kLongTimeFormat, Depth + 1);
          }
        }
        return 1;
      default:
        FText += C;
        return 1;
    }
  }

  std::size_t AppendDaySpecifier(std::size_t Count, int Depth) {
    switch (Count) {
      case 1:
      case 2:
        AppendNumber(FParts.Date.Day, Count);
        return Count;
      case 3:
        FText.append(kShortDayNames[FDayOfWeek]);
        return 3;
      case 4:
        FText.append(kLongDayNames[FDayOfWeek]);
        return 4;
      case 5:
        if (Depth == 0) Append(kShortDateFormat, Depth + 1);
        return 5;
      default:
        if (Depth == 0) Append(kLongDateFormat, Depth + 1);
        return 6;
    }
  }

  int32_t FDayOfWeek;  // 0 = Sunday
  TDateTimeParts FParts;
  std::string FText;
};

}  // namespace

// ---- Value forms ---------------------------------------------------------------

int32_t DateTimeToStoredDate(TDateTime Value) {
  // Date and time both split the same rounded millisecond count, so a value less than half a
  // millisecond short of midnight gives the next day here and 0 in DateTimeToStoredTime.
  return static_cast<int32_t>(FloorDiv(ToTimestampMSecs(Value), kMSecsPerDay64));
}

int32_t DateTimeToStoredTime(TDateTime Value) {
  const int64_t MSecs = ToTimestampMSecs(Value);
  return static_cast<int32_t>(MSecs - FloorDiv(MSecs, kMSecsPerDay64) * kMSecsPerDay64);
}

double DateTimeToStoredTimestamp(TDateTime Value) {
  // The largest count is about 3.2e14, well below 2^53, so the double holds it exactly.
  return static_cast<double>(ToTimestampMSecs(Value));
}

TDateTime StoredDateToDateTime(int32_t Date) {
  return static_cast<TDateTime>(int64_t{Date} - kDateDelta);
}

TDateTime StoredTimeToDateTime(int32_t Time) {
  return static_cast<TDateTime>(Time) / kMSecsPerDay;
}

TDateTime StoredTimestampToDateTime(double Timestamp) {
  return (Timestamp - static_cast<double>(kDateDelta * kMSecsPerDay64)) / kMSecsPerDay;
}

// ---- Fixed texts -----------------------------------------------------------------

std::string DateToAnsiStr(TDateTime Value) {
  const TDateParts Date = DecodeDateTime(Value).Date;
  return ZeroPadded(Date.Year, 4) + "-" + ZeroPadded(Date.Month, 2) + "-" + ZeroPadded(Date.Day, 2);
}

std::string TimeToAnsiStr(bool Use24Hour, TDateTime Value) {
  const TTimeParts Time = DecodeDateTime(Value).Time;
  int32_t Hour = Time.Hour;
  if (!Use24Hour) Hour = Hour % 12 == 0 ? 12 : Hour % 12;
  std::string Text = ZeroPadded(Hour, 2) + ":" + ZeroPadded(Time.Minute, 2);
  // The seconds are written whenever the milliseconds are, so that 13:05:00.250
  // keeps its milliseconds.
  if (Time.Second != 0 || Time.MSec != 0) Text += ":" + ZeroPadded(Time.Second, 2);
  // Written without leading zeros, so 5 ms is ".5"; ParseTime reads it back as 5 ms.
  if (Time.MSec != 0) Text += "." + IntToAnsiStr(Time.MSec);
  if (!Use24Hour) Text += Time.Hour < 12 ? " AM" : " PM";
  return Text;
}

std::string DateTimeToAnsiStr(bool Use24Hour, TDateTime Value) {
  return DateToAnsiStr(Value) + " " + TimeToAnsiStr(Use24Hour, Value);
}

TDateTime AnsiStrToDate(std::string_view S) {
  return ParseOrRaise(kDatePattern, S, [S] { return ParseDate(S); });
}

TDateTime AnsiStrToTime(std::string_view S) {
  return ParseOrRaise(kTimePattern, S, [S] { return ParseTime(S); });
}

TDateTime AnsiStrToDateTime(std::string_view S) {
  return ParseOrRaise(kDateTimePattern, S, [S] {
    const std::size_t Blank = S.find(' ');
    if (Blank != std::string_view::npos) {
      // The first blank ends the date, and later blanks stay with the time, so "2024-05-01 1:05
      // PM" splits into the date and "1:05 PM".
      return ParseDate(S.substr(0, Blank)) + ParseTime(S.substr(Blank + 1));
    }
    // A time alone gives a fraction below 1, which lies on 1899-12-30.
    if (S.find(':') != std::string_view::npos) return ParseTime(S);
    return ParseDate(S);
  });
}

// ---- Format-driven texts -----------------------------------------------------------

TDateTime DateTextByFormat(std::string_view S, std::string_view Format) {
  return ParseOrRaise(kDatePattern, S, [S, Format] { return ParseDateByFormat(S, Format); });
}

TDateTime TimeTextByFormat(std::string_view S, std::string_view Format) {
  return ParseOrRaise(kTimePattern, S, [S, Format] { return ParseTimeByFormat(S, Format); });
}

TDateTime DateTimeTextByFormat(std::string_view S, std::string_view DateFormat,
                               std::string_view TimeFormat) {
  const std::size_t Blank = S.find(' ');
  const std::string_view DatePart = S.substr(0, Blank);
  const std::string_view TimePart =
      Blank == std::string_view::npos ? std::string_view() : S.substr(Blank + 1);
  if (DatePart.empty() || TimePart.empty() || DateFormat.empty() || TimeFormat.empty()) {
    RaiseConvertError(kDateTimePattern, S);
  }
  // Each half raises its own date or time message; the combined one above is for a missing half or
  // an empty format.
  return DateTextByFormat(DatePart, DateFormat) + TimeTextByFormat(TimePart, TimeFormat);
}

std::string FormatDateTimeText(std::string_view Format, TDateTime Value) {
  const int64_t MSecs = ToTimestampMSecs(Value);
  const int64_t DayNumber = FloorDiv(MSecs, kMSecsPerDay64);
  // Day number 1 (0001-01-01) was a Monday.
  const auto DayOfWeek = static_cast<int32_t>(DayNumber % 7);
  TDateTimeFormatter Formatter(DayOfWeek, DecodeTimestampMSecs(MSecs));
  Formatter.Append(Format);
  return Formatter.Text();
}

// ---- Regional validators -------------------------------------------------------------

bool IsValidDateStr(std::string_view S) {
  try {
    DateTextByFormat(S, kShortDateFormat);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

bool IsValidTimeStr(std::string_view S) {
  for (const std::string_view Format : {kLongTimeFormat, kShortTimeFormat}) {
    try {
      TimeTextByFormat(S, Format);
      return true;
    } catch (const EConvertError&) {
    }
  }
  return false;
}

bool IsValidDateTimeStr(std::string_view S) {
  const std::size_t Blank = S.find(' ');
  // Without a blank the text must be a date; a time alone is refused here, though
  // AnsiStrToDateTime reads it.
  if (Blank == std::string_view::npos) return IsValidDateStr(S);
  return IsValidDateStr(S.substr(0, Blank)) && IsValidTimeStr(S.substr(Blank + 1));
}

}  // namespace kolvex
