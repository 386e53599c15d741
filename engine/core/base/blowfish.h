// Blowfish block cipher (64-bit blocks, 16 rounds) and the cipher-block-chaining
// arrangement the engine uses for encrypted tables and encrypted messages.
//
// A context is keyed once per password and reused for every buffer. Its
// current chaining vector changes while it works, so one context serves one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kolvex {

inline constexpr int kBlowfishRounds = 16;
inline constexpr std::size_t kBlowfishBlockSize = 8;

using TBlowfishBlock = std::array<uint8_t, kBlowfishBlockSize>;

struct TBlowfishContext {
  TBlowfishBlock InitialVector{};  // the chaining vector every buffer starts from
  TBlowfishBlock CurrentVector{};  // the previous ciphertext unit, or InitialVector
  std::array<std::array<uint32_t, 256>, 4> SBoxes{};
  std::array<uint32_t, kBlowfishRounds + 2> PArray{};
};
// The size the default crypto initialisation reports for its context.
static_assert(sizeof(TBlowfishContext) == 4184);

// Key schedule: the initial tables of pi mixed with the KeyLen key bytes
// (used cyclically; bytes past the 72nd take no part); both chaining vectors become IV, or zeros
// without one. Throws std::invalid_argument when KeyLen is 0: Blowfish has no empty key.
void BlowfishInitKey(TBlowfishContext& Context, const void* Key, std::size_t KeyLen,
                     const std::optional<TBlowfishBlock>& IV = std::nullopt);

// One 8-byte block in place, read and written as two big-endian 32-bit halves
// (left = bytes 0-3). No chaining.
void BlowfishEncryptBlock(const TBlowfishContext& Context, void* Block);
void BlowfishDecryptBlock(const TBlowfishContext& Context, void* Block);

// One 8-byte unit in place, chained through the current vector:
// encrypt: Block = E(Block xor vector), vector = Block;
// decrypt: Block = D(Block) xor vector, vector = the ciphertext Block held.
void BlowfishEncryptCBC(TBlowfishContext& Context, void* Block);
void BlowfishDecryptCBC(TBlowfishContext& Context, void* Block);

// Current chaining vector := initial chaining vector.
void BlowfishResetIV(TBlowfishContext& Context);

// A whole buffer in place: its BufferSize / 8 whole units in CBC from its
// start, the last BufferSize % 8 bytes left as they are; then the vector is
// reset, so every buffer (record, page, block, message) is chained on its own.
void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t BufferSize);
void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t BufferSize);

}  // namespace kolvex
