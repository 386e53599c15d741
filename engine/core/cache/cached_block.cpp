#include "engine/core/cache/cached_block.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cache/buffered_file.h"

namespace kolvex {

TBuffer::TBuffer(TBufferedFile& Owner) : FBufferedFile(Owner) {
  SetSize(Owner.BufferSize());
}

void TBuffer::SetSize(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value > FBufferSize) {
    // The kept content is copied, so only the bytes after it need clearing.
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(Value);
    if (FSize > 0) std::memcpy(grown.get(), FBuffer.get(), FSize);
    std::memset(grown.get() + FSize, 0, static_cast<std::size_t>(Value - FSize));
    FBuffer = std::move(grown);
    FBufferSize = Value;
  }
  FSize = Value;
  ContentChanged();
}

void TBuffer::SetSizeForOverwrite(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value > FBufferSize) {
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(Value);
    FBufferSize = Value;
  }
  FSize = Value;
  ContentChanged();
}

void TBuffer::Copy(const TBuffer& ToCopy) {
  FIsDirty = ToCopy.FIsDirty;
  FNumber = ToCopy.FNumber;
  const int32_t count = std::min(FSize, ToCopy.FSize);
  if (count > 0) std::memcpy(FBuffer.get(), ToCopy.FBuffer.get(), count);
  // Only a whole copy holds the same content.
  if (FSize == ToCopy.FSize)
    FContentStamp = ToCopy.ContentStamp();
  else
    ContentChanged();
}

void TBuffer::CopyUnlessSame(const TBuffer& ToCopy) {
  if (HoldsContentOf(ToCopy)) {
    FIsDirty = ToCopy.FIsDirty;
    return;
  }
  Copy(ToCopy);
}

void TBuffer::ContentChanged() {
  FContentStamp = 0;
  FBufferedFile.CountContentChange();
}

uint64_t TBuffer::DrawContentStamp() const {
  FContentStamp = FBufferedFile.NextContentStamp();
  return FContentStamp;
}

void TBuffer::CopyBuffer(const void* BufferToCopy) {
  if (FSize > 0) std::memcpy(FBuffer.get(), BufferToCopy, FSize);
  SetIsDirty(true);
}

void TBuffer::CopyToBuffer(void* BufferToCopyTo) const {
  if (FSize > 0) std::memcpy(BufferToCopyTo, FBuffer.get(), FSize);
}

void TBuffer::Initialize(uint8_t) {
  if (FSize > 0) std::memset(FBuffer.get(), 0, FSize);
  // FWriteFlag stays: it records that the block waits on its file's write
  // list, where a block freed and reused before the next flush still is.
  FReadFlag = false;
  FReadAhead = false;
  FIsDirty = false;
  ContentChanged();
}

void TBuffer::Read(std::span<const uint8_t> DiskImage) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  // The disk image and the in-memory form have the same size here; the
  // smaller one bounds the copy so that a mismatch cannot overrun either.
  const std::size_t count = std::min<std::size_t>(FSize, DiskImage.size());
  if (count > 0) std::memcpy(FBuffer.get(), DiskImage.data(), count);
  FIsDirty = false;
  ContentChanged();
}

void TBuffer::Render(std::span<uint8_t> DiskImage) const {
  const std::size_t count = std::min<std::size_t>(FSize, DiskImage.size());
  if (count > 0) std::memcpy(DiskImage.data(), FBuffer.get(), count);
}

bool TBuffer::IsEqualTo(const TBuffer& ToCompare) const {
  if (ToCompare.FSize < FSize) return false;
  return FSize == 0 || std::memcmp(FBuffer.get(), ToCompare.FBuffer.get(), FSize) == 0;
}

bool TBuffer::IsEqualToBuffer(const void* BufferToCompare) const {
  return FSize == 0 || std::memcmp(FBuffer.get(), BufferToCompare, FSize) == 0;
}

}  // namespace kolvex
