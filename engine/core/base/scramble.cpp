/*
 * Scrambles or restores a buffer in place, in one pass; a Length of zero or less changes nothing.
 */
#include "engine/core/base/scramble.h"

namespace kolvex {

void ScrambleBuffer(uint8_t* Buffer, int32_t Length, uint8_t StartAdd, uint8_t StartKey) {
  uint8_t Add = StartAdd;
  uint8_t Key = StartKey;
  for (int32_t I = 0; I < Length; ++I) {
    Buffer[I] ^= Key ^ Add;
    ++Add;
    --Key;
  }
}

}  // namespace kolvex
