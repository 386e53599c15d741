/*
 * Converts between Currency integers, packed-decimal records and the digit-tagged integers of
 * table upgrades. Both BCD directions work on an unsigned magnitude and put the sign back last, so
 * rounding up always means away from zero. Digits pass through the nibble helpers, which hide the
 * two-per-byte packing. Bad input ends in EConvertError, and no state is kept between calls.
 */
#include "engine/core/text/bcd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

constexpr uint8_t kBcdNegative = 0x80;
constexpr uint8_t kBcdPlacesMask = 0x3F;
constexpr int32_t kMaxBcdDigits = 64;
// Decimal places of a Currency value.
constexpr int32_t kCurrencyPlaces = 4;

// Negates in unsigned arithmetic because the lowest int64_t has no positive counterpart; its
// magnitude, 2^63, still fits uint64_t.
uint64_t Magnitude(int64_t Value) {
  return Value < 0 ? uint64_t{0} - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
}

uint64_t PowerOfTen(int32_t Exponent) {
  uint64_t Result = 1;
  for (int32_t I = 0; I < Exponent; ++I) Result *= 10;
  return Result;
}

// Divides by 10^Places, rounding half away from zero.
uint64_t DivideRounded(uint64_t Value, int32_t Places) {
  const uint64_t Divisor = PowerOfTen(Places);
  return Value / Divisor + (Value % Divisor >= (Divisor + 1) / 2 ? 1 : 0);
}

int Nibble(const TBcd& Bcd, int32_t Index) {
  const uint8_t Byte = Bcd.Fraction[Index / 2];
  return Index % 2 == 0 ? Byte >> 4 : Byte & 0x0F;
}

// Keeps the neighbouring nibble. Digit must fit four bits, or a low-nibble write would spill into
// the high one.
void SetNibble(TBcd& Bcd, int32_t Index, int Digit) {
  uint8_t& Byte = Bcd.Fraction[Index / 2];
  Byte = Index % 2 == 0 ? static_cast<uint8_t>((Byte & 0x0F) | (Digit << 4))
                        : static_cast<uint8_t>((Byte & 0xF0) | Digit);
}

[[noreturn]] void RaiseBcdError(const std::string& Message) {
  throw EConvertError(Message);
}

}  // namespace

std::array<uint8_t, kBcdSize> BcdBytes(const TBcd& Bcd) {
  std::array<uint8_t, kBcdSize> Bytes{};
  Bytes[0] = Bcd.Precision;
  Bytes[1] = Bcd.SignSpecialPlaces;
  std::memcpy(Bytes.data() + 2, Bcd.Fraction, sizeof(Bcd.Fraction));
  return Bytes;
}

TBcd BcdFromBytes(const uint8_t* Bytes) {
  TBcd Bcd{};
  Bcd.Precision = Bytes[0];
  Bcd.SignSpecialPlaces = Bytes[1];
  std::memcpy(Bcd.Fraction, Bytes + 2, sizeof(Bcd.Fraction));
  return Bcd;
}

void CurrToBcdValue(int32_t Decimals, TBcd& Bcd, TCurrency Value) {
  // Cleared before the checks, so a raised error leaves Bcd all zero, and the nibbles ahead of the
  // first digit need no writing.
  Bcd = TBcd{};
  if (Decimals < 0 || Decimals > kBcdPrecision) {
    RaiseBcdError("A BCD value cannot have " + std::to_string(Decimals) + " decimal places");
  }
  uint64_t Scaled = Magnitude(Value);
  // For 123.4567 (Value 1234567) and Decimals 2, 1234567 / 100 leaves 67, so Scaled becomes 12346,
  // read as 123.46.
  if (Decimals < kCurrencyPlaces) Scaled = DivideRounded(Scaled, kCurrencyPlaces - Decimals);
  std::string Digits = std::to_string(Scaled);
  if (Decimals > kCurrencyPlaces) Digits.append(Decimals - kCurrencyPlaces, '0');
  if (static_cast<int32_t>(Digits.size()) > kBcdPrecision) {
    RaiseBcdError("'" + CurrToAnsiStr(Value) + "' does not fit a BCD value with " +
                  std::to_string(Decimals) + " decimal places");
  }
  // Right-aligned in the 32 digits: leading zeros fill the integer part.
  const auto First = kBcdPrecision - static_cast<int32_t>(Digits.size());
  for (std::size_t I = 0; I < Digits.size(); ++I) {
    SetNibble(Bcd, First + static_cast<int32_t>(I), Digits[I] - '0');
  }
  Bcd.Precision = kBcdPrecision;
  Bcd.SignSpecialPlaces = static_cast<uint8_t>(Decimals);
  // A negative value that rounds to nothing, such as -0.0001 at two places, is stored without a
  // sign.
  if (Value < 0 && Scaled != 0) Bcd.SignSpecialPlaces |= kBcdNegative;
}

TCurrency BcdToCurrValue(const TBcd& Bcd) {
  const int32_t Precision = Bcd.Precision;
  const int32_t Places = Bcd.SignSpecialPlaces & kBcdPlacesMask;
  // Precision 0 is zero whatever the other bytes hold, so this comes before the validity checks.
  if (Precision == 0) return 0;
  if (Precision > kMaxBcdDigits || Places > Precision) RaiseBcdError("Invalid BCD value");
  for (int32_t I = 0; I < Precision; ++I) {
    if (Nibble(Bcd, I) > 9) RaiseBcdError("Invalid BCD value");
  }
  // The digits down to the fourth decimal place; a fifth decimal rounds.
  const int32_t KeptDigits = Precision - Places + std::min(Places, kCurrencyPlaces);
  // 2^63 is the magnitude of the lowest Currency value; positive values must stay one below it.
  constexpr TUInt128 kLimit = TUInt128{1} << 63;
  TUInt128 Scaled = 0;
  for (int32_t I = 0; I < KeptDigits; ++I) {
    Scaled = Scaled * 10 + static_cast<unsigned>(Nibble(Bcd, I));
    // Checked at each digit, since 64 digits could overflow even 128 bits.
    if (Scaled > kLimit) RaiseBcdError("BCD value out of the currency range");
  }
  if (Places > kCurrencyPlaces && Nibble(Bcd, KeptDigits) >= 5) ++Scaled;
  for (int32_t I = Places; I < kCurrencyPlaces; ++I) Scaled *= 10;
  const bool Negative = (Bcd.SignSpecialPlaces & kBcdNegative) != 0;
  // Tested again because rounding and scaling may have passed the limit.
  if (Scaled > (Negative ? kLimit : kLimit - 1))
    RaiseBcdError("BCD value out of the currency range");
  const auto Value = static_cast<uint64_t>(Scaled);
  return Negative ? static_cast<int64_t>(uint64_t{0} - Value) : static_cast<int64_t>(Value);
}

TCurrency ScaledInt64ToCurr(int64_t Value) {
  std::string Digits = std::to_string(Magnitude(Value));
  const int32_t Places = Digits.back() - '0';
  Digits.pop_back();
  // Pads so that all the decimals exist: 54 leaves "5" with 4 places, which becomes "0005" and
  // then "0.0005".
  if (static_cast<int32_t>(Digits.size()) < Places) Digits.insert(0, Places - Digits.size(), '0');
  const std::size_t IntegerDigits = Digits.size() - Places;
  std::string Text = Value < 0 ? "-" : "";
  Text += IntegerDigits == 0 ? "0" : Digits.substr(0, IntegerDigits);
  if (Places > 0) Text += "." + Digits.substr(IntegerDigits);
  return AnsiStrToCurr(Text);
}

}  // namespace kolvex
