/*
 * Pins how one field value changes type in two ways: ConvertFieldValue, which rewrites a value in
 * place inside a buffer, and CoerceConstantValue, which fits a constant to a column's type in a
 * separate target. Most conversions go through Convert, which lays the source image at the front
 * of a zeroed buffer, runs the conversion there and hands back the success flag with the whole
 * buffer for TextIn, ImageIn or CurrencyIn to decode. The two differ out of range: converting 1e30
 * to Integer fails, while coercing 3e9 to Integer yields the largest Integer and raises a flag.
 * Some tests replace the engine's clock or locale settings, which are shared state, and put them
 * back before checking results.
 */
#include "engine/core/table_file/value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/process/data_engine.h"
#include "engine/core/text/text_formats.h"
#include "engine/expr/tests/value_test_support.h"

namespace kolvex::value_test {
namespace {

// Length of the one buffer that holds the source image before a conversion and the result after
// it.
constexpr std::size_t kWorkBufferSize = 513;

// Serves as both axes of the source-by-target test. A type added here also needs a row in
// ConvertibleTargets, whose lookup with at() throws on a missing source, and a case in
// SampleSource, whose default would hand out a LargeInt image for it.
const uint8_t kAllTypes[] = {
    kDataTypeString,    kDataTypeDate,  kDataTypeBlob,     kDataTypeBoolean, kDataTypeSmallInt,
    kDataTypeInteger,   kDataTypeFloat, kDataTypeBcd,      kDataTypeBytes,   kDataTypeTime,
    kDataTypeTimestamp, kDataTypeWord,  kDataTypeVarBytes, kDataTypeLargeInt};

// The targets each source type converts to, as the conversion table gives
// them (a valid value of the source assumed); every other target fails.
const std::map<uint8_t, std::set<uint8_t>>& ConvertibleTargets() {
  // Also the target set of Boolean, Float and BCD sources: numbers, texts and raw bytes, but no
  // Date, Time, Timestamp or Blob.
  static const std::set<uint8_t> Integers = {
      kDataTypeString,   kDataTypeBoolean, kDataTypeSmallInt, kDataTypeInteger, kDataTypeWord,
      kDataTypeLargeInt, kDataTypeFloat,   kDataTypeBcd,      kDataTypeBytes,   kDataTypeVarBytes};
  // Not const because Blob is erased after construction. The erase runs on each call and changes
  // nothing after the first, but it must stay ahead of Table, which copies the set when it is
  // first initialized. Only a Blob source may have a Blob target.
  static std::set<uint8_t> AllButBlob(std::begin(kAllTypes), std::end(kAllTypes));
  AllButBlob.erase(kDataTypeBlob);
  static const std::map<uint8_t, std::set<uint8_t>> Table = {
      {kDataTypeString, AllButBlob},
      {kDataTypeDate,
       {kDataTypeString, kDataTypeDate, kDataTypeTimestamp, kDataTypeBytes, kDataTypeVarBytes}},
      {kDataTypeBlob, {std::begin(kAllTypes), std::end(kAllTypes)}},
      {kDataTypeBoolean, Integers},
      {kDataTypeSmallInt, Integers},
      {kDataTypeInteger, Integers},
      {kDataTypeWord, Integers},
      {kDataTypeLargeInt, Integers},
      {kDataTypeFloat, Integers},
      {kDataTypeBcd, Integers},
      {kDataTypeBytes, AllButBlob},
      {kDataTypeVarBytes, AllButBlob},
      {kDataTypeTime,
       {kDataTypeString, kDataTypeTime, kDataTypeTimestamp, kDataTypeBytes, kDataTypeVarBytes}},
      {kDataTypeTimestamp,
       {kDataTypeString, kDataTypeDate, kDataTypeTime, kDataTypeTimestamp, kDataTypeBytes,
        kDataTypeVarBytes}},
  };
  return Table;
}

// A valid source value of each type; for String a text that parses as the
// target.
TValue SampleSource(uint8_t SourceType, uint8_t TargetType) {
  // Only a String source looks at TargetType; the other samples depend on the source alone.
  switch (SourceType) {
    case kDataTypeString: {
      // Lists just the targets that need a special text; the rest, such as the integers, String
      // and Bytes, get "12".
      static const std::map<uint8_t, std::string> Texts = {
          {kDataTypeDate, "2024-02-29"}, {kDataTypeBoolean, "true"},
          {kDataTypeTime, "13:05:07.5"}, {kDataTypeTimestamp, "2024-02-29 13:05"},
          {kDataTypeFloat, "12.5"},      {kDataTypeBcd, "12.5"}};
      const auto Found = Texts.find(TargetType);
      return Text(Found != Texts.end() ? Found->second : "12");
    }
    case kDataTypeDate:
      return Date(Day("2024-02-29"));
    case kDataTypeBlob:
      return Text("blob", kDataTypeBlob);
    case kDataTypeBoolean:
      return Bool(true);
    case kDataTypeSmallInt:
      return SmallInt(-7);
    case kDataTypeInteger:
      return Int(70000);
    case kDataTypeFloat:
      return Float(-2.9);
    case kDataTypeBcd:
      return Bcd(1234567, 4);
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return {SourceType, {1, 2, 3, 4, 5, 6, 7, 8}, false, 8, 0};
    case kDataTypeTime:
      return Time(47107005);
    case kDataTypeTimestamp:
      // A timestamp is a count of milliseconds: the day number times 86400000 plus the
      // milliseconds within the day, here 13:05:07 and 5 ms.
      return Timestamp(Day("2024-02-29") * 86400000.0 + 47107005);
    case kDataTypeWord:
      return Word(65535);
    default:
      return LargeInt(int64_t{1} << 40);
  }
}

// Buffer is the full work buffer, not cut to the target's size, so a test can also look at the
// bytes behind the result.
struct TConverted {
  bool Converts;
  std::vector<uint8_t> Buffer;
};

// Converts Source in a fresh buffer. A negative TargetSize means the default size of the target
// type, and a negative SourceDecimals means the decimals stored in Source; the BCD text tests
// override the latter to choose how many digits are written.
TConverted Convert(const TValue& Source, uint8_t TargetType, int32_t TargetSize = -1,
                   int32_t TargetDecimals = 4, int32_t SourceDecimals = -1) {
  std::vector<uint8_t> Buffer(kWorkBufferSize, 0);
  std::copy(Source.Image.begin(), Source.Image.end(), Buffer.begin());
  const int32_t Size = TargetSize >= 0 ? TargetSize : GetDefaultDataSize(TargetType, 0);
  // Source and target share Buffer, so the result overwrites the source image. Bytes beyond the
  // target may still hold the rest of the source.
  const bool Converts = ConvertFieldValue(Source.DataType, Source.DataSize,
                                          SourceDecimals >= 0 ? SourceDecimals : Source.Decimals,
                                          TargetType, Size, TargetDecimals, Buffer);
  return {Converts, std::move(Buffer)};
}

// Tries each pair of types once with a valid sample. A pair without a conversion must report
// failure and also clear the target's bytes, so that no part of the source image is left to be
// read as a value.
TEST(ValueConversionTest, EverySourceAndTargetTypeConvertsAsTheTableSays) {
  for (const uint8_t SourceType : kAllTypes) {
    for (const uint8_t TargetType : kAllTypes) {
      const TValue Source = SampleSource(SourceType, TargetType);
      const bool Expected = ConvertibleTargets().at(SourceType).contains(TargetType);
      const int32_t TargetSize = GetDefaultDataSize(TargetType, 0);
      const TConverted Result = Convert(Source, TargetType);
      EXPECT_EQ(Result.Converts, Expected) << int(SourceType) << " to " << int(TargetType);
      if (!Result.Converts) {
        for (int32_t I = 0; I < TargetSize; ++I)
          ASSERT_EQ(Result.Buffer[static_cast<std::size_t>(I)], 0)
              << int(SourceType) << " to " << int(TargetType) << ": the target's zero";
      }
    }
  }
}

// Reads up to the first zero byte, so it relies on the conversion having terminated its text.
std::string TextIn(const TConverted& Result) {
  return reinterpret_cast<const char*>(Result.Buffer.data());
}

template <class T>
T ImageIn(const TConverted& Result) {
  return GetLittleEndian<T>(Result.Buffer, 0);
}

// Yields the value in ten-thousandths: 12.5 comes back as 125000.
TCurrency CurrencyIn(const TConverted& Result) {
  return BcdToCurrValue(BcdFromBytes(Result.Buffer.data()));
}

// Expected values are the stored images, so a change in rounding, wrapping or byte layout shows up
// here even where the converted value would still look plausible.
TEST(ValueConversionTest, ValuesAndTheirEdges) {
  // Texts that do not parse leave the target's own zero.
  const TConverted NoDate = Convert(Text("2024-02-30"), kDataTypeDate);
  EXPECT_FALSE(NoDate.Converts);
  // A text that fails to parse as a date leaves the day number of 1899-12-30, unlike a type pair
  // with no conversion, which leaves zero bytes.
  EXPECT_EQ(ImageIn<int32_t>(NoDate), Day("1899-12-30"));
  const TConverted NoTimestamp = Convert(Text("noon"), kDataTypeTimestamp);
  EXPECT_FALSE(NoTimestamp.Converts);
  EXPECT_EQ(ImageIn<double>(NoTimestamp), Day("1899-12-30") * 86400000.0);
  EXPECT_FALSE(Convert(Text("yes"), kDataTypeBoolean).Converts);

  EXPECT_EQ(ImageIn<double>(Convert(Text("12.5"), kDataTypeFloat)), 12.5);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Text("2024-02-29"), kDataTypeDate)), Day("2024-02-29"));
  // The digits after the point count milliseconds and are not a decimal fraction: 13:15:20 is
  // 47720000 ms, and ".5" adds 5, not 500.
  EXPECT_EQ(ImageIn<int32_t>(Convert(Text("1:15:20.5 PM"), kDataTypeTime)), 47720005);
  EXPECT_EQ(ImageIn<uint16_t>(Convert(Text("tRuE"), kDataTypeBoolean)), 1);
  // The text is read as a wider integer and then cut to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(ImageIn<int16_t>(Convert(Text("70000"), kDataTypeSmallInt)), 4464);
  EXPECT_EQ(ImageIn<int64_t>(Convert(Text("-9223372036854775808"), kDataTypeLargeInt)),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(CurrencyIn(Convert(Text("12.5"), kDataTypeBcd)), 125000);

  // CAST(TRUE AS INTEGER), CAST(2.9 AS INTEGER), CAST(-2.9 AS INTEGER).
  EXPECT_EQ(ImageIn<int32_t>(Convert(Bool(true), kDataTypeInteger)), 1);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Float(2.9), kDataTypeInteger)), 2);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Float(-2.9), kDataTypeInteger)), -2);
  // Truncated to 70000 first, then cut to its low 16 bits.
  EXPECT_EQ(ImageIn<int16_t>(Convert(Float(70000.5), kDataTypeSmallInt)), 4464);
  // 1.23456 is 12345.6 ten-thousandths and rounds to 12346, whereas a float going to an integer is
  // truncated.
  EXPECT_EQ(CurrencyIn(Convert(Float(1.23456), kDataTypeBcd)), 12346);
  // Narrowing wraps only for values the conversion can hold as an integer; 1e30 and NaN are
  // refused, and so is 1e30 for a BCD.
  EXPECT_FALSE(Convert(Float(1e30), kDataTypeInteger).Converts);
  EXPECT_FALSE(Convert(Float(std::nan("")), kDataTypeLargeInt).Converts);
  EXPECT_FALSE(Convert(Float(1e30), kDataTypeBcd).Converts);
  EXPECT_EQ(TextIn(Convert(Float(2.5), kDataTypeString)), "2.5");

  // Integer narrowing keeps the low bits.
  EXPECT_EQ(ImageIn<int16_t>(Convert(Int(70000), kDataTypeSmallInt)), 4464);
  EXPECT_EQ(ImageIn<uint16_t>(Convert(SmallInt(-1), kDataTypeWord)), 65535);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Word(65535), kDataTypeInteger)), 65535);
  EXPECT_EQ(ImageIn<int32_t>(Convert(LargeInt((int64_t{1} << 32) + 5), kDataTypeInteger)), 5);
  // An integer source stores true as 0xFFFF, while the text and BCD sources in this test store 1.
  // Code that reads a Boolean should test for nonzero and not compare with 1.
  EXPECT_EQ(ImageIn<uint16_t>(Convert(Int(5), kDataTypeBoolean)), 0xFFFF);
  EXPECT_EQ(CurrencyIn(Convert(SmallInt(-7), kDataTypeBcd)), -70000);
  // Scaling by 10000 would overflow 64 bits, so the conversion fails.
  EXPECT_FALSE(Convert(LargeInt(std::numeric_limits<int64_t>::max()), kDataTypeBcd).Converts);
  EXPECT_EQ(TextIn(Convert(LargeInt(std::numeric_limits<int64_t>::min()), kDataTypeString)),
            "-9223372036854775808");

  // BCD sources.
  EXPECT_EQ(ImageIn<int32_t>(Convert(Bcd(-29000), kDataTypeInteger)), -2);
  EXPECT_EQ(ImageIn<double>(Convert(Bcd(12345), kDataTypeFloat)), 1.2345);
  // The source is 0.0001, so truth is judged on the full value and not on its integer part, which
  // is 0.
  EXPECT_EQ(ImageIn<uint16_t>(Convert(Bcd(1), kDataTypeBoolean)), 1);

  // Dates, times and timestamps.
  EXPECT_EQ(TextIn(Convert(Date(Day("0005-03-07")), kDataTypeString)), "0005-03-07");
  EXPECT_EQ(TextIn(Convert(Time(47107005), kDataTypeString)), "13:05:07.5");
  EXPECT_EQ(TextIn(Convert(Timestamp(Day("2024-02-29") * 86400000.0 + 47107005), kDataTypeString)),
            "2024-02-29 13:05:07.5");
  EXPECT_EQ(ImageIn<double>(Convert(Date(3), kDataTypeTimestamp)), 3 * 86400000.0);
  // Lies 0.4 ms before midnight. Rounding to whole milliseconds gives 86400000, a full day, so the
  // date must carry from 10 to 11 while the time becomes 0. Both conversions have to round alike,
  // or date and time would disagree by a day.
  const double LastMoment = 10 * 86400000.0 + 86399999.6;
  EXPECT_EQ(ImageIn<int32_t>(Convert(Timestamp(LastMoment), kDataTypeDate)), 11);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Timestamp(LastMoment), kDataTypeTime)), 0);
  EXPECT_EQ(ImageIn<int32_t>(Convert(Timestamp(10 * 86400000.0 + 5), kDataTypeTime)), 5);
  // A time becomes a timestamp of today by the engine's clock.
  class TFixedDay : public TClockRandomSource {
   public:
    // The clock's own time of day, 1, must not reach the result: only its day 738000 is combined
    // with the converted time, 5.
    TLocalDateTime Now() override { return {738000, 1}; }
    double RandomFloat() override { return 0; }
  } FixedDay;
  // The engine holds a pointer to a local object, so it must be cleared before this test returns.
  GetDataEngine().SetClockRandomSource(&FixedDay);
  const double Stamped = ImageIn<double>(Convert(Time(5), kDataTypeTimestamp));
  GetDataEngine().SetClockRandomSource(nullptr);
  EXPECT_EQ(Stamped, 738000 * 86400000.0 + 5);
  EXPECT_FALSE(Convert(Date(4000000), kDataTypeString).Converts);

  // Strings and bytes.
  const TConverted Cut = Convert(Text("abcdef"), kDataTypeString, 4);
  // Cutting a text counts as success. A size of 4 includes the terminator, which leaves three
  // characters.
  EXPECT_TRUE(Cut.Converts);
  EXPECT_EQ(TextIn(Cut), "abc");
  // Bytes are copied as they are and ended like a text: at size 4 the fourth byte becomes 0, and
  // bytes 5 and 6 lie past the target and stay.
  const TConverted Kept = Convert(Bytes({1, 2, 3, 4, 5, 6}), kDataTypeInteger, 4);
  EXPECT_EQ(std::vector<uint8_t>(Kept.Buffer.begin(), Kept.Buffer.begin() + 6),
            (std::vector<uint8_t>{1, 2, 3, 0, 5, 6}));
  // The four bytes of the Integer are followed by zeros up to the requested size.
  const TConverted Raw = Convert(Int(-1), kDataTypeBytes, 6);
  EXPECT_EQ(std::vector<uint8_t>(Raw.Buffer.begin(), Raw.Buffer.begin() + 6),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 0}));
  // A Bytes target needs no terminator, so a size of 3 holds three characters, where a String of
  // size 4 is needed for the same text.
  const TConverted TextBytes = Convert(Text("abcdef"), kDataTypeBytes, 3);
  EXPECT_EQ(std::string(TextBytes.Buffer.begin(), TextBytes.Buffer.begin() + 3), "abc");
}

TEST(ValueConversionTest, BcdTextFollowsTheDecimalSeparatorSetting) {
  // The last argument is the number of decimals written. The source is 123.4567, so 2 rounds it to
  // 123.46, 6 pads it with zeros and 0 drops the separator too.
  EXPECT_EQ(TextIn(Convert(Bcd(1234567), kDataTypeString, -1, 4, 2)), "123.46");
  EXPECT_EQ(TextIn(Convert(Bcd(1234567), kDataTypeString, -1, 4, 6)), "123.456700");
  EXPECT_EQ(TextIn(Convert(Bcd(-1234567), kDataTypeString, -1, 4, 0)), "-123");
  // -0.0004 rounds to zero and loses its minus sign, while -0.005 in the next line rounds away
  // from zero to -0.01.
  EXPECT_EQ(TextIn(Convert(Bcd(-4), kDataTypeString, -1, 4, 2)), "0.00");
  EXPECT_EQ(TextIn(Convert(Bcd(-50), kDataTypeString, -1, 4, 2)), "-0.01");
  EXPECT_EQ(CurrencyIn(Convert(Text("-0.00005"), kDataTypeBcd)), 0);
  // A target with 2 decimals does not change the scale: 1.5 is still 15000 ten-thousandths.
  EXPECT_EQ(CurrencyIn(Convert(Text("1.5"), kDataTypeBcd, -1, 2)), 15000);

  TDataEngine& Engine = GetDataEngine();
  // The settings belong to the whole engine, so they are read and replaced under one lock. The
  // conversions then run with the lock released.
  Engine.LockLocaleSettings();
  const TLocaleSettings Saved = Engine.GetLocaleSettings();
  TLocaleSettings Comma = Saved;
  Comma.DecimalSeparator = ',';
  Engine.SetLocaleSettings(Comma);
  Engine.UnlockLocaleSettings();

  const TConverted Rejected = Convert(Text("12.5"), kDataTypeBcd);
  const TConverted Accepted = Convert(Text("12,5"), kDataTypeBcd);
  const TConverted Written = Convert(Bcd(1234567), kDataTypeString, -1, 4, 2);
  const TConverted FloatText = Convert(Text("12.5"), kDataTypeFloat);

  // Restored before the expectations, so that results are judged, and later tests run, under the
  // original separator.
  Engine.LockLocaleSettings();
  Engine.SetLocaleSettings(Saved);
  Engine.UnlockLocaleSettings();

  EXPECT_FALSE(Rejected.Converts);
  // The whole buffer is compared, which shows that the characters of the rejected text were
  // cleared as well.
  EXPECT_EQ(Rejected.Buffer, std::vector<uint8_t>(kWorkBufferSize, 0));
  EXPECT_TRUE(Accepted.Converts);
  EXPECT_EQ(CurrencyIn(Accepted), 125000);
  EXPECT_EQ(TextIn(Written), "123,46");
  // Floats keep the fixed "." whatever the setting.
  EXPECT_EQ(ImageIn<double>(FloatText), 12.5);
}

// The size of the buffer passed in outranks the declared target size. A text is cut to fit, while
// a fixed-size value that does not fit throws.
TEST(ValueConversionTest, TextResultsNeverPassTheBuffer) {
  std::vector<uint8_t> Small(8, 0);
  PutLittleEndian<int64_t>(Small, 0, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(ConvertFieldValue(kDataTypeLargeInt, 8, 0, kDataTypeString, 513, 0, Small));
  // The declared size is 513, but eight bytes are there: seven characters and the terminator. The
  // text also overwrites the very bytes its number was read from.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Small.data())), "-922337");
  std::vector<uint8_t> Tiny(2, 0);
  // The source fits in two bytes, but the LargeInt result needs eight.
  EXPECT_THROW(ConvertFieldValue(kDataTypeSmallInt, 2, 0, kDataTypeLargeInt, 8, 0, Tiny),
               EKolvexEngineError);
}

// ---- Folding a constant into a column's type ----

TEST(ValueConversionTest, CoerceConstantClampsAndFlags) {
  // Coercion replaces an out-of-range constant with the nearest limit of the column's type and
  // reports it, so the caller can tell that the target no longer equals the constant. Dropping a
  // fraction, as in -2.9 to -2, does not raise the flag.
  struct TCase {
    const char* Name;
    TValue Source;
    uint8_t TargetType;
    TValue Expected;  // the target's image; an empty image: left untouched
    bool Clamped;
  };
  // Some rules differ by source type. A SmallInt of -1 keeps its bits as Word 65535 without a
  // flag, but an Integer of -1 is clamped to 0. TRUE stored as 0xFFFF becomes 1, not -1. NaN has
  // no nearest limit and gives 0 with the flag raised.
  const TCase Cases[] = {
      {"70000 against a SmallInt", Int(70000), kDataTypeSmallInt, SmallInt(32767), true},
      {"-70000 against a SmallInt", LargeInt(-70000), kDataTypeSmallInt, SmallInt(-32768), true},
      {"a Word above 32767", Word(40000), kDataTypeSmallInt, SmallInt(32767), true},
      {"a float truncated", Float(-2.9), kDataTypeSmallInt, SmallInt(-2), false},
      {"a BCD truncated", Bcd(59000), kDataTypeSmallInt, SmallInt(5), false},
      {"TRUE to a SmallInt", Of<uint16_t>(kDataTypeBoolean, 0xFFFF), kDataTypeSmallInt, SmallInt(1),
       false},
      {"a float past the Integer range", Float(3e9), kDataTypeInteger,
       Int(std::numeric_limits<int32_t>::max()), true},
      {"NaN", Float(std::nan("")), kDataTypeInteger, Int(0), true},
      {"a Word to Integer", Word(65535), kDataTypeInteger, Int(65535), false},
      {"a LargeInt past the Integer range", LargeInt(int64_t{1} << 40), kDataTypeInteger,
       Int(std::numeric_limits<int32_t>::max()), true},
      {"-1 against a Word", Int(-1), kDataTypeWord, Word(0), true},
      {"70000 against a Word", Int(70000), kDataTypeWord, Word(65535), true},
      {"a SmallInt keeps its bits as a Word", SmallInt(-1), kDataTypeWord, Word(65535), false},
      {"a float past the LargeInt range", Float(1e30), kDataTypeLargeInt,
       LargeInt(std::numeric_limits<int64_t>::max()), true},
      {"a BCD to LargeInt", Bcd(-59000), kDataTypeLargeInt, LargeInt(-5), false},
      {"integer to Boolean", Int(5), kDataTypeBoolean, Bool(true), false},
      {"integer to Float", LargeInt(-3), kDataTypeFloat, Float(-3), false},
      {"BCD to Float", Bcd(12345), kDataTypeFloat, Float(1.2345), false},
      {"integer to BCD", Int(-3), kDataTypeBcd, Bcd(-30000, 2), false},
      {"float to BCD rounds", Float(1.23456), kDataTypeBcd, Bcd(12346, 2), false},
      {"a LargeInt past the Currency range", LargeInt(std::numeric_limits<int64_t>::max()),
       kDataTypeBcd, Bcd(std::numeric_limits<int64_t>::max(), 2), true},
      {"timestamp to its day", Timestamp(3 * 86400000.0 + 5), kDataTypeDate, Date(3), false},
      {"date to midnight", Date(3), kDataTypeTimestamp, Timestamp(3 * 86400000.0), false},
      {"a text has no rule", Text("12"), kDataTypeInteger, {}, false},
      {"a date has no rule against an Integer", Date(3), kDataTypeInteger, {}, false},
  };
  for (const TCase& Case : Cases) {
    // The 0xEE fill makes an untouched target recognizable, which a zero fill could not do for
    // results that are zero.
    std::vector<uint8_t> Target(kBcdSize, 0xEE);
    // Starts as the opposite of the expected flag, so a case passes only if the call sets it, even
    // where no rule applies and the target is left alone.
    bool Clamped = !Case.Clamped;
    CoerceConstantValue(Case.Source.DataType, Case.Source.Image.data(), Case.TargetType, Clamped,
                        Target.data(), Case.Expected.Decimals);
    if (Case.Expected.Image.empty()) {
      EXPECT_EQ(Target, std::vector<uint8_t>(kBcdSize, 0xEE)) << Case.Name;
    } else {
      // Only the bytes of the expected image are compared; the target is sized for a BCD, and
      // shorter types leave its tail unchecked.
      EXPECT_EQ(Describe(false, Target.data(), Case.Expected.Image.size()), Describe(Case.Expected))
          << Case.Name;
    }
    EXPECT_EQ(Clamped, Case.Clamped) << Case.Name;
  }
}

}  // namespace
}  // namespace kolvex::value_test
