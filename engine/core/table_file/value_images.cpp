/*
 * Sorts data types into groups and moves numbers between their stored images and the integer,
 * float and Currency values used for computing. Currency counts ten-thousandths, and the BCD paths
 * go through it. StoreBcdImage lets EConvertError through to its caller, while ReadCurrencyImage
 * and WriteCurrencyImage turn it into an engine error with a message of its own.
 */
#include "engine/core/table_file/value_images.h"

#include <limits>

#include "engine/core/base/engine_error.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {

bool IsSmallIntegerType(uint8_t DataType) {
  return DataType == kDataTypeSmallInt || DataType == kDataTypeInteger || DataType == kDataTypeWord;
}

bool IsIntegerType(uint8_t DataType) {
  return IsSmallIntegerType(DataType) || DataType == kDataTypeLargeInt;
}

bool IsNumericType(uint8_t DataType) {
  return IsIntegerType(DataType) || DataType == kDataTypeFloat || DataType == kDataTypeBcd;
}

bool IsStringOrBlobType(uint8_t DataType) {
  return DataType == kDataTypeString || DataType == kDataTypeBlob;
}

bool IsBytesType(uint8_t DataType) {
  return DataType == kDataTypeBytes || DataType == kDataTypeVarBytes;
}

int64_t ReadIntegerImage(uint8_t DataType, const uint8_t* Image) {
  switch (DataType) {
    case kDataTypeSmallInt:
      return ReadImage<int16_t>(Image);
    case kDataTypeBoolean:
    case kDataTypeWord:
      // Unsigned, so the bytes FF FF read as 65,535 here and as -1 under SmallInt.
      return ReadImage<uint16_t>(Image);
    case kDataTypeInteger:
      return ReadImage<int32_t>(Image);
    case kDataTypeLargeInt:
      return ReadImage<int64_t>(Image);
    default:
      return 0;
  }
}

long double ReadFloatImage(uint8_t DataType, const uint8_t* Image) {
  switch (DataType) {
    case kDataTypeFloat:
      return ReadImage<double>(Image);
    case kDataTypeBcd:
      return static_cast<long double>(ReadCurrencyImage(Image)) / kCurrencyScale;
    default:
      return static_cast<long double>(ReadIntegerImage(DataType, Image));
  }
}

namespace {

// Being noreturn, it lets ReadCurrencyImage end in its catch block without a return value.
[[noreturn]] void RaiseDecimalError(const char* Message) {
  TErrorContext Context;
  Context.Message = Message;
  RaiseEngineError(KOLVEX_SQLEXEC, Context);
}

}  // namespace

void RaiseArithmeticOverflow() {
  RaiseDecimalError(kArithmeticOverflowMessage);
}

TCurrency ReadCurrencyImage(const uint8_t* Image) {
  try {
    return BcdToCurrValue(BcdFromBytes(Image));
  } catch (const EConvertError&) {
    RaiseDecimalError(kInvalidDecimalMessage);
  }
}

void StoreBcdImage(uint8_t* Image, int32_t Decimals, TCurrency C) {
  TBcd Bcd;
  CurrToBcdValue(Decimals, Bcd, C);
  const std::array<uint8_t, kBcdSize> Bytes = BcdBytes(Bcd);
  std::copy(Bytes.begin(), Bytes.end(), Image);
}

void WriteCurrencyImage(uint8_t* Image, int32_t Decimals, TCurrency C) {
  try {
    StoreBcdImage(Image, Decimals, C);
  } catch (const EConvertError&) {
    RaiseArithmeticOverflow();
  }
}

// Takes 128 bits so that callers can compute past Currency's range and have the result checked
// once, before it is narrowed.
TCurrency CheckedCurrency(__int128 C) {
  if (C < std::numeric_limits<TCurrency>::min() || C > std::numeric_limits<TCurrency>::max())
    RaiseArithmeticOverflow();
  return static_cast<TCurrency>(C);
}

// Divides with halves to even: 5 / 2 is 2, 7 / 2 is 4. Denominator must not be 0.
__int128 RoundedQuotient(__int128 Numerator, __int128 Denominator) {
  if (Denominator < 0) {
    Numerator = -Numerator;
    Denominator = -Denominator;
  }
  __int128 Quotient = Numerator / Denominator;
  __int128 Remainder = Numerator % Denominator;  // the sign of Numerator
  const __int128 Twice = 2 * (Remainder < 0 ? -Remainder : Remainder);
  const bool AwayFromZero = Twice > Denominator || (Twice == Denominator && (Quotient & 1) != 0);
  // The remainder gives the direction because the quotient may be 0: -2 / 3 leaves 0 and -2, twice
  // 2 exceeds 3, and the result is -1.
  if (AwayFromZero) Quotient += Remainder < 0 ? -1 : 1;
  return Quotient;
}

}  // namespace kolvex
