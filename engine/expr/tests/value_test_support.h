// Operand and result tokens holding value images, for the operator and
// conversion tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/text_formats.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex::value_test {

// A value as the tests write it: a type, its image bytes, null flag, size
// and decimals (BCD scale).
struct TValue {
  uint8_t DataType = kDataTypeUnknown;
  std::vector<uint8_t> Image;
  bool IsNull = false;
  int32_t DataSize = 0;
  uint8_t Decimals = 0;
};

template <class T>
std::vector<uint8_t> ImageOf(T Value) {
  std::vector<uint8_t> Image(sizeof(T));
  PutLittleEndian<T>(Image, 0, Value);
  return Image;
}

template <class T>
TValue Of(uint8_t DataType, T Value) {
  return {DataType, ImageOf(Value), false, GetDefaultDataSize(DataType, 0), 0};
}

inline TValue SmallInt(int16_t V) {
  return Of(kDataTypeSmallInt, V);
}
inline TValue Word(uint16_t V) {
  return Of(kDataTypeWord, V);
}
inline TValue Int(int32_t V) {
  return Of(kDataTypeInteger, V);
}
inline TValue LargeInt(int64_t V) {
  return Of(kDataTypeLargeInt, V);
}
inline TValue Float(double V) {
  return Of(kDataTypeFloat, V);
}
inline TValue Bool(bool V) {
  return Of<uint16_t>(kDataTypeBoolean, V ? 1 : 0);
}
inline TValue Date(int32_t Day) {
  return Of(kDataTypeDate, Day);
}
inline TValue Time(int32_t MSecs) {
  return Of(kDataTypeTime, MSecs);
}
inline TValue Timestamp(double MSecs) {
  return Of(kDataTypeTimestamp, MSecs);
}
inline TValue Null(uint8_t DataType) {
  return {
      DataType, {}, true, DataType == kDataTypeUnknown ? 0 : GetDefaultDataSize(DataType, 0), 0};
}
// A Currency as a BCD of Decimals places.
inline TValue Bcd(TCurrency C, uint8_t Decimals = 4) {
  TBcd Record;
  CurrToBcdValue(Decimals, Record, C);
  const std::array<uint8_t, kBcdSize> Bytes = BcdBytes(Record);
  return {kDataTypeBcd, {Bytes.begin(), Bytes.end()}, false, kBcdSize, Decimals};
}
// A String or BLOB whose size fits its text and terminator.
inline TValue Text(std::string S, uint8_t DataType = kDataTypeString) {
  std::vector<uint8_t> Image(S.begin(), S.end());
  Image.push_back(0);
  const auto Size = static_cast<int32_t>(Image.size());
  return {DataType, std::move(Image), false, Size, 0};
}
inline TValue Bytes(std::vector<uint8_t> B) {
  const auto Size = static_cast<int32_t>(B.size());
  return {kDataTypeBytes, std::move(B), false, Size, 0};
}

inline std::unique_ptr<TExpToken> Token(const TValue& Value) {
  auto Token = std::make_unique<TExpToken>();
  Token->FTokenType = etCONST;
  Token->FDataType = Value.DataType;
  Token->FDataDecimals = Value.Decimals;
  Token->SetDataSize(std::max<int32_t>(Value.DataSize, static_cast<int32_t>(Value.Image.size())));
  Token->FIsNull = Value.IsNull;
  if (!Value.Image.empty()) std::memcpy(Token->Value(), Value.Image.data(), Value.Image.size());
  return Token;
}

// A result token of the type the verifier would have chosen.
inline std::unique_ptr<TExpToken> ResultToken(uint8_t DataType, int32_t Size = -1) {
  auto Token = std::make_unique<TExpToken>();
  Token->FDataType = DataType;
  Token->SetDataSize(Size >= 0 ? Size : GetDefaultDataSize(DataType, 0));
  return Token;
}

// Describes a token's value for messages and comparisons: null flag and the
// image bytes of Expected's length.
inline std::string Describe(bool IsNull, const uint8_t* Image, std::size_t Length) {
  if (IsNull) return "NULL";
  std::string Text;
  for (std::size_t I = 0; I < Length; ++I) Text += std::to_string(Image[I]) + " ";
  return Text;
}

inline std::string Describe(const TValue& Value) {
  return Describe(Value.IsNull, Value.Image.data(), Value.Image.size());
}

inline std::string Describe(const TExpToken& Token, std::size_t Length) {
  return Describe(Token.FIsNull, Token.Value(), Length);
}

// The stored day number of a date written as text ("2026-12-12").
inline int32_t Day(const char* Text) {
  return DateTimeToStoredDate(AnsiStrToDate(Text));
}

}  // namespace kolvex::value_test
