// A table file made of a fixed-size header and equal numbered blocks, with a
// private cache of those blocks.
//
// File layout: HeaderSize() bytes of header, then block n (1-based) at
// HeaderSize() + (n - 1) * IOBlockSize(), IOBlockSize() bytes long; blocks
// 1..IOBlocksUsed() are in use. The data, index and BLOB files derive from
// this class and supply the block kind, the sizes, the limits and the header.
//
// The cache, shared by every cursor of the process that uses the table:
// - FBuffers owns every cached block, found by number in constant time;
//   FBufferCapacity is the cache size, which grows by BufferExpand() when
//   every buffer is dirty or in use, and AdjustBuffers trims it back.
// - An intrusive most-recently-used list runs through the buffers from
//   FFirstBuffer (most recent) to FLastBuffer; a lookup probes its first
//   MRUBuffers() entries before FBuffers. Hits allocate nothing, and neither
//   does a miss that reuses a victim.
// - GetBuffer hands a block out in a hold (buffer_hold.h), which puts it
//   back however the holder's scope ends; a block in use is never reused.
// - A miss reads the block and as many neighbours in the reader's direction
//   as the reader asks for (cache_reader.h) with one read.
// - Released dirty blocks wait on FWriteBuffers; FlushBuffers writes each run
//   of consecutive block numbers with one write. An exclusive file sorts all
//   its dirty blocks first; a shared one keeps the order of release.
// - A block that a read-ahead brought in goes to the cold end of both lists
//   once its reader has put it back: a long sequential read reuses its own
//   buffers rather than evicting the rest of the cache.
// - A reader that copies blocks out (CopyBlock) and reads ahead a few
//   blocks caches them while they fit the room left in the cache (short
//   scans and look-ups of a table the cache holds read it once); a longer
//   read-ahead, or one past that room, is one sequential run beside the
//   cache instead; so does a walk along a chain of linked blocks
//   in file order (GetChainedBuffer), whose blocks are cached one at a
//   time, each going cold once put back. A copying walk's cached block
//   looks for another process's change as a miss does, so that a table the
//   cache holds shows such a change as soon as a read from the file would
//   have.
// - A block its reader marks to stay warm (an index page above the leaves,
//   which every descent passes) ranks above every unmarked block once put
//   back, so that a scan longer than the cache does not evict the pages
//   walks keep coming back to. At most a quarter of the cache, and
//   kMaxWarmBuffers, ranks so; the least recent of them makes room for a
//   newer one. The MRU list keeps the order of use for lookups; LastUse
//   carries the rank.
// - Victims for reuse are the lowest ranked buffers that are neither in use
//   nor dirty. They alone make a second intrusive list, from FFirstReusable
//   (highest LastUse) to FLastReusable, so that a miss finds its victim at once however
//   many dirty or held buffers are less recent. A shared file keeps
//   ReadAheadBuffers() buffers beyond its dirty ones before it reuses any; an
//   exclusive file with BufferAll() never reuses one. An exclusive file
//   without a victim writes its dirty blocks to make one, through its
//   owner's WriteToMakeRoom.
//
// The structures are not locked: callers serialise through the table's locks.
// Transfers name their offset, so a miss takes no lock of the file: the
// caches of other sessions' tables on the same file read and write beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/number_routines.h"
#include "engine/core/cache/block_map.h"
#include "engine/core/cache/buffer_hold.h"
#include "engine/core/cache/buffered_file_owner.h"
#include "engine/core/cache/cache_reader.h"
#include "engine/core/cache/cached_block.h"
#include "engine/core/cache/kept_images.h"
#include "engine/core/file/engine_file.h"

namespace kolvex {

// Directions of a read-ahead.
inline constexpr uint8_t kReadNoDirection = 0;
inline constexpr uint8_t kReadForward = 1;  // any other value reads backward

// Bytes [Offset, Offset + Length) of a file.
struct TFileRange {
  int64_t Offset = 0;
  int64_t Length = 0;

  bool operator==(const TFileRange&) const = default;
};

class TBufferedFile : public TEngineFile {
 public:
  // Owner is the shared table the file belongs to; it is kept, not owned.
  explicit TBufferedFile(TBufferedFileOwner* Owner) : FOwner(Owner) {}

  // Opens through the engine file unless already open.
  void OpenFile() override;
  // Drops every cached block, dirty ones included, then closes.
  void CloseFile() override;
  // Writes through the engine file; the sequential run forgets what it
  // held of the bytes written.
  void WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes) override;

  // Block BufferNum held in BufferToGet, which first puts back what it held.
  // TKind is the kind of block CreateBuffer makes (TBuffer fits every file).
  // BufferNum IOBlocksUsed() + 1 appends a zeroed block without reading. On a
  // miss with ReadAhead and a Direction other than kReadNoDirection,
  // neighbouring blocks come in with the same read. False (and BufferToGet
  // empty) when Reader's read lock, taken on a miss, showed that another
  // process changed the table: the caller refreshes and asks again.
  template <class TKind>
  bool GetBuffer(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                 uint8_t Direction, TBufferHold<TKind>& BufferToGet) {
    BufferToGet.Release();
    TBuffer* buffer = FetchBuffer(Reader, DefinitionPos, BufferNum, ReadAhead, Direction);
    if (buffer == nullptr) return false;
    BufferToGet = TBufferHold<TKind>(static_cast<TKind*>(buffer));
    return true;
  }
  // Block BufferNum, reached along a chain of linked blocks (an index's
  // leaves) from block From, held in BufferToGet, with GetBuffer's false.
  // A block not cached that lies in the sequential run comes from there; one
  // that is From's neighbour in file order starts a new run in that
  // direction, which grows from a quarter of RunBlocks while the chain keeps
  // leaving the run at its end, doubling each time up to RunBlocks. Every
  // block taken from the run is cached for its holder only and goes to the
  // cold end once put back: a walk reuses its own buffers rather than
  // evicting the pages above it or other walks' blocks. Any other block is
  // fetched as GetBuffer does without read-ahead.
  template <class TKind>
  bool GetChainedBuffer(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum,
                        int32_t From, int32_t RunBlocks, TBufferHold<TKind>& BufferToGet) {
    BufferToGet.Release();
    TBuffer* buffer = FetchChainedBuffer(Reader, DefinitionPos, BufferNum, From, RunBlocks);
    if (buffer == nullptr) return false;
    BufferToGet = TBufferHold<TKind>(static_cast<TKind*>(buffer));
    return true;
  }
  // Block BufferNum's content copied into Target, a free-standing buffer of
  // this file's kind (a cursor's current record), with GetBuffer's false.
  // (GetBuffer too takes a block that is not cached from the run.)
  // A cached block is copied as GetBuffer would hand it out; with ReadAhead
  // Reader's read lock for a miss is asked for first, with GetBuffer's
  // false: a walk over blocks an earlier read-ahead cached sees another
  // process's change as the reads it spares would have. One not cached comes from the sequential
  // run when it lies there; otherwise, with ReadAhead, a Direction and a
  // reader that asks for more than kMaxCachedReadAhead blocks or more than
  // the cache has room for, a new run is read. Any other block, with its
  // read-ahead, is fetched into the cache as GetBuffer does.
  bool CopyBlock(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                 uint8_t Direction, TBuffer& Target);
  // Lowers the use count of a buffer GetBuffer handed out (null is ignored);
  // a dirty one joins the write list. The buffer's hold calls it.
  void PutBuffer(TBuffer* BufferToRelease);
  // Writes the waiting dirty blocks; true when anything was written.
  bool FlushBuffers();
  // The ranges the next FlushBuffers writes, one per write, in its order.
  std::vector<TFileRange> WaitingRuns();
  // The ranges of the file whose bytes the next FlushBuffers changes, for a
  // journal to image: while keeping images, a waiting block with a kept
  // image is rendered now, and only the stretches where that rendering
  // differs from the image count (the flush writes the block whole, from
  // this very rendering, so that every byte outside them is written with
  // the value it has); every other waiting block counts whole. Nothing may
  // change a waiting block between this call and that flush. Runs: what
  // WaitingRuns listed just before, nothing changed since.
  std::vector<TFileRange> WaitingChanges(const std::vector<TFileRange>& Runs);
  // The parts of the header area that the flush of the header (written when
  // HeaderWritten or it changed) and of the definitions (when they changed)
  // write, appended to Writes; true when the header is written.
  virtual bool ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const = 0;
  // After the disk lost what a flush wrote (the table rolled it back), the
  // cached blocks of Runs, the header and the definitions wait to be
  // written again, so that the next flush writes them whole.
  void RewriteOnNextFlush(std::span<const TFileRange> Runs);
  // Drops every cached block, dirty ones included. A block still in use
  // leaves the cache at once but lives until its last hold puts it back.
  // KeepBlocks keeps the others' memory for the blocks cached next (a
  // private table emptied to be filled again); else it goes back at once.
  void FreeBuffers(bool KeepBlocks = false);

  // Keeping before-images in memory. The caller starts it only where no
  // other process can write the file and every clean cached block is what
  // the file holds (a shared table under its write lock, in step with its
  // files). From then on, a block handed out for a holder while it is clean
  // and nobody holds it has its disk image (TBuffer::Render) kept, up to
  // TKeptImages::kMaxImages, until this object writes or cuts the file, the
  // cache is emptied or keeping stops: a change may alter the block only
  // once it holds it, so the image is the file's bytes from before the
  // change. The last flush's renderings (see FStagedImages) become images
  // kept without a copy: a block of the content one was rendered from
  // takes it when first handed out.
  void StartKeepingImages();
  void StopKeepingImages() { FKeptImages.Stop(); }
  // Bytes [Offset, Offset + Bytes.size()) as the file holds them: the
  // known header bytes (below) and every whole block with a kept image from
  // there, the rest read from the file, one read per stretch without one.
  // The caller has made sure that what this object knows of the disk holds
  // (LearnDiskState).
  void ReadFileBytes(int64_t Offset, std::span<uint8_t> Bytes);

  // What this object knows of the file on disk without asking the system:
  // its length and the bytes of its header (the first range
  // ListHeaderWrites lists), as it last learned them and as every write and
  // cut through this object since left them. Whether another process or
  // object wrote the file meanwhile only the owner can tell (a shared
  // table by its change count). KnownStillHolds false forgets it all; then
  // (or when not known yet) the length is learned, and with WithHeader the
  // header bytes too, with one read.
  void LearnDiskState(bool KnownStillHolds, bool WithHeader);
  // The file's length as known; LearnDiskState came first.
  int64_t KnownLength() const { return FKnownLength; }
  // Shrinks the cache towards GetTargetBufferCount().
  void AdjustBuffers();
  // Zeroes the statistics and sizes the cache; the subclasses call it once a
  // file is opened or created.
  virtual void InitializeBuffers();

  // Cuts the file right after the header; subclasses also reset the header.
  virtual void ClearHeader();
  // Cuts the file back to FileSize() when it is longer: what lies beyond the
  // blocks the header counts was left by a write that did not complete, and
  // is no block of the file.
  void TruncateToFileSize();

  virtual void ReadHeader() = 0;
  // Writes the header when it changed or ForceHeader; true when written.
  virtual bool WriteHeader(bool ForceHeader) = 0;
  virtual void UpdateHeaderStamp() = 0;
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(bool VerifyOnly) = 0;
  // Reads the header again; true when its stamp moved, that is when another
  // process wrote it since this one last read or wrote it.
  bool CheckForChanges();

  // Bytes per block on disk and in memory, bytes before block 1, the highest
  // block number in use and the header's update stamp.
  virtual int32_t IOBlockSize() const = 0;
  virtual int32_t BufferSize() const = 0;
  virtual int64_t HeaderSize() const = 0;
  virtual int32_t IOBlocksUsed() const = 0;
  virtual int32_t LastUpdateStamp() const = 0;
  // Most-recently-used entries probed before the block map; buffers added
  // each time the cache must grow.
  virtual uint8_t MRUBuffers() const = 0;
  virtual uint8_t BufferExpand() const = 0;

  // HeaderSize() + IOBlocksUsed() * IOBlockSize(): the logical size.
  int64_t FileSize() const;

  TBufferedFileOwner* Owner() const { return FOwner; }
  int32_t CacheHits() const { return FCacheHits; }
  int32_t CacheMisses() const { return FCacheMisses; }
  int32_t Reads() const { return FReads; }
  int64_t TotalReads() const { return FTotalReads; }
  int32_t Writes() const { return FWrites; }
  int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
  bool BufferAll() const { return FBufferAll; }
  void SetBufferAll(bool Value) { FBufferAll = Value; }
  // Cached blocks and the cache size they may fill before it grows.
  int32_t BufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  int32_t BufferCapacity() const { return FBufferCapacity; }
  // Cached blocks that a hold has; 0 between the operations of a table.
  int32_t BuffersInUse() const;
  // A content stamp no buffer of this file has had (cached_block.h).
  uint64_t NextContentStamp() { return ++FContentStamps; }
  // Changes of content of this file's buffers, cached or free-standing, and
  // emptyings of its cache: while the count stands still, a cached block
  // holds the content it had, and a block no longer cached holds it on disk.
  uint64_t ContentChanges() const { return FContentChanges; }
  // The content stamp of block Number while it is cached; 0, reading
  // nothing, when it is not.
  uint64_t CachedContentStamp(int32_t Number) const;
  void CountContentChange() { ++FContentChanges; }

  // The session's settings, read through the owning table; a file without
  // one uses its own values: flush to disk after the header is cleared
  // (default off), and take the table's read lock on every read rather than
  // on a cache miss (default off).
  bool ForceBufferFlush() const;
  void SetForceBufferFlush(bool Value) { FForceBufferFlush = Value; }
  bool StrictChangeDetection() const;
  void SetStrictChangeDetection(bool Value) { FStrictChangeDetection = Value; }

  // The owning table's state (a file without one keeps its own): set
  // whenever a file of the table writes to disk; the table's transaction
  // being open.
  bool WrittenTo() const;
  void SetWrittenTo(bool Value);
  bool InTransaction() const;
  void SetInTransaction(bool Value) { FInTransaction = Value; }

  // Checks the cache's structures and returns a description of the first
  // broken invariant, "" when they hold (the shape every structure checker
  // of the engine shares: it walks the whole structure, reports rather than
  // raises, and is there in every build):
  // - every key of the block map is its buffer's number;
  // - the most-recently-used list runs from FFirstBuffer to FLastBuffer
  //   through every mapped buffer once and through nothing else, each back
  //   link naming the buffer before;
  // - the write list holds mapped buffers, each once, each dirty with its
  //   WriteFlag; every dirty buffer not in use has its WriteFlag; in a shared
  //   file every flagged buffer is on the list (an exclusive file rebuilds
  //   the list from the flags when it flushes, and leaves blocks in use off it);
  // - the reusable list runs from FFirstReusable to FLastReusable through
  //   exactly the mapped buffers that are neither in use nor dirty nor
  //   flagged, each once and marked Reusable(), each back link naming the
  //   buffer before, in the most-recently-used list's order.
  std::string CheckCache() const;

 protected:
  // A new buffer of the file's kind.
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  // Raises the kind's corruption error (data, index or BLOB).
  [[noreturn]] virtual void RaiseCorruptError() const = 0;
  // Cuts the file at Position (bytes from its start), flushed to disk when
  // the session forces buffer flushes.
  void TruncateAt(int64_t Position);
  // Marks the header and the definitions changed (RewriteOnNextFlush).
  virtual void RewriteHeaderArea() = 0;
  // Raises KOLVEX_TABLEFULL when one more block would pass the engine's limits.
  virtual void CheckFileLimits() = 0;
  // Records one more block in use in the header.
  virtual void IncIOBlocksUsed() = 0;
  // The cache size to aim for; at least 1.
  virtual int32_t GetTargetBufferCount() = 0;
  // Buffers a shared file keeps free for read-ahead.
  virtual int32_t GetReadAheadBufferCount() = 0;
  // The cache size for MaxBytes of cache and at most MaxCount buffers of
  // BufferSize bytes plus PerBufferOverhead each; MaxCount when BufferSize is
  // 0; at least 1.
  static int32_t TargetBufferCount(int32_t MaxBytes, int32_t MaxCount, int32_t BufferSize,
                                   int32_t PerBufferOverhead);

 private:
  // Cached blocks by number. A hash map rather than a list kept in block
  // order: a miss that reuses a victim moves one entry instead of shifting
  // the list, and the one walk in block order (an exclusive file's flush)
  // sorts the few dirty blocks it collects.
  // Invariant: each buffer's Number() is its key.
  using TBufferMap = TBlockMap<TBuffer>;

  // Raises the corruption error unless the sizes and the block count the
  // subclass reports can address the file.
  void CheckBlockGeometry() const;
  // The file offset of block Number (>= 1).
  int64_t BlockPosition(int32_t Number) const;
  TBuffer* FindBuffer(int32_t Number) const;
  // The cached block Number: the first MRUBuffers() of the most-recently-
  // used list probed first, then the block map; null when not cached.
  TBuffer* LookUpBuffer(int32_t Number) const;
  // Takes Buffer, just found or read, for a holder: its image kept when
  // keeping (a block just read keeps the bytes read), off the reusable
  // list, its use count raised.
  TBuffer* TakeBuffer(TBuffer* Buffer);
  // Keeps Buffer's disk image unless it is changed, held or kept already:
  // DiskImage, the bytes the buffer was just read from, or the bytes the
  // last flush wrote from its present content, or else its rendering.
  void KeepImage(const TBuffer& Buffer, std::span<const uint8_t> DiskImage = {});
  // On a miss: Reader's read lock showed another process's change.
  bool MissFindsChange(TCacheReader* Reader);
  // Blocks a miss on BufferNum reads: Reader's read-ahead count within the
  // file for a read ahead in a Direction, else 1.
  int32_t ReadAheadCount(TCacheReader* Reader, int32_t BufferNum, bool ReadAhead,
                         uint8_t Direction);
  // GetBuffer's work: block BufferNum with its use count raised, or null when
  // Reader's read lock showed another process's change.
  TBuffer* FetchBuffer(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum,
                       bool ReadAhead, uint8_t Direction);

  // GetChainedBuffer's work, with FetchBuffer's null.
  TBuffer* FetchChainedBuffer(TCacheReader* Reader, uint8_t DefinitionPos, int32_t BufferNum,
                              int32_t From, int32_t RunBlocks);
  // The blocks a chain's run read takes on a miss on BufferNum, reached from
  // From (its neighbour) in Direction: a quarter of RunBlocks to start, twice
  // the run's blocks when From lies in the run, at most RunBlocks and never
  // past either end of the file.
  int32_t ChainRunCount(int32_t BufferNum, int32_t From, uint8_t Direction,
                        int32_t RunBlocks) const;

  // The most-recently-used list; linking at the head stamps the buffer's
  // LastUse with a tick above every other but the warm ones, moving to the
  // tail (the cold end) with one below every other; unlinking drops the
  // buffer's rank.
  void LinkAtHead(TBuffer* Buffer);
  void Unlink(TBuffer* Buffer);
  void MoveToHead(TBuffer* Buffer);
  void MoveToTail(TBuffer* Buffer);
  // Puts those of Buffers that may be reused and are not listed yet on the
  // reusable list, each at its place in most-recently-used order. Reorders
  // Buffers; never allocates or raises. The walk is as long as the listed
  // buffers more recent than the oldest one placed, short for a buffer just
  // used.
  void LinkReusable(std::span<TBuffer*> Buffers) noexcept;
  // Lists Buffer, not listed, reusable before Next (at the end when null),
  // which must be its place in most-recently-used order.
  void InsertReusable(TBuffer* Buffer, TBuffer* Next) noexcept;
  void UnlinkReusable(TBuffer* Buffer);
  static bool IsWarm(const TBuffer& Buffer) {
    return Buffer.LastUse() >= kFirstUseTick + kWarmTicks;
  }
  // Ranks Buffer, put back and not yet on the reusable list, warm; when the
  // warm share is full the least recent warm buffer on the reusable list
  // goes back among the others (at their head), and without one Buffer
  // stays where it is.
  void RankWarm(TBuffer* Buffer);

  // A buffer for block Number, which must not be cached yet: a new one while
  // the cache has room, else a victim, else a new one after the cache grew.
  // It is in FBuffers, at the MRU head and initialised.
  TBuffer* AddBuffer(uint8_t DefinitionPos, int32_t Number);
  // The buffer to reuse under the file's sharing rules, or null.
  TBuffer* ChooseVictim();
  // The least recently used buffer that is neither in use nor dirty, or null.
  TBuffer* FindVictimBuffer() const { return FLastReusable; }
  // Takes Buffer out of every list and frees it.
  void DiscardBuffer(TBuffer* Buffer);

  // Reads Count blocks ending (backward) or starting (forward) at BufferNum
  // with one read and caches them; the requested block is handled last and
  // returned, or null when the read did not reach it.
  TBuffer* ReadBuffers(uint8_t DefinitionPos, int32_t BufferNum, uint8_t Direction, int32_t Count);
  // The sequential run's disk image of block Number, or null when the run
  // does not hold it.
  const uint8_t* RunImage(int32_t Number) const;
  // Reads a new sequential run of Count blocks ending (backward) or starting
  // (forward) at BufferNum with one read; the image of BufferNum, or null
  // when the read did not reach it.
  const uint8_t* ReadRun(int32_t BufferNum, uint8_t Direction, int32_t Count);
  // Block Number, not cached, cached from Image, its sequential run's image,
  // for a holder (GetBuffer) rather than read again.
  TBuffer* CacheRunBlock(uint8_t DefinitionPos, int32_t Number, const uint8_t* Image);
  void DropRun() { FRunCount = 0; }
  // Blocks of the read in progress that a flush rewrites must not be taken
  // from the older bytes read before it: copies the run of Bytes written at
  // FilePos into the read area where they overlap.
  void PatchReadArea(int64_t FilePos, const uint8_t* Bytes, int64_t Count);
  // Gives FWriteBuffers room for FBufferCapacity buffers.
  void ReserveWriteList();
  // Makes FWriteBuffers the blocks FlushBuffers writes, in the order it
  // writes them: an exclusive file's flagged blocks not in use by number, a
  // shared file's in the order released.
  void GatherWriteList();
  // The buffers from FWriteBuffers[First] on that one write takes: those of
  // consecutive numbers, at most as many as one transfer holds; a block
  // rewritten often goes alone.
  std::size_t RunLength(std::size_t First) const;
  // Writes FWriteBuffers[First, First + Count) with one write.
  void WriteRun(std::size_t First, std::size_t Count);

  TBufferedFileOwner* FOwner;
  std::unique_ptr<uint8_t[]> FReadBuffer;  // the read in progress
  int32_t FReadSize = 0;                   // bytes it asked for, 0 when none is in progress
  int64_t FReadFilePos = 0;                // its file offset
  std::vector<uint8_t> FWriteBuffer;       // the run being written
  // The sequential run: the disk images of blocks FRunFirst .. FRunFirst +
  // FRunCount - 1 as one read of a scan brought them in, kept beside the
  // cache so that a scan takes no buffer, map entry or list move per block
  // and evicts nothing. A cached block's buffer takes precedence over its
  // image here, which is stale once the buffer changed; an image of a block
  // not cached is the block's content on disk, since every write of this
  // file drops the run where it overlaps (WriteAt) and every other change
  // of the file reaches the cache through FreeBuffers or TruncateAt, which
  // drop it whole.
  std::vector<uint8_t> FRunImages;
  int32_t FRunFirst = 0;
  int32_t FRunCount = 0;
  // Blocks a copying read-ahead caches at most (CopyBlock). A block served
  // from the cache costs its hold and two moves in the lists, one from the
  // run a decoding alone: past a few dozen blocks, the one read of a run
  // costs less than those.
  static constexpr int32_t kMaxCachedReadAhead = 32;
  TBuffer* FFirstBuffer = nullptr;
  TBuffer* FLastBuffer = nullptr;
  // LastUse ticks: the head's count up from the middle of the range, the
  // tail's down from it, so that LastUse falls along the MRU list; a warm
  // buffer's tick is raised by kWarmTicks above every other.
  static constexpr uint64_t kFirstUseTick = uint64_t{1} << 62;
  static constexpr uint64_t kWarmTicks = uint64_t{1} << 62;
  // Buffers ranked warm at most: the roots and inner pages of the few
  // indexes a search walks. A larger share leaves too little of the cache to
  // the leaves a count scans again and again.
  static constexpr int32_t kMaxWarmBuffers = 16;
  int32_t FWarmBuffers = 0;  // buffers in FBuffers whose LastUse is warm
  uint64_t FUseTick = kFirstUseTick;
  uint64_t FColdTick = kFirstUseTick;
  uint64_t FContentStamps = 0;  // content stamps drawn so far
  uint64_t FContentChanges = 0;
  TBuffer* FFirstReusable = nullptr;
  TBuffer* FLastReusable = nullptr;
  // The last warm buffer on the reusable list, which the warm ones lead;
  // null without one there. An ordinary buffer put back is placed after it
  // without a walk past the warm ones.
  TBuffer* FLastWarmReusable = nullptr;
  TBufferMap FBuffers;
  int32_t FBufferCapacity = 1;
  // In FBuffers, each with WriteFlag set. Its capacity is kept at
  // FBufferCapacity or more (ReserveWriteList), so that a release never
  // allocates.
  std::vector<TBuffer*> FWriteBuffers;
  // Blocks FreeBuffers dropped while in use (a reader holds a page while a
  // fetch beside it finds the table changed): outside the cache, freed when
  // their last hold puts them back.
  std::vector<std::unique_ptr<TBuffer>> FDetachedBuffers;
  // Blocks FreeBuffers(KeepBlocks) dropped while nothing held them, kept
  // for AddBuffer to take before it allocates: a table emptied and filled
  // again (a statement's result at each execution) reuses its blocks as a
  // full cache reuses its victims. No more than the cache held; gone when
  // the file closes.
  std::vector<std::unique_ptr<TBuffer>> FSpareBuffers;
  TKeptImages FKeptImages;
  // The disk state LearnDiskState keeps: the file's length, -1 when not
  // known, and its header's bytes, empty when not known; never longer than
  // the length.
  int64_t FKnownLength = -1;
  std::vector<uint8_t> FKnownHeader;
  // Drops what is known of the disk: a write or cut that may have left it
  // other than this object can tell.
  void ForgetDiskState() {
    FKnownLength = -1;
    FKnownHeader.clear();
  }
  // The renderings WaitingChanges made, each tagged with its buffer's
  // content stamp, for the flush that writes them; once written, the file's
  // bytes, which an image kept later takes for a block still of that stamp
  // instead of rendering it again: the next write lock takes them over
  // (StartKeepingImages), an image kept under the same lock copies one.
  // Gone at the next WaitingChanges or write lock, when the flush fails or
  // is put back, and whenever the cache is emptied or the file cut.
  TKeptImages FStagedImages;
  int32_t FCacheHits = 0;
  int32_t FCacheMisses = 0;
  int32_t FReads = 0;
  int64_t FTotalReads = 0;
  int32_t FWrites = 0;
  int32_t FReadAheadBuffers = 0;
  bool FBufferAll = false;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  bool FWrittenTo = false;
  bool FInTransaction = false;
};

}  // namespace kolvex
