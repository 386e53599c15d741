/*
 * Sorts single bytes into the character classes of names, digits, symbols and word separators, and
 * steps and compares text one byte at a time; the functions keep no state.
 */
#include "engine/core/text/char_classes.h"

#include "engine/core/text/locale_compare.h"

namespace kolvex {

bool IsIdentStartChar(char Ch) {
  // Where char is signed, bytes from 128 up are negative, so without the cast the 128-254 range
  // would match nothing.
  const auto Code = static_cast<uint8_t>(Ch);
  return (Code >= 'A' && Code <= 'Z') || Code == '_' || (Code >= 'a' && Code <= 'z') ||
         (Code >= 128 && Code <= 254);
}

bool IsDigitChar(char Ch) {
  return Ch >= '0' && Ch <= '9';
}

bool IsIdentChar(char Ch) {
  return IsIdentStartChar(Ch) || IsDigitChar(Ch);
}

bool IsIdentSymbolChar(char Ch) {
  return Ch == '!' || Ch == '$' || Ch == '@';
}

bool IsTextSpaceChar(char Ch) {
  static constexpr TCharSet kTextSpaceChars = {'*', '+', ',', '-', '.',  '/', ':',
                                               ';', '<', '=', '>', '\\', '`'};
  return kTextSpaceChars.Contains(static_cast<uint8_t>(Ch));
}

void NextCharPtr(bool MultiByte, const char*& P) {
  if (!MultiByte || *P != '\0') {
    ++P;
  }
}

int CompareMBCSChar(int32_t LocaleID, const char* S, const char* D) {
  return CompareLocaleChar(LocaleID, *S, *D);
}

}  // namespace kolvex
