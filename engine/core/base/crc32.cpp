#include "engine/core/base/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kolvex {

namespace {

// Bytes through zlib, which takes at most uInt bytes a call.
uint32_t ZlibCrc32(uint32_t Crc, const uint8_t* Bytes, std::size_t Count) {
  uLong crc = Crc;
  constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
  for (std::size_t at = 0; at < Count; at += kStep)
    crc = crc32(crc, Bytes + at, static_cast<uInt>(std::min(kStep, Count - at)));
  return static_cast<uint32_t>(crc);
}

#if defined(__x86_64__)

// The fold needs four 16-byte lanes to start with.
constexpr std::size_t kFoldMinimum = 64;

__m128i Load(const uint8_t* At) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// Lane moved 128 bits on (times the pair of powers in Keys), plus Next.
__attribute__((target("pclmul"))) __m128i Fold(__m128i Lane, __m128i Keys, __m128i Next) {
  const __m128i low = _mm_clmulepi64_si128(Lane, Keys, 0x00);
  const __m128i high = _mm_clmulepi64_si128(Lane, Keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), Next);
}

// Folds Count bytes (a multiple of 16, at least kFoldMinimum) into the
// running remainder Crc, which is zlib's value before its final inversion
// (and after its first). Four 128-bit lanes are folded 64 bytes at a time,
// then into one lane, then reduced to 64 and to 32 bits by Barrett
// reduction. The constants are powers of x modulo the polynomial, in the
// bit-reflected domain: x^(4*128+32) and x^(4*128-32) for the four-lane
// fold, x^(128+32) and x^(128-32) for the one-lane fold, x^64 for the
// reduction to 64 bits, then the polynomial with its x^32 term and the
// Barrett constant floor(x^64 / P).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(uint32_t Crc, const uint8_t* Bytes,
                                                            std::size_t Count) {
  alignas(16) static constexpr uint64_t kFourLanes[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr uint64_t kOneLane[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr uint64_t kTo64[] = {0x0163cd6124, 0};
  alignas(16) static constexpr uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};
  __m128i lane1 = _mm_xor_si128(Load(Bytes), _mm_cvtsi32_si128(static_cast<int>(Crc)));
  __m128i lane2 = Load(Bytes + 16);
  __m128i lane3 = Load(Bytes + 32);
  __m128i lane4 = Load(Bytes + 48);
  Bytes += 64;
  Count -= 64;
  __m128i keys = _mm_load_si128(reinterpret_cast<const __m128i*>(kFourLanes));
  for (; Count >= 64; Bytes += 64, Count -= 64) {
    lane1 = Fold(lane1, keys, Load(Bytes));
    lane2 = Fold(lane2, keys, Load(Bytes + 16));
    lane3 = Fold(lane3, keys, Load(Bytes + 32));
    lane4 = Fold(lane4, keys, Load(Bytes + 48));
  }
  keys = _mm_load_si128(reinterpret_cast<const __m128i*>(kOneLane));
  __m128i x = Fold(lane1, keys, lane2);
  x = Fold(x, keys, lane3);
  x = Fold(x, keys, lane4);
  for (; Count >= 16; Bytes += 16, Count -= 16) x = Fold(x, keys, Load(Bytes));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, keys, 0x10));
  keys = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTo64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low32), keys, 0x00));
  // Barrett reduction to 32 bits.
  keys = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), keys, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), keys, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t Crc, std::span<const uint8_t> Bytes) {
  const uint8_t* at = Bytes.data();
  std::size_t count = Bytes.size();
#if defined(__x86_64__)
  if (count >= kFoldMinimum && CanFold()) {
    const std::size_t folded = count & ~std::size_t{15};
    Crc = ~FoldCrc32(~Crc, at, folded);
    at += folded;
    count -= folded;
  }
#endif
  return ZlibCrc32(Crc, at, count);
}

}  // namespace kolvex
