/*
 * Checks the conversions between Currency, a 64-bit count of ten-thousandths, and packed BCD in
 * both directions. Results of CurrToBcdValue are compared byte for byte or read back through
 * BcdToCurrValue, while MakeBcd builds inputs by hand that the writer does not produce, such as
 * precisions other than 32 and digits that are not decimal. Both directions round half away from
 * zero, and a value that does not fit raises EConvertError.
 */
#include "engine/core/text/bcd.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

// Packs two digits into a byte, the first in the high nibble, so "123" gives 0x12, 0x30. The OR
// relies on Bcd starting zeroed. A letter becomes a nibble of 10 or more, which lets a case plant
// a digit that is not decimal.
TBcd MakeBcd(uint8_t Precision, uint8_t SignSpecialPlaces, std::string_view Digits) {
  TBcd Bcd{};
  Bcd.Precision = Precision;
  Bcd.SignSpecialPlaces = SignSpecialPlaces;
  for (std::size_t I = 0; I < Digits.size(); ++I) {
    const int Digit = Digits[I] <= '9' ? Digits[I] - '0' : Digits[I] - 'A' + 10;
    Bcd.Fraction[I / 2] |= static_cast<uint8_t>(I % 2 == 0 ? Digit << 4 : Digit);
  }
  return Bcd;
}

TEST(Bcd, CurrencyBecomesRightAlignedDigitsOfPrecision32) {
  TBcd Bcd;
  CurrToBcdValue(2, Bcd, -1234500);  // -123.45
  const std::array<uint8_t, kBcdSize> Bytes = BcdBytes(Bcd);
  std::array<uint8_t, kBcdSize> Expected{};
  // The digits take bytes 2 to 17, two in each, so the five digits of 12345 end in the low nibble
  // of byte 17 and leading zeros fill the rest.
  Expected[0] = 32;
  Expected[1] = 0x80 | 2;
  Expected[15] = 0x01;
  Expected[16] = 0x23;
  Expected[17] = 0x45;
  EXPECT_EQ(Bytes, Expected);
  EXPECT_EQ(BcdToCurrValue(BcdFromBytes(Bytes.data())), -1234500);
}

TEST(Bcd, FewerDecimalsRoundHalfAwayFromZero) {
  struct TCase {
    TCurrency Value;
    int32_t Decimals;
    TCurrency Back;
  } const Cases[] = {
      {25000, 0, 30000},   {-25000, 0, -30000}, {24999, 0, 20000},  {12345, 3, 12350},
      {-12345, 3, -12350}, {4999, 0, 0},        {12345, 10, 12345}, {0, 4, 0},
  };
  for (const TCase& Case : Cases) {
    TBcd Bcd;
    CurrToBcdValue(Case.Decimals, Bcd, Case.Value);
    EXPECT_EQ(BcdToCurrValue(Bcd), Case.Back) << Case.Value << " with " << Case.Decimals;
    if (Case.Back == 0) {
      EXPECT_EQ(Bcd.SignSpecialPlaces & 0x80, 0) << "zero is never negative";
    }
  }
}

TEST(Bcd, CurrencyRoundTripsForEveryDecimalCountThatKeepsIt) {
  std::mt19937_64 Random(1146);
  for (int I = 0; I < 2000; ++I) {
    const auto Value = static_cast<TCurrency>(Random());
    const auto Decimals = static_cast<int32_t>(4 + Random() % 14);  // 4..17 keep 15 integer digits
    TBcd Bcd;
    CurrToBcdValue(Decimals, Bcd, Value);
    ASSERT_EQ(BcdToCurrValue(Bcd), Value) << Value << " with " << Decimals;
  }
  for (const TCurrency Extreme : {INT64_MIN, INT64_MAX}) {
    TBcd Bcd;
    CurrToBcdValue(4, Bcd, Extreme);
    EXPECT_EQ(BcdToCurrValue(Bcd), Extreme);
  }
}

TEST(Bcd, ReadsAnyPrecisionAndPlaces) {
  // With five places these are 1.23451, 1.23454 and 1.23455; only the last is halfway between two
  // Currency values, and it moves away from zero to 1.2346.
  EXPECT_EQ(BcdToCurrValue(MakeBcd(6, 5, "123451")), 12345);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(6, 5, "123454")), 12345);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(6, 5, "123455")), 12346);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(6, 0x80 | 5, "123455")), -12346);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(3, 0, "042")), 420000);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(1, 1, "5")), 5000);
  // Precision 0 means that no digit counts, so neither the 99 nor the sign shows in the result.
  EXPECT_EQ(BcdToCurrValue(MakeBcd(0, 0x80, "99")), 0);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(64, 60, std::string(60, '0') + "1234")), 0);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(19, 4, "9223372036854775807")), INT64_MAX);
  EXPECT_EQ(BcdToCurrValue(MakeBcd(19, 0x80 | 4, "9223372036854775808")), INT64_MIN);
}

TEST(Bcd, RejectsMalformedAndOversizedValues) {
  const TBcd Cases[] = {
      MakeBcd(3, 0, "1A3"),                   // not a decimal digit
      MakeBcd(2, 3, "12"),                    // more places than digits
      MakeBcd(65, 0, "1"),                    // more digits than fit
      MakeBcd(19, 4, "9223372036854775808"),  // just above the Currency range
      MakeBcd(32, 0, "10000000000000000000000000000000"),
  };
  for (const TBcd& Bcd : Cases) EXPECT_THROW(BcdToCurrValue(Bcd), EConvertError);
  TBcd Bcd;
  EXPECT_THROW(CurrToBcdValue(33, Bcd, 1), EConvertError);
  EXPECT_THROW(CurrToBcdValue(-1, Bcd, 1), EConvertError);
  EXPECT_THROW(CurrToBcdValue(20, Bcd, INT64_MAX), EConvertError);  // 15 + 20 digits
}

// The last decimal digit gives the number of places and the digits before it the value: 123452 is
// 12345 with 2 places, or 123.45. For 1234567 it is 123456 with 7 places, 0.0123456, which rounds
// to 123 ten-thousandths.
TEST(Bcd, ScaledInt64TakesItsPlacesFromTheLastDigit) {
  struct TCase {
    int64_t Scaled;
    TCurrency Value;
  } const Cases[] = {
      {123452, 1234500}, {54, 5},        {-12342, -123400}, {0, 0},
      {1230, 1230000},   {1234567, 123}, {-8, 0},           {9, 0},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ScaledInt64ToCurr(Case.Scaled), Case.Value) << Case.Scaled;
}

}  // namespace
}  // namespace kolvex
