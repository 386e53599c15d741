/*
 * Keeps the books of an open file: its handles with their positions, its size and its locked byte
 * ranges. TBaseFile stores no content; TMemoryFile adds it in fixed-size chunks and leaves the
 * size arithmetic to the base methods. Read and Write look up a handle's position, pass it to
 * ReadAt or WriteAt and advance it by the count returned. FFileSection guards handles, size and
 * chunks and is taken again by nested calls on one thread, so it must be a recursive mutex. The
 * lock ranges have their own mutex, FLockSection.
 */
#include "engine/core/file/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// Memory files address their content with 32-bit offsets.
constexpr int64_t kMemoryFileLimit = int64_t{1} << 32;

}  // namespace

TBaseFile::TBaseFile(TDataEngine& Owner) : FDataEngine(Owner) {}

int64_t TBaseFile::FileSize() {
  std::lock_guard lock(FFileSection);
  return FFileSize;
}

// The result points into FHandlesList, so callers hold FFileSection for as long as they use it.
TBaseFile::THandleRecord* TBaseFile::FindHandle(int32_t FileHandle) {
  for (auto& record : FHandlesList)
    if (record.Handle == FileHandle) return &record;
  return nullptr;
}

int32_t TBaseFile::Open() {
  std::lock_guard lock(FFileSection);
  ++FUseCount;
  // Close never steps FLastHandle back, so a stale handle finds no record instead of another
  // opener's.
  FHandlesList.push_back({++FLastHandle, 0});
  return FLastHandle;
}

int32_t TBaseFile::CreateNew() {
  std::lock_guard lock(FFileSection);
  const int32_t handle = TBaseFile::Open();
  FFileSize = 0;
  return handle;
}

void TBaseFile::Close(int32_t FileHandle) {
  std::lock_guard lock(FFileSection);
  const auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                               [&](const THandleRecord& r) { return r.Handle == FileHandle; });
  // An unknown or already closed handle must not lower FUseCount, which matches the number of
  // records.
  if (it == FHandlesList.end()) return;
  FHandlesList.erase(it);
  --FUseCount;
}

int32_t TBaseFile::Rename(const std::string& NewName) {
  FFileName = NewName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

bool TBaseFile::Flush(int32_t) { return true; }

int64_t TBaseFile::ReadAt(int64_t Offset, void*, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  // An offset equal to the size passes and yields 0 below. With 100 bytes, reading 20 at 90 gives
  // 10.
  if (Offset < 0 || Offset > FFileSize || NumBytes <= 0) return 0;
  return std::min(NumBytes, FFileSize - Offset);
}

int64_t TBaseFile::WriteAt(int64_t Offset, const void*, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  if (Offset < 0 || NumBytes <= 0) return 0;
  // The maximum keeps a write inside the file from shrinking it.
  FFileSize = std::max(FFileSize, Offset + NumBytes);
  return NumBytes;
}

bool TBaseFile::SetSize(int64_t Size) {
  std::lock_guard lock(FFileSection);
  FFileSize = Size;
  return true;
}

int64_t TBaseFile::Read(int32_t FileHandle, void* Buffer, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  THandleRecord* record = FindHandle(FileHandle);
  if (record == nullptr) return 0;
  const int64_t count = ReadAt(record->Position, Buffer, NumBytes);
  if (count > 0) record->Position += count;
  return count;
}

int64_t TBaseFile::Write(int32_t FileHandle, const void* Buffer, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  THandleRecord* record = FindHandle(FileHandle);
  if (record == nullptr || NumBytes < 0) return 0;
  // A write of no bytes sets the file's size to the handle's position: at 40 in a 100-byte file it
  // cuts the file to 40 bytes.
  if (NumBytes == 0) return SetSize(record->Position) ? 0 : -1;
  const int64_t count = WriteAt(record->Position, Buffer, NumBytes);
  if (count > 0) record->Position += count;
  return count;
}

// Positions are not range-checked here; ReadAt returns 0 for one outside the file. An unknown From
// leaves the position as it is.
int64_t TBaseFile::Seek(int32_t FileHandle, int64_t Position, uint16_t From) {
  std::lock_guard lock(FFileSection);
  THandleRecord* record = FindHandle(FileHandle);
  if (record == nullptr) return 0;
  switch (From) {
    case 0: record->Position = Position; break;
    case 1: record->Position += Position; break;
    // Counts back from the end: 10 in a 100-byte file gives 90.
    case 2: record->Position = FileSize() - Position; break;
    default: break;
  }
  return record->Position;
}

// The ranges are sorted by offset and never overlap, so checking the two neighbours is enough.
// With 10 to 19 held, 5 bytes at 15 are refused by the range before, 6 bytes at 5 by the one
// after, and 5 bytes at 5 end at 9 and fit.
bool TBaseFile::Lock(int64_t Offset, int64_t LockLength) {
  if (LockLength <= 0) return false;
  std::lock_guard lock(FLockSection);
  const auto next = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                                     [](const TLockRange& r, int64_t o) { return r.Offset < o; });
  if (next != FLocksList.end() && next->Offset == Offset) return false;
  if (next != FLocksList.begin() && std::prev(next)->LastByte >= Offset) return false;
  const int64_t last_byte = Offset + LockLength - 1;
  if (next != FLocksList.end() && last_byte >= next->Offset) return false;
  FLocksList.insert(next, {Offset, last_byte, LockLength});
  return true;
}

// Only a range that starts exactly at Offset is removed. 0 can mean "none" because Lock accepts no
// empty range.
int64_t TBaseFile::RemoveLockRange(int64_t Offset) {
  std::lock_guard lock(FLockSection);
  const auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                                   [](const TLockRange& r, int64_t o) { return r.Offset < o; });
  if (it == FLocksList.end() || it->Offset != Offset) return 0;
  const int64_t length = it->Length;
  FLocksList.erase(it);
  return length;
}

void TBaseFile::ClearLocks() {
  std::lock_guard lock(FLockSection);
  FLocksList.clear();
}

bool TBaseFile::Unlock(int64_t Offset, int64_t) { return RemoveLockRange(Offset) != 0; }

bool TBaseFile::OpenedElsewhere() {
  // One use is the caller's own handle.
  std::lock_guard lock(FFileSection);
  return FUseCount > 1;
}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard lock(FFileSection);
  ResizeFileBuffer(0);
  return TBaseFile::CreateNew();
}

void TMemoryFile::ResizeFileBuffer(int64_t NewSize) {
  std::lock_guard lock(FFileSection);
  if (NewSize <= 0) {
    FFileBuffers.clear();
    FFileBufferSize = 0;
    return;
  }
  // Rounds up to whole chunks: kChunkSize + 1 bytes take two. A smaller positive size frees
  // nothing.
  const int64_t rounded = (NewSize + kChunkSize - 1) / kChunkSize * kChunkSize;
  while (FFileBufferSize < rounded) {
    FFileBuffers.push_back(std::make_unique<uint8_t[]>(kChunkSize));  // zero-filled
    FFileBufferSize += kChunkSize;
  }
}

// Takes no lock and checks no bounds: ReadAt holds FFileSection and has already cut Count to the
// file's size. Each pass stops at a chunk's end, so passes after the first start at a chunk's
// first byte.
void TMemoryFile::CopyOut(int64_t Offset, void* Buffer, int64_t Count) const {
  auto* out = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    const int64_t in_chunk = Offset % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - in_chunk);
    std::memcpy(out, FFileBuffers[Offset / kChunkSize].get() + in_chunk, n);
    out += n;
    Offset += n;
    Count -= n;
  }
}

void TMemoryFile::CopyIn(int64_t Offset, const void* Buffer, int64_t Count) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const int64_t in_chunk = Offset % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - in_chunk);
    std::memcpy(FFileBuffers[Offset / kChunkSize].get() + in_chunk, in, n);
    in += n;
    Offset += n;
    Count -= n;
  }
}

bool TMemoryFile::FitsLimit(int64_t Offset, int64_t NumBytes) {
  // The end must stay below the limit, so the highest one allowed, 4294967295, still fits 32 bits.
  if (Offset >= 0 && Offset + NumBytes < kMemoryFileLimit) return true;
  FDataEngine.OSError(EFBIG);
  return false;
}

int64_t TMemoryFile::ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  const int64_t count = TBaseFile::ReadAt(Offset, Buffer, NumBytes);
  if (count > 0) CopyOut(Offset, Buffer, count);
  return count;
}

int64_t TMemoryFile::WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes) {
  std::lock_guard lock(FFileSection);
  if (!FitsLimit(Offset, std::max<int64_t>(NumBytes, 0))) return -1;
  const int64_t count = TBaseFile::WriteAt(Offset, Buffer, NumBytes);
  if (count <= 0) return count;
  // The chunks must exist before CopyIn indexes them. A gap left by writing past the end reads as
  // zeros, since bytes beyond the file's size are kept zero.
  ResizeFileBuffer(Offset + count);
  CopyIn(Offset, Buffer, count);
  return count;
}

bool TMemoryFile::SetSize(int64_t Size) {
  std::lock_guard lock(FFileSection);
  if (!FitsLimit(Size, 0)) return false;
  // The chunks outlive a truncation: clear the cut-off tail so that a later
  // extension reads zeros, as a grown file does.
  if (Size < FFileSize) ZeroRange(Size, std::min(FFileSize, FFileBufferSize));
  ResizeFileBuffer(Size);
  // Comes last because the clearing above needs the old size.
  return TBaseFile::SetSize(Size);
}

void TMemoryFile::ZeroRange(int64_t From, int64_t To) {
  while (From < To) {
    const int64_t in_chunk = From % kChunkSize;
    const int64_t n = std::min(To - From, kChunkSize - in_chunk);
    std::memset(FFileBuffers[From / kChunkSize].get() + in_chunk, 0, n);
    From += n;
  }
}

}  // namespace kolvex
