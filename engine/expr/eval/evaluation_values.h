// How the evaluator reads evaluated tokens and marks results: the small
// shared rules of its node and function cases.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/core/table_file/value_images.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// A condition holds when it is not NULL and its 16-bit word is not 0.
inline bool IsTrueValue(const TExpToken& Token) {
  return !Token.FIsNull && ReadImage<uint16_t>(Token.Value()) != 0;
}

// The text of a String or BLOB token: empty when NULL, else the bytes up to
// the terminator, never past the token's size.
inline std::string_view TextValue(const TExpToken& Token) {
  if (Token.FIsNull || Token.DataSize() <= 0) return {};
  const char* Text = reinterpret_cast<const char*>(Token.Value());
  return {Text, strnlen(Text, static_cast<std::size_t>(Token.DataSize()))};
}

// The zero-terminated text of a String or BLOB token; "" when NULL.
inline const char* TextPointer(const TExpToken& Token) {
  return Token.FIsNull ? "" : reinterpret_cast<const char*>(Token.Value());
}

// NULL with the value zero-filled over the token's size.
inline void SetNullValue(TExpToken& Token) {
  Token.FIsNull = true;
  if (Token.DataSize() > 0)
    std::memset(Token.Value(), 0, static_cast<std::size_t>(Token.DataSize()));
}

// The token's text as a writable, zero-terminated string of its buffer.
inline char* TextBuffer(TExpToken& Token) {
  return reinterpret_cast<char*>(Token.Value());
}

// A string result that came out empty is NULL.
inline void NullWhenEmpty(TExpToken& Token) {
  if (Token.DataSize() <= 1 || TextBuffer(Token)[0] == '\0') Token.FIsNull = true;
}

}  // namespace kolvex
