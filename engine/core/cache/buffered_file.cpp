#include "engine/core/cache/buffered_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"

namespace kolvex {

namespace {

// Largest header the cache addresses: with at most INT32_MAX blocks of at most
// INT32_MAX bytes after it, every block offset stays within int64.
constexpr int64_t kMaxHeaderSize = std::numeric_limits<int64_t>::max() / 2;

// Largest single transfer, in bytes: the engine file reads and writes int32 counts.
constexpr int32_t kMaxTransferBytes = std::numeric_limits<int32_t>::max();

bool ReadsBackward(uint8_t Direction) {
  return Direction != kReadNoDirection && Direction != kReadForward;
}

}  // namespace

// ---- Opening and closing ----

void TBufferedFile::OpenFile() {
  if (IsOpen()) return;
  ForgetDiskState();
  TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (!IsOpen()) return;
  FreeBuffers();
  FSpareBuffers.clear();
  ForgetDiskState();
  TEngineFile::CloseFile();
}

void TBufferedFile::InitializeBuffers() {
  DropRun();
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FTotalReads = 0;
  FWrites = 0;
  FBufferCapacity = std::max(GetTargetBufferCount(), 1);
  // The block map grows with the blocks cached rather than to the capacity
  // at once: emptying, freeing and gathering writes walk every slot of it,
  // which for a table of a few blocks (a statement's one-row result) would
  // cost thousands of slots each time.
  ReserveWriteList();
  FReadAheadBuffers = std::max(GetReadAheadBufferCount(), 0);
}

void TBufferedFile::ClearHeader() {
  CheckBlockGeometry();
  TruncateAt(HeaderSize());
  SetWrittenTo(true);
}

void TBufferedFile::TruncateToFileSize() {
  const int64_t size = FileSize();
  if (GetSize() > size) TruncateAt(size);
}

void TBufferedFile::TruncateAt(int64_t Position) {
  DropRun();
  FKeptImages.Forget();
  FStagedImages.Stop();
  ForgetDiskState();
  SetSize(Position);
  if (ForceBufferFlush()) Flush();
}

bool TBufferedFile::CheckForChanges() {
  const int32_t stamp = LastUpdateStamp();
  ReadHeader();
  return LastUpdateStamp() != stamp;
}

int64_t TBufferedFile::FileSize() const {
  CheckBlockGeometry();
  return HeaderSize() + int64_t{IOBlocksUsed()} * IOBlockSize();
}

bool TBufferedFile::ForceBufferFlush() const {
  return FOwner != nullptr ? FOwner->ForceBufferFlush() : FForceBufferFlush;
}

bool TBufferedFile::StrictChangeDetection() const {
  return FOwner != nullptr ? FOwner->StrictChangeDetection() : FStrictChangeDetection;
}

bool TBufferedFile::WrittenTo() const {
  return FOwner != nullptr ? FOwner->WrittenTo() : FWrittenTo;
}

void TBufferedFile::SetWrittenTo(bool Value) {
  if (FOwner != nullptr)
    FOwner->SetWrittenTo(Value);
  else
    FWrittenTo = Value;
}

bool TBufferedFile::InTransaction() const {
  return FOwner != nullptr ? FOwner->InTransaction() : FInTransaction;
}

int32_t TBufferedFile::TargetBufferCount(int32_t MaxBytes, int32_t MaxCount, int32_t BufferSize,
                                         int32_t PerBufferOverhead) {
  if (BufferSize <= 0) return std::max(MaxCount, 1);
  const int64_t perBuffer = int64_t{BufferSize} + std::max(PerBufferOverhead, 0);
  const int64_t count = std::min<int64_t>(std::max(MaxBytes, 0) / perBuffer, MaxCount);
  return static_cast<int32_t>(std::max<int64_t>(count, 1));
}

// ---- Geometry ----

void TBufferedFile::CheckBlockGeometry() const {
  const int64_t headerSize = HeaderSize();
  if (IOBlockSize() <= 0 || BufferSize() < 0 || headerSize < 0 || headerSize > kMaxHeaderSize ||
      IOBlocksUsed() < 0)
    RaiseCorruptError();
}

int64_t TBufferedFile::BlockPosition(int32_t Number) const {
  return HeaderSize() + (int64_t{Number} - 1) * IOBlockSize();
}

// ---- The block map and the most-recently-used list ----

TBuffer* TBufferedFile::FindBuffer(int32_t Number) const {
  return FBuffers.Find(Number);
}

TBuffer* TBufferedFile::LookUpBuffer(int32_t Number) const {
  if (!FBuffers.MayContain(Number)) return nullptr;
  int32_t probes = MRUBuffers();
  for (TBuffer* recent = FFirstBuffer; recent != nullptr && probes > 0;
       recent = recent->NextBuffer(), --probes)
    if (recent->Number() == Number) return recent;
  return FindBuffer(Number);
}

uint64_t TBufferedFile::CachedContentStamp(int32_t Number) const {
  const TBuffer* buffer = LookUpBuffer(Number);
  return buffer == nullptr ? 0 : buffer->ContentStamp();
}

void TBufferedFile::LinkAtHead(TBuffer* Buffer) {
  KOLVEX_DEBUG_CHECK(Buffer->PrevBuffer() == nullptr && Buffer->NextBuffer() == nullptr &&
                     Buffer != FFirstBuffer);
  Buffer->SetLastUse(++FUseTick);
  Buffer->SetPrevBuffer(nullptr);
  Buffer->SetNextBuffer(FFirstBuffer);
  if (FFirstBuffer != nullptr)
    FFirstBuffer->SetPrevBuffer(Buffer);
  else
    FLastBuffer = Buffer;
  FFirstBuffer = Buffer;
}

void TBufferedFile::Unlink(TBuffer* Buffer) {
  // Off the list it holds no rank until it is linked again.
  if (IsWarm(*Buffer)) --FWarmBuffers;
  Buffer->SetLastUse(0);
  TBuffer* prev = Buffer->PrevBuffer();
  TBuffer* next = Buffer->NextBuffer();
  if (prev != nullptr)
    prev->SetNextBuffer(next);
  else
    FFirstBuffer = next;
  if (next != nullptr)
    next->SetPrevBuffer(prev);
  else
    FLastBuffer = prev;
  Buffer->SetPrevBuffer(nullptr);
  Buffer->SetNextBuffer(nullptr);
}

void TBufferedFile::MoveToHead(TBuffer* Buffer) {
  if (Buffer == FFirstBuffer) return;
  Unlink(Buffer);
  LinkAtHead(Buffer);
}

void TBufferedFile::MoveToTail(TBuffer* Buffer) {
  Unlink(Buffer);
  Buffer->SetLastUse(--FColdTick);
  Buffer->SetPrevBuffer(FLastBuffer);
  if (FLastBuffer != nullptr)
    FLastBuffer->SetNextBuffer(Buffer);
  else
    FFirstBuffer = Buffer;
  FLastBuffer = Buffer;
}

namespace {

// A buffer a miss may take over: nothing holds it and nothing in it waits to
// be written.
bool MayBeReused(const TBuffer& Buffer) {
  return Buffer.UseCount() == 0 && !Buffer.IsDirty() && !Buffer.WriteFlag();
}

}  // namespace

void TBufferedFile::RankWarm(TBuffer* Buffer) {
  if (IsWarm(*Buffer)) return;
  const int32_t limit = std::min(kMaxWarmBuffers, FBufferCapacity / 4);
  if (FWarmBuffers >= limit) {
    // Warm buffers lead the reusable list: the last of them is the least
    // recent one that may give up its rank.
    TBuffer* leastRecent = FLastWarmReusable;
    if (leastRecent == nullptr) return;
    // Above every other tick: it keeps its place on the reusable list, as
    // the first of the others.
    leastRecent->SetLastUse(++FUseTick);
    FLastWarmReusable = leastRecent->PrevReusable();
    --FWarmBuffers;
  }
  Buffer->SetLastUse(kWarmTicks + ++FUseTick);
  ++FWarmBuffers;
}

void TBufferedFile::LinkReusable(std::span<TBuffer*> Buffers) noexcept {
  // Most recent first, so that one walk from the head places them all. Most
  // calls place the one buffer just put back, which needs no sort.
  if (Buffers.size() > 1)
    std::sort(Buffers.begin(), Buffers.end(),
              [](const TBuffer* A, const TBuffer* B) { return A->LastUse() > B->LastUse(); });
  TBuffer* next = FFirstReusable;  // the first listed buffer less recent than those placed
  for (TBuffer* buffer : Buffers) {
    if (buffer->Reusable() || !MayBeReused(*buffer)) continue;
    // One older than every listed buffer (sent to the cold end) goes last
    // without a walk.
    if (FLastReusable != nullptr && buffer->LastUse() < FLastReusable->LastUse()) next = nullptr;
    // Warm buffers lead the list: an ordinary one starts its walk past them.
    if (next != nullptr && IsWarm(*next) && !IsWarm(*buffer) && FLastWarmReusable != nullptr)
      next = FLastWarmReusable->NextReusable();
    while (next != nullptr && next->LastUse() > buffer->LastUse()) next = next->NextReusable();
    InsertReusable(buffer, next);
  }
}

void TBufferedFile::InsertReusable(TBuffer* Buffer, TBuffer* Next) noexcept {
  TBuffer* prev = Next != nullptr ? Next->PrevReusable() : FLastReusable;
  Buffer->SetPrevReusable(prev);
  Buffer->SetNextReusable(Next);
  if (prev != nullptr)
    prev->SetNextReusable(Buffer);
  else
    FFirstReusable = Buffer;
  if (Next != nullptr)
    Next->SetPrevReusable(Buffer);
  else
    FLastReusable = Buffer;
  if (IsWarm(*Buffer) && (Next == nullptr || !IsWarm(*Next))) FLastWarmReusable = Buffer;
  Buffer->SetReusable(true);
}

void TBufferedFile::UnlinkReusable(TBuffer* Buffer) {
  TBuffer* prev = Buffer->PrevReusable();
  TBuffer* next = Buffer->NextReusable();
  if (Buffer == FLastWarmReusable) FLastWarmReusable = prev;
  if (prev != nullptr)
    prev->SetNextReusable(next);
  else
    FFirstReusable = next;
  if (next != nullptr)
    next->SetPrevReusable(prev);
  else
    FLastReusable = prev;
  Buffer->SetPrevReusable(nullptr);
  Buffer->SetNextReusable(nullptr);
  Buffer->SetReusable(false);
}

int32_t TBufferedFile::BuffersInUse() const {
  int32_t inUse = 0;
  for (const TBuffer* buffer = FFirstBuffer; buffer != nullptr; buffer = buffer->NextBuffer())
    if (buffer->UseCount() > 0) ++inUse;
  // Every block dropped while in use is still held.
  return inUse + static_cast<int32_t>(FDetachedBuffers.size());
}

// ---- Obtaining buffers ----

TBuffer* TBufferedFile::AddBuffer(uint8_t DefinitionPos, int32_t Number) {
  TBuffer* buffer = BufferCount() < FBufferCapacity ? nullptr : ChooseVictim();
  std::unique_ptr<TBuffer> owned;
  if (buffer != nullptr) {
    KOLVEX_DEBUG_CHECK(MayBeReused(*buffer));
    // The victim moves to its new number: nothing is allocated.
    owned = FBuffers.Extract(buffer->Number());
    if (owned.get() != buffer) {
      if (owned != nullptr) FBuffers.Insert(buffer->Number(), owned);
      RaiseCorruptError();
    }
    UnlinkReusable(buffer);
    Unlink(buffer);
    buffer->SetStaysWarm(false);
  } else {
    if (BufferCount() >= FBufferCapacity) FBufferCapacity += std::max<int32_t>(BufferExpand(), 1);
    ReserveWriteList();
    if (FSpareBuffers.empty()) {
      owned = CreateBuffer();
    } else {
      owned = std::move(FSpareBuffers.back());
      FSpareBuffers.pop_back();
    }
    buffer = owned.get();
  }
  // A block cached twice: the buffer, in no list now, is freed with owned.
  if (!FBuffers.Insert(Number, owned)) RaiseCorruptError();
  buffer->SetNumber(Number);
  LinkAtHead(buffer);
  try {
    buffer->Initialize(DefinitionPos);
  } catch (...) {
    DiscardBuffer(buffer);
    throw;
  }
  return buffer;
}

TBuffer* TBufferedFile::ChooseVictim() {
  if (Exclusive()) {
    if (FBufferAll) return nullptr;
    TBuffer* victim = FindVictimBuffer();
    if (victim == nullptr && (FOwner != nullptr ? FOwner->WriteToMakeRoom(*this) : FlushBuffers()))
      victim = FindVictimBuffer();
    return victim;
  }
  // A shared file keeps room for read-ahead beyond the blocks waiting to be written.
  if (static_cast<int64_t>(FWriteBuffers.size()) + FReadAheadBuffers <
      static_cast<int64_t>(FBuffers.size()))
    return FindVictimBuffer();
  return nullptr;
}

void TBufferedFile::DiscardBuffer(TBuffer* Buffer) {
  if (FBuffers.Find(Buffer->Number()) != Buffer) RaiseCorruptError();
  if (Buffer->WriteFlag()) std::erase(FWriteBuffers, Buffer);
  if (Buffer->Reusable()) UnlinkReusable(Buffer);
  Unlink(Buffer);
  FBuffers.Extract(Buffer->Number());
}

// ---- Fetching and releasing ----

TBuffer* TBufferedFile::FetchBuffer(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum,
                                    bool ReadAhead, uint8_t Direction) {
  const int64_t blocksUsed = IOBlocksUsed();
  if (BufferNum <= 0 || BufferNum > blocksUsed + 1) RaiseCorruptError();

  if (BufferNum == blocksUsed + 1) {
    CheckFileLimits();
    TBuffer* buffer = AddBuffer(DefinitionPos, BufferNum);
    buffer->IncUseCount();
    FCacheHits = AddWrapping(FCacheHits, 1);
    IncIOBlocksUsed();
    return buffer;
  }

  TBuffer* buffer = LookUpBuffer(BufferNum);
  if (buffer != nullptr) {
    MoveToHead(buffer);
    FCacheHits = AddWrapping(FCacheHits, 1);
    return TakeBuffer(buffer);
  }
  if (const uint8_t* image = RunImage(BufferNum)) {
    FCacheHits = AddWrapping(FCacheHits, 1);
    return TakeBuffer(CacheRunBlock(DefinitionPos, BufferNum, image));
  }
  if (MissFindsChange(Reader)) return nullptr;
  buffer = ReadBuffers(DefinitionPos, BufferNum, Direction,
                       ReadAheadCount(Reader, BufferNum, ReadAhead, Direction));
  if (buffer == nullptr || buffer->Number() != BufferNum) RaiseCorruptError();
  return TakeBuffer(buffer);
}

TBuffer* TBufferedFile::FetchChainedBuffer(TCacheReader* Reader, uint8_t DefinitionPos,
                                           int32_t BufferNum, int32_t From, int32_t RunBlocks) {
  const int64_t step = int64_t{BufferNum} - From;
  const bool neighbour = (step == 1 || step == -1) && RunBlocks > 1;
  const bool cached =
      BufferNum < 1 || BufferNum > IOBlocksUsed() || LookUpBuffer(BufferNum) != nullptr;
  const uint8_t* image = cached ? nullptr : RunImage(BufferNum);
  if (cached || (image == nullptr && !neighbour))
    return FetchBuffer(Reader, DefinitionPos, BufferNum, false, kReadNoDirection);
  if (image != nullptr) {
    FCacheHits = AddWrapping(FCacheHits, 1);
  } else {
    if (MissFindsChange(Reader)) return nullptr;
    // Any value but forward reads backward.
    const uint8_t direction = step == 1 ? kReadForward : kReadForward + 1;
    image = ReadRun(BufferNum, direction, ChainRunCount(BufferNum, From, direction, RunBlocks));
    // A read that did not reach the block asked for is a damaged file.
    if (image == nullptr) RaiseCorruptError();
  }
  TBuffer* buffer = CacheRunBlock(DefinitionPos, BufferNum, image);
  // The walk uses it once: put back, it is the first buffer to be reused.
  buffer->SetReadAhead(true);
  return TakeBuffer(buffer);
}

int32_t TBufferedFile::ChainRunCount(int32_t BufferNum, int32_t From, uint8_t Direction,
                                     int32_t RunBlocks) const {
  const int32_t count = RunImage(From) != nullptr ? FRunCount * 2 : RunBlocks / 4;
  const int64_t limit =
      ReadsBackward(Direction) ? BufferNum : int64_t{IOBlocksUsed()} - BufferNum + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(count, RunBlocks), 1, limit));
}

TBuffer* TBufferedFile::TakeBuffer(TBuffer* Buffer) {
  if (FKeptImages.Keeping()) KeepImage(*Buffer);
  if (Buffer->Reusable()) UnlinkReusable(Buffer);
  Buffer->IncUseCount();
  return Buffer;
}

void TBufferedFile::KeepImage(const TBuffer& Buffer, std::span<const uint8_t> DiskImage) {
  // Dirty or flagged, its content is not the file's; held, it may be
  // changed already, to be marked dirty when its holder is done.
  if (Buffer.UseCount() > 0 || Buffer.IsDirty() || Buffer.WriteFlag() || Buffer.ReadFlag()) return;
  // Rendered by the last flush from this very content: the file's bytes.
  if (FKeptImages.Take(Buffer.Number(), Buffer.ContentStamp())) return;
  const std::span<uint8_t> image = FKeptImages.Add(Buffer.Number());
  if (image.empty()) return;
  if (!DiskImage.empty()) {
    std::copy(DiskImage.begin(), DiskImage.end(), image.begin());
    return;
  }
  // Unchanged since the last flush wrote it, from this rendering.
  if (const uint8_t* written = FStagedImages.Find(Buffer.Number(), Buffer.ContentStamp())) {
    std::memcpy(image.data(), written, image.size());
    return;
  }
  try {
    Buffer.Render(image);
  } catch (const EKolvexEngineError&) {
    // Content no write could store: the flush that would write it fails
    // on its own, and without an image here nothing is taken from it.
    FKeptImages.Drop(Buffer.Number());
  }
}

void TBufferedFile::StartKeepingImages() {
  if (FStagedImages.Keeping())
    FKeptImages.TakeOver(FStagedImages);
  else
    FKeptImages.Start(IOBlockSize());
}

void TBufferedFile::ReadFileBytes(int64_t Offset, std::span<uint8_t> Bytes) {
  const int64_t blockSize = IOBlockSize();
  const int64_t end = Offset + static_cast<int64_t>(Bytes.size());
  int64_t unread = Offset;  // where the stretch not read yet begins
  const auto readUpTo = [&](int64_t To) {
    if (To > unread)
      ReadAt(unread, Bytes.data() + (unread - Offset), static_cast<int32_t>(To - unread));
  };
  if (const int64_t headerEnd = std::min(static_cast<int64_t>(FKnownHeader.size()), end);
      Offset < headerEnd) {
    std::memcpy(Bytes.data(), FKnownHeader.data() + Offset,
                static_cast<std::size_t>(headerEnd - Offset));
    unread = headerEnd;
  }
  // The start of the first block that holds bytes of the range.
  int64_t position = HeaderSize();
  if (Offset > position) position += (Offset - position) / blockSize * blockSize;
  for (; position < end; position += blockSize) {
    const int64_t number = (position - HeaderSize()) / blockSize + 1;
    const uint8_t* image = number <= std::numeric_limits<int32_t>::max()
                               ? FKeptImages.Find(static_cast<int32_t>(number), TKeptImages::kTaken)
                               : nullptr;
    if (image == nullptr) continue;
    const int64_t from = std::max(position, Offset);
    const int64_t to = std::min(position + blockSize, end);
    readUpTo(from);
    std::memcpy(Bytes.data() + (from - Offset), image + (from - position),
                static_cast<std::size_t>(to - from));
    unread = to;
  }
  readUpTo(end);
}

bool TBufferedFile::MissFindsChange(TCacheReader* Reader) {
  return !StrictChangeDetection() && Reader != nullptr && Reader->ReadLockTableNoRefresh();
}

int32_t TBufferedFile::ReadAheadCount(TCacheReader* Reader, int32_t BufferNum, bool ReadAhead,
                                      uint8_t Direction) {
  if (!ReadAhead || Direction == kReadNoDirection || Reader == nullptr) return 1;
  int64_t limit = int64_t{IOBlocksUsed()} - BufferNum + 1;
  // A backward read must not reach before block 1.
  if (ReadsBackward(Direction)) limit = std::min<int64_t>(limit, BufferNum);
  return static_cast<int32_t>(std::clamp<int64_t>(Reader->GetReadAheadCount(Direction), 1, limit));
}

bool TBufferedFile::CopyBlock(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum,
                              bool ReadAhead, uint8_t Direction, TBuffer& Target) {
  TBufferHold<TBuffer> hold;
  // Blocks past the file and the block appended go the way of GetBuffer.
  if (BufferNum < 1 || BufferNum > IOBlocksUsed()) {
    if (!GetBuffer(Reader, DefinitionPos, BufferNum, ReadAhead, Direction, hold)) return false;
    Target.Copy(*hold);
    return true;
  }
  TBuffer* buffer = LookUpBuffer(BufferNum);
  if (buffer != nullptr) {
    // A walk's block that a read-ahead cached would otherwise have been
    // read from the file: it looks for another process's change as that
    // read would have (with the change count in step, one load).
    if (ReadAhead && MissFindsChange(Reader)) return false;
    const bool moved = buffer != FFirstBuffer;
    MoveToHead(buffer);
    FCacheHits = AddWrapping(FCacheHits, 1);
    // A plain unheld block (no read-ahead or warm rank to settle on its
    // release, no image to keep) is copied without a hold: taking and
    // putting it back would only move it to the front of the reusable
    // list, as this does. Moved to the head, it ranks above every buffer
    // but the warm ones, which lead the reusable list; left there, its
    // rank and its place stand.
    if (buffer->Reusable() && !buffer->ReadAhead() && !buffer->StaysWarm() &&
        !FKeptImages.Keeping()) {
      Target.Copy(*buffer);
      if (moved) {
        UnlinkReusable(buffer);
        InsertReusable(buffer, FLastWarmReusable != nullptr ? FLastWarmReusable->NextReusable()
                                                            : FFirstReusable);
      }
      return true;
    }
  } else {
    const uint8_t* image = RunImage(BufferNum);
    if (image == nullptr) {
      if (MissFindsChange(Reader)) return false;
      const int32_t count = ReadAheadCount(Reader, BufferNum, ReadAhead, Direction);
      // A short read-ahead (a short range, a look-up's neighbours) that fits
      // the room left in the cache is cached: later walks over its blocks
      // read nothing. A long one, or one past the room left, takes the
      // run, not cache buffers: a scan copies its records once, with one
      // read, and evicts nothing. The first read of such a walk (the block
      // before it in the reading direction neither cached nor in the run)
      // also caches its own block as GetBuffer would: a walk that starts
      // there again (a lowest or highest value) finds it without a read.
      if (count > 1 &&
          (count > kMaxCachedReadAhead || int64_t{BufferCount()} + count > FBufferCapacity)) {
        const int32_t before = ReadsBackward(Direction) ? BufferNum + 1 : BufferNum - 1;
        const bool continuesScan = RunImage(before) != nullptr || FindBuffer(before) != nullptr;
        image = ReadRun(BufferNum, Direction, count);
        if (image != nullptr && !continuesScan) {
          buffer = CacheRunBlock(DefinitionPos, BufferNum, image);
          image = nullptr;
        }
      } else {
        buffer = ReadBuffers(DefinitionPos, BufferNum, Direction, count);
        if (buffer == nullptr || buffer->Number() != BufferNum) RaiseCorruptError();
      }
    } else {
      FCacheHits = AddWrapping(FCacheHits, 1);
    }
    if (image != nullptr) {
      // Read refreshes a clean buffer only; bytes past the block (a
      // cursor's computed fields) are the cursor's to fill.
      Target.SetIsDirty(false);
      Target.SetReadFlag(false);
      Target.SetNumber(BufferNum);
      Target.Read({image, static_cast<std::size_t>(IOBlockSize())});
      if (Target.Size() > IOBlockSize())
        std::memset(Target.Buffer() + IOBlockSize(), 0, Target.Size() - IOBlockSize());
      return true;
    }
    // A read that did not reach the block asked for is a damaged file.
    if (buffer == nullptr) RaiseCorruptError();
  }
  hold = TBufferHold<TBuffer>(TakeBuffer(buffer));
  Target.Copy(*hold);
  return true;
}

void TBufferedFile::PutBuffer(TBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  if (&BufferToRelease->BufferedFile() != this) RaiseCorruptError();
  KOLVEX_DEBUG_CHECK(BufferToRelease->UseCount() > 0);
  BufferToRelease->DecUseCount();
  if (!FDetachedBuffers.empty()) {
    const auto detached = std::find_if(
        FDetachedBuffers.begin(), FDetachedBuffers.end(),
        [BufferToRelease](const auto& Buffer) { return Buffer.get() == BufferToRelease; });
    if (detached != FDetachedBuffers.end()) {
      if (BufferToRelease->UseCount() == 0) FDetachedBuffers.erase(detached);
      return;
    }
  }
  const bool servedReadAhead = BufferToRelease->ReadAhead() && BufferToRelease->UseCount() == 0;
  if (servedReadAhead) BufferToRelease->SetReadAhead(false);
  if (BufferToRelease->IsDirty() && !BufferToRelease->WriteFlag()) {
    BufferToRelease->SetWriteFlag(true);
    FWriteBuffers.push_back(BufferToRelease);
  } else {
    if (servedReadAhead && MayBeReused(*BufferToRelease))
      MoveToTail(BufferToRelease);
    else if (BufferToRelease->StaysWarm() && MayBeReused(*BufferToRelease))
      RankWarm(BufferToRelease);
    LinkReusable({&BufferToRelease, 1});
  }
}

// ---- Reading ----

TBuffer* TBufferedFile::ReadBuffers(uint8_t DefinitionPos, int32_t BufferNum, uint8_t Direction,
                                    int32_t Count) {
  CheckBlockGeometry();
  const int32_t blockSize = IOBlockSize();
  Count = std::clamp(Count, 1, kMaxTransferBytes / blockSize);
  const bool backward = ReadsBackward(Direction);
  const int32_t first = backward ? BufferNum - Count + 1 : BufferNum;

  FCacheMisses = AddWrapping(FCacheMisses, 1);
  // The read in progress is visible to flushes that obtaining buffers may
  // trigger below; it ends however this routine is left.
  struct TReadInProgress {
    TBufferedFile& File;
    ~TReadInProgress() {
      File.FReadBuffer.reset();
      File.FReadSize = 0;
      File.FReadFilePos = 0;
    }
  } readInProgress{*this};
  FReadSize = blockSize * Count;
  FReadFilePos = BlockPosition(first);
  FReadBuffer = std::make_unique_for_overwrite<uint8_t[]>(FReadSize);

  // Blocks appended but not yet written may be missing at the end of the file
  // while it is exclusive or the table's transaction wrote to it.
  const bool acceptShortRead = Exclusive() || (InTransaction() && WrittenTo());
  const int32_t bytesRead = ReadAt(FReadFilePos, FReadBuffer.get(), FReadSize, acceptShortRead);
  FReads = AddWrapping(FReads, 1);
  FTotalReads += bytesRead;

  // A read-ahead that continues a run its reader has just read (the block
  // before it in the reading direction is still cached) is a scan's: the
  // block asked for is used once, as its neighbours are. The first read of
  // a scan leaves its block among the recently used.
  const bool continuesRun = Count > 1 && FindBuffer(backward ? BufferNum + 1 : BufferNum - 1);
  // The requested block comes last, so that it ends at the MRU head and no
  // buffer obtained for its neighbours can take its place.
  const int32_t blocksRead = std::clamp(bytesRead, 0, FReadSize) / blockSize;
  TBuffer* requested = nullptr;
  for (int32_t step = 0; step < blocksRead; ++step) {
    const int32_t index = backward ? step : blocksRead - 1 - step;
    const int32_t number = first + index;
    const std::span<const uint8_t> image(FReadBuffer.get() + int64_t{index} * blockSize, blockSize);
    TBuffer* buffer = FindBuffer(number);
    // One cached already may keep its own content (TBuffer::Read): only a
    // new one is sure to hold the bytes read.
    const bool added = buffer == nullptr;
    if (!added) {
      buffer->Read(image);
    } else {
      buffer = AddBuffer(DefinitionPos, number);
      try {
        buffer->Read(image);
      } catch (...) {
        DiscardBuffer(buffer);  // never leave a block cached that holds no data
        throw;
      }
      buffer->SetReadAhead(number != BufferNum || continuesRun);
      LinkReusable({&buffer, 1});
    }
    if (number != BufferNum) continue;
    requested = buffer;
    if (added && FKeptImages.Keeping()) KeepImage(*buffer, image);
  }
  return requested;
}

const uint8_t* TBufferedFile::RunImage(int32_t Number) const {
  if (Number < FRunFirst || Number - FRunFirst >= FRunCount) return nullptr;
  return FRunImages.data() + int64_t{Number - FRunFirst} * IOBlockSize();
}

TBuffer* TBufferedFile::CacheRunBlock(uint8_t DefinitionPos, int32_t Number, const uint8_t* Image) {
  TBuffer* buffer = AddBuffer(DefinitionPos, Number);
  try {
    buffer->Read({Image, static_cast<std::size_t>(IOBlockSize())});
  } catch (...) {
    DiscardBuffer(buffer);  // never leave a block cached that holds no data
    throw;
  }
  if (FKeptImages.Keeping()) KeepImage(*buffer, {Image, static_cast<std::size_t>(IOBlockSize())});
  return buffer;
}

const uint8_t* TBufferedFile::ReadRun(int32_t BufferNum, uint8_t Direction, int32_t Count) {
  CheckBlockGeometry();
  DropRun();
  const int32_t blockSize = IOBlockSize();
  Count = std::clamp(Count, 1, kMaxTransferBytes / blockSize);
  const int32_t first = ReadsBackward(Direction) ? BufferNum - Count + 1 : BufferNum;
  const int32_t bytes = blockSize * Count;
  if (FRunImages.size() < static_cast<std::size_t>(bytes)) FRunImages.resize(bytes);
  FCacheMisses = AddWrapping(FCacheMisses, 1);
  // As ReadBuffers: appended blocks not yet written may be missing at the end.
  const bool acceptShortRead = Exclusive() || (InTransaction() && WrittenTo());
  const int32_t bytesRead = ReadAt(BlockPosition(first), FRunImages.data(), bytes, acceptShortRead);
  FReads = AddWrapping(FReads, 1);
  FTotalReads += bytesRead;
  FRunFirst = first;
  FRunCount = std::clamp(bytesRead, 0, bytes) / blockSize;
  return RunImage(BufferNum);
}

void TBufferedFile::WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes) {
  if (FRunCount > 0) {
    const int64_t runStart = BlockPosition(FRunFirst);
    const int64_t runEnd = runStart + int64_t{FRunCount} * IOBlockSize();
    if (Offset < runEnd && Offset + NumBytes > runStart) DropRun();
  }
  FKeptImages.Forget();
  try {
    TEngineFile::WriteAt(Offset, Buffer, NumBytes);
  } catch (...) {
    // The disk may hold the write in part.
    ForgetDiskState();
    throw;
  }
  if (FKnownLength < 0) return;
  FKnownLength = std::max(FKnownLength, Offset + NumBytes);
  const int64_t headerEnd = static_cast<int64_t>(FKnownHeader.size());
  if (Offset < headerEnd) {
    const int64_t end = std::min(headerEnd, Offset + NumBytes);
    std::memcpy(FKnownHeader.data() + Offset, Buffer, static_cast<std::size_t>(end - Offset));
  }
}

void TBufferedFile::LearnDiskState(bool KnownStillHolds, bool WithHeader) {
  if (!KnownStillHolds) ForgetDiskState();
  if (FKnownLength < 0) {
    FKnownHeader.clear();
    FKnownLength = GetSize();
  }
  if (!WithHeader || !FKnownHeader.empty()) return;
  std::vector<TFileRange> header;
  ListHeaderWrites(/*HeaderWritten=*/true, header);
  const int64_t length = std::min(header.front().Length, FKnownLength);
  if (length <= 0) return;
  FKnownHeader.resize(static_cast<std::size_t>(length));
  ReadAt(0, FKnownHeader.data(), static_cast<int32_t>(length));
}

void TBufferedFile::PatchReadArea(int64_t FilePos, const uint8_t* Bytes, int64_t Count) {
  if (FReadSize == 0) return;
  const int64_t from = std::max(FilePos, FReadFilePos);
  const int64_t to = std::min(FilePos + Count, FReadFilePos + FReadSize);
  if (from < to)
    std::memcpy(FReadBuffer.get() + (from - FReadFilePos), Bytes + (from - FilePos), to - from);
}

// ---- Writing ----

void TBufferedFile::GatherWriteList() {
  if (!Exclusive()) return;
  FWriteBuffers.clear();
  for (const auto& [number, buffer] : FBuffers)
    if (buffer->WriteFlag() && buffer->UseCount() == 0) FWriteBuffers.push_back(buffer.get());
  std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
            [](const TBuffer* A, const TBuffer* B) { return A->Number() < B->Number(); });
}

std::size_t TBufferedFile::RunLength(std::size_t First) const {
  // A block that nearly every change rewrites in place is written alone.
  // Where the system caches a file in pages as large as the writes that
  // brought them in (Linux's large folios, ext4's on recent kernels such as
  // 6.18), a later small write into such a page costs in proportion to the
  // whole page. An index's upper pages, written within the long runs of a
  // load or an index build, made every one-row append on a shared table
  // pay for that (100,000 rows, eight indexes: 0.41 ms an append, 0.29 ms
  // with them written alone). The runs between them keep their large
  // pages, which reads of the file take faster than small ones.
  if (FWriteBuffers[First]->RewrittenOften()) return 1;
  const std::size_t maxRun = kMaxTransferBytes / IOBlockSize();
  std::size_t count = 1;
  while (First + count < FWriteBuffers.size() && count < maxRun &&
         !FWriteBuffers[First + count]->RewrittenOften() &&
         int64_t{FWriteBuffers[First + count]->Number()} ==
             int64_t{FWriteBuffers[First + count - 1]->Number()} + 1)
    ++count;
  return count;
}

std::vector<TFileRange> TBufferedFile::WaitingRuns() {
  GatherWriteList();
  std::vector<TFileRange> runs;
  if (FWriteBuffers.empty()) return runs;
  CheckBlockGeometry();
  for (std::size_t first = 0; first < FWriteBuffers.size();) {
    const std::size_t count = RunLength(first);
    runs.push_back({BlockPosition(FWriteBuffers[first]->Number()),
                    static_cast<int64_t>(count) * IOBlockSize()});
    first += count;
  }
  return runs;
}

namespace {

// Bytes of a block compared at once when its new image is set against its
// old one: a stretch of changes ends at a whole unchanged piece of this
// size, and takes in what is unchanged within its pieces.
constexpr int64_t kComparedPiece = 256;

// Which byte of 8, loaded into a word in the machine's order, is the first
// (Last false) or the last (Last true) in memory to differ: Difference is
// the two words' exclusive or, not 0.
int64_t DifferingByte(uint64_t Difference, bool Last) {
  // On a little-endian machine the first byte in memory is the word's lowest.
  const bool lowFirst = std::endian::native == std::endian::little;
  if (Last) return 7 - (lowFirst ? std::countl_zero(Difference) : std::countr_zero(Difference)) / 8;
  return (lowFirst ? std::countr_zero(Difference) : std::countl_zero(Difference)) / 8;
}

uint64_t WordDifference(const uint8_t* Before, const uint8_t* After, int64_t At) {
  uint64_t before = 0;
  uint64_t after = 0;
  std::memcpy(&before, Before + At, 8);
  std::memcpy(&after, After + At, 8);
  return before ^ after;
}

// The first byte from At on where Before and After differ; they differ
// before End.
int64_t FirstDifference(const uint8_t* Before, const uint8_t* After, int64_t At, int64_t End) {
  for (; At + 8 <= End; At += 8)
    if (const uint64_t difference = WordDifference(Before, After, At); difference != 0)
      return At + DifferingByte(difference, /*Last=*/false);
  while (Before[At] == After[At]) ++At;
  return At;
}

// One past the last byte before End where Before and After differ; they
// differ from Start on.
int64_t LastDifferenceEnd(const uint8_t* Before, const uint8_t* After, int64_t Start, int64_t End) {
  for (; End - 8 >= Start; End -= 8)
    if (const uint64_t difference = WordDifference(Before, After, End - 8); difference != 0)
      return End - 8 + DifferingByte(difference, /*Last=*/true) + 1;
  while (Before[End - 1] == After[End - 1]) --End;
  return End;
}

// Appends to Changes the stretches of [Position, Position + Size) where
// After differs from Before, both Size bytes: each from its first changed
// byte to its last, up to the next unchanged piece.
void AddDifferences(int64_t Position, const uint8_t* Before, const uint8_t* After, int64_t Size,
                    std::vector<TFileRange>& Changes) {
  const auto pieceDiffers = [&](int64_t At) {
    return std::memcmp(Before + At, After + At,
                       static_cast<std::size_t>(std::min(kComparedPiece, Size - At))) != 0;
  };
  for (int64_t at = 0; at < Size; at += kComparedPiece) {
    if (!pieceDiffers(at)) continue;
    // The next piece found unchanged (or the end), which the loop then skips.
    int64_t next = at + kComparedPiece;
    while (next < Size && pieceDiffers(next)) next += kComparedPiece;
    const int64_t end = std::min(next, Size);
    const int64_t first = FirstDifference(Before, After, at, end);
    Changes.push_back({Position + first, LastDifferenceEnd(Before, After, first, end) - first});
    at = next;
  }
}

}  // namespace

std::vector<TFileRange> TBufferedFile::WaitingChanges(const std::vector<TFileRange>& Runs) {
  if (!FKeptImages.Keeping()) {
    FStagedImages.Stop();
    return Runs;
  }
  // The write list as WaitingRuns gathered it.
  FStagedImages.Start(IOBlockSize());
  std::vector<TFileRange> changes;
  if (FWriteBuffers.empty()) return changes;
  CheckBlockGeometry();
  const int32_t blockSize = IOBlockSize();
  for (const TBuffer* buffer : FWriteBuffers) {
    const int64_t position = BlockPosition(buffer->Number());
    const uint8_t* before = FKeptImages.Find(buffer->Number(), TKeptImages::kTaken);
    const std::span<uint8_t> after =
        before != nullptr ? FStagedImages.Add(buffer->Number(), buffer->ContentStamp())
                          : std::span<uint8_t>();
    if (after.empty()) {
      changes.push_back({position, blockSize});
      continue;
    }
    try {
      buffer->Render(after);
    } catch (const EKolvexEngineError&) {
      // Content no write can store: the flush fails on its own when it
      // renders the block again.
      FStagedImages.Drop(buffer->Number());
      changes.push_back({position, blockSize});
      continue;
    }
    AddDifferences(position, before, after.data(), blockSize, changes);
  }
  return changes;
}

void TBufferedFile::RewriteOnNextFlush(std::span<const TFileRange> Runs) {
  // The disk no longer holds what was written.
  FStagedImages.Stop();
  CheckBlockGeometry();
  for (const TFileRange& run : Runs) {
    const int64_t first = (run.Offset - HeaderSize()) / IOBlockSize() + 1;
    for (int64_t number = first; number < first + run.Length / IOBlockSize(); ++number) {
      TBuffer* buffer = FindBuffer(static_cast<int32_t>(number));
      // A block still flagged was never written; one no longer cached was
      // dropped with the change it held.
      if (buffer == nullptr || buffer->WriteFlag()) continue;
      buffer->SetIsDirty(true);
      buffer->SetWriteFlag(true);
      if (buffer->Reusable()) UnlinkReusable(buffer);
      if (!Exclusive()) FWriteBuffers.push_back(buffer);
    }
  }
  RewriteHeaderArea();
}

bool TBufferedFile::FlushBuffers() {
  GatherWriteList();
  if (FWriteBuffers.empty()) {
    FWriteBuffer = {};
    return false;
  }
  CheckBlockGeometry();
  for (const TBuffer* buffer : FWriteBuffers) {
    KOLVEX_DEBUG_CHECK(buffer->WriteFlag() && buffer->IsDirty());
    if (buffer->UseCount() > 0) RaiseCorruptError();
  }

  std::size_t first = 0;
  try {
    while (first < FWriteBuffers.size()) {
      const std::size_t count = RunLength(first);
      WriteRun(first, count);
      first += count;
    }
  } catch (...) {
    // What was not written stays dirty and waiting, for a later flush or for
    // the table to discard.
    LinkReusable(std::span(FWriteBuffers.data(), first));
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + first);
    FWriteBuffer = {};
    FStagedImages.Stop();
    throw;
  }
  LinkReusable(FWriteBuffers);
  FWriteBuffers.clear();
  FWriteBuffer = {};
  return true;
}

void TBufferedFile::WriteRun(std::size_t First, std::size_t Count) {
  const int32_t blockSize = IOBlockSize();
  const int32_t bytes = static_cast<int32_t>(Count) * blockSize;
  const int64_t filePos = BlockPosition(FWriteBuffers[First]->Number());
  // Written as staged: a journal took its changes from that rendering.
  const auto stagedImage = [this](const TBuffer& Buffer) -> const uint8_t* {
    return FStagedImages.Keeping() ? FStagedImages.Find(Buffer.Number(), Buffer.ContentStamp())
                                   : nullptr;
  };
  // A run of one staged block is written from its rendering as it stands.
  const uint8_t* written = Count == 1 ? stagedImage(*FWriteBuffers[First]) : nullptr;
  if (written == nullptr) FWriteBuffer.resize(bytes);
  try {
    for (std::size_t i = 0; i < Count; ++i) {
      TBuffer* buffer = FWriteBuffers[First + i];
      const int64_t offset = static_cast<int64_t>(i) * blockSize;
      // The read in progress read this block's older image: its refresh
      // from there is skipped. (The read area is also patched below, for a
      // block that the read obtains afresh after this buffer was reused.)
      if (FReadSize > 0 && filePos + offset >= FReadFilePos &&
          filePos + offset < FReadFilePos + FReadSize)
        buffer->SetReadFlag(true);
      if (written != nullptr) {
        buffer->MarkWritten();
        continue;
      }
      const std::span<uint8_t> image(FWriteBuffer.data() + offset, blockSize);
      if (const uint8_t* staged = stagedImage(*buffer)) {
        std::memcpy(image.data(), staged, image.size());
        buffer->MarkWritten();
      } else {
        KOLVEX_DEBUG_CHECK(!FStagedImages.Holds(buffer->Number()));
        buffer->Write(image);
      }
    }
    if (written == nullptr) written = FWriteBuffer.data();
    WriteAt(filePos, written, bytes);
  } catch (...) {
    for (std::size_t i = 0; i < Count; ++i) {
      FWriteBuffers[First + i]->SetIsDirty(true);
      FWriteBuffers[First + i]->SetWriteFlag(true);
    }
    throw;
  }
  PatchReadArea(filePos, written, bytes);
  SetWrittenTo(true);
  FWrites = AddWrapping(FWrites, 1);
}

// ---- Releasing the cache ----

void TBufferedFile::FreeBuffers(bool KeepBlocks) {
  DropRun();
  FKeptImages.Forget();
  FStagedImages.Stop();
  CountContentChange();
  FWriteBuffers.clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FFirstReusable = nullptr;
  FLastReusable = nullptr;
  FLastWarmReusable = nullptr;
  FWarmBuffers = 0;
  for (auto& entry : FBuffers) {
    std::unique_ptr<TBuffer>& buffer = entry.second;
    // Its content is dropped like every other block's: nothing is written
    // from it, and no lookup finds it again.
    buffer->SetIsDirty(false);
    buffer->SetWriteFlag(false);
    buffer->SetNextBuffer(nullptr);
    buffer->SetPrevBuffer(nullptr);
    if (buffer->UseCount() > 0) {
      FDetachedBuffers.push_back(std::move(buffer));
      continue;
    }
    if (!KeepBlocks) continue;
    buffer->SetReusable(false);
    buffer->SetPrevReusable(nullptr);
    buffer->SetNextReusable(nullptr);
    buffer->SetStaysWarm(false);
    FSpareBuffers.push_back(std::move(buffer));
  }
  FBuffers.clear();
}

void TBufferedFile::AdjustBuffers() {
  const int32_t target = std::max(GetTargetBufferCount(), 1);
  while (BufferCount() > target) {
    TBuffer* victim = ChooseVictim();
    if (victim == nullptr) break;
    DiscardBuffer(victim);
  }
  FBufferCapacity = std::max(BufferCount(), target);
  ReserveWriteList();
  const auto spareRoom = static_cast<std::size_t>(FBufferCapacity - BufferCount());
  if (FSpareBuffers.size() > spareRoom) FSpareBuffers.resize(spareRoom);
}

void TBufferedFile::ReserveWriteList() {
  const auto needed = static_cast<std::size_t>(FBufferCapacity);
  // Doubling: a cache that grows BufferExpand() buffers at a time copies the
  // list a number of times logarithmic in its size, not once per step.
  if (FWriteBuffers.capacity() < needed)
    FWriteBuffers.reserve(std::max(needed, 2 * FWriteBuffers.capacity()));
}

}  // namespace kolvex
