// MD5 message digest (RFC 1321): file and stream signatures, password digests
// and record hashes, plus the digest's text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// A 16-byte digest. The words hold the digest bytes of RFC 1321 in order,
// four to a word, little-endian (A holds bytes 0-3), so on a little-endian
// machine the struct's memory is exactly the RFC's digest bytes.
struct TMD5Digest {
  uint32_t A = 0;
  uint32_t B = 0;
  uint32_t C = 0;
  uint32_t D = 0;
};
static_assert(sizeof(TMD5Digest) == 16);

// Number of bytes in a digest.
inline constexpr std::size_t kMD5DigestSize = 16;

// The running state of one digest computation.
struct TMD5Context {
  std::array<uint32_t, 4> State{};
  // Message length so far in bits, modulo 2^64: low word first.
  std::array<uint32_t, 2> Count{};
  // Input not yet transformed: the first (Count / 8) mod 64 bytes are in use.
  std::array<uint8_t, 64> Buffer{};
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count);
// Pads, returns the digest and clears the context (it held the tail of the
// message, which may be a password).
TMD5Digest MD5Final(TMD5Context& Context);

TMD5Digest MD5DigestOfBuffer(const void* Buffer, std::size_t Count);
// The digest of Length bytes: the Count (at most Length) bytes at Data,
// then zeros.
TMD5Digest MD5DigestOfZeroExtended(const void* Data, std::size_t Count, std::size_t Length);
// Digest of the bytes of an 8-bit text.
TMD5Digest MD5DigestOfStr(std::string_view S);

// The 16 digest bytes and back, in stored order.
std::array<uint8_t, kMD5DigestSize> MD5DigestBytes(const TMD5Digest& Digest);
TMD5Digest MD5DigestFromBytes(const uint8_t* Bytes);

// 32 upper-case hexadecimal digits, two per digest byte, bytes in stored order.
std::string MD5DigestToStr(const TMD5Digest& Digest);

bool SameMD5Digest(const TMD5Digest& D1, const TMD5Digest& D2);

// Dest[i] = Source[i] xor Mask[i] for i < N; Dest may be Source or Mask.
void XorBytes(const void* Source, const void* Mask, void* Dest, std::size_t N);

}  // namespace kolvex
