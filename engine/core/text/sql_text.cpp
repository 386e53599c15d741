#include "engine/core/text/sql_text.h"

#include <algorithm>

#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

bool IsQuoteChar(char Ch) {
  return Ch == '\'' || Ch == '"';
}

// The text of Value among Texts by its index, empty outside them.
template <std::size_t N>
std::string TextByIndex(const char* const (&Texts)[N], int32_t Value) {
  return Value >= 0 && static_cast<std::size_t>(Value) < N ? Texts[Value] : "";
}

}  // namespace

std::string QuotedSQLStr(std::string_view S) {
  std::string Result = "'";
  for (char Ch : S) {
    const auto Code = static_cast<uint8_t>(Ch);
    if (Code < 32) {
      Result += "'+#" + std::to_string(Code) + "+'";
    } else {
      Result += Ch;
      if (Ch == '\'') Result += Ch;
    }
  }
  return Result += "'";
}

std::string UndoubleQuotes(char QuoteChar, std::string_view S) {
  const bool AnyQuote = !IsQuoteChar(QuoteChar);
  std::string Reversed;
  Reversed.reserve(S.size());
  std::size_t I = S.size();
  while (I > 0) {
    const char Ch = S[I - 1];
    const bool Pair = I >= 2 && S[I - 2] == Ch && (AnyQuote ? IsQuoteChar(Ch) : Ch == QuoteChar);
    Reversed += Ch;
    I -= Pair ? 2 : 1;
  }
  return std::string(Reversed.rbegin(), Reversed.rend());
}

std::string OptimizeLevelToStr(int32_t Level) {
  static const char* const kTexts[] = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED"};
  return TextByIndex(kTexts, Level);
}

std::string JoinTypeToStr(int32_t JoinType) {
  static const char* const kTexts[] = {"CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"};
  return TextByIndex(kTexts, JoinType);
}

std::string MergeTypeToStr(int32_t MergeType) {
  static const char* const kTexts[] = {
      "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  return TextByIndex(kTexts, MergeType);
}

std::string DataTypeToSQLStr(uint8_t DataType, uint8_t SubType, int32_t Size, int32_t Decimals) {
  switch (DataType) {
    case kDataTypeString:
      switch (SubType) {
        case kSubTypeFixedChar:
          return "CHAR(" + std::to_string(Size - 1) + ")";
        case kSubTypeWideChar:
          return "WIDECHAR(" + std::to_string((Size - 1) / 2) + ")";
        case kSubTypeGuid:
          return "GUID";
        default:
          return "VARCHAR(" + std::to_string(Size - 1) + ")";
      }
    case kDataTypeDate:
      return "DATE";
    case kDataTypeBlob:
      if (SubType == kSubTypeMemo) return "MEMO";
      if (SubType == kSubTypeGraphic) return "GRAPHIC";
      return "BLOB";
    case kDataTypeBoolean:
      return "BOOLEAN";
    case kDataTypeSmallInt:
      return "SMALLINT";
    case kDataTypeInteger:
      return SubType == kSubTypeAutoInc ? "AUTOINC" : "INTEGER";
    case kDataTypeFloat:
      return SubType == kSubTypeMoney ? "MONEY" : "FLOAT";
    case kDataTypeBcd:
      return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case kDataTypeBytes:
      return "BYTES(" + std::to_string(Size) + ")";
    case kDataTypeTime:
      return "TIME";
    case kDataTypeTimestamp:
      return "TIMESTAMP";
    case kDataTypeWord:
      return "WORD";
    case kDataTypeVarBytes:
      return "VARBYTES(" + std::to_string(Size) + ")";
    case kDataTypeLargeInt:
      return "LARGEINT";
    default:
      return "";
  }
}

}  // namespace kolvex
