/*
 * Encrypts and decrypts data in place with Blowfish, as single blocks or chained units.
 * BlowfishInitKey has to fill the context first; every other function works from its tables. A
 * block is loaded as two halves, run through the rounds and stored back. The chained functions all
 * go through ChainUnits, which takes the vector from the context and returns it there, so their
 * result depends on the calls made before.
 */
#include "engine/core/base/blowfish.h"

#include <stdexcept>

#include "engine/core/base/blowfish_tables.h"

namespace kolvex {
namespace {

// Each byte is widened before its shift, so a high first byte cannot overflow an int. The bytes 12
// 34 56 78 in hex give 0x12345678 on any host, with no alignment needed.
uint32_t LoadBigEndian32(const uint8_t* Bytes) {
  return uint32_t{Bytes[0]} << 24 | uint32_t{Bytes[1]} << 16 | uint32_t{Bytes[2]} << 8 |
         uint32_t{Bytes[3]};
}

void StoreBigEndian32(uint32_t Value, uint8_t* Bytes) {
  Bytes[0] = static_cast<uint8_t>(Value >> 24);
  Bytes[1] = static_cast<uint8_t>(Value >> 16);
  Bytes[2] = static_cast<uint8_t>(Value >> 8);
  Bytes[3] = static_cast<uint8_t>(Value);
}

// An 8-byte unit or chaining vector as its two big-endian halves.
struct THalves {
  uint32_t Left;
  uint32_t Right;
};

THalves LoadHalves(const uint8_t* Bytes) {
  return {LoadBigEndian32(Bytes), LoadBigEndian32(Bytes + 4)};
}

void StoreHalves(THalves Halves, uint8_t* Bytes) {
  StoreBigEndian32(Halves.Left, Bytes);
  StoreBigEndian32(Halves.Right, Bytes + 4);
}

// The sums wrap modulo 2^32, and the order add, xor, add is part of the cipher. For X = 0x01020304
// the entries are S[0][1], S[1][2], S[2][3] and S[3][4].
inline uint32_t RoundFunction(const TBlowfishContext& Context, uint32_t X) {
  const auto& S = Context.SBoxes;
  return ((S[0][X >> 24] + S[1][(X >> 16) & 0xFF]) ^ S[2][(X >> 8) & 0xFF]) + S[3][X & 0xFF];
}

// The 16 rounds, two per pass so that the halves need no swapping; the last
// round's swap is undone by writing the halves back crossed.
inline THalves EncryptHalves(const TBlowfishContext& Context, THalves In) {
  const auto& P = Context.PArray;
  uint32_t L = In.Left, R = In.Right;
  // The passes use P[0] to P[15]; the last two entries, P[16] and P[17], are applied to the
  // crossed halves on return.
  for (int I = 0; I < kBlowfishRounds; I += 2) {
    L ^= P[I];
    R ^= RoundFunction(Context, L);
    R ^= P[I + 1];
    L ^= RoundFunction(Context, R);
  }
  return {R ^ P[kBlowfishRounds + 1], L ^ P[kBlowfishRounds]};
}

// Encryption with the P-array taken in reverse order.
inline THalves DecryptHalves(const TBlowfishContext& Context, THalves In) {
  const auto& P = Context.PArray;
  uint32_t L = In.Left, R = In.Right;
  for (int I = kBlowfishRounds + 1; I > 1; I -= 2) {
    L ^= P[I];
    R ^= RoundFunction(Context, L);
    R ^= P[I - 1];
    L ^= RoundFunction(Context, R);
  }
  return {R ^ P[0], L ^ P[1]};
}

inline void EncryptUnitCBC(const TBlowfishContext& Context, THalves& Chain, uint8_t* Unit) {
  const THalves Plain = LoadHalves(Unit);
  Chain = EncryptHalves(Context, {Plain.Left ^ Chain.Left, Plain.Right ^ Chain.Right});
  StoreHalves(Chain, Unit);
}

inline void DecryptUnitCBC(const TBlowfishContext& Context, THalves& Chain, uint8_t* Unit) {
  // The ciphertext is kept in a local because the unit is overwritten in place, and the next unit
  // needs it as its vector.
  const THalves Cipher = LoadHalves(Unit);
  const THalves Mixed = DecryptHalves(Context, Cipher);
  StoreHalves({Mixed.Left ^ Chain.Left, Mixed.Right ^ Chain.Right}, Unit);
  Chain = Cipher;
}

// Runs UnitCount consecutive units through one CBC step, chaining from the
// current vector and leaving the last ciphertext unit as the current vector.
template <void (*UnitStep)(const TBlowfishContext&, THalves&, uint8_t*)>
void ChainUnits(TBlowfishContext& Context, void* Units, std::size_t UnitCount) {
  auto* Unit = static_cast<uint8_t*>(Units);
  // The vector is worked on as a local copy and written back once after the loop; with no units it
  // goes back unchanged.
  THalves Chain = LoadHalves(Context.CurrentVector.data());
  for (std::size_t K = 0; K < UnitCount; ++K, Unit += kBlowfishBlockSize) {
    UnitStep(Context, Chain, Unit);
  }
  StoreHalves(Chain, Context.CurrentVector.data());
}

// Fills Words pairwise with successive encryptions of a running block.
template <std::size_t N>
void ReplaceWithCipherStream(const TBlowfishContext& Context, THalves& Running,
                             std::array<uint32_t, N>& Words) {
  // Words are filled in pairs, so an odd count would write past the end. The P-array has 18 words
  // and each S-box 256.
  static_assert(N % 2 == 0);
  for (std::size_t K = 0; K < N; K += 2) {
    // Words is itself a part of Context, so the const reference sees every pair written here and
    // the next encryption already uses it.
    Running = EncryptHalves(Context, Running);
    Words[K] = Running.Left;
    Words[K + 1] = Running.Right;
  }
}

}  // namespace

void BlowfishInitKey(TBlowfishContext& Context, const void* Key, std::size_t KeyLen,
                     const std::optional<TBlowfishBlock>& IV) {
  // Checked before anything is written: the context stays as it was, and the modulo by KeyLen
  // below cannot divide by zero.
  if (KeyLen == 0) throw std::invalid_argument("Blowfish key is empty");
  const auto* KeyBytes = static_cast<const uint8_t*>(Key);

  Context.SBoxes = kBlowfishInitialS;
  Context.PArray = kBlowfishInitialP;
  Context.InitialVector = IV.value_or(TBlowfishBlock{});
  Context.CurrentVector = Context.InitialVector;

  std::size_t Position = 0;
  // Position runs on from word to word. The key "abc" gives the words "abca", "bcab", "cabc" and
  // so on; 18 words take 72 key bytes.
  for (uint32_t& Word : Context.PArray) {
    uint32_t KeyWord = 0;
    for (int Byte = 0; Byte < 4; ++Byte) {
      KeyWord = KeyWord << 8 | KeyBytes[Position];
      Position = (Position + 1) % KeyLen;
    }
    Word ^= KeyWord;
  }

  // Each encryption uses the tables as replaced so far.
  THalves Running{0, 0};
  // The P-array goes first and the S-boxes follow in order, with Running carried through all of
  // them: 9 + 4 * 128 = 521 encryptions. Another order would give other tables, and existing data
  // could not be decrypted.
  ReplaceWithCipherStream(Context, Running, Context.PArray);
  for (auto& SBox : Context.SBoxes) ReplaceWithCipherStream(Context, Running, SBox);
}

void BlowfishEncryptBlock(const TBlowfishContext& Context, void* Block) {
  auto* Bytes = static_cast<uint8_t*>(Block);
  StoreHalves(EncryptHalves(Context, LoadHalves(Bytes)), Bytes);
}

void BlowfishDecryptBlock(const TBlowfishContext& Context, void* Block) {
  auto* Bytes = static_cast<uint8_t*>(Block);
  StoreHalves(DecryptHalves(Context, LoadHalves(Bytes)), Bytes);
}

// The vector is left at the new ciphertext, so the next call continues the chain; BlowfishResetIV
// starts a new one.
void BlowfishEncryptCBC(TBlowfishContext& Context, void* Block) {
  ChainUnits<EncryptUnitCBC>(Context, Block, 1);
}

void BlowfishDecryptCBC(TBlowfishContext& Context, void* Block) {
  ChainUnits<DecryptUnitCBC>(Context, Block, 1);
}

void BlowfishResetIV(TBlowfishContext& Context) {
  Context.CurrentVector = Context.InitialVector;
}

void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t BufferSize) {
  // The chain starts from the current vector, so after single-unit CBC calls a reset is needed
  // before this one. A buffer of 20 bytes has 2 units, and its last 4 bytes stay plain.
  ChainUnits<EncryptUnitCBC>(Context, Buffer, BufferSize / kBlowfishBlockSize);
  BlowfishResetIV(Context);
}

void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t BufferSize) {
  // The division must match the one used for encrypting, so that the same tail is left alone on
  // both sides.
  ChainUnits<DecryptUnitCBC>(Context, Buffer, BufferSize / kBlowfishBlockSize);
  BlowfishResetIV(Context);
}

}  // namespace kolvex
