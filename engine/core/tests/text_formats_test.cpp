/*
 * Checks the conversions between text and values: times, dates, numbers and currency are written
 * and read back, invalid texts must be refused, and field buffers are converted in place. Most
 * tests walk a table of rows and stream the row's text into the failure message, so a broken row
 * names itself. The fixed examples sit in one function because they run twice, once in the locale
 * the process starts with and once under a decimal comma, with the same expected texts. Random
 * round trips then cover the ranges between the examples. The buffer tests write a text into a
 * char buffer, let the conversion overwrite it, and compare its leading bytes with values built by
 * the small byte helpers.
 */
#include "engine/core/text/text_formats.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

// Catches EConvertError alone, so another exception type escapes and fails the test instead of
// passing for a refusal.
std::string ConversionMessage(const std::function<void()>& Convert) {
  try {
    Convert();
  } catch (const EConvertError& Error) {
    return Error.what();
  }
  // Stands for a conversion that went through. It equals none of the expected messages, so a text
  // wrongly accepted shows up as a mismatch.
  return "(converted)";
}

// ---- The fixed texts, as one table ----------------------------------------

void ExpectFixedTextExamples() {
  // Text in, text out through the value.
  struct TTimeCase {
    // The part after the point is a count of milliseconds, not a decimal fraction: ".005" and ".5"
    // both mean 5 ms and are written ".5". Seconds are left out when they and the milliseconds are
    // zero, so "13:05:00" comes back as "13:05" while "13:05:00.250" keeps its ":00".
    const char* Text;
    bool Use24Hour;
    const char* Written;
  } const TimeCases[] = {
      {"13:05:00.250", true, "13:05:00.250"},  // the milliseconds keep their seconds
      {"13:05:07.005", true, "13:05:07.5"},
      {"13:05:07.5", true, "13:05:07.5"},
      {"13:05:00", true, "13:05"},
      {"13:05", true, "13:05"},
      {"0:30", false, "12:30 AM"},
      {"12:00", false, "12:00 PM"},
      {"23:59:59.999", false, "11:59:59.999 PM"},
      {"12:30 AM", true, "00:30"},
      {"12:15 pm", true, "12:15"},
      {"1:15:20.5 PM", true, "13:15:20.5"},
      {" 7:08 am ", true, "07:08"},
  };
  for (const TTimeCase& Case : TimeCases) {
    EXPECT_EQ(TimeToAnsiStr(Case.Use24Hour, AnsiStrToTime(Case.Text)), Case.Written) << Case.Text;
  }
  // Pins the value itself, since a text round trip could hide a misreading made the same way in
  // both directions: 46800000 + 900000 + 20005 = 47720005 ms, with ".5" adding 5 and not 500.
  EXPECT_EQ(DateTimeToStoredTime(AnsiStrToTime("1:15:20.5 PM")), 13 * 3600000 + 15 * 60000 + 20005);

  // One-digit months and days and short years are accepted on reading; writing pads them to four,
  // two and two digits.
  struct TDateCase {
    const char* Text;
    const char* Written;
  } const DateCases[] = {
      {"5-3-7", "0005-03-07"},      {"2024-1-5", "2024-01-05"},   {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"}, {"2000-02-29", "2000-02-29"},
  };
  for (const TDateCase& Case : DateCases) {
    EXPECT_EQ(DateToAnsiStr(AnsiStrToDate(Case.Text)), Case.Written) << Case.Text;
  }

  // A date without a time gets midnight, and a time without a date gets 1899-12-30, the day of
  // value 0. The rows one millisecond after that day's midnight and one before it check that times
  // on both sides of zero keep their day.
  const TDateCase DateTimeCases[] = {
      {"2024-02-29 10:00", "2024-02-29 10:00"},
      {"1850-06-01 18:00:30", "1850-06-01 18:00:30"},  // before date-time value 0
      {"0001-01-01 00:00", "0001-01-01 00:00"},
      {"9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
      {"1899-12-30 00:00:00.001", "1899-12-30 00:00:00.1"},
      {"1899-12-29 23:59:59.999", "1899-12-29 23:59:59.999"},
      {"2024-02-29", "2024-02-29 00:00"},
      {"10:30", "1899-12-30 10:30"},
  };
  for (const TDateCase& Case : DateTimeCases) {
    EXPECT_EQ(DateTimeToAnsiStr(true, AnsiStrToDateTime(Case.Text)), Case.Written) << Case.Text;
  }
  EXPECT_EQ(DateTimeToAnsiStr(false, AnsiStrToDateTime("2024-02-29 00:30")), "2024-02-29 12:30 AM");

  // Each message quotes the whole input, even when just one part is bad: "2024-02-29 25:00" is
  // reported as a date and time, not as the time "25:00".
  struct TFailure {
    std::function<void()> Convert;
    const char* Message;
  } const Failures[] = {
      {[] { AnsiStrToTime("7.30"); }, "'7.30' is not a valid time"},
      {[] { AnsiStrToTime("24:00"); }, "'24:00' is not a valid time"},
      {[] { AnsiStrToTime("12:60"); }, "'12:60' is not a valid time"},
      {[] { AnsiStrToTime("13:00 PM"); }, "'13:00 PM' is not a valid time"},
      {[] { AnsiStrToTime("10:3x"); }, "'10:3x' is not a valid time"},
      {[] { AnsiStrToDate("2023-02-29"); }, "'2023-02-29' is not a valid date"},
      {[] { AnsiStrToDate("2024-13-01"); }, "'2024-13-01' is not a valid date"},
      {[] { AnsiStrToDate("2024-01"); }, "'2024-01' is not a valid date"},
      {[] { AnsiStrToDate("0-01-01"); }, "'0-01-01' is not a valid date"},
      {[] { AnsiStrToDate("10000-01-01"); }, "'10000-01-01' is not a valid date"},
      {[] { AnsiStrToDate(""); }, "'' is not a valid date"},
      {[] { AnsiStrToDateTime("2023-02-29 10:00"); },
       "'2023-02-29 10:00' is not a valid date and time"},
      {[] { AnsiStrToDateTime("2024-02-29 25:00"); },
       "'2024-02-29 25:00' is not a valid date and time"},
      {[] { AnsiStrToBoolean("yes"); }, "'yes' is not a valid boolean"},
      {[] { AnsiStrToInt("12a"); }, "'12a' is not a valid integer"},
      {[] { AnsiStrToFloat("2,5"); }, "'2,5' is not a valid float"},
      {[] { AnsiStrToCurr("1.2.3"); }, "'1.2.3' is not a valid currency"},
  };
  for (const TFailure& Failure : Failures) {
    EXPECT_EQ(ConversionMessage(Failure.Convert), Failure.Message);
  }

  // Reading ignores case; writing has one fixed spelling.
  EXPECT_TRUE(AnsiStrToBoolean("tRuE"));
  EXPECT_FALSE(AnsiStrToBoolean("FALSE"));
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
  EXPECT_EQ(BooleanToAnsiStr(false), "False");

  // Texts carry at most 15 significant digits, so 2/3 ends in a rounded 7 and the float64 0.1
  // shows none of its binary error. The exponent form starts where 15 digits no longer hold the
  // whole part (123456789012345 is plain, 1e15 is "1E15") and below 0.0001.
  struct TFloatCase {
    long double Value;
    const char* Written;
  } const FloatCases[] = {
      {2.5L, "2.5"},
      {-2.25L, "-2.25"},
      {0.0L, "0"},
      {100.0L, "100"},
      {0.1, "0.1"},  // a float64 value
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {123456789012345.0L, "123456789012345"},
      {1e15L, "1E15"},
      {1e20L, "1E20"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},
      {-1.5e-7L, "-1.5E-7"},
      {1.7976931348623157e308, "1.79769313486232E308"},
  };
  for (const TFloatCase& Case : FloatCases) {
    EXPECT_EQ(FloatToAnsiStr(Case.Value), Case.Written);
  }
  // This must hold under the comma locale too, so the point shows that the result does not follow
  // setlocale.
  EXPECT_EQ(FloatToLocaleAnsiStr(2.5), "2.5");
  EXPECT_EQ(FloatTextWithSeparator(2.5L, ','), "2,5");

  // The comparison is exact and in long double. Where that type is wider than float64, reading
  // "0.1" by way of a float64 would not equal 0.1L.
  struct TParsedFloat {
    const char* Text;
    long double Value;
  } const ParsedFloats[] = {
      {"2.5", 2.5L},      {" -1.5 ", -1.5L}, {"+3", 3.0L}, {"1e3", 1000.0L},
      {"1.5E-2", 0.015L}, {".5", 0.5L},      {"5.", 5.0L}, {"0.1", 0.1L},
  };
  for (const TParsedFloat& Case : ParsedFloats) {
    EXPECT_EQ(AnsiStrToFloat(Case.Text), Case.Value) << Case.Text;
  }
  // With a separator given, both that separator and the point are read, whereas AnsiStrToFloat
  // above refuses "2,5".
  EXPECT_EQ(FloatFromTextWithSeparator("2,5", ','), 2.5L);
  EXPECT_EQ(FloatFromTextWithSeparator("2.5", ','), 2.5L);
  // The C library's own parser would take "0x10", "inf" and "nan", so these rows keep the accepted
  // syntax narrower than strtold's. "1e99999" is well formed but too large for a long double.
  for (const char* Bad :
       {"", " ", "e5", "1e", "1e+", ".", "-", "0x10", "inf", "nan", "1 000", "1..2", "1e99999"}) {
    EXPECT_FALSE(IsValidFloatStr(Bad)) << Bad;
  }

  // The value is a whole number of ten-thousandths, so "1.2345" is 12345. "1.23455" scales to
  // 12345.5 and goes to the even 12346, "1.23445" to 12344.5 and 12344, while "1.234451" is past
  // the half and goes up. The two 64-bit limits must come out to the last digit, which a float64
  // on the way would lose. Leading zeros do not count towards overflow.
  struct TCurrencyCase {
    const char* Text;
    TCurrency Value;
    const char* Written;
  } const CurrencyCases[] = {
      {"1.2345", 12345, "1.2345"},
      {"1", 10000, "1"},
      {"-0.5", -5000, "-0.5"},
      {"1.23455", 12346, "1.2346"},  // halves round to even
      {"1.23445", 12344, "1.2344"},
      {"1.234451", 12345, "1.2345"},
      {"-1.23455", -12346, "-1.2346"},
      {"0.00005", 0, "0"},
      {"1e2", 1000000, "100"},
      {"12.5E-1", 12500, "1.25"},
      {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
      {"0000000000000000000000000001.5", 15000, "1.5"},
  };
  for (const TCurrencyCase& Case : CurrencyCases) {
    EXPECT_EQ(AnsiStrToCurr(Case.Text), Case.Value) << Case.Text;
    EXPECT_EQ(CurrToAnsiStr(Case.Value), Case.Written) << Case.Text;
  }
  EXPECT_EQ(CurrTextWithSeparator(-12345, ','), "-1,2345");
  EXPECT_EQ(CurrFromTextWithSeparator("-1,2345", ','), -12345);
  // The first text is one ten-thousandth above the largest value, and "1e16" scales to 1e20,
  // beyond 64 bits. "1,5" fails because the point is the separator here.
  for (const char* Bad : {"922337203685477.5808", "1e16", "abc", "1,5", ""}) {
    EXPECT_FALSE(IsValidCurrStr(Bad)) << Bad;
  }
}

TEST(TextFormats, FixedTextExamples) {
  ExpectFixedTextExamples();
}

// Sets the process locale to one that writes "," as decimal separator for
// the life of the object; Active() is false when none can be had.
class TCommaLocale {
 public:
  TCommaLocale() {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    FSaved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) UseGeneratedLocale();
  }
  // The locale goes back first, then LOCPATH, and that only if this object set it. The members are
  // destroyed after this body, so the generated folder still exists while the locale is switched
  // away from it.
  ~TCommaLocale() {
    std::setlocale(LC_ALL, FSaved.c_str());
    if (FSetLocPath) unsetenv("LOCPATH");
  }

  // Asks the C library which separator is in force instead of remembering which setlocale call
  // succeeded, so one test covers both ways of getting the locale.
  bool Active() const { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

 private:
  // Builds the locale from the system's locale sources into a temporary
  // folder when the system has it installed nowhere.
  void UseGeneratedLocale() {
    // The output path contains a slash, which makes localedef write a folder there instead of
    // adding to the system's locale archive. When it fails or is not installed, the locale stays
    // as it was and Active() is false.
    const std::string Command =
        "localedef -i de_DE -f UTF-8 '" + (FFolder / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) return;
    // Has to come before setlocale, which looks in LOCPATH for a folder with the locale's name;
    // the one just built is therefore called de_DE.UTF-8.
    setenv("LOCPATH", FFolder.path().c_str(), 1);
    FSetLocPath = true;
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }

  std::string FSaved;
  testing::TempDirectory FFolder;
  bool FSetLocPath = false;
};

TEST(TextFormats, FixedTextExamplesUnderACommaLocale) {
  TCommaLocale Locale;
  // A machine without such a locale skips the test, since that says nothing about the conversions.
  if (!Locale.Active()) {
    GTEST_SKIP() << "no locale with \",\" as decimal separator is installed, and localedef "
                    "could not build de_DE.UTF-8";
  }
  char Probe[16];
  // Proves that number formatting really uses the comma. Otherwise the examples would pass below
  // without having tested anything new.
  std::snprintf(Probe, sizeof(Probe), "%.1f", 2.5);
  ASSERT_STREQ(Probe, "2,5") << "the C library does not follow the process locale";
  ExpectFixedTextExamples();
}

// ---- Round trips ---------------------------------------------------------------

TEST(TextFormats, DateTimeTextsRoundTripOverTheWholeRange) {
  // The seed is fixed so that a failing value turns up again on the next run.
  std::mt19937 Random(3652059);
  std::uniform_int_distribution<int32_t> Days(1, 3652059);  // 0001-01-01 .. 9999-12-31
  std::uniform_int_distribution<int32_t> MSecs(0, kMSecsPerDay - 1);
  for (int I = 0; I < 5000; ++I) {
    const int32_t Day = Days(Random);
    // Every fourth time falls on a whole second or minute, where texts get shorter.
    int32_t Time = MSecs(Random);
    // For example 47107250 (13:05:07.250) becomes 47107000 and is written "13:05:07"; the next
    // line would make it 47100000, written "13:05".
    if (I % 4 == 1) Time -= Time % 1000;
    if (I % 4 == 2) Time -= Time % 60000;
    // The largest timestamp is about 3.2e14 ms, well under 2^53, so a double holds it exactly and
    // the checks below can use plain equality.
    const double Timestamp = static_cast<double>(Day) * kMSecsPerDay + Time;
    const TDateTime Value = StoredTimestampToDateTime(Timestamp);
    for (const bool Use24Hour : {true, false}) {
      const std::string Text = DateTimeToAnsiStr(Use24Hour, Value);
      const TDateTime Parsed = AnsiStrToDateTime(Text);
      // Compared in stored milliseconds, because a time of day as a fraction of a day is seldom
      // exact in binary. Writing the parsed value again must also give the same text.
      ASSERT_EQ(DateTimeToStoredTimestamp(Parsed), Timestamp) << Text;
      ASSERT_EQ(DateTimeToAnsiStr(Use24Hour, Parsed), Text);
    }
    const std::string DateText = DateToAnsiStr(StoredDateToDateTime(Day));
    ASSERT_EQ(DateTimeToStoredDate(AnsiStrToDate(DateText)), Day) << DateText;
    const std::string TimeText = TimeToAnsiStr(true, StoredTimeToDateTime(Time));
    ASSERT_EQ(DateTimeToStoredTime(AnsiStrToTime(TimeText)), Time) << TimeText;
  }
}

TEST(TextFormats, NumberTextsRoundTrip) {
  std::mt19937_64 Random(146);
  for (int I = 0; I < 5000; ++I) {
    // The random shift spreads the values over all magnitudes; unshifted, nearly all would be
    // huge. A shift by 50, for example, leaves -8192 to 8191, which is less than one unit of
    // currency.
    const auto Currency = static_cast<TCurrency>(Random()) >> (Random() % 64);
    ASSERT_EQ(AnsiStrToCurr(CurrToAnsiStr(Currency)), Currency);

    // Any float64 (finite) written, read and written again gives the same text.
    double Float;
    // Random bits reach exponents from the smallest to the largest; patterns that are infinite or
    // not a number are drawn again, as the round trip is for finite values.
    do {
      const uint64_t Bits = Random();
      std::memcpy(&Float, &Bits, sizeof(Float));
    } while (!std::isfinite(Float));
    const std::string Text = FloatToAnsiStr(Float);
    // The texts are compared, not the numbers: 15 digits do not identify each float64, so the
    // number read back may differ slightly while its text must not. The next line repeats this
    // with the parsed value narrowed to float64.
    ASSERT_EQ(FloatToAnsiStr(AnsiStrToFloat(Text)), Text);
    ASSERT_EQ(FloatToAnsiStr(static_cast<double>(AnsiStrToFloat(Text))), Text);
  }
}

// The number rows pair a limit with its neighbour just outside, such as 32767 and 32768. Integers
// allow a blank and a plus sign in front but no blank behind, unlike the float text " -1.5 "
// above.
TEST(TextFormats, ValidatorsAcceptWhatConverts) {
  struct TCase {
    bool (*Validate)(std::string_view);
    const char* Text;
    bool Valid;
  } const Cases[] = {
      {IsValidSmallIntStr, "32767", true},
      {IsValidSmallIntStr, "32768", false},
      {IsValidSmallIntStr, "-32768", true},
      {IsValidSmallIntStr, "-32769", false},
      {IsValidWordStr, "65535", true},
      {IsValidWordStr, "-1", false},
      {IsValidWordStr, "70000", false},
      {IsValidIntStr, "2147483647", true},
      {IsValidIntStr, "-2147483648", true},
      {IsValidIntStr, "2147483648", false},
      {IsValidIntStr, " +5", true},
      {IsValidIntStr, "5 ", false},
      {IsValidIntStr, "", false},
      {IsValidIntStr, "-", false},
      {IsValidIntStr, "1.0", false},
      {IsValidInt64Str, "9223372036854775807", true},
      {IsValidInt64Str, "-9223372036854775808", true},
      {IsValidInt64Str, "9223372036854775808", false},
      {IsValidBooleanStr, "False", true},
      {IsValidBooleanStr, "1", false},
      {IsValidFloatStr, "-1.5e10", true},
      {IsValidCurrStr, "-1.5e10", true},
      {IsValidAnsiDateStr, "2024-2-29", true},
      {IsValidAnsiDateStr, "2023-2-29", false},
      {IsValidAnsiTimeStr, "23:59:59.999", true},
      {IsValidAnsiTimeStr, "23:59:60", false},
      {IsValidAnsiDateTimeStr, "2024-01-01 1:00", true},
      {IsValidAnsiDateTimeStr, "2024-01-01 ", false},
      {IsValidDateStr, "2024-01-31", true},
      {IsValidDateStr, "31/01/2024", false},
      {IsValidTimeStr, "10:30", true},
      {IsValidTimeStr, "10:30:15", true},
      {IsValidTimeStr, "10-30", false},
      {IsValidDateTimeStr, "2024-01-31 10:30", true},
      {IsValidDateTimeStr, "2024-01-31", true},
      {IsValidDateTimeStr, "2024-01-31 x", false},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Validate(Case.Text), Case.Valid) << Case.Text;
}

// ---- Texts by format -------------------------------------------------------------

TEST(TextFormats, ValuesAtTheEdgesOfTheirRangesAreRefusedNotOverflowed) {
  // Hours a 12-hour clock does not show, however large.
  for (const char* text : {"2147483647:00 PM", "13:00 PM", "0:30 AM", "-5:00 PM"})
    EXPECT_FALSE(IsValidAnsiTimeStr(text)) << text;
  // 2147483647 is the largest int32_t, so adding 12 for PM before checking the hour would
  // overflow.
  EXPECT_THROW(TimeTextByFormat("2147483647:00 PM", "hh:nn AM/PM"), EConvertError);
  // A stored date far outside the calendar, as a damaged record holds it.
  EXPECT_THROW(DateToAnsiStr(StoredDateToDateTime(std::numeric_limits<int32_t>::min())),
               EConvertError);
  // The last moment of 9999 does not round up into the year 10000.
  EXPECT_THROW(DateToAnsiStr(2958466 - 1e-9), EConvertError);
  // Noon of the last day is accepted and its time dropped. The value refused above lies about 0.09
  // ms before midnight, which rounds to the next day.
  EXPECT_EQ(DateToAnsiStr(2958465.5), "9999-12-31");
}

// The row's formats choose the converter: both given, the date-time one; otherwise the one whose
// format is not empty. Results are compared in the fixed form, year first and 24-hour. Text beyond
// the end of a time format is ignored, so "hh:mm:ss" reads "10:30:15.250" as 10:30:15.
TEST(TextFormats, DatesAndTimesByFormat) {
  struct TCase {
    const char* Text;
    const char* DateFormat;
    const char* TimeFormat;
    const char* Written;
  } const Cases[] = {
      {"31/12/99", "dd/mm/yy", "", "1999-12-31"},  // two-digit years: the 100 years from 50 ago
      {"1/1/25", "d/m/yy", "", "2025-01-01"},
      {"12-31-2024", "mm-dd-yyyy", "", "2024-12-31"},
      {"2024.1.5", "yyyy.m.d", "", "2024-01-05"},
      {"5-3-2024", " d - m - yyyy ", "", "2024-03-05"},  // blanks in the format are skipped
      {"10:30:15.250", "", "hh:mm:ss.zzz", "10:30:15.250"},
      {"10:30:15.250", "", "hh:mm:ss", "10:30:15"},
      {"02:30 PM", "", "hh:mm ampm", "14:30"},
      {"12:05:07 am", "", "hh:mm:ss AM/PM", "00:05:07"},
      {"12:05 PM", "", "h:m am/pm", "12:05"},
      {"15.45", "", "hh.mm", "15:45"},
      {"31/12/2024 23:59", "dd/mm/yyyy", "hh:mm", "2024-12-31 23:59"},
  };
  for (const TCase& Case : Cases) {
    const std::string Date = Case.DateFormat;
    const std::string Time = Case.TimeFormat;
    std::string Written;
    if (!Date.empty() && !Time.empty()) {
      Written = DateTimeToAnsiStr(true, DateTimeTextByFormat(Case.Text, Date, Time));
    } else if (!Date.empty()) {
      Written = DateToAnsiStr(DateTextByFormat(Case.Text, Date));
    } else {
      Written = TimeToAnsiStr(true, TimeTextByFormat(Case.Text, Time));
    }
    EXPECT_EQ(Written, Case.Written) << Case.Text;
  }
  EXPECT_EQ(ConversionMessage([] { DateTextByFormat("31/13/99", "dd/mm/yy"); }),
            "'31/13/99' is not a valid date");
  EXPECT_EQ(ConversionMessage([] { TimeTextByFormat("10:", "hh:mm"); }),
            "'10:' is not a valid time");
  // Both parts are required when both formats are given, and an empty date format is refused as
  // well.
  EXPECT_EQ(ConversionMessage([] { DateTimeTextByFormat("31/12/2024", "dd/mm/yyyy", "hh:mm"); }),
            "'31/12/2024' is not a valid date and time");
  EXPECT_EQ(ConversionMessage([] { DateTimeTextByFormat("31/12/2024 10:00", "", "hh:mm"); }),
            "'31/12/2024 10:00' is not a valid date and time");
  // A bad date part is reported by itself, unlike in AnsiStrToDateTime, whose message quotes the
  // whole text.
  EXPECT_EQ(
      ConversionMessage([] { DateTimeTextByFormat("31/13/2024 10:00", "dd/mm/yyyy", "hh:mm"); }),
      "'31/13/2024' is not a valid date");
}

TEST(TextFormats, FormatsDateTimes) {
  // The hour is past noon and the other parts have leading zeros, so the rows tell 14 from 02, "n"
  // from "nn" and "z" (45) from "zzz" (045). "mm" is the month unless it follows an hour, where it
  // means minutes. A doubled quote merely ends one literal and starts the next, giving "oclock".
  const TDateTime Value = AnsiStrToDateTime("2024-03-05 14:07:09.045");  // a Tuesday
  struct TCase {
    const char* Format;
    const char* Written;
  } const Cases[] = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"d/m/yy", "5/3/24"},
      {"dd/mm/yyyy", "05/03/2024"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"hh:mm:ss.zzz", "14:07:09.045"},
      {"h:n:s.z", "14:7:9.45"},
      {"hh:nn AM/PM", "02:07 PM"},
      {"h:mm am/pm", "2:07 pm"},
      {"h a/p", "2 p"},
      {"hh:mm ampm", "02:07 PM"},
      {"\"at\" hh 'o''clock'", "at 14 oclock"},
      {"ddddd", "2024-03-05"},
      {"dddddd", "Tuesday, March 05, 2024"},
      {"c", "2024-03-05 14:07:09"},
      {"t|tt", "14:07|14:07:09"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(FormatDateTimeText(Case.Format, Value), Case.Written) << Case.Format;
  }
  // "c" leaves the time out at midnight.
  EXPECT_EQ(FormatDateTimeText("c", AnsiStrToDate("0001-01-01")), "0001-01-01");
  // This day lies 693593 days before value 0, and in C++ -693593 % 7 is -5, so the weekday must be
  // brought back into range for negative values.
  EXPECT_EQ(FormatDateTimeText("dddd", AnsiStrToDate("0001-01-01")), "Monday");
  // Stored day 0 is the day before 0001-01-01, the first one the calendar has.
  EXPECT_THROW(FormatDateTimeText("yyyy", StoredDateToDateTime(0)), EConvertError);
  // NaN compares false with both ends of a range, so a check for "below" or "above" alone would
  // let it through.
  EXPECT_THROW(FormatDateTimeText("yyyy", NAN), EConvertError);
}

// ---- Field buffers ---------------------------------------------------------------

std::vector<char> TextBuffer(std::string_view Text, std::size_t Size = 64) {
  // The filler is not zero, so a missing terminator or a byte the conversion left unwritten shows
  // in the comparison. Text must be shorter than Size, as the terminator goes right behind it.
  std::vector<char> Buffer(Size, '\x55');
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  Buffer[Text.size()] = '\0';
  return Buffer;
}

// Count must not exceed the buffer's size.
std::vector<uint8_t> Head(const std::vector<char>& Buffer, std::size_t Count) {
  return std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Count));
}

// Shifting gives the low byte first whatever the host's own order: 738945 is 0x0B4681, so four
// bytes are 81 46 0B 00.
std::vector<uint8_t> LittleEndian(uint64_t Bits, std::size_t Size) {
  std::vector<uint8_t> Bytes;
  for (std::size_t I = 0; I < Size; ++I) Bytes.push_back(static_cast<uint8_t>(Bits >> (8 * I)));
  return Bytes;
}

std::vector<uint8_t> DoubleBytes(double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  return LittleEndian(Bits, 8);
}

// A refused literal still overwrites the text, with the value 0 of its type: 1899-12-30 for a
// date, 0 for a time, that day's midnight for a timestamp. Callers have to look at the returned
// flag, since the bytes alone look like a valid value.
TEST(TextFormats, LiteralsBecomeStoredValues) {
  struct TCase {
    const char* Text;
    uint8_t DataType;
    bool Converted;
    std::vector<uint8_t> Stored;
  } const Cases[] = {
      {"0001-01-01", kDataTypeDate, true, LittleEndian(1, 4)},
      {"2024-02-29", kDataTypeDate, true, LittleEndian(738945, 4)},
      {"2023-02-29", kDataTypeDate, false, LittleEndian(kDateDelta, 4)},  // 1899-12-30
      {"00:00:01.5", kDataTypeTime, true, LittleEndian(1005, 4)},
      {"7.30", kDataTypeTime, false, LittleEndian(0, 4)},
      {"0001-01-02 00:00:00.5", kDataTypeTimestamp, true, DoubleBytes(2.0 * kMSecsPerDay + 5)},
      {"12:00", kDataTypeTimestamp, true, DoubleBytes(kDateDelta * 86400000.0 + 43200000)},
      {"garbage", kDataTypeTimestamp, false, DoubleBytes(kDateDelta * 86400000.0)},
  };
  for (const TCase& Case : Cases) {
    std::vector<char> Buffer = TextBuffer(Case.Text);
    EXPECT_EQ(ConvertSQLDateTimeLiteral(Buffer, Case.DataType), Case.Converted) << Case.Text;
    EXPECT_EQ(Head(Buffer, Case.Stored.size()), Case.Stored) << Case.Text;
  }
  // For a type that is no date or time the call succeeds and leaves the text alone.
  std::vector<char> Other = TextBuffer("2024-02-29");
  EXPECT_TRUE(ConvertSQLDateTimeLiteral(Other, kDataTypeInteger));
  EXPECT_STREQ(Other.data(), "2024-02-29");
  // A buffer too small for the stored value is the caller's fault.
  std::vector<char> Small = TextBuffer("1:0", 4);
  // "1:0" and its terminator fill the four bytes, but a timestamp needs eight; this raises an
  // engine error instead of returning false.
  EXPECT_THROW(ConvertSQLDateTimeLiteral(Small, kDataTypeTimestamp), EKolvexEngineError);
}

TEST(TextFormats, DateTimeImportAndExportRoundTrip) {
  struct TCase {
    uint8_t DataType;
    const char* Text;
  } const Cases[] = {
      {kDataTypeDate, "29/02/2024"},
      {kDataTypeTime, "02:30:15.250 PM"},
      {kDataTypeTime, "12:00:00.000 AM"},
      {kDataTypeTimestamp, "01/01/0001 11:59:59.999 PM"},
  };
  for (const TCase& Case : Cases) {
    // One buffer serves both ways: import replaces the text with the stored value, and export
    // replaces that with text again. The formats write each part in full width, so the result can
    // equal the original exactly.
    std::vector<char> Buffer = TextBuffer(Case.Text);
    ASSERT_TRUE(ImportDateTimeText(Buffer, Case.DataType, "dd/mm/yyyy", "hh:mm:ss.zzz AM/PM"));
    ASSERT_TRUE(ExportDateTimeText(Buffer, Case.DataType, "dd/mm/yyyy", "hh:mm:ss.zzz AM/PM"));
    EXPECT_STREQ(Buffer.data(), Case.Text);
  }
  std::vector<char> Bad = TextBuffer("31/02/2024");
  EXPECT_FALSE(ImportDateTimeText(Bad, kDataTypeDate, "dd/mm/yyyy", "hh:mm"));
  // Even a refused import leaves the default day in the buffer, not the text.
  EXPECT_EQ(Head(Bad, 4), LittleEndian(kDateDelta, 4));

  // Stored values that are no date or time export as an empty text.
  for (const auto& [DataType, Stored] : {std::pair{kDataTypeDate, LittleEndian(0, 4)},
                                         std::pair{kDataTypeTime, LittleEndian(kMSecsPerDay, 4)},
                                         std::pair{kDataTypeTimestamp, DoubleBytes(-1e300)}}) {
    std::vector<char> Buffer(32, '\x55');
    // The three values lie just outside what can be shown: the day before the first, the
    // millisecond after a day's last, and a timestamp far below the calendar.
    std::memcpy(Buffer.data(), Stored.data(), Stored.size());
    EXPECT_FALSE(ExportDateTimeText(Buffer, DataType, "dd/mm/yyyy", "hh:mm"));
    EXPECT_STREQ(Buffer.data(), "");
  }
  // A text longer than the buffer is not written.
  std::vector<char> Short(10, '\0');
  std::memcpy(Short.data(), LittleEndian(738945, 4).data(), 4);
  // "Thursday, February 29, 2024" has 27 characters and the buffer 10. The result is an empty
  // text, not a cut one, and the stored value is gone.
  EXPECT_FALSE(ExportDateTimeText(Short, kDataTypeDate, "dddd, mmmm dd, yyyy", ""));
  EXPECT_STREQ(Short.data(), "");
}

TEST(TextFormats, NumberImportAndExport) {
  std::vector<char> Float = TextBuffer("-2,5");
  EXPECT_TRUE(ImportNumberText(Float, kDataTypeFloat, 0, ','));
  EXPECT_EQ(Head(Float, 8), DoubleBytes(-2.5));
  EXPECT_TRUE(ExportNumberText(Float, kDataTypeFloat, ','));
  EXPECT_STREQ(Float.data(), "-2,5");

  // "1e400" is a proper number but above the float64 limit of about 1.8e308, so the range of the
  // stored type counts as well as the syntax. Both failures store 0.0.
  for (const char* Bad : {"abc", "1e400"}) {
    std::vector<char> Buffer = TextBuffer(Bad);
    EXPECT_FALSE(ImportNumberText(Buffer, kDataTypeFloat, 0, '.')) << Bad;
    EXPECT_EQ(Head(Buffer, 8), DoubleBytes(0.0)) << Bad;
  }

  std::vector<char> Bcd = TextBuffer("123,456");
  EXPECT_TRUE(ImportNumberText(Bcd, kDataTypeBcd, 2, ','));
  TBcd Expected;
  // The currency value counts ten-thousandths, so 1234600 is 123.46, which is "123,456" rounded to
  // the two places asked for.
  CurrToBcdValue(2, Expected, 1234600);  // two places: 123.46
  const std::array<uint8_t, kBcdSize> ExpectedBytes = BcdBytes(Expected);
  EXPECT_EQ(Head(Bcd, kBcdSize), std::vector<uint8_t>(ExpectedBytes.begin(), ExpectedBytes.end()));
  EXPECT_TRUE(ExportNumberText(Bcd, kDataTypeBcd, ','));
  EXPECT_STREQ(Bcd.data(), "123,46");

  std::vector<char> BadBcd = TextBuffer("12x");
  EXPECT_FALSE(ImportNumberText(BadBcd, kDataTypeBcd, 2, '.'));
  EXPECT_EQ(Head(BadBcd, kBcdSize), std::vector<uint8_t>(kBcdSize, 0));

  // An integer field's text passes through import and export unchanged, and both report success.
  std::vector<char> Other = TextBuffer("42");
  EXPECT_TRUE(ImportNumberText(Other, kDataTypeInteger, 0, '.'));
  EXPECT_TRUE(ExportNumberText(Other, kDataTypeInteger, '.'));
  EXPECT_STREQ(Other.data(), "42");
}

}  // namespace
}  // namespace kolvex
