// The frame of the remote protocol, shared by requests and replies.
//
// A frame, little-endian throughout:
//   offset width field
//      0    16  Signature     MD5 digest of the sender's engine signature
//     16     4  TotalSize     signed: the whole frame, padding included; a multiple of 8
//     20     1  Compression   level used in the units digit; the sender's session
//                             level in the tens when the two differ
//     21     2  Code          request code; in a reply the result code (0 success,
//                             11284 server callback, else an engine error code)
//     23     4  AreaSize      signed: bytes of parameter (result) area after the header,
//                             compressed size when compressed
//     27  AreaSize  area      blocks: a signed 32-bit length n, then n bytes
//   27 + AreaSize  0-7  padding up to TotalSize, meaningless
//
// With encryption, bytes 20 to TotalSize are enciphered in whole 8-byte
// units chained from a zero vector; since 20 is 4 bytes short of a unit
// boundary the last 4 bytes of a frame stay plain. Signature and size are
// never enciphered, so a receiver can check and size a frame first. The
// cipher hides the content from a casual reader only: the key derives from a
// well-known default password and nothing detects tampering.
//
// Trust: a received frame's size and every length inside it come from the
// peer; each is checked against the bytes actually present and against
// kMaxFrameSize before anything is copied or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/base/md5.h"

namespace kolvex {

class TDataEngine;

inline constexpr std::size_t kFrameHeaderSize = 27;
inline constexpr std::size_t kFrameAlignment = 8;
// The smallest frame: a header and its padding.
inline constexpr int32_t kMinFrameSize = 32;
// Where the total size lies, and the bytes a receiver reads before it knows
// the frame's size (signature and total size).
inline constexpr std::size_t kTotalSizeOffset = 16;
inline constexpr std::size_t kFrameStartSize = 20;
// Where the enciphered range begins.
inline constexpr std::size_t kCipherOffset = 20;
// The largest frame sent or accepted, and the largest result area a
// compressed reply may inflate to.
inline constexpr int32_t kMaxFrameSize = 64 * 1024 * 1024;
// Buffers grow and shrink back in steps of this many bytes; sends go in
// pieces of at most this size.
inline constexpr std::size_t kBufferStep = 65536;

// Engine versions as fixed-point integers (4.36 is 43600).
inline constexpr int64_t kClientEngineVersion = 43600;
inline constexpr int64_t kSmallAreaCompressionVersion = 41100;
inline constexpr int64_t kBuildNumberVersion = 42300;
inline constexpr int64_t kMemoryTablesVersion = 42000;

// The 27 header bytes of a request (Code = request code) or of a reply
// (Code = result code).
struct TFrameHeader {
  TMD5Digest Signature{};
  int32_t TotalSize = 0;
  uint8_t Compression = 0;
  uint16_t Code = 0;
  int32_t AreaSize = 0;

  void EncodeTo(std::span<uint8_t, kFrameHeaderSize> Image) const;
  static TFrameHeader DecodeFrom(std::span<const uint8_t, kFrameHeaderSize> Image);
};
using TRequestHeader = TFrameHeader;
using TReplyHeader = TFrameHeader;

// 27 + AreaSize rounded up to a multiple of 8.
int64_t PaddedFrameSize(int64_t AreaSize);

// Whether a received frame may be read on: a total between kMinFrameSize and
// kMaxFrameSize and a multiple of 8.
bool IsAcceptableFrameSize(int32_t TotalSize);

// The level an area of AreaSize bytes is compressed at: servers from 4.11
// get small areas (up to 16 bytes) plain and mid-sized ones (up to 1,024
// bytes) at level 1 when the session compresses; otherwise the session level.
uint8_t ChooseCompressionLevel(uint8_t SessionLevel, int64_t ServerVersion, std::size_t AreaSize);
// The compression byte: the level used, plus 10 times the session level when
// the two differ.
uint8_t CompressionByte(uint8_t UsedLevel, uint8_t SessionLevel);
// The level a compression byte says was used (its units digit).
uint8_t UsedLevelOfCompressionByte(uint8_t Compression);

// Enciphers (deciphers) Frame's bytes from kCipherOffset on with CipherData,
// a context from TDataEngine::CryptoInit.
void EncipherFrame(TDataEngine& Engine, void* CipherData, std::span<uint8_t> Frame);
void DecipherFrame(TDataEngine& Engine, void* CipherData, std::span<uint8_t> Frame);

}  // namespace kolvex
