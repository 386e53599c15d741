/*
 * Cuts the input into tokens, one for each call of Next, with FPosition as the only state that
 * changes between calls. Next handles braces, line ends and plain bytes itself and hands over to
 * ControlAfterBackslash once it has passed a backslash. A word token read from the input is a view
 * into it, so the input must outlive the token. SkipBytes moves the same position, so the
 * following Next starts behind the skipped data.
 */
#include "platform/richtext/rtf_scanner.h"

#include <algorithm>
#include <limits>

namespace kestrova {
namespace {

bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsAsciiDigit(char C) { return C >= '0' && C <= '9'; }

int HexDigitValue(char C) {
  if (IsAsciiDigit(C)) return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

TRtfToken MarkToken(TRtfTokenKind Kind) {
  TRtfToken token;
  token.Kind = Kind;
  return token;
}

TRtfToken ByteToken(TRtfTokenKind Kind, uint8_t Byte) {
  TRtfToken token = MarkToken(Kind);
  token.Byte = Byte;
  return token;
}

TRtfToken SymbolToken(char Symbol) {
  TRtfToken token = MarkToken(TRtfTokenKind::Symbol);
  token.Symbol = Symbol;
  return token;
}

TRtfToken WordToken(std::string_view Word) {
  TRtfToken token = MarkToken(TRtfTokenKind::Word);
  token.Word = Word;
  return token;
}

}  // namespace

TRtfToken TRtfScanner::Next() {
  while (FPosition < FInput.size()) {
    const char current = FInput[FPosition++];
    switch (current) {
      case '{': return MarkToken(TRtfTokenKind::GroupOpen);
      case '}': return MarkToken(TRtfTokenKind::GroupClose);
      case '\r':
      case '\n': continue;
      case '\\': return ControlAfterBackslash();
      default:
        return ByteToken(TRtfTokenKind::TextByte, static_cast<uint8_t>(current));
    }
  }
  // FPosition stays at the end, so each later call lands here again and gives End.
  return {};
}

TRtfToken TRtfScanner::ControlAfterBackslash() {
  if (FPosition >= FInput.size()) return {};
  const char first = FInput[FPosition];
  if (first == '\r' || first == '\n') {
    ++FPosition;
    return WordToken("par");
  }
  if (first == '\'') {
    ++FPosition;
    // With fewer than two bytes left the rest is dropped and the input ends here.
    if (FPosition + 2 > FInput.size()) {
      FPosition = FInput.size();
      return {};
    }
    const int high = HexDigitValue(FInput[FPosition]);
    const int low = HexDigitValue(FInput[FPosition + 1]);
    // Only the quote has been consumed, so the two bytes after it are read again as ordinary
    // input.
    if (high < 0 || low < 0) return SymbolToken('\'');
    FPosition += 2;
    return ByteToken(TRtfTokenKind::HexByte, static_cast<uint8_t>(high * 16 + low));
  }
  if (!IsAsciiLetter(first)) {
    ++FPosition;
    return SymbolToken(first);
  }
  const std::size_t wordStart = FPosition;
  while (FPosition < FInput.size() && IsAsciiLetter(FInput[FPosition])) ++FPosition;
  TRtfToken token = WordToken(FInput.substr(wordStart, FPosition - wordStart));
  // A minus counts only before a digit: "\li-20" has the parameter -20, while "\b-x" is the word
  // "b" followed by the text "-x".
  const bool negative = FPosition + 1 < FInput.size() && FInput[FPosition] == '-' &&
                        IsAsciiDigit(FInput[FPosition + 1]);
  if (negative) ++FPosition;
  int64_t magnitude = 0;
  while (FPosition < FInput.size() && IsAsciiDigit(FInput[FPosition])) {
    token.HasParameter = true;
    // Stops growing past the int32 range; the digits are still consumed.
    magnitude = std::min<int64_t>(magnitude * 10 + (FInput[FPosition] - '0'),
                                  int64_t{std::numeric_limits<int32_t>::max()} + 1);
    ++FPosition;
  }
  // The cap is one above the int32 maximum, so -2147483648 is still reached exactly, while a
  // positive 2147483648 is clamped to 2147483647.
  const int64_t value = negative ? -magnitude : magnitude;
  token.Parameter = static_cast<int32_t>(std::clamp<int64_t>(
      value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  // One blank ends a control word and belongs to it.
  if (FPosition < FInput.size() && FInput[FPosition] == ' ') ++FPosition;
  return token;
}

void TRtfScanner::SkipBytes(int64_t Count) {
  // FPosition never exceeds the size, so this cannot wrap; a negative Count moves nothing.
  const auto left = static_cast<int64_t>(FInput.size() - FPosition);
  FPosition += static_cast<std::size_t>(std::clamp<int64_t>(Count, 0, left));
}

}  // namespace kestrova
