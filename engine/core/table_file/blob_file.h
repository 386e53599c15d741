// The BLOB file of a table: the values of its BLOB fields, each in a chain of
// fixed-size blocks.
//
// A table has a BLOB file only when it has BLOB fields. BlobBlockSize (B)
// comes from the data file's header; block number 0 means "no block".
//
// Layout (little-endian throughout):
//   0                      512 bytes  header, encrypted when the table is
//   512 + (n - 1) x B      B bytes    block n, n = 1, 2, ...; each block
//                                     encrypted on its own when the table is
//                                     (whole 8-byte units; a shorter tail
//                                     stays plain)
//
// Header:
//   offset width field
//      0    33  prologue         as in every table file (table_file_prologue.h):
//                                UpdateStamp, VersionNum, FileSignature; its
//                                NextFree is the head of the free-block chain
//                                (NextFreeBlock), its NextEnding the blocks in
//                                the file + 1 (NextEndingBlock)
//     33     1  IsDirty          written as it stands in memory; meaningless on disk
//     34   478  reserved, zero
//
// Block: an 18-byte block header, then B - 18 data bytes of which the first
// Length are used.
//   offset width field
//      0     4  PrevNumber   previous block of the value's chain, 0 in the first
//      4     4  NextNumber   next block of the chain, 0 in the last; in a free
//                            block the next free block
//      8     2  Length       data bytes used in this block
//     10     4  Signature    first block: the value's BLOB signature, which the
//                            record holds too; 0 in the others
//     14     4  TotalLength  first block: the bytes the chain stores for the
//                            value (compressed, when the field compresses); 0 in
//                            the others
//
// A value of N stored bytes fills ceil(N / (B - 18)) blocks, each but the last
// full. A chain belongs to its record slot: rewriting the value reuses it in
// place, and it is never shortened, so a shorter value leaves unused blocks at
// its end that a longer one takes again. An empty value that had a chain keeps
// its first block, with TotalLength 0. A reader takes a chain only when its
// first block carries the signature the record holds: another process that
// rewrote the value gave it a new one.
//
// Nothing read from the file is trusted: block numbers must address blocks of
// the file, a chain must not visit a block twice, a block's Length must fit its
// data area and a TotalLength must fit the file; anything else raises
// KOLVEX_MEMOCORRUPT.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/table_file/blob_buffer.h"
#include "engine/core/cache/buffer_hold.h"
#include "engine/core/cache/cached_block.h"
#include "engine/core/cache/buffered_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/table_file_prologue.h"

namespace kolvex {

// The block sizes a table may have.
inline constexpr int32_t kMinBlobBlockSize = 64;
inline constexpr int32_t kMaxBlobBlockSize = 65536;

struct TBlobHeader {
  static constexpr int32_t kEncodedLength = 512;

  TTableFilePrologue Prologue;  // NextFree: the free-block chain; NextEnding: blocks + 1
  bool IsDirty = false;

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // Always true: the numbers are checked where they are used, so that a
  // header repair can still mend them.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

struct TBlockHeader {
  static constexpr int32_t kEncodedLength = 18;

  int32_t PrevNumber = 0;
  int32_t NextNumber = 0;
  uint16_t Length = 0;
  int32_t Signature = 0;
  int32_t TotalLength = 0;

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // Always true: Length is judged by the block that reads the header, which
  // knows its data area, and the numbers where a chain walk follows them.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

class TBlobFile;

// One cached block: its header, and its data area (BlobBlockSize - 18 bytes)
// as the buffer.
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile& Owner);

  const TBlockHeader& Header() const { return FHeader; }
  // The setters mark the block dirty only when the value changes. A Length
  // beyond the data area raises KOLVEX_INVALIDBLOBLEN.
  uint16_t Length() const { return FHeader.Length; }
  void SetLength(int32_t Value);
  int32_t TotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t Value);
  int32_t Signature() const { return FHeader.Signature; }
  void SetSignature(int32_t Value);
  int32_t PrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t Value);
  int32_t NextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t Value);

  // Copies up to LengthToGet bytes from Offset into BlobBuffer, as many as the
  // block uses there; returns the count. Raises KOLVEX_INVALIDBLOBLEN unless
  // Offset and LengthToGet are non-negative and Offset + LengthToGet lies
  // within the data area.
  int32_t GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const;
  // Copies LengthToSet bytes from BlobBuffer to Offset; the block then uses
  // Offset + LengthToSet bytes and is dirty. Returns LengthToSet. Raises as
  // GetBlockData.
  int32_t PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer);
  // The block then uses Offset bytes, the rest of its data area is zero and it
  // is dirty. Raises KOLVEX_INVALIDBLOBLEN unless 0 <= Offset < data area.
  void TruncateBlockData(int32_t Offset);

  // The buffer and the block header.
  void Copy(const TBuffer& ToCopy) override;
  // A zeroed data area and block header.
  void Initialize(uint8_t DefinitionPos) override;
  // Deciphers the disk image of an encrypted table; a Length beyond the data
  // area raises KOLVEX_MEMOCORRUPT.
  void Read(std::span<const uint8_t> DiskImage) override;
  void Render(std::span<uint8_t> DiskImage) const override;

 private:
  // Raises KOLVEX_INVALIDBLOBLEN unless [Offset, Offset + Count) lies within
  // the data area.
  void CheckDataRange(int32_t Offset, int32_t Count) const;

  TBlobFile& FBlobFile;
  TBlockHeader FHeader;
};

using TBlockHold = TBufferHold<TBlock>;

// What chain writes changed in a BLOB file, kept while the journal is set on
// the file (TBlobFile::SetWriteJournal), so that a record change that fails
// after writing its chains can put them back: the free chain's head before
// the first write, each block as it was before its first change, and the
// blocks the writes added at the end of the file.
class TBlobWriteJournal {
 public:
  bool Empty() const { return !FStarted; }

 private:
  friend class TBlobFile;
  bool FStarted = false;
  int32_t FNextFree = 0;
  std::vector<std::pair<int32_t, std::unique_ptr<TBlock>>> FBlocks;
  std::vector<int32_t> FAddedBlocks;
  std::unordered_set<int32_t> FKept;  // the numbers of both lists
};

class TBlobFile : public TBufferedFile {
 public:
  explicit TBlobFile(TBufferedFileOwner* Owner) : TBufferedFile(Owner) {}

  // ---- Set by the owner before the file is opened or created ----
  // The table's name, which errors report.
  void SetTableName(const std::string& Value) { FTableName = Value; }
  // The table password's cipher context; null when the table is not encrypted.
  void* CryptoData() const { return FCryptoData; }
  void SetCryptoData(void* Value) { FCryptoData = Value; }
  // The block size from the data file's header.
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value) { FBlobBlockSize = Value; }
  // Where RepairHeader reports, standing in for the cursor's log.
  void SetRepairLog(TRepairLog Value) { FRepairLog = std::move(Value); }

  std::string ProperFileName() const override { return FTableName; }
  // Opening refuses a block size outside 64..65536 (KOLVEX_HEADERCORRUPT), a
  // version other than 6 (KOLVEX_OLDVERSION for one the engine can still
  // read, else KOLVEX_BADSIGNATURE) and a signature that is neither the
  // engine's nor the default one (KOLVEX_BADSIGNATURE); the file is closed
  // again then.
  void OpenFile() override;
  // A new file holds only a header, which is dirty; the table writes it.
  // A block size outside 64..65536 raises KOLVEX_BLOBLIMIT.
  void CreateFile() override;

  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  bool ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // The header of an empty file, the file left as it is: the blocks past
  // the header stay on disk, counted by nothing, until the emptied header
  // is written and the file cut back to it (TruncateToFileSize).
  void EmptyHeader();
  // Raises KOLVEX_HEADERCORRUPT when NextFreeBlock is not a valid block number.
  void CheckHeader() override;
  // Reports each fault found to the repair log and, unless VerifyOnly, mends
  // it; true when nothing was found.
  bool RepairHeader(bool VerifyOnly) override;
  // A remote table's header from the server's reply
  // (remote_table_info.cpp); the block size is the one set before.
  void UnpackStaticTableInfo(TRemoteUnpacker& Reply);

  int32_t IOBlockSize() const override { return FBlobBlockSize; }
  int32_t BufferSize() const override { return FBlobBlockSize - TBlockHeader::kEncodedLength; }
  int64_t HeaderSize() const override { return TBlobHeader::kEncodedLength; }
  // NextEnding - 1; -1 (which the cache refuses) for a header below 1.
  int32_t IOBlocksUsed() const override;
  int32_t LastUpdateStamp() const override { return FHeader.Prologue.UpdateStamp; }
  uint8_t MRUBuffers() const override { return 4; }
  uint8_t BufferExpand() const override { return 32; }

  void GetHeader(TBlobHeader& Header) const { Header = FHeader; }
  // The block a new block takes: the head of the free chain, else a new block
  // at the end.
  int32_t GetNextFreeBlockNumber() const;
  // Marks the header dirty only on a change.
  void SetNextFreeBlockNumber(int32_t Value);
  // Checks the chain of free blocks from NextFreeBlock, linked through their
  // NextNumber, as WalkFreeChain does (free_chain.h): every link a block of
  // the file, no loop. The header keeps no count of free blocks.
  std::string CheckFreeChain();

  // Block BlockNum (1..IOBlocksUsed(), else KOLVEX_MEMOCORRUPT) held in
  // Block, which first puts back what it held; false (and Block empty) when
  // the cache found that another process changed the table.
  bool GetBlock(TCacheReader* Reader, int32_t BlockNum, TBlockHold& Block);

  // The operations below that change blocks run under the table's write
  // lock, where the cache sees no other process's change: a fetch that
  // reports one raises KOLVEX_MEMOCORRUPT.

  // Takes the block GetNextFreeBlockNumber names, moves the free chain's head
  // on to its NextNumber, and hands it out held, zeroed and dirty. A head or
  // link outside the file raises KOLVEX_MEMOCORRUPT, as does a free block
  // that is in use.
  TBlockHold AllocateBlobBlock(TCacheReader* Reader);

  // The chain routines fetch Value's blocks for the cursor the value is open
  // in (FDataCursor).

  // Reads Value's chain into Value (decompressed when its field compresses),
  // which is then clean. False when the first block carries another
  // signature than Value.FSignature (Value is left alone then), or when a
  // block cannot be had because the table changed: the caller refreshes and
  // reads again. A chain that ends before its TotalLength raises
  // KOLVEX_ENDOFBLOB; any inconsistency KOLVEX_MEMOCORRUPT.
  bool ReadBlobChain(TBlobBuffer& Value);
  // Writes Value into its chain, compressed when its field compresses: the
  // chain's blocks are reused in order and new blocks allocated when it is too
  // short; a value without a chain gets one (FBlockNumber). An empty value
  // only empties the first block of the chain it has. Value is then clean.
  void WriteBlobChain(TBlobBuffer& Value);

  // While Journal is set (not null), the chain routines keep in it what they
  // change; it may gather several writes. Null stops that.
  void SetWriteJournal(TBlobWriteJournal* Journal);
  // Puts back what the writes kept in Journal changed, which is then empty:
  // each block's image and the free chain's head as they were. A block added
  // at the end stays in the file, on the free chain: the cache may have
  // written it already, and the file's end moves only forward.
  void RollBackWrites(TCacheReader* Reader, TBlobWriteJournal& Journal);

 protected:
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseCorruptError() const override;
  void RewriteHeaderArea() override;
  void CheckFileLimits() override;
  void IncIOBlocksUsed() override;
  int32_t GetTargetBufferCount() override;
  int32_t GetReadAheadBufferCount() override { return 1; }

 private:
  // The blocks a chain walk has met, to refuse a chain that loops.
  using TVisitedBlocks = std::unordered_set<int32_t>;

  [[noreturn]] void Raise(uint16_t ErrorCode) const;
  // Raises ErrorCode unless the block size is one a table may have.
  void CheckBlobBlockSize(uint16_t ErrorCode) const;
  // 0, or a block of the file.
  bool ValidBlockNumber(int32_t Number) const;
  // GetBlock for the operations that change blocks.
  void GetBlockToWrite(TCacheReader* Reader, int32_t BlockNum, TBlockHold& Block);
  // Raises KOLVEX_MEMOCORRUPT unless Number is a block of the file that the
  // walk has not met yet; then records it.
  void VisitBlock(int32_t Number, TVisitedBlocks& Visited) const;
  // The block to go on with after Block: its next block when it has one,
  // else a new one linked after it. A new block's chain fields are set.
  void FetchNextBlock(TCacheReader* Reader, TBlockHold& Block, TVisitedBlocks& Visited);
  // Writes Stored (the bytes of Value's chain) into the chain.
  void WriteChainBytes(TBlobBuffer& Value, std::span<const uint8_t> Stored);
  void WriteEmptyBlobChain(TBlobBuffer& Value);
  // Keeps Block's image in the journal before its first change.
  void JournalBlock(const TBlock& Block);
  void Encrypt(std::span<uint8_t> Bytes) const;
  void Decrypt(std::span<uint8_t> Bytes) const;
  void Log(const std::string& LogMessage) const;

  TBlobHeader FHeader;
  std::string FTableName;
  void* FCryptoData = nullptr;
  int32_t FBlobBlockSize = 0;
  TRepairLog FRepairLog;
  TBlobWriteJournal* FJournal = nullptr;

  friend class TBlock;
};

}  // namespace kolvex
