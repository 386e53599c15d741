// Conversion table of Variant: every kind to every target, and equality.
#include "platform/dataset/variant.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// One source value per kind.
struct TSource {
  // Must equal Source in the row of kTable at the same index; the test asserts it.
  const char* Name;
  Variant Value;
};

// The numbers are picked to cross limits: 70000 does not fit 16 bits and 5000000000 does not fit
// 32. The order has to follow kTable.
const TSource kSources[] = {
    {"Unassigned", Variant()},
    {"Null", Variant::Null()},
    {"Boolean", Variant(true)},
    {"SmallInt", Variant(int16_t(-7))},
    {"Integer", Variant(int32_t(70000))},
    {"LargeInt", Variant(int64_t(5000000000))},
    {"Double", Variant(2.5)},
    {"Currency", Variant::FromCurrency(12345)},  // 1.2345
    {"Date", Variant::FromDateTime(45000.5)},
    {"NumberText", Variant("42")},
    {"Text", Variant("abc")},
    {"Bytes", Variant(TBytes{0x41, 0x42})},
    {"Array", Variant(std::vector<Variant>{Variant(int32_t(1))})},
};

// Expected result of converting each source to each target, as text; "!"
// means the conversion raises EVariantTypeCastError.
struct TExpected {
  const char* Source;
  const char* Boolean;
  const char* SmallInt;
  const char* Integer;
  const char* LargeInt;
  const char* Double;
  // The scaled integer counting ten-thousandths, so 1 is written as "10000".
  const char* Currency;
  const char* Date;
  const char* String;
  const char* Bytes;
};

// Unassigned converts to zero, False or empty, while NULL raises for every target. Halves round to
// the even neighbour: 2.5 gives 2 and 45000.5 gives 45000. "NumberText" converts to the numeric
// targets but not to a date, and text and bytes convert into each other unchanged.
const TExpected kTable[] = {
    // source      bool     small   integer  large         double  currency  date      string  bytes
    {"Unassigned", "False", "0", "0", "0", "0", "0", "0", "", ""},
    {"Null", "!", "!", "!", "!", "!", "!", "!", "!", "!"},
    {"Boolean", "True", "1", "1", "1", "1", "10000", "!", "True", "!"},
    {"SmallInt", "True", "-7", "-7", "-7", "-7", "-70000", "-7", "-7", "!"},
    {"Integer", "True", "!", "70000", "70000", "70000", "700000000", "70000", "70000", "!"},
    {"LargeInt", "True", "!", "!", "5000000000", "5000000000", "50000000000000", "5000000000",
     "5000000000", "!"},
    {"Double", "True", "2", "2", "2", "2.5", "25000", "2.5", "2.5", "!"},
    {"Currency", "True", "1", "1", "1", "1.2345", "12345", "1.2345", "1.2345", "!"},
    {"Date", "True", "!", "45000", "45000", "45000.5", "450005000", "45000.5",
     "2023-03-15 12:00:00", "!"},
    {"NumberText", "True", "42", "42", "42", "42", "420000", "!", "42", "42"},
    {"Text", "!", "!", "!", "!", "!", "!", "!", "abc", "abc"},
    {"Bytes", "!", "!", "!", "!", "!", "!", "!", "AB", "AB"},
    {"Array", "!", "!", "!", "!", "!", "!", "!", "!", "!"},
};

// Turns a failed conversion into "!" so that it can be compared like any other cell. Other
// exception types pass through and fail the test.
std::string Outcome(const std::function<std::string()>& convert) {
  try {
    return convert();
  } catch (const EVariantTypeCastError&) {
    return "!";
  }
}

std::string Number(double value) {
  char text[40];
  // Fifteen significant digits without trailing zeros: 70000.0 prints as "70000", and 5000000000
  // needs no exponent.
  std::snprintf(text, sizeof text, "%.15G", value);
  return text;
}

TEST(VariantTest, EveryKindConvertsToEveryTargetOrRaises) {
  // The loop indexes both tables with the same i, so it must not start if their lengths differ.
  ASSERT_EQ(std::size(kSources), std::size(kTable));
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const TExpected& row = kTable[i];
    const Variant& value = kSources[i].Value;
    SCOPED_TRACE(row.Source);
    ASSERT_STREQ(kSources[i].Name, row.Source);
    // Each conversion is wrapped in a lambda so that it runs inside the try block of Outcome.
    EXPECT_EQ(Outcome([&] { return std::string(value.AsBoolean() ? "True" : "False"); }),
              row.Boolean);
    EXPECT_EQ(Outcome([&] { return std::to_string(value.AsSmallInt()); }), row.SmallInt);
    EXPECT_EQ(Outcome([&] { return std::to_string(value.AsInteger()); }), row.Integer);
    EXPECT_EQ(Outcome([&] { return std::to_string(value.AsLargeInt()); }), row.LargeInt);
    EXPECT_EQ(Outcome([&] { return Number(value.AsDouble()); }), row.Double);
    EXPECT_EQ(Outcome([&] { return std::to_string(value.AsCurrency()); }), row.Currency);
    EXPECT_EQ(Outcome([&] { return Number(value.AsDateTime()); }), row.Date);
    EXPECT_EQ(Outcome([&] { return value.AsString(); }), row.String);
    EXPECT_EQ(Outcome([&] {
                // The bytes are turned into text for the comparison: 0x41, 0x42 becomes "AB".
                const TBytes Bytes = value.AsBytes();
                return std::string(Bytes.begin(), Bytes.end());
              }),
              row.Bytes);
  }
}

TEST(VariantTest, RoundingAndRangeEdges) {
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInteger(), -2);
  EXPECT_EQ(Variant(int32_t(32767)).AsSmallInt(), 32767);
  EXPECT_THROW(Variant(int32_t(32768)).AsSmallInt(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1e19).AsLargeInt(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1e16).AsCurrency(), EVariantTypeCastError);
  // Scaled by 10000 this is 12345.6, which rounds to 12346.
  EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
  // Text may have blanks around the number and may use an exponent.
  EXPECT_EQ(Variant(" 1E3 ").AsInteger(), 1000);
  EXPECT_EQ(Variant("false").AsBoolean(), false);
  // The whole part is 0, so the minus sign has to come from the scaled value and not from that
  // part.
  EXPECT_EQ(Variant::FromCurrency(-5).AsString(), "-0.0005");
  EXPECT_EQ(Variant("2024-02-29 13:05:09.250").AsDateTime(),
            EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 250));
  EXPECT_THROW(Variant("2023-02-29").AsDateTime(), EVariantTypeCastError);
}

TEST(VariantTest, Equality) {
  struct TCase {
    Variant A, B;
    bool Equal;
  };
  // Unassigned and NULL equal themselves but not each other, nor 0, false or an empty text. Kinds
  // are mixed by value, so "5" equals 5. Where no conversion exists, as with "x" and 5, the result
  // is unequal and nothing is raised.
  const TCase kCases[] = {
      {Variant(), Variant(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(), false},
      {Variant::Null(), Variant(int32_t(0)), false},
      {Variant(), Variant(""), false},
      {Variant(), Variant(int32_t(0)), false},
      {Variant(), Variant(false), false},
      {Variant(int16_t(5)), Variant(int64_t(5)), true},
      {Variant(int32_t(5)), Variant(5.0), true},
      {Variant(int32_t(5)), Variant(5.5), false},
      {Variant::FromCurrency(25000), Variant(2.5), true},
      {Variant::FromCurrency(25000), Variant(int32_t(2)), false},
      {Variant("5"), Variant(int32_t(5)), true},
      {Variant("x"), Variant(int32_t(5)), false},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("AB"), Variant(TBytes{0x41, 0x42}), true},
      {Variant(true), Variant(int32_t(1)), true},
      {Variant::FromDateTime(2.0), Variant(2.0), true},
      {Variant(std::vector<Variant>{Variant(int32_t(1)), Variant::Null()}),
       Variant(std::vector<Variant>{Variant(int32_t(1)), Variant::Null()}), true},
      {Variant(std::vector<Variant>{Variant(int32_t(1))}), Variant(int32_t(1)), false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kCases[i].A == kCases[i].B, kCases[i].Equal);
    // Equality must not depend on which operand's kind comes first.
    EXPECT_EQ(kCases[i].B == kCases[i].A, kCases[i].Equal);
  }
}

TEST(DateTimeTest, TimeStampsAndTexts) {
  struct TCase {
    TDateTime Value;
    // Date counts days with 1 January of year 1 as day 1; Time counts milliseconds since midnight.
    int32_t Date, Time;
    const char* Text;
  };
  // Day 0 is 1899-12-30. The value -0.25 is a quarter of a day before that midnight, so it falls
  // on the day before at 18:00, or 18 * 3600000 milliseconds. The years 1 and 9999 stand for the
  // ends of the range.
  const TCase kCases[] = {
      {0.0, TTimeStamp::DateDelta, 0, "1899-12-30"},
      {-0.25, TTimeStamp::DateDelta - 1, 18 * 3600000, "1899-12-29 18:00:00"},
      {EncodeDate(1, 1, 1), 1, 0, "0001-01-01"},
      {EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999), 3652059, TTimeStamp::MSecsPerDay - 1,
       "9999-12-31 23:59:59.999"},
      {EncodeDate(2000, 2, 29) + EncodeTime(6, 30, 0, 0), 730179, 6 * 3600000 + 1800000,
       "2000-02-29 06:30:00"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Text);
    const TTimeStamp stamp = DateTimeToTimeStamp(c.Value);
    EXPECT_EQ(stamp.Date, c.Date);
    EXPECT_EQ(stamp.Time, c.Time);
    // Compared with a small tolerance, because a time as a fraction of a day is seldom exact in
    // binary.
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), c.Value);
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(stamp)).Date, c.Date);
    EXPECT_EQ(DateTimeToText(c.Value), c.Text);
    EXPECT_DOUBLE_EQ(TextToDateTime(c.Text), c.Value);
  }
  // One day before day 1 has no valid stamp and must raise.
  EXPECT_THROW(DateTimeToTimeStamp(EncodeDate(1, 1, 1) - 1), EConversionError);
  EXPECT_THROW(TextToDateTime("12:61"), EConversionError);
  // A century year is a leap year only when 400 divides it, so 1900 and 2100 are refused and 1600
  // is accepted.
  EXPECT_THROW(TextToDateTime("1900-02-29"), EConversionError);  // not a leap year
  EXPECT_THROW(TextToDateTime("2100-02-29"), EConversionError);
  EXPECT_NO_THROW(TextToDateTime("1600-02-29"));
  // Text left over after a complete date is an error and is not ignored.
  EXPECT_THROW(TextToDateTime("2020-1-1x"), EConversionError);
}

}  // namespace
}  // namespace kolvex
