#include "engine/core/text/sql_text.h"

#include <algorithm>

#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

bool IsQuoteChar(char Ch) {
  return Ch == '\'' || Ch == '"';
}

// Text Count times Ch; nothing when Count <= 0.
std::string Repeated(char Ch, int32_t Count) {
  return std::string(static_cast<std::size_t>(std::max(Count, 0)), Ch);
}

std::size_t ClampedCount(int64_t N) {
  return static_cast<std::size_t>(std::max<int64_t>(N, 0));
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

std::string RemoveLineBreaks(std::string_view S) {
  std::string Result;
  std::copy_if(S.begin(), S.end(), std::back_inserter(Result),
               [](char Ch) { return Ch != '\r' && Ch != '\n'; });
  return Result;
}

void ExtractNextPiece(std::string& Source, std::string_view Delimiter, std::string& Piece) {
  const std::size_t At = Delimiter.empty() ? std::string::npos : Source.find(Delimiter);
  if (At == std::string::npos) {
    Piece = std::move(Source);
    Source.clear();
    return;
  }
  Piece = Source.substr(0, At);
  Source.erase(0, At + Delimiter.size());
}

void SplitStrToStrings(std::string_view S, std::string_view Delimiter,
                       std::vector<std::string>& Strings) {
  Strings.clear();
  std::string Rest(S);
  std::string Piece;
  while (!Rest.empty()) {
    ExtractNextPiece(Rest, Delimiter, Piece);
    Strings.push_back(Piece);
  }
}

std::string CharSetToStr(const TCharSet& Set) {
  std::string Result;
  for (int Code = 1; Code <= 255; ++Code) {
    if (Set.Contains(static_cast<uint8_t>(Code))) {
      Result += static_cast<char>(Code);
    }
  }
  return Result;
}

TCharSet StrToCharSet(std::string_view S) {
  TCharSet Set;
  for (char Ch : S) {
    Set.Include(static_cast<uint8_t>(Ch));
  }
  return Set;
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

std::string TrimStr(std::string_view S) {
  const auto IsBlank = [](char Ch) { return static_cast<uint8_t>(Ch) <= ' '; };
  const auto First = std::find_if_not(S.begin(), S.end(), IsBlank);
  const auto Last = std::find_if_not(S.rbegin(), S.rend(), IsBlank).base();
  return First < Last ? std::string(First, Last) : std::string();
}

std::string PadLeftStr(std::string_view S, int32_t Len, char Ch) {
  return Repeated(Ch, Len - static_cast<int32_t>(S.size())) + std::string(S);
}

std::string PadRightStr(std::string_view S, int32_t Len, char Ch) {
  return std::string(S) + Repeated(Ch, Len - static_cast<int32_t>(S.size()));
}

std::string ReplicateStr(std::string_view S, int32_t Count) {
  std::string Result;
  Result.reserve(S.size() * ClampedCount(Count));
  for (int32_t I = 0; I < Count; ++I) {
    Result += S;
  }
  return Result;
}

std::string CopyLeft(std::string_view S, int32_t N) {
  return std::string(S.substr(0, ClampedCount(N)));
}

std::string CopyTail(std::string_view S, int32_t N) {
  const std::size_t Count = std::min(ClampedCount(N), S.size());
  return std::string(S.substr(S.size() - Count));
}

std::string CopyMid(std::string_view S, int32_t From, int32_t N) {
  const std::size_t Start = ClampedCount(int64_t{From} - 1);
  return Start < S.size() ? std::string(S.substr(Start, ClampedCount(N))) : std::string();
}

int32_t FirstPos(std::string_view Sub, std::string_view S) {
  const std::size_t At = Sub.empty() ? std::string_view::npos : S.find(Sub);
  return At == std::string_view::npos ? 0 : static_cast<int32_t>(At) + 1;
}

int32_t LastPos(std::string_view Sub, std::string_view S) {
  const std::size_t At = Sub.empty() ? std::string_view::npos : S.rfind(Sub);
  return At == std::string_view::npos ? 0 : static_cast<int32_t>(At) + 1;
}

}  // namespace kolvex
