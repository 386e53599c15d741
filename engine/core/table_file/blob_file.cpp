/*
 * Stores BLOB values as chains of fixed-size blocks behind a file header, on top of the buffered
 * file's cache. ReadBlobChain and WriteBlobChain move a TBlobBuffer's stored bytes from and to
 * blocks. Writing reuses the value's own chain first, then the free chain, and lengthens the file
 * last; the header's NextFree and NextEnding keep track of both. While a journal is set, blocks
 * are imaged before they change, so that RollBackWrites can undo the writes. Blocks and header are
 * plain in memory and encrypted only in the images bound for disk.
 */
#include "engine/core/table_file/blob_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// Header field offsets after the prologue.
constexpr std::size_t kBlobIsDirtyAt = 33;
// Should the prologue's length change, the build stops here instead of letting the flag overlap
// it.
static_assert(kBlobIsDirtyAt == TTableFilePrologue::kEncodedLength);

// Block header field offsets.
constexpr std::size_t kPrevNumberAt = 0;
constexpr std::size_t kNextNumberAt = 4;
constexpr std::size_t kBlockLengthAt = 8;
// Length takes two bytes, so the signature starts at 10 and the total at 14. These are not
// four-byte boundaries, which is why fields are encoded one by one. The header ends at 14 + 4 =
// 18.
constexpr std::size_t kBlockSignatureAt = 10;
constexpr std::size_t kTotalLengthAt = 14;
static_assert(kTotalLengthAt + 4 == TBlockHeader::kEncodedLength);

}  // namespace

// ---- On-disk records ----

void TBlobHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  std::fill(Image.begin(), Image.end(), 0);
  Prologue.EncodeTo(Image.first<TTableFilePrologue::kEncodedLength>());
  PutLittleEndian(Image, kBlobIsDirtyAt, IsDirty);
}

bool TBlobHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  // Decoding goes into a local header, so a refused prologue leaves this one unchanged.
  TBlobHeader read;
  if (!read.Prologue.DecodeFrom(Image.first<TTableFilePrologue::kEncodedLength>())) return false;
  read.IsDirty = GetLittleEndian<uint8_t>(Image, kBlobIsDirtyAt) != 0;
  *this = read;
  return true;
}

void TBlockHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  PutLittleEndian<int32_t>(Image, kPrevNumberAt, PrevNumber);
  PutLittleEndian<int32_t>(Image, kNextNumberAt, NextNumber);
  PutLittleEndian<uint16_t>(Image, kBlockLengthAt, Length);
  PutLittleEndian<int32_t>(Image, kBlockSignatureAt, Signature);
  PutLittleEndian<int32_t>(Image, kTotalLengthAt, TotalLength);
}

// Accepts any bytes and always returns true; TBlock::Read checks Length against the data area.
bool TBlockHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  PrevNumber = GetLittleEndian<int32_t>(Image, kPrevNumberAt);
  NextNumber = GetLittleEndian<int32_t>(Image, kNextNumberAt);
  Length = GetLittleEndian<uint16_t>(Image, kBlockLengthAt);
  Signature = GetLittleEndian<int32_t>(Image, kBlockSignatureAt);
  TotalLength = GetLittleEndian<int32_t>(Image, kTotalLengthAt);
  return true;
}

// ---- Blocks ----

TBlock::TBlock(TBlobFile& Owner) : TBuffer(Owner), FBlobFile(Owner) {}

// The range check runs before the cast, so a negative or too large length raises instead of being
// cut to 16 bits. As in the setters below, an equal value does not dirty the block.
void TBlock::SetLength(int32_t Value) {
  CheckDataRange(0, Value);
  if (FHeader.Length == Value) return;
  FHeader.Length = static_cast<uint16_t>(Value);
  SetIsDirty(true);
}

void TBlock::SetTotalLength(int32_t Value) {
  if (FHeader.TotalLength == Value) return;
  FHeader.TotalLength = Value;
  SetIsDirty(true);
}

void TBlock::SetSignature(int32_t Value) {
  if (FHeader.Signature == Value) return;
  FHeader.Signature = Value;
  SetIsDirty(true);
}

void TBlock::SetPrevNumber(int32_t Value) {
  if (FHeader.PrevNumber == Value) return;
  FHeader.PrevNumber = Value;
  SetIsDirty(true);
}

void TBlock::SetNextNumber(int32_t Value) {
  if (FHeader.NextNumber == Value) return;
  FHeader.NextNumber = Value;
  SetIsDirty(true);
}

void TBlock::CheckDataRange(int32_t Offset, int32_t Count) const {
  // The sum is taken in 64 bits: an Offset of 2147483647 with a Count of 1 would overflow an int32
  // and could slip past the check.
  if (Offset < 0 || Count < 0 || int64_t{Offset} + Count > Size())
    FBlobFile.Raise(KOLVEX_INVALIDBLOBLEN);
}

int32_t TBlock::GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const {
  CheckDataRange(Offset, LengthToGet);
  // Only used bytes are returned. With a Length of 100, asking for 50 at offset 80 gives 20, and
  // at offset 120 the negative rest is clamped to 0.
  const int32_t count = std::clamp(FHeader.Length - Offset, 0, LengthToGet);
  if (count > 0) std::memcpy(BlobBuffer, Buffer() + Offset, count);
  return count;
}

int32_t TBlock::PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer) {
  CheckDataRange(Offset, LengthToSet);
  if (LengthToSet > 0) std::memcpy(Buffer() + Offset, BlobBuffer, LengthToSet);
  // The write's end becomes the block's length even if it was longer before: 10 bytes put at
  // offset 0 of a block of 100 leave a length of 10.
  FHeader.Length = static_cast<uint16_t>(Offset + LengthToSet);
  SetIsDirty(true);
  return LengthToSet;
}

void TBlock::TruncateBlockData(int32_t Offset) {
  // An offset equal to Size() is refused too, so at least one byte is cleared.
  if (Offset < 0 || Offset >= Size()) FBlobFile.Raise(KOLVEX_INVALIDBLOBLEN);
  std::memset(Buffer() + Offset, 0, Size() - Offset);
  FHeader.Length = static_cast<uint16_t>(Offset);
  SetIsDirty(true);
}

void TBlock::Copy(const TBuffer& ToCopy) {
  TBuffer::Copy(ToCopy);
  // The journal's images depend on this: without the header, a rollback would restore the bytes
  // but not the links, length and signature.
  if (const auto* block = dynamic_cast<const TBlock*>(&ToCopy)) FHeader = block->FHeader;
}

void TBlock::Initialize(uint8_t DefinitionPos) {
  TBuffer::Initialize(DefinitionPos);
  FHeader = {};
}

void TBlock::Read(std::span<const uint8_t> DiskImage) {
  // A block in use, changed or flagged as read keeps its contents, since the disk image would
  // overwrite them. The flag is used up here, so it holds off one read only.
  if (UseCount() > 0 || IsDirty() || ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  const auto blockSize = static_cast<std::size_t>(FBlobFile.IOBlockSize());
  if (DiskImage.size() < blockSize) FBlobFile.RaiseCorruptError();
  std::vector<uint8_t> deciphered;
  std::span<const uint8_t> image = DiskImage.first(blockSize);
  if (FBlobFile.CryptoData() != nullptr) {
    // DiskImage is read-only, so deciphering needs a copy. Without crypto data the image is used
    // directly.
    deciphered.assign(image.begin(), image.end());
    FBlobFile.Decrypt(deciphered);
    image = deciphered;
  }
  TBlockHeader header;
  // The checks come before the first assignment, so a corrupt image leaves the block's header and
  // bytes as they were.
  if (!header.DecodeFrom(image.first<TBlockHeader::kEncodedLength>()) || header.Length > Size())
    FBlobFile.RaiseCorruptError();
  FHeader = header;
  std::memcpy(Buffer(), image.data() + TBlockHeader::kEncodedLength, Size());
  SetIsDirty(false);
}

void TBlock::Render(std::span<uint8_t> DiskImage) const {
  const auto blockSize = static_cast<std::size_t>(FBlobFile.IOBlockSize());
  if (DiskImage.size() < blockSize) FBlobFile.RaiseCorruptError();
  const std::span<uint8_t> image = DiskImage.first(blockSize);
  FHeader.EncodeTo(image.first<TBlockHeader::kEncodedLength>());
  std::memcpy(image.data() + TBlockHeader::kEncodedLength, Buffer(), Size());
  // Encryption comes last and covers header and data together. It works on the image, so the
  // cached block stays readable.
  FBlobFile.Encrypt(image);
}

// ---- Opening, creating and the header ----

void TBlobFile::Raise(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(ErrorCode, {.TableName = ProperFileName()});
}

void TBlobFile::RaiseCorruptError() const {
  Raise(KOLVEX_MEMOCORRUPT);
}

void TBlobFile::CheckBlobBlockSize(uint16_t ErrorCode) const {
  if (FBlobBlockSize < kMinBlobBlockSize || FBlobBlockSize > kMaxBlobBlockSize) Raise(ErrorCode);
}

void TBlobFile::OpenFile() {
  // The same size check reports a corrupt header for an existing file and a limit error for a new
  // one.
  CheckBlobBlockSize(KOLVEX_HEADERCORRUPT);
  TBufferedFile::OpenFile();
  try {
    FHeader = {};
    ReadHeader();
    InitializeBuffers();
  } catch (...) {
    // A file whose header was refused must not stay open. The first exception then goes on to the
    // caller.
    CloseFile();
    throw;
  }
}

void TBlobFile::CreateFile() {
  CheckBlobBlockSize(KOLVEX_BLOBLIMIT);
  TBufferedFile::CreateFile();
  FHeader = {};
  FHeader.Prologue = TTableFilePrologue::ForNewFile();
  // Nothing is written here; the flag makes the next WriteHeader store the new header even when it
  // is not forced.
  FHeader.IsDirty = true;
}

void TBlobFile::ReadHeader() {
  std::array<uint8_t, TBlobHeader::kEncodedLength> image;
  ReadAt(0, image.data(), TBlobHeader::kEncodedLength);
  Decrypt(image);
  // The prologue is examined before decoding so that its own error code reaches the caller. A
  // failed decode can only report a corrupt header.
  if (const uint16_t error = TTableFilePrologue::RefusalError(
          std::span(image).first<TTableFilePrologue::kEncodedLength>()))
    Raise(error);
  TBlobHeader header;
  if (!header.DecodeFrom(image)) Raise(KOLVEX_HEADERCORRUPT);
  FHeader = header;
  // The flag on disk is ignored: WriteHeader encodes the header before clearing the flag, so the
  // file usually holds it set. In memory it means changes not yet written.
  FHeader.IsDirty = false;
}

bool TBlobFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // The new stamp is kept only once it is on disk: a stamp in memory that the
  // file lacks would make the next CheckForChanges see another process.
  TBlobHeader written = FHeader;
  written.Prologue.UpdateStamp = AddWrapping(written.Prologue.UpdateStamp, 1);
  std::array<uint8_t, TBlobHeader::kEncodedLength> image;
  written.EncodeTo(image);
  Encrypt(image);
  // If this raises, the dirty flag also stays set, so the next call tries again with the same
  // stamp.
  WriteAt(0, image.data(), TBlobHeader::kEncodedLength);
  FHeader.Prologue.UpdateStamp = written.Prologue.UpdateStamp;
  SetWrittenTo(true);
  FHeader.IsDirty = false;
  return true;
}

// Tells which range a header write would touch, without writing. The result is true when the
// header is or was among the writes.
bool TBlobFile::ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const {
  const bool header = HeaderWritten || FHeader.IsDirty;
  if (header) Writes.push_back({0, TBlobHeader::kEncodedLength});
  return header;
}

void TBlobFile::RewriteHeaderArea() {
  FHeader.IsDirty = true;
}

void TBlobFile::UpdateHeaderStamp() {
  // This counts in memory only, and the WriteHeader that follows adds one more: a stamp of 7
  // becomes 8 here and 9 on disk.
  FHeader.Prologue.UpdateStamp = AddWrapping(FHeader.Prologue.UpdateStamp, 1);
  FHeader.IsDirty = true;
  SetWrittenTo(true);
}

void TBlobFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  EmptyHeader();
}

void TBlobFile::EmptyHeader() {
  FHeader.Prologue.VersionNum = TDataEngine::kTableFileVersion;
  // The update stamp goes on counting: emptied files counted from 0 again
  // would come back to stamps that a reader took for a state before them.
  FHeader.Prologue.NextEnding = 1;
  FHeader.Prologue.NextFree = 0;
  FHeader.IsDirty = true;
}

bool TBlobFile::ValidBlockNumber(int32_t Number) const {
  // Zero is valid because it marks the end of a chain. With five blocks in the file, 0 to 5 pass
  // and 6 fails.
  return Number == 0 || (Number >= 1 && Number <= IOBlocksUsed());
}

void TBlobFile::CheckHeader() {
  if (!ValidBlockNumber(FHeader.Prologue.NextFree)) Raise(KOLVEX_HEADERCORRUPT);
}

// Checks the header against the file's real size and returns whether it was sound. With
// VerifyOnly, faults are logged but nothing is changed.
bool TBlobFile::RepairHeader(bool VerifyOnly) {
  CheckBlobBlockSize(KOLVEX_HEADERCORRUPT);
  bool sound = true;
  const auto report = [&](const std::string& Fault) {
    sound = false;
    Log(VerifyOnly ? Fault : Fault + ", error fixed");
  };
  const int64_t blockBytes = std::max<int64_t>(GetSize() - TBlobHeader::kEncodedLength, 0);
  // With blocks of 512 bytes, 1300 bytes after the header make two whole blocks. The remaining 276
  // are cut off and NextEnding should be 3.
  const int64_t wholeBlocks = blockBytes / FBlobBlockSize;
  if (blockBytes % FBlobBlockSize != 0) {
    report("BLOB blocks not aligned on even block size boundaries");
    if (!VerifyOnly) TruncateAt(TBlobHeader::kEncodedLength + wholeBlocks * FBlobBlockSize);
  }
  if (FHeader.Prologue.NextEnding != wholeBlocks + 1) {
    report("Physical BLOB block count not correct");
    if (!VerifyOnly) FHeader.Prologue.NextEnding = static_cast<int32_t>(wholeBlocks + 1);
  }
  // This follows the NextEnding correction because ValidBlockNumber measures against it. Dropping
  // the pointer to 0 leaves the free chain empty.
  if (!ValidBlockNumber(FHeader.Prologue.NextFree)) {
    report("Invalid free BLOB block pointer in header");
    if (!VerifyOnly) FHeader.Prologue.NextFree = 0;
  }
  if (!VerifyOnly) {
    FHeader.Prologue.VersionNum = TDataEngine::kTableFileVersion;
    FHeader.IsDirty = true;
  }
  return sound;
}

void TBlobFile::Log(const std::string& LogMessage) const {
  if (FRepairLog) FRepairLog(LogMessage);
}

void TBlobFile::Encrypt(std::span<uint8_t> Bytes) const {
  // Without crypto data the bytes stay as they are, so callers need not ask first.
  if (FCryptoData != nullptr)
    GetDataEngine().Encrypt(FCryptoData, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TBlobFile::Decrypt(std::span<uint8_t> Bytes) const {
  if (FCryptoData != nullptr)
    GetDataEngine().Decrypt(FCryptoData, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// ---- The cache's questions ----

int32_t TBlobFile::IOBlocksUsed() const {
  // A NextEnding of 8 means seven blocks. A value below 1 gives -1, against which every block
  // number except 0 is invalid.
  return FHeader.Prologue.NextEnding >= 1 ? FHeader.Prologue.NextEnding - 1 : -1;
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() {
  return std::make_unique<TBlock>(*this);
}

void TBlobFile::CheckFileLimits() {
  // The first test keeps IncIOBlocksUsed from overflowing the counter; the second asks whether one
  // more block still fits the size limit.
  if (FHeader.Prologue.NextEnding == std::numeric_limits<int32_t>::max() ||
      FileSize() + IOBlockSize() > GetDataEngine().FMaximumFileSize)
    Raise(KOLVEX_TABLEFULL);
}

void TBlobFile::IncIOBlocksUsed() {
  ++FHeader.Prologue.NextEnding;
  FHeader.IsDirty = true;
}

int32_t TBlobFile::GetTargetBufferCount() {
  const TDataEngine& engine = GetDataEngine();
  return TargetBufferCount(engine.FMaxBlobBufferSize, engine.FMaxBlobBufferCount, BufferSize(),
                           sizeof(TBlock));
}

// ---- Blocks and the free chain ----

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  // Names the block AllocateBlobBlock would hand out next, without taking it: the head of the free
  // chain, or the number just past the file's last block.
  return FHeader.Prologue.NextFree != 0 ? FHeader.Prologue.NextFree : FHeader.Prologue.NextEnding;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t Value) {
  if (FHeader.Prologue.NextFree == Value) return;
  FHeader.Prologue.NextFree = Value;
  FHeader.IsDirty = true;
}

bool TBlobFile::GetBlock(TCacheReader* Reader, int32_t BlockNum, TBlockHold& Block) {
  Block.Release();
  // Numbers often come from links read from disk, so one outside the file raises instead of
  // reaching the cache. A false result is left to the caller to judge.
  if (BlockNum < 1 || BlockNum > IOBlocksUsed()) RaiseCorruptError();
  return GetBuffer(Reader, 0, BlockNum, false, kReadForward, Block);
}

void TBlobFile::GetBlockToWrite(TCacheReader* Reader, int32_t BlockNum, TBlockHold& Block) {
  if (!GetBlock(Reader, BlockNum, Block)) RaiseCorruptError();
  // The image must be taken here, before the caller gets the block and changes it.
  JournalBlock(*Block);
}

TBlockHold TBlobFile::AllocateBlobBlock(TCacheReader* Reader) {
  TBlockHold block;
  const int32_t head = FHeader.Prologue.NextFree;
  if (head == 0) {
    // NextEnding is one past the last block and GetBlock would refuse it, hence the direct call to
    // GetBuffer.
    if (!GetBuffer(Reader, 0, FHeader.Prologue.NextEnding, false, kReadNoDirection, block))
      RaiseCorruptError();
    if (FJournal != nullptr) {
      FJournal->FAddedBlocks.push_back(block->Number());
      // An added block has no earlier state to restore. Listing it as kept stops JournalBlock from
      // imaging it later; a rollback frees it instead.
      FJournal->FKept.insert(block->Number());
    }
  } else {
    GetBlockToWrite(Reader, head, block);
    // The hold just taken counts as one, so more means somebody else is using a block that is
    // supposed to be free.
    if (block->UseCount() > 1) RaiseCorruptError();
    const int32_t next = block->NextNumber();
    // A block linked to itself would be handed out again and again. Both checks come before the
    // header takes the new head.
    if (next == head || !ValidBlockNumber(next)) RaiseCorruptError();
    SetNextFreeBlockNumber(next);
  }
  // Clears the link of the free chain, so it must come after NextNumber was read above.
  block->Initialize(0);
  block->SetIsDirty(true);
  return block;
}

// ---- Chains ----

void TBlobFile::VisitBlock(int32_t Number, TVisitedBlocks& Visited) const {
  // A repeated number means the chain loops: 3, 7, 3 raises at the second 3, so a damaged chain
  // cannot be followed forever.
  if (Number < 1 || Number > IOBlocksUsed() || !Visited.insert(Number).second) RaiseCorruptError();
}

bool TBlobFile::ReadBlobChain(TBlobBuffer& Value) {
  if (Value.FBlockNumber == 0) {
    Value.TakeStoredBytes({});
    return true;
  }
  TBlockHold block;
  if (!GetBlock(Value.FDataCursor, Value.FBlockNumber, block)) return false;
  // A different signature means the chain does not belong to this value. That is reported as
  // false, not raised, and the value stays untouched.
  if (block->Signature() != Value.FSignature) return false;

  // A TotalLength the file's blocks cannot hold is not believed, so that a
  // damaged block cannot make the value take more memory than the file; nor
  // one that its first block contradicts: a written first block uses
  // min(TotalLength, data area) bytes and links on when the value needs more.
  const int32_t total = block->TotalLength();
  if (total < 0 || total > int64_t{IOBlocksUsed()} * BufferSize()) RaiseCorruptError();
  if (total > 0 && (block->Length() != std::min(total, BufferSize()) ||
                    (total > BufferSize() && block->NextNumber() == 0)))
    RaiseCorruptError();
  // The chain is read aside: on any failure the value stays as it was. The
  // copy grows block by block, so that it never takes more memory than the
  // blocks the chain really has.
  std::vector<uint8_t> stored;
  TVisitedBlocks visited{Value.FBlockNumber};
  int32_t copied = 0;
  while (true) {
    // A block another holder is changing cannot be read consistently.
    if (block->UseCount() > 1) RaiseCorruptError();
    // With 494 data bytes per block, a total of 1000 is read as 494, 494 and 12.
    const int32_t wanted = std::min(BufferSize(), total - copied);
    stored.resize(static_cast<std::size_t>(copied + wanted));
    const int32_t got = block->GetBlockData(0, wanted, stored.data() + copied);
    copied += got;
    // Reaching the total ends the walk even if more links follow, because a value that shrank
    // keeps its spare blocks. A short block or a missing link also ends it, and the test after the
    // loop reports that.
    if (got < wanted || copied == total || block->NextNumber() == 0) break;
    const int32_t next = block->NextNumber();
    VisitBlock(next, visited);
    if (!GetBlock(Value.FDataCursor, next, block)) return false;
  }
  if (copied != total) Raise(KOLVEX_ENDOFBLOB);
  Value.TakeStoredBytes(std::move(stored));
  return true;
}

void TBlobFile::WriteBlobChain(TBlobBuffer& Value) {
  if (Value.Size() == 0) {
    WriteEmptyBlobChain(Value);
  } else if (Value.CompressionLevel() == 0) {
    WriteChainBytes(Value, {Value.Buffer(), static_cast<std::size_t>(Value.Size())});
  } else {
    const std::vector<uint8_t> stored = Value.CompressBlobBuffer();
    // The block header keeps the total as an int32, so a longer compressed form could not be
    // recorded.
    if (stored.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      Raise(KOLVEX_INVALIDBLOBLEN);
    WriteChainBytes(Value, stored);
  }
  // Reached only when the write went through; after an error the value is still dirty.
  Value.FIsDirty = false;
}

void TBlobFile::WriteEmptyBlobChain(TBlobBuffer& Value) {
  // An empty value without a chain needs no block. One with a chain keeps all its blocks and only
  // gets a total of 0, so a later write can reuse them.
  if (Value.FBlockNumber == 0) return;
  TBlockHold block;
  GetBlockToWrite(Value.FDataCursor, Value.FBlockNumber, block);
  block->SetTotalLength(0);
  block->SetSignature(Value.FSignature);
}

void TBlobFile::FetchNextBlock(TCacheReader* Reader, TBlockHold& Block, TVisitedBlocks& Visited) {
  const int32_t current = Block->Number();
  const int32_t next = Block->NextNumber();
  TBlockHold following;
  // Links already present are followed before a block is allocated, so a three-block chain that
  // needs four takes only one new block.
  if (next != 0) {
    VisitBlock(next, Visited);
    GetBlockToWrite(Reader, next, following);
  } else {
    // A free chain that leads back into this chain would hand out a block
    // the value already uses.
    if (Visited.contains(GetNextFreeBlockNumber())) RaiseCorruptError();
    following = AllocateBlobBlock(Reader);
    VisitBlock(following->Number(), Visited);
    // The link is set only after the new block passed its checks. The current block was journaled
    // or recorded as added when it was obtained, so it may be changed here.
    Block->SetNextNumber(following->Number());
  }
  following->SetPrevNumber(current);
  // Only the first block carries the value's signature and total. A reused block could still hold
  // old ones, so both are cleared.
  following->SetSignature(0);
  following->SetTotalLength(0);
  // The current block stays held until here, because its link may still have to be set.
  Block = std::move(following);
}

void TBlobFile::WriteChainBytes(TBlobBuffer& Value, std::span<const uint8_t> Stored) {
  const auto total = static_cast<int32_t>(Stored.size());
  TBlockHold block;
  if (Value.FBlockNumber != 0) {
    GetBlockToWrite(Value.FDataCursor, Value.FBlockNumber, block);
  } else {
    block = AllocateBlobBlock(Value.FDataCursor);
    Value.FBlockNumber = block->Number();
  }
  block->SetSignature(Value.FSignature);
  block->SetTotalLength(total);
  TVisitedBlocks visited{Value.FBlockNumber};
  int32_t written = 0;
  // Fills each block from its start and moves on while bytes remain: 1000 bytes at 494 per block
  // need three rounds. Old blocks past the last one stay linked.
  while (true) {
    const int32_t count = std::min(BufferSize(), total - written);
    written += block->PutBlockData(0, count, Stored.data() + written);
    if (written == total) break;
    FetchNextBlock(Value.FDataCursor, block, visited);
  }
}

// ---- The write journal ----

void TBlobFile::SetWriteJournal(TBlobWriteJournal* Journal) {
  FJournal = Journal;
  // Setting a started journal again keeps the free head first recorded, so a rollback still
  // returns to the beginning.
  if (Journal == nullptr || Journal->FStarted) return;
  Journal->FStarted = true;
  Journal->FNextFree = FHeader.Prologue.NextFree;
}

void TBlobFile::JournalBlock(const TBlock& Block) {
  if (FJournal == nullptr) return;
  const int32_t number = Block.Number();
  // Only the first image counts; a later one would hold contents this journal's writes already
  // changed.
  if (!FJournal->FKept.insert(number).second) return;
  auto image = std::make_unique<TBlock>(*this);
  image->Copy(Block);
  FJournal->FBlocks.emplace_back(number, std::move(image));
}

void TBlobFile::RollBackWrites(TCacheReader* Reader, TBlobWriteJournal& Journal) {
  // The journal is emptied before anything is restored and is then detached, so later writes are
  // not recorded in it.
  TBlobWriteJournal taken = std::move(Journal);
  Journal = {};
  if (!taken.FStarted) return;
  if (FJournal == &Journal) FJournal = nullptr;
  TBlockHold block;
  for (const auto& [number, image] : taken.FBlocks) {
    if (!GetBlock(Reader, number, block)) RaiseCorruptError();
    // Blocks that were taken from the free chain get their old links back here too, which makes
    // that chain whole again.
    block->Copy(*image);
    // Dirty whatever the image was: the cache may have written the changed
    // block already, and the block may wait on the write list.
    block->SetIsDirty(true);
  }
  // Added blocks stay in the file and go to the front of the old free chain. With an old head of 4
  // and added blocks 9 and 10, 9 links to 4, 10 links to 9, and 10 becomes the head.
  int32_t head = taken.FNextFree;
  for (const int32_t number : taken.FAddedBlocks) {
    if (!GetBlock(Reader, number, block)) RaiseCorruptError();
    block->Initialize(0);
    block->SetNextNumber(head);
    block->SetIsDirty(true);
    head = number;
  }
  block.Release();
  // The header gets the new head last, when every link behind it is in place.
  SetNextFreeBlockNumber(head);
}

}  // namespace kolvex
