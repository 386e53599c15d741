/*
 * Computes MD5 digests, piece by piece or in one call, and converts them between words, bytes and
 * hexadecimal text. The piecewise path needs MD5Init first, then MD5Update for each piece, then
 * MD5Final; between calls the context carries the chaining words, the bit length and the
 * unfinished block. The one-call digests go through MD5DigestOfZeroExtended, which folds short
 * messages on the stack and sends longer ones down the piecewise path. Both paths end in
 * MD5Transform, and the little-endian helpers make the result independent of the machine's byte
 * order.
 */
#include "engine/core/base/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/base/debug_check.h"

namespace kolvex {
namespace {

// Must equal the size of TMD5Context::Buffer, which MD5Update fills up to this limit.
constexpr std::size_t kBlockSize = 64;

// Built from single bytes, so Bytes needs no alignment: 01 02 03 04 gives 0x04030201.
uint32_t LoadLittleEndian32(const uint8_t* Bytes) {
  return uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16 |
         uint32_t{Bytes[3]} << 24;
}

void StoreLittleEndian32(uint32_t Value, uint8_t* Bytes) {
  Bytes[0] = static_cast<uint8_t>(Value);
  Bytes[1] = static_cast<uint8_t>(Value >> 8);
  Bytes[2] = static_cast<uint8_t>(Value >> 16);
  Bytes[3] = static_cast<uint8_t>(Value >> 24);
}

// The four auxiliary functions of the rounds, written so that each is a
// bitwise selection or parity of X, Y and Z.
constexpr uint32_t F(uint32_t X, uint32_t Y, uint32_t Z) {
  // Where a bit of X is set the two Z terms cancel and Y's bit remains; elsewhere Z's bit does.
  return Z ^ (X & (Y ^ Z));
}
constexpr uint32_t G(uint32_t X, uint32_t Y, uint32_t Z) {
  // Here Z selects: X's bit where Z is set, Y's where it is clear.
  return Y ^ (Z & (X ^ Y));
}
constexpr uint32_t H(uint32_t X, uint32_t Y, uint32_t Z) {
  return X ^ Y ^ Z;
}
constexpr uint32_t I(uint32_t X, uint32_t Y, uint32_t Z) {
  return Y ^ (X | ~Z);
}

// Changes A alone. The additions are unsigned and wrap modulo 2^32, which the algorithm relies on.
template <uint32_t (*Function)(uint32_t, uint32_t, uint32_t)>
constexpr void Step(uint32_t& A, uint32_t B, uint32_t C, uint32_t D, uint32_t Word,
                    uint32_t Constant, int Shift) {
  A = B + std::rotl(A + Function(B, C, D) + Word + Constant, Shift);
}

// Folds one 64-byte block into the state (RFC 1321, section 3.4).
void MD5Transform(std::array<uint32_t, 4>& State, const uint8_t* Block) {
  uint32_t X[16];
  for (int K = 0; K < 16; ++K) X[K] = LoadLittleEndian32(Block + 4 * K);
  uint32_t A = State[0], B = State[1], C = State[2], D = State[3];

  // Instead of moving values, the argument order rotates, so four steps update each of A, D, C and
  // B once. Each step reads the results of those before it, so the order is fixed. This round
  // takes the words in sequence.
  Step<F>(A, B, C, D, X[0], 0xD76AA478, 7);
  Step<F>(D, A, B, C, X[1], 0xE8C7B756, 12);
  Step<F>(C, D, A, B, X[2], 0x242070DB, 17);
  Step<F>(B, C, D, A, X[3], 0xC1BDCEEE, 22);
  Step<F>(A, B, C, D, X[4], 0xF57C0FAF, 7);
  Step<F>(D, A, B, C, X[5], 0x4787C62A, 12);
  Step<F>(C, D, A, B, X[6], 0xA8304613, 17);
  Step<F>(B, C, D, A, X[7], 0xFD469501, 22);
  Step<F>(A, B, C, D, X[8], 0x698098D8, 7);
  Step<F>(D, A, B, C, X[9], 0x8B44F7AF, 12);
  Step<F>(C, D, A, B, X[10], 0xFFFF5BB1, 17);
  Step<F>(B, C, D, A, X[11], 0x895CD7BE, 22);
  Step<F>(A, B, C, D, X[12], 0x6B901122, 7);
  Step<F>(D, A, B, C, X[13], 0xFD987193, 12);
  Step<F>(C, D, A, B, X[14], 0xA679438E, 17);
  Step<F>(B, C, D, A, X[15], 0x49B40821, 22);

  // The word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0.
  Step<G>(A, B, C, D, X[1], 0xF61E2562, 5);
  Step<G>(D, A, B, C, X[6], 0xC040B340, 9);
  Step<G>(C, D, A, B, X[11], 0x265E5A51, 14);
  Step<G>(B, C, D, A, X[0], 0xE9B6C7AA, 20);
  Step<G>(A, B, C, D, X[5], 0xD62F105D, 5);
  Step<G>(D, A, B, C, X[10], 0x02441453, 9);
  Step<G>(C, D, A, B, X[15], 0xD8A1E681, 14);
  Step<G>(B, C, D, A, X[4], 0xE7D3FBC8, 20);
  Step<G>(A, B, C, D, X[9], 0x21E1CDE6, 5);
  Step<G>(D, A, B, C, X[14], 0xC33707D6, 9);
  Step<G>(C, D, A, B, X[3], 0xF4D50D87, 14);
  Step<G>(B, C, D, A, X[8], 0x455A14ED, 20);
  Step<G>(A, B, C, D, X[13], 0xA9E3E905, 5);
  Step<G>(D, A, B, C, X[2], 0xFCEFA3F8, 9);
  Step<G>(C, D, A, B, X[7], 0x676F02D9, 14);
  Step<G>(B, C, D, A, X[12], 0x8D2A4C8A, 20);

  // The word index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
  Step<H>(A, B, C, D, X[5], 0xFFFA3942, 4);
  Step<H>(D, A, B, C, X[8], 0x8771F681, 11);
  Step<H>(C, D, A, B, X[11], 0x6D9D6122, 16);
  Step<H>(B, C, D, A, X[14], 0xFDE5380C, 23);
  Step<H>(A, B, C, D, X[1], 0xA4BEEA44, 4);
  Step<H>(D, A, B, C, X[4], 0x4BDECFA9, 11);
  Step<H>(C, D, A, B, X[7], 0xF6BB4B60, 16);
  Step<H>(B, C, D, A, X[10], 0xBEBFBC70, 23);
  Step<H>(A, B, C, D, X[13], 0x289B7EC6, 4);
  Step<H>(D, A, B, C, X[0], 0xEAA127FA, 11);
  Step<H>(C, D, A, B, X[3], 0xD4EF3085, 16);
  Step<H>(B, C, D, A, X[6], 0x04881D05, 23);
  Step<H>(A, B, C, D, X[9], 0xD9D4D039, 4);
  Step<H>(D, A, B, C, X[12], 0xE6DB99E5, 11);
  Step<H>(C, D, A, B, X[15], 0x1FA27CF8, 16);
  Step<H>(B, C, D, A, X[2], 0xC4AC5665, 23);

  // The word index starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5.
  Step<I>(A, B, C, D, X[0], 0xF4292244, 6);
  Step<I>(D, A, B, C, X[7], 0x432AFF97, 10);
  Step<I>(C, D, A, B, X[14], 0xAB9423A7, 15);
  Step<I>(B, C, D, A, X[5], 0xFC93A039, 21);
  Step<I>(A, B, C, D, X[12], 0x655B59C3, 6);
  Step<I>(D, A, B, C, X[3], 0x8F0CCC92, 10);
  Step<I>(C, D, A, B, X[10], 0xFFEFF47D, 15);
  Step<I>(B, C, D, A, X[1], 0x85845DD1, 21);
  Step<I>(A, B, C, D, X[8], 0x6FA87E4F, 6);
  Step<I>(D, A, B, C, X[15], 0xFE2CE6E0, 10);
  Step<I>(C, D, A, B, X[6], 0xA3014314, 15);
  Step<I>(B, C, D, A, X[13], 0x4E0811A1, 21);
  Step<I>(A, B, C, D, X[4], 0xF7537E82, 6);
  Step<I>(D, A, B, C, X[11], 0xBD3AF235, 10);
  Step<I>(C, D, A, B, X[2], 0x2AD7D2BB, 15);
  Step<I>(B, C, D, A, X[9], 0xEB86D391, 21);

  // Adding to the incoming state, not replacing it, chains this block to the ones before.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
}

uint64_t BitCount(const TMD5Context& Context) {
  return uint64_t{Context.Count[1]} << 32 | Context.Count[0];
}

}  // namespace

void MD5Init(TMD5Context& Context) {
  Context = TMD5Context{};
  // The standard's starting words; MD5DigestOfZeroExtended repeats them for its short path, and
  // the two must agree.
  Context.State = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
}

void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count) {
  if (Count == 0) return;  // Data may then be null, which memcpy does not allow
  const auto* Input = static_cast<const uint8_t*>(Data);
  const uint64_t Bits = BitCount(Context);
  // The fill level is derived from the old length, so it is read before Count is updated: after
  // 100 bytes, 800 bits give 36.
  std::size_t Buffered = static_cast<std::size_t>((Bits / 8) % kBlockSize);
  // The length is kept modulo 2^64 bits, as the padding records it.
  const uint64_t NewBits = Bits + (static_cast<uint64_t>(Count) << 3);
  Context.Count = {static_cast<uint32_t>(NewBits), static_cast<uint32_t>(NewBits >> 32)};

  // An unfinished block is topped up first. With 36 bytes held and 40 arriving, 28 complete the
  // block and 12 go on.
  if (Buffered > 0) {
    const std::size_t Taken = std::min(Count, kBlockSize - Buffered);
    std::memcpy(Context.Buffer.data() + Buffered, Input, Taken);
    Input += Taken;
    Count -= Taken;
    Buffered += Taken;
    if (Buffered < kBlockSize) return;
    MD5Transform(Context.State, Context.Buffer.data());
  }
  // Whole blocks are folded straight from the caller's memory, without passing through Buffer.
  for (; Count >= kBlockSize; Input += kBlockSize, Count -= kBlockSize) {
    MD5Transform(Context.State, Input);
  }
  // Any earlier block has been folded by now, so the tail starts at the front of Buffer.
  if (Count > 0) std::memcpy(Context.Buffer.data(), Input, Count);
}

TMD5Digest MD5Final(TMD5Context& Context) {
  // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit length of the
  // message as 64 bits little-endian.
  std::array<uint8_t, 8> Length;
  // The length is saved before padding, because the MD5Update calls below add the padding to Count
  // as well.
  StoreLittleEndian32(Context.Count[0], Length.data());
  StoreLittleEndian32(Context.Count[1], Length.data() + 4);
  const std::size_t Buffered = static_cast<std::size_t>((BitCount(Context) / 8) % kBlockSize);
  // Between 1 and 64 bytes: 55 buffered need 1, while 56 leave no room for the length and need 64,
  // running into another block.
  const std::size_t PadLength = (Buffered < 56 ? 56 : 120) - Buffered;
  static constexpr std::array<uint8_t, kBlockSize> kPadding = {0x80};
  MD5Update(Context, kPadding.data(), PadLength);
  // These 8 bytes complete the block, so MD5Update folds it and State is final.
  MD5Update(Context, Length.data(), Length.size());

  // The digest is copied out before the context is cleared.
  std::array<uint8_t, kMD5DigestSize> Bytes;
  for (int K = 0; K < 4; ++K) StoreLittleEndian32(Context.State[K], Bytes.data() + 4 * K);
  Context = TMD5Context{};
  return MD5DigestFromBytes(Bytes.data());
}

TMD5Digest MD5DigestOfZeroExtended(const void* Data, std::size_t Count, std::size_t Length) {
  // A message that fits two blocks with its padding (a record's fields, a
  // short text) is laid out with it on the stack and folded at once: the
  // running context's buffering costs about as much as a block's fold.
  KOLVEX_DEBUG_CHECK(Count <= Length);
  // 119 bytes: two blocks less the 0x80 byte and the 8 length bytes.
  constexpr std::size_t kShortMessage = 2 * kBlockSize - 9;
  if (Length > kShortMessage) {
    TMD5Context Context;
    MD5Init(Context);
    MD5Update(Context, Data, Count);
    static constexpr std::array<uint8_t, kBlockSize> kZeros{};
    // The zero tail is fed in pieces of at most a block: 190 zeros go as 64, 64 and 62.
    for (std::size_t Left = Length - Count; Left > 0;) {
      const std::size_t Piece = std::min(Left, kZeros.size());
      MD5Update(Context, kZeros.data(), Piece);
      Left -= Piece;
    }
    return MD5Final(Context);
  }
  // Zero-filled, which supplies both the message's zero extension and the padding.
  std::array<uint8_t, 2 * kBlockSize> Blocks{};
  if (Count > 0) std::memcpy(Blocks.data(), Data, Count);
  Blocks[Length] = 0x80;
  // A Length of 55 still fits one block with its 9 extra bytes; 56 takes two.
  const std::size_t Used = Length < kBlockSize - 8 ? kBlockSize : 2 * kBlockSize;
  const uint64_t Bits = static_cast<uint64_t>(Length) << 3;
  StoreLittleEndian32(static_cast<uint32_t>(Bits), Blocks.data() + Used - 8);
  StoreLittleEndian32(static_cast<uint32_t>(Bits >> 32), Blocks.data() + Used - 4);
  std::array<uint32_t, 4> State = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  for (std::size_t At = 0; At < Used; At += kBlockSize) MD5Transform(State, Blocks.data() + At);
  // As MD5Final clears its context: the blocks held the message.
  Blocks.fill(0);
  // The state words already are the digest's words, so no byte conversion is needed.
  return TMD5Digest{State[0], State[1], State[2], State[3]};
}

TMD5Digest MD5DigestOfBuffer(const void* Buffer, std::size_t Count) {
  // With Length equal to Count, no zeros are appended.
  return MD5DigestOfZeroExtended(Buffer, Count, Count);
}

TMD5Digest MD5DigestOfStr(std::string_view S) {
  return MD5DigestOfBuffer(S.data(), S.size());
}

std::array<uint8_t, kMD5DigestSize> MD5DigestBytes(const TMD5Digest& Digest) {
  std::array<uint8_t, kMD5DigestSize> Bytes;
  StoreLittleEndian32(Digest.A, Bytes.data());
  StoreLittleEndian32(Digest.B, Bytes.data() + 4);
  StoreLittleEndian32(Digest.C, Bytes.data() + 8);
  StoreLittleEndian32(Digest.D, Bytes.data() + 12);
  return Bytes;
}

TMD5Digest MD5DigestFromBytes(const uint8_t* Bytes) {
  return TMD5Digest{LoadLittleEndian32(Bytes), LoadLittleEndian32(Bytes + 4),
                    LoadLittleEndian32(Bytes + 8), LoadLittleEndian32(Bytes + 12)};
}

std::string MD5DigestToStr(const TMD5Digest& Digest) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(2 * kMD5DigestSize);
  for (uint8_t Byte : MD5DigestBytes(Digest)) {
    // High half first, so byte 0x3C becomes "3C".
    Text += kHexDigits[Byte >> 4];
    Text += kHexDigits[Byte & 0x0F];
  }
  return Text;
}

bool SameMD5Digest(const TMD5Digest& D1, const TMD5Digest& D2) {
  return D1.A == D2.A && D1.B == D2.B && D1.C == D2.C && D1.D == D2.D;
}

void XorBytes(const void* Source, const void* Mask, void* Dest, std::size_t N) {
  const auto* S = static_cast<const uint8_t*>(Source);
  const auto* M = static_cast<const uint8_t*>(Mask);
  auto* D = static_cast<uint8_t*>(Dest);
  // Each position is read before it is written, which is what lets Dest be Source or Mask itself.
  for (std::size_t K = 0; K < N; ++K) D[K] = S[K] ^ M[K];
}

}  // namespace kolvex
