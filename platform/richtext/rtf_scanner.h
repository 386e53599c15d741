// Splits rich text into its tokens: group marks, control words with their
// optional numeric parameter, control symbols, "\'xx" bytes and text bytes.
// Every read is checked against the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova {

enum class TRtfTokenKind { End, GroupOpen, GroupClose, Word, Symbol, HexByte, TextByte };

struct TRtfToken {
  TRtfTokenKind Kind = TRtfTokenKind::End;
  std::string_view Word;  // Word: the letters after the backslash
  bool HasParameter = false;
  int32_t Parameter = 0;  // clamped to the int32 range
  char Symbol = 0;        // Symbol: the character after the backslash
  uint8_t Byte = 0;       // HexByte, TextByte
};

class TRtfScanner {
 public:
  explicit TRtfScanner(std::string_view Input) : FInput(Input) {}

  // The next token; End for ever once the input is used up. Line ends are
  // not text; a backslash before a line end is the word "par".
  TRtfToken Next();

  // Passes over Count raw bytes (the data of "\binN"), or to the end.
  void SkipBytes(int64_t Count);

 private:
  TRtfToken ControlAfterBackslash();

  std::string_view FInput;
  std::size_t FPosition = 0;
};

}  // namespace kestrova
