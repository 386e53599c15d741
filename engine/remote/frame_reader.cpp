/*
 * Turns one received frame into a plain buffer and hands out its length-prefixed blocks in order.
 * BeginUnpack must succeed first: it checks, deciphers and inflates the frame, then sets the
 * shared buffer and read position. The unpack routines go through NextBlockLength, which checks
 * without moving, and advance the position only after that check. Typed values and lists are built
 * on these raw block reads.
 */
#include "engine/remote/frame_reader.h"

#include <algorithm>
#include <array>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {
// The little-endian length before each block does not count these 4 bytes.
constexpr std::size_t kBlockLengthSize = 4;
}  // namespace

void TFrameReader::RaiseMalformed(const char* What) const {
  RaiseEngineError(KOLVEX_UNCOMPRESS, {.RemoteName = FRemoteName, .Message = What});
}

void TFrameReader::BeginUnpack(std::vector<uint8_t> Frame, void* CipherData) {
  // Cleared before any check, so a refused frame leaves no blocks of the previous one readable.
  FBuffer.clear();
  FUnpackPos = kFrameHeaderSize;
  FHeader = {};
  if (Frame.size() < static_cast<std::size_t>(kMinFrameSize)) RaiseMalformed("frame too short");
  TDataEngine& engine = GetDataEngine();
  const std::span<const uint8_t, kFrameHeaderSize> headerImage(Frame.data(), kFrameHeaderSize);
  // The total size is read before deciphering, so it must be readable in the frame as received.
  const int32_t totalSize = TFrameHeader::DecodeFrom(headerImage).TotalSize;
  if (!IsAcceptableFrameSize(totalSize) || static_cast<std::size_t>(totalSize) != Frame.size())
    RaiseMalformed("bad frame size");
  if (CipherData != nullptr) DecipherFrame(engine, CipherData, Frame);
  // headerImage views Frame's own storage, so this second decode sees the header after
  // deciphering.
  FHeader = TFrameHeader::DecodeFrom(headerImage);
  // AreaSize may be smaller than the space after the header, the rest being padding; 100 area
  // bytes in a space of 112 leave 12.
  if (FHeader.AreaSize < 0 ||
      static_cast<std::size_t>(FHeader.AreaSize) > Frame.size() - kFrameHeaderSize)
    RaiseMalformed("area past the frame");
  if (UsedLevelOfCompressionByte(FHeader.Compression) != 0) {
    // Only AreaSize bytes go to the inflater, without the padding. The result needs its own vector
    // because the source still lies in Frame.
    std::vector<uint8_t> plain =
        engine.Decompress(Frame.data() + kFrameHeaderSize, FHeader.AreaSize, FMaxAreaSize);
    Frame.resize(kFrameHeaderSize);
    Frame.insert(Frame.end(), plain.begin(), plain.end());
    // AreaSize now counts plain bytes, while Compression keeps its received value.
    FHeader.AreaSize = static_cast<int32_t>(plain.size());
  } else {
    Frame.resize(kFrameHeaderSize + static_cast<std::size_t>(FHeader.AreaSize));
  }
  // From here on the padding no longer counts.
  FHeader.TotalSize = static_cast<int32_t>(Frame.size());
  FBuffer = std::move(Frame);
}

int32_t TFrameReader::NextBlockLength() const {
  // This check must come first: it keeps the unsigned subtraction below from wrapping. With 40
  // bytes buffered and the position at 30, a length of 6 passes and 7 is refused.
  if (FBuffer.size() < FUnpackPos + kBlockLengthSize) RaiseMalformed("block length past the reply");
  const int32_t length = GetLittleEndian<int32_t>(FBuffer, FUnpackPos);
  if (length < 0 ||
      static_cast<std::size_t>(length) > FBuffer.size() - FUnpackPos - kBlockLengthSize)
    RaiseMalformed("block past the reply");
  return length;
}

// A block shorter than Destination leaves the remaining bytes there untouched.
int32_t TFrameReader::Unpack(std::span<uint8_t> Destination) {
  const int32_t length = NextBlockLength();
  if (static_cast<std::size_t>(length) > Destination.size()) RaiseMalformed("block longer than its slot");
  const auto* from = FBuffer.data() + FUnpackPos + kBlockLengthSize;
  std::copy(from, from + length, Destination.begin());
  FUnpackPos += kBlockLengthSize + static_cast<std::size_t>(length);
  return length;
}

int32_t TFrameReader::UnpackString(std::string& Value) {
  const int32_t length = NextBlockLength();
  const auto* from = FBuffer.data() + FUnpackPos + kBlockLengthSize;
  Value.assign(reinterpret_cast<const char*>(from), static_cast<std::size_t>(length));
  FUnpackPos += kBlockLengthSize + static_cast<std::size_t>(length);
  return length;
}

// The length is checked here too, so skipping cannot move the position past the buffer.
int32_t TFrameReader::SkipUnpack() {
  const int32_t length = NextBlockLength();
  FUnpackPos += kBlockLengthSize + static_cast<std::size_t>(length);
  return length;
}

template <class T>
T TFrameReader::UnpackNumber() {
  // Without the exact match, a shorter block would pass Unpack and leave zeros in the image. A
  // 4-byte block read as a word is refused with the position unchanged.
  if (NextBlockLength() != static_cast<int32_t>(sizeof(T))) RaiseMalformed("block of the wrong width");
  std::array<uint8_t, sizeof(T)> image{};
  Unpack(image);
  return GetLittleEndian<T>(image, 0);
}

bool TFrameReader::UnpackBoolean() { return UnpackNumber<uint8_t>() != 0; }
uint8_t TFrameReader::UnpackByte() { return UnpackNumber<uint8_t>(); }
uint16_t TFrameReader::UnpackWord() { return UnpackNumber<uint16_t>(); }
int32_t TFrameReader::UnpackInteger() { return UnpackNumber<int32_t>(); }
uint32_t TFrameReader::UnpackCardinal() { return UnpackNumber<uint32_t>(); }
int64_t TFrameReader::UnpackInt64() { return UnpackNumber<int64_t>(); }
double TFrameReader::UnpackDouble() { return UnpackNumber<double>(); }

std::string TFrameReader::UnpackString() {
  std::string value;
  UnpackString(value);
  return value;
}

std::vector<std::string> TFrameReader::UnpackStrings() {
  const int32_t count = UnpackInteger();
  // Every item takes at least its 4 length bytes, which bounds the count.
  if (count < 0 || static_cast<std::size_t>(count) > FBuffer.size() / kBlockLengthSize)
    RaiseMalformed("bad list count");
  // Grown item by item: the count alone claims no memory.
  std::vector<std::string> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(UnpackString());
  return values;
}

// The error context is unpacked from the current read position, so call this before reading any
// result blocks. A code of 0 consumes nothing.
void TFrameReader::CheckForException(int64_t ServerVersion) {
  if (FHeader.Code == 0) return;
  const uint16_t code = FHeader.Code;
  TErrorContext context = UnpackErrorContext(ServerVersion);
  context.RemoteName = FRemoteName;
  RaiseEngineError(code, context);
}

void TFrameReader::Shrink() {
  // A buffer within kBufferStep keeps its content and position. Past it the frame's content is
  // dropped, so finish reading blocks before calling this.
  if (FBuffer.capacity() <= kBufferStep) return;
  FBuffer = {};
  FBuffer.reserve(kBufferStep);
  FUnpackPos = kFrameHeaderSize;
}

}  // namespace kolvex
