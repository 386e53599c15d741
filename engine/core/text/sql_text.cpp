/*
 * Writes text as SQL literals, reduces doubled quotes to single ones, and names column types in
 * SQL. The routines keep no state, and each builds its result from its arguments alone.
 */
#include "engine/core/text/sql_text.h"

#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

bool IsQuoteChar(char Ch) {
  return Ch == '\'' || Ch == '"';
}

}  // namespace

std::string QuotedSQLStr(std::string_view S) {
  std::string Result = "'";
  for (char Ch : S) {
    // Without the cast, characters from 128 up could be negative where char is signed and would be
    // taken for control characters.
    const auto Code = static_cast<uint8_t>(Ch);
    if (Code < 32) {
      // Closes the literal, adds the code and opens a new literal, so the closing quote after the
      // loop fits even when the text ends in a control character.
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
    // The test I >= 2 comes first because S[I - 2] does not exist for the first character. Both
    // characters must be the same, so a single quote beside a double quote is never a pair.
    const bool Pair = I >= 2 && S[I - 2] == Ch && (AnyQuote ? IsQuoteChar(Ch) : Ch == QuoteChar);
    Reversed += Ch;
    I -= Pair ? 2 : 1;
  }
  // The characters were gathered from last to first, so the result is read backwards.
  return std::string(Reversed.rbegin(), Reversed.rend());
}

// Character types are declared one below Size, so Size 21 gives "VARCHAR(20)" and a wide Size 41
// gives (41 - 1) / 2 = 20. The byte types show Size unchanged. A subtype without a case of its own
// takes the general name of its type.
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
