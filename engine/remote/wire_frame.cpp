/*
 * Converts frame headers to and from their byte image, computes padded sizes and compression
 * levels, and runs the cipher over the part of a frame behind its total size. The order matters
 * with encryption: a frame is enciphered after its header is encoded, and deciphered before
 * DecodeFrom can give a meaningful compression byte, code and area size. The signature and total
 * size read the same either way.
 */
#include "engine/remote/wire_frame.h"

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {
constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kTotalSizeAt = kTotalSizeOffset;
constexpr std::size_t kCompressionAt = 20;
constexpr std::size_t kCodeAt = 21;
constexpr std::size_t kAreaSizeAt = 23;
// Ties the local offsets to the header's constants: the area size must end the 27 bytes, and the
// cipher must start right at the compression byte.
static_assert(kAreaSizeAt + 4 == kFrameHeaderSize);
static_assert(kCompressionAt == kCipherOffset);

constexpr std::size_t kPlainAreaLimit = 16;
constexpr std::size_t kFastAreaLimit = 1024;
constexpr uint8_t kFastLevel = 1;
}  // namespace

// Places the fields one by one because code and area size lie at the odd offsets 21 and 23, which
// the struct's own layout does not match.
void TFrameHeader::EncodeTo(std::span<uint8_t, kFrameHeaderSize> Image) const {
  const auto digest = MD5DigestBytes(Signature);
  std::copy(digest.begin(), digest.end(), Image.begin() + kSignatureAt);
  PutLittleEndian<int32_t>(Image, kTotalSizeAt, TotalSize);
  PutLittleEndian<uint8_t>(Image, kCompressionAt, Compression);
  PutLittleEndian<uint16_t>(Image, kCodeAt, Code);
  PutLittleEndian<int32_t>(Image, kAreaSizeAt, AreaSize);
}

// Takes the fields as they come, negative sizes included; range checks are left to the caller.
TFrameHeader TFrameHeader::DecodeFrom(std::span<const uint8_t, kFrameHeaderSize> Image) {
  TFrameHeader header;
  header.Signature = MD5DigestFromBytes(Image.data() + kSignatureAt);
  header.TotalSize = GetLittleEndian<int32_t>(Image, kTotalSizeAt);
  header.Compression = GetLittleEndian<uint8_t>(Image, kCompressionAt);
  header.Code = GetLittleEndian<uint16_t>(Image, kCodeAt);
  header.AreaSize = GetLittleEndian<int32_t>(Image, kAreaSizeAt);
  return header;
}

int64_t PaddedFrameSize(int64_t AreaSize) {
  const int64_t unpadded = static_cast<int64_t>(kFrameHeaderSize) + AreaSize;
  const auto alignment = static_cast<int64_t>(kFrameAlignment);
  // An area of 10 bytes gives 37, rounded up to 40; one of 5 gives 32 and stays. The 64-bit sum
  // cannot overflow for a 32-bit area size.
  return (unpadded + alignment - 1) / alignment * alignment;
}

bool IsAcceptableFrameSize(int32_t TotalSize) {
  return TotalSize >= kMinFrameSize && TotalSize <= kMaxFrameSize &&
         TotalSize % static_cast<int32_t>(kFrameAlignment) == 0;
}

uint8_t ChooseCompressionLevel(uint8_t SessionLevel, int64_t ServerVersion,
                               std::size_t AreaSize) {
  if (SessionLevel == 0 || ServerVersion < kSmallAreaCompressionVersion) return SessionLevel;
  // With session level 6, an area of 16 bytes yields 0, one of 17 yields 1 and one of 1,025 yields
  // 6.
  if (AreaSize <= kPlainAreaLimit) return 0;
  if (AreaSize <= kFastAreaLimit) return kFastLevel;
  return SessionLevel;
}

uint8_t CompressionByte(uint8_t UsedLevel, uint8_t SessionLevel) {
  // Level 1 used in a session of level 6 gives 61, and 6 used in the same session gives plain 6.
  return UsedLevel == SessionLevel ? UsedLevel : static_cast<uint8_t>(UsedLevel + 10 * SessionLevel);
}

uint8_t UsedLevelOfCompressionByte(uint8_t Compression) {
  return Compression >= 10 ? Compression % 10 : Compression;
}

void EncipherFrame(TDataEngine& Engine, void* CipherData, std::span<uint8_t> Frame) {
  // Also keeps the unsigned subtraction below from wrapping around on a short frame.
  if (Frame.size() <= kCipherOffset) return;
  Engine.Encrypt(CipherData, Frame.data() + kCipherOffset,
                 static_cast<int32_t>(Frame.size() - kCipherOffset));
}

void DecipherFrame(TDataEngine& Engine, void* CipherData, std::span<uint8_t> Frame) {
  if (Frame.size() <= kCipherOffset) return;
  Engine.Decrypt(CipherData, Frame.data() + kCipherOffset,
                 static_cast<int32_t>(Frame.size() - kCipherOffset));
}

}  // namespace kolvex
