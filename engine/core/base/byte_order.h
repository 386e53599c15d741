// Little-endian numbers at fixed offsets of a stored image: every on-disk and
// on-wire record of the engine is written and read field by field with these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kolvex {

// The offsets are the constants of a format; the caller keeps Offset +
// sizeof(T) inside the image.

template <class T>
void PutLittleEndian(std::span<uint8_t> Image, std::size_t Offset, T Value) {
  static_assert(std::is_arithmetic_v<T>);
  using TBits =
      std::conditional_t<sizeof(T) == 8, uint64_t,
                         std::conditional_t<sizeof(T) == 4, uint32_t,
                                            std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
  const auto bits = std::bit_cast<TBits>(Value);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    Image[Offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <class T>
T GetLittleEndian(std::span<const uint8_t> Image, std::size_t Offset) {
  // A stored Boolean is any byte: read it as uint8_t and compare with 0.
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  using TBits =
      std::conditional_t<sizeof(T) == 8, uint64_t,
                         std::conditional_t<sizeof(T) == 4, uint32_t,
                                            std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
  TBits bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bits |= static_cast<TBits>(Image[Offset + i]) << (8 * i);
  return std::bit_cast<T>(bits);
}

}  // namespace kolvex
