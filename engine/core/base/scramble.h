// The reversible byte scrambling of encrypted tables of older versions,
// which reading and upgrading such tables undo.
#pragma once

#include <cstdint>

namespace kolvex {

// The two starting bytes of a scrambling run.
struct TScrambleStart {
  uint8_t Add;
  uint8_t Key;
};

// The run over the password and description of an old data header, and the
// run over everything else.
inline constexpr TScrambleStart kScrambleHeaderStart = {0x5A, 0xC3};
inline constexpr TScrambleStart kScrambleContentStart = {0x17, 0x9E};

// XORs each byte of Buffer with a key byte and an add byte, starting from
// StartKey and StartAdd; after each byte the add byte goes up by 1 and the key
// byte down by 1 (modulo 256). Running it twice with the same starting bytes
// restores the buffer.
void ScrambleBuffer(uint8_t* Buffer, int32_t Length, uint8_t StartAdd, uint8_t StartKey);

}  // namespace kolvex
