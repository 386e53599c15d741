/*
 * Cuts, trims, pads and searches 8-bit text without any shared state. Counts and positions arrive
 * as signed numbers, so negative ones are raised to zero before they become sizes.
 * SplitStrToStrings repeats ExtractNextPiece on a copy of its text until nothing remains.
 */
#include "engine/core/text/string_routines.h"

#include <algorithm>

namespace kolvex {
namespace {

// Text Count times Ch; nothing when Count <= 0.
std::string Repeated(char Ch, int32_t Count) {
  return std::string(static_cast<std::size_t>(std::max(Count, 0)), Ch);
}

// Takes int64 so that a caller can do arithmetic on an int32 argument first without overflow. A
// negative number cast directly would become a huge size.
std::size_t ClampedCount(int64_t N) {
  return static_cast<std::size_t>(std::max<int64_t>(N, 0));
}

}  // namespace

std::string RemoveLineBreaks(std::string_view S) {
  std::string Result;
  std::copy_if(S.begin(), S.end(), std::back_inserter(Result),
               [](char Ch) { return Ch != '\r' && Ch != '\n'; });
  return Result;
}

void ExtractNextPiece(std::string& Source, std::string_view Delimiter, std::string& Piece) {
  // std::string::find reports an empty text at position 0. Without this test an empty Delimiter
  // would remove nothing, and the loop in SplitStrToStrings would never end.
  const std::size_t At = Delimiter.empty() ? std::string::npos : Source.find(Delimiter);
  if (At == std::string::npos) {
    Piece = std::move(Source);
    // A moved-from string has no specified content, so it is emptied explicitly.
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
  // "a,,b," gives "a", "" and "b": the last delimiter leaves Rest empty, which ends the loop. An
  // empty S gives no pieces.
  while (!Rest.empty()) {
    ExtractNextPiece(Rest, Delimiter, Piece);
    Strings.push_back(Piece);
  }
}

std::string CharSetToStr(const TCharSet& Set) {
  std::string Result;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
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

std::string TrimStr(std::string_view S) {
  // The cast keeps characters from 128 up from looking negative and being trimmed as blanks.
  const auto IsBlank = [](char Ch) { return static_cast<uint8_t>(Ch) <= ' '; };
  const auto First = std::find_if_not(S.begin(), S.end(), IsBlank);
  const auto Last = std::find_if_not(S.rbegin(), S.rend(), IsBlank).base();
  // In a text of blanks only, First is at the end and Last at the beginning, which the comparison
  // turns into an empty result.
  return First < Last ? std::string(First, Last) : std::string();
}

std::string PadLeftStr(std::string_view S, int32_t Len, char Ch) {
  // A text already longer than Len is returned whole, not cut.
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
  // A From of 0 or less copies from the first character. The subtraction is done in int64 because
  // From may be INT32_MIN. CopyMid("abcdef", 3, 2) starts at offset 2 and gives "cd".
  const std::size_t Start = ClampedCount(int64_t{From} - 1);
  return Start < S.size() ? std::string(S.substr(Start, ClampedCount(N))) : std::string();
}

int32_t FirstPos(std::string_view Sub, std::string_view S) {
  // An empty Sub counts as not found, where find would report offset 0 and so position 1.
  const std::size_t At = Sub.empty() ? std::string_view::npos : S.find(Sub);
  return At == std::string_view::npos ? 0 : static_cast<int32_t>(At) + 1;
}

int32_t LastPos(std::string_view Sub, std::string_view S) {
  const std::size_t At = Sub.empty() ? std::string_view::npos : S.rfind(Sub);
  return At == std::string_view::npos ? 0 : static_cast<int32_t>(At) + 1;
}

}  // namespace kolvex
