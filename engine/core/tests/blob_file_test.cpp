/*
 * Tests the blob file both as bytes on disk, compared with images built from the format's offsets,
 * and as behaviour: chains of blocks, the free chain, the block cache and the header. A typical
 * test creates a file through the fixture, stores values with WriteValue, flushes, and reopens the
 * file to read them back, sometimes after PatchFile has damaged it. A value is found again through
 * its TValueRef, which pairs the first block's number with the signature stored there. Engine
 * settings are global to the tests, so a test that changes one puts it back. The last test
 * compares random edits with plain strings.
 */
#include "engine/core/table_file/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/blob_buffer.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/password_cipher.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::CipherFor;
using testing::ErrorOf;
using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

constexpr char kBlobTableName[] = "parts";
constexpr int32_t kBlobBlockSize = 512;
// The 18 bytes are the block header, so a block of 512 carries 494 bytes of a value. Sizes given
// as multiples of this constant fill whole blocks exactly.
constexpr int32_t kDataSize = kBlobBlockSize - 18;  // data bytes of a block

// ---- Raw file access: what the tests write by hand ----

std::string FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening for both reading and writing keeps the bytes around the patch; a stream opened for
// output alone would truncate the file. The file has to exist already.
void PatchFile(const std::string& Path, int64_t At, const std::string& Bytes) {
  std::fstream out(Path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(At);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// The shift works on the unsigned value, so negative numbers such as -1 give their two's
// complement bytes whatever the byte order of the host.
std::string LE32(int32_t Value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(Value) >> (8 * i));
  return bytes;
}

std::string LE16(uint16_t Value) {
  return {static_cast<char>(Value & 0xFF), static_cast<char>(Value >> 8)};
}

// A byte image built field by field at the offsets of the format's tables.
class TImage {
 public:
  explicit TImage(std::size_t Size) : FBytes(Size, '\0') {}
  // Replaces as many bytes as it is given, so the image keeps its size as long as the field lies
  // inside it. Bytes that no call sets stay zero and are compared as zero.
  TImage& Put(std::size_t At, const std::string& Bytes) {
    FBytes.replace(At, Bytes.size(), Bytes);
    return *this;
  }
  TImage& Byte(std::size_t At, uint8_t Value) { return Put(At, std::string(1, Value)); }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

std::string DigestBytes(const TMD5Digest& Digest) {
  const auto bytes = MD5DigestBytes(Digest);
  return {bytes.begin(), bytes.end()};
}

// The 512-byte header as the format's table lays it out.
std::string GoldenHeader(int32_t UpdateStamp, int32_t NextFreeBlock, int32_t NextEndingBlock,
                         bool IsDirty) {
  // Bytes 4 to 7 and everything after byte 33 stay zero. The digest fills bytes 9 to 24, right up
  // to the free pointer at 25. No field holds the block size, so whoever opens a file has to
  // supply it.
  return TImage(512)
      .Put(0, LE32(UpdateStamp))
      .Byte(8, 6)
      .Put(9, DigestBytes(MD5DigestOfStr(GetDataEngine().FSignature)))
      .Put(25, LE32(NextFreeBlock))
      .Put(29, LE32(NextEndingBlock))
      .Byte(33, IsDirty ? 1 : 0)
      .Bytes();
}

// The 18-byte block header as the format's table lays it out.
std::string GoldenBlockHeader(int32_t Prev, int32_t Next, uint16_t Length, int32_t Signature,
                              int32_t TotalLength) {
  // The fields start at offsets 0, 4, 8, 10 and 14. The damage cases below use these offsets when
  // they patch a link, a length or a total length.
  return LE32(Prev) + LE32(Next) + LE16(Length) + LE32(Signature) + LE32(TotalLength);
}

// Block numbers start at 1, and 0 stands for no block. With blocks of 512, block 1 starts at byte
// 512 and block 3 at byte 1536.
int64_t BlockAt(int32_t Number, int32_t BlockSize = kBlobBlockSize) {
  return 512 + int64_t{Number - 1} * BlockSize;
}

// Bytes that compress somewhat: runs of a few letters between random bytes.
std::string ValueBytes(std::size_t Count, uint32_t Seed) {
  // The seed alone decides the bytes, so a test can build the expected value again from the same
  // count and seed instead of keeping a copy.
  std::mt19937 random(Seed);
  std::string bytes(Count, '\0');
  for (std::size_t i = 0; i < Count; ++i)
    bytes[i] = (i / 7) % 2 == 0 ? static_cast<char>('a' + i % 3) : static_cast<char>(random());
  return bytes;
}

TFieldDefinition BlobField(uint8_t Compression) {
  TFieldDefinition field;
  field.FieldNum = 1;
  field.FieldName = "Notes";
  field.DataType = kDataTypeBlob;
  field.SubType = kSubTypeMemo;
  field.DataSize = 8;
  field.Offset = 25;
  field.Compression = Compression;
  return field;
}

// A value of Field as a cursor would hold it.
struct TValueRef {
  int32_t BlockNumber = 0;
  int32_t Signature = 0;
};

// Writes Bytes as the value at Ref (a new chain when it has none); Ref gets
// the chain's first block.
void WriteValue(TBlobFile& File, const TFieldDefinition& Field, TValueRef& Ref,
                const std::string& Bytes) {
  // The buffer is a fresh one that knows the old chain only by its block number, so a rewrite goes
  // through the same path as a first write. It keeps a pointer to Field, which has to outlive the
  // call. If the write raises, the line that updates Ref is not reached and Ref stays as it was.
  TBlobBuffer value(nullptr);
  value.FFieldDefinition = &Field;
  value.FBlockNumber = Ref.BlockNumber;
  value.FSignature = Ref.Signature;
  value.ChangeSize(static_cast<int32_t>(Bytes.size()));
  if (!Bytes.empty()) std::memcpy(value.Buffer(), Bytes.data(), Bytes.size());
  File.WriteBlobChain(value);
  EXPECT_FALSE(value.FIsDirty);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.Buffer()), value.Size()), Bytes)
      << "the value in memory stays as written";
  Ref.BlockNumber = value.FBlockNumber;
}

std::string ReadValue(TBlobFile& File, const TFieldDefinition& Field, const TValueRef& Ref) {
  TBlobBuffer value(nullptr);
  value.FFieldDefinition = &Field;
  value.FBlockNumber = Ref.BlockNumber;
  value.FSignature = Ref.Signature;
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a refused read the caller therefore still gets whatever the buffer holds.
  EXPECT_TRUE(File.ReadBlobChain(value));
  EXPECT_FALSE(value.FIsDirty);
  return {reinterpret_cast<const char*>(value.Buffer()), static_cast<std::size_t>(value.Size())};
}

// Returns a copy of the header, which stays valid after the hold on the block ends with this
// function. The block must not be held elsewhere when this is called, since a held block cannot be
// fetched a second time.
TBlockHeader BlockHeaderOf(TBlobFile& File, int32_t Number) {
  TBlockHold block;
  EXPECT_TRUE(File.GetBlock(nullptr, Number, block));
  return block->Header();
}

TBlobHeader HeaderOf(const TBlobFile& File) {
  TBlobHeader header;
  File.GetHeader(header);
  return header;
}

// A cipher context for a password, made as the table makes it.
class BlobFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GetDataEngine().Initialize("kolvex.lck"); }

  std::string Path() const { return FDirectory / "parts.blb"; }

  std::unique_ptr<TBlobFile> NewFile(void* CryptoData, int32_t BlockSize) const {
    // Name, cipher and block size have to be set before the file is created or opened, because the
    // header is already read or written with them. The file gets the cipher as a raw pointer, so
    // the caller keeps the context alive for as long as the file is used.
    auto file = std::make_unique<TBlobFile>(nullptr);
    file->SetFileName(Path());
    file->SetTableName(kBlobTableName);
    file->SetCryptoData(CryptoData);
    file->SetBlobBlockSize(BlockSize);
    return file;
  }

  // As table creation does it: create, force the header out, size the cache.
  std::unique_ptr<TBlobFile> Create(void* CryptoData = nullptr,
                                    int32_t BlockSize = kBlobBlockSize) {
    auto file = NewFile(CryptoData, BlockSize);
    file->CreateFile();
    // This forced write gives a new file stamp 1, which is why the golden headers of files flushed
    // once more expect stamp 2.
    file->WriteHeader(true);
    file->InitializeBuffers();
    return file;
  }

  std::unique_ptr<TBlobFile> Open(void* CryptoData = nullptr, int32_t BlockSize = kBlobBlockSize) {
    auto file = NewFile(CryptoData, BlockSize);
    file->OpenFile();
    return file;
  }

  // As the table's flush does it: blocks, then the header when it changed.
  static void Flush(TBlobFile& File) {
    File.FlushBuffers();
    File.WriteHeader(false);
  }

  TempDirectory FDirectory;
};

// ---- The header ----

TEST_F(BlobFileTest, NewFileIsOneHeaderOfGoldenBytesAndReadsBack) {
  // Closing at once leaves just the header: stamp 1, no free block, and block 1 as the next one to
  // be added at the end.
  Create()->CloseFile();
  EXPECT_EQ(FileBytes(Path()), GoldenHeader(1, 0, 1, true));

  auto file = Open();
  const TBlobHeader header = HeaderOf(*file);
  EXPECT_EQ(header.Prologue.UpdateStamp, 1);
  EXPECT_EQ(header.Prologue.VersionNum, 6);
  EXPECT_EQ(header.Prologue.NextFree, 0);
  EXPECT_EQ(header.Prologue.NextEnding, 1);
  // The byte in the file is 1, as the golden header shows, yet the flag is off after opening: it
  // tells whether the header in memory has changed since it was read, not what was stored.
  EXPECT_FALSE(header.IsDirty);
  EXPECT_EQ(file->IOBlocksUsed(), 0);
  // With an empty free chain the next block is the one that would extend the file, here block 1.
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 1);
  EXPECT_FALSE(file->WriteHeader(false)) << "a clean header is not written";
  EXPECT_TRUE(file->WriteHeader(true));
  EXPECT_EQ(file->LastUpdateStamp(), 2) << "each write adds exactly 1";
}

TEST_F(BlobFileTest, ChangeDetectionStampAndClearing) {
  Create()->CloseFile();
  auto reader = Open();
  auto writer = Open();
  EXPECT_FALSE(reader->CheckForChanges());
  // Marks the header as changed, so that the write that follows goes through although it is not
  // forced.
  writer->UpdateHeaderStamp();
  writer->WriteHeader(false);
  EXPECT_TRUE(reader->CheckForChanges());
  // The first check took over the new stamp, so the same change is not reported twice.
  EXPECT_FALSE(reader->CheckForChanges());
  writer->CloseFile();
  reader->CloseFile();

  // The stamp wraps around rather than overflowing.
  PatchFile(Path(), 0, LE32(std::numeric_limits<int32_t>::max()));
  auto file = Open();
  file->WriteHeader(true);
  EXPECT_EQ(file->LastUpdateStamp(), std::numeric_limits<int32_t>::min());

  // Clearing empties the file back to its header; the stamp goes on from
  // the last one written, never back to a stamp a reader saw before.
  TFieldDefinition field = BlobField(0);
  TValueRef ref{0, 5};
  WriteValue(*file, field, ref, ValueBytes(1000, 1));
  Flush(*file);
  const int32_t stampBeforeClearing = file->LastUpdateStamp();
  // Gives the header a free pointer other than 0, so that the comparison at the end proves that
  // clearing resets it.
  file->SetNextFreeBlockNumber(2);
  file->ClearHeader();
  // The cached blocks belong to chains that the cleared file no longer has, so they are dropped
  // before the header is written and the file closed.
  file->FreeBuffers();
  file->WriteHeader(false);
  file->CloseFile();
  EXPECT_EQ(FileBytes(Path()), GoldenHeader(stampBeforeClearing + 1, 0, 1, true));
}

TEST_F(BlobFileTest, AFailedHeaderWriteKeepsTheStampThatIsOnDisk) {
  Create()->CloseFile();
  auto file = NewFile(nullptr, kBlobBlockSize);
  // Has to come before OpenFile, which decides how the file is opened. Reading the header still
  // works; only the write raises.
  file->SetReadOnly(true);  // every write to it fails
  file->OpenFile();
  const int32_t stamp = file->LastUpdateStamp();
  EXPECT_EQ(RaisedError([&] { file->WriteHeader(true); }),
            (TRaisedError{KOLVEX_WRITEERR, kBlobTableName}));
  EXPECT_EQ(file->LastUpdateStamp(), stamp);
  // If the failed write had left a raised stamp in memory, it would differ from the one on disk
  // and the file would take its own attempt for a change.
  EXPECT_FALSE(file->CheckForChanges()) << "its own failed write is no other process's change";
}

// Sets an engine setting for the rest of a scope.
template <typename T>
class TSettingGuard {
 public:
  TSettingGuard(T& Setting, T Value) : FSetting(Setting), FSaved(Setting) { Setting = Value; }
  ~TSettingGuard() { FSetting = FSaved; }
  TSettingGuard(const TSettingGuard&) = delete;
  TSettingGuard& operator=(const TSettingGuard&) = delete;

 private:
  T& FSetting;
  T FSaved;
};

// Where two byte strings first differ, instead of printing both.
::testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected) {
  if (Actual == Expected) return ::testing::AssertionSuccess();
  // The overload with four iterators stops at the end of the shorter string. When one string is
  // the start of the other, the position reported is therefore the shorter one's length.
  const auto mismatch =
      std::mismatch(Actual.begin(), Actual.end(), Expected.begin(), Expected.end());
  return ::testing::AssertionFailure()
         << "sizes " << Actual.size() << " and " << Expected.size() << ", first difference at byte "
         << (mismatch.first - Actual.begin());
}

// ---- Blocks and chains ----

TEST_F(BlobFileTest, ThousandByteValueTakesThreeBlocksOfGoldenBytes) {
  const TFieldDefinition field = BlobField(0);
  const std::string value = ValueBytes(1000, 7);
  auto file = Create();
  TValueRef ref{0, 77};
  WriteValue(*file, field, ref, value);
  EXPECT_EQ(ref.BlockNumber, 1);
  Flush(*file);
  file->CloseFile();

  // The 1000 bytes split into 494, 494 and 12. Only the first block carries the signature and the
  // total length; the others hold 0 in both fields. The last block is still written in full, with
  // 482 zero bytes after the data. NextEndingBlock is 4, one past the last block.
  std::string expected = GoldenHeader(2, 0, 4, true);
  expected += GoldenBlockHeader(0, 2, 494, 77, 1000) + value.substr(0, 494);
  expected += GoldenBlockHeader(1, 3, 494, 0, 0) + value.substr(494, 494);
  expected += GoldenBlockHeader(2, 0, 12, 0, 0) + value.substr(988) + std::string(494 - 12, '\0');
  EXPECT_TRUE(SameBytes(FileBytes(Path()), expected));
  EXPECT_EQ(ReadValue(*Open(), field, ref), value);
}

TEST_F(BlobFileTest, ValuesRoundTripAtBlockBoundariesCompressedAndNot) {
  const struct {
    const char* Name;
    int32_t Size;
  } kCases[] = {{"empty", 0},
                {"one block - 1", kDataSize - 1},
                {"one block", kDataSize},
                {"one block + 1", kDataSize + 1},
                {"100 blocks", 100 * kDataSize}};
  for (const uint8_t compression : {0, 6}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.Name) + (compression != 0 ? ", compressed" : ""));
      // Each case needs an empty file, because the block count checked below covers the whole file
      // and not just this value.
      std::filesystem::remove(Path());
      const TFieldDefinition field = BlobField(compression);
      const std::string bytes = ValueBytes(c.Size, c.Size);
      TValueRef ref{0, 1000 + c.Size};
      auto file = Create();
      WriteValue(*file, field, ref, bytes);
      Flush(*file);
      file->CloseFile();

      file = Open();
      EXPECT_EQ(ReadValue(*file, field, ref), bytes);
      // A compressed chain is sized by its packed bytes, so the expected length comes from running
      // the same compression here. An empty value stores 0 bytes even in a compressed field.
      const int32_t stored =
          compression == 0 || bytes.empty()
              ? c.Size
              : static_cast<int32_t>(
                    GetDataEngine().Compress(bytes.data(), c.Size, compression).size());
      // Rounds up to whole blocks: 494 bytes need 1 block, 495 need (495 + 493) / 494 = 2, and 0
      // bytes need none, which leaves the reference without a block number.
      EXPECT_EQ(file->IOBlocksUsed(), (stored + kDataSize - 1) / kDataSize);
      if (ref.BlockNumber != 0) {
        EXPECT_EQ(BlockHeaderOf(*file, ref.BlockNumber).TotalLength, stored);
      }
      // Makes sure that the longer cases really exercise packed data; the short ones need not
      // shrink.
      if (compression != 0 && c.Size > kDataSize) {
        EXPECT_LT(stored, c.Size);
      }
    }
  }
}

TEST_F(BlobFileTest, RewritesReuseTheChainAndNewBlocksComeFromTheFreeChainFirst) {
  const TFieldDefinition field = BlobField(0);
  auto file = Create();

  // A chain is never shortened: a shorter value leaves its tail for a longer one.
  TValueRef a{0, 1};
  WriteValue(*file, field, a, ValueBytes(3 * kDataSize, 1));
  WriteValue(*file, field, a, "short");
  EXPECT_EQ(ReadValue(*file, field, a), "short");
  EXPECT_EQ(file->IOBlocksUsed(), 3);
  // TotalLength drops to 5 while the link to block 2 stays, so the stored length and not the end
  // of the chain decides how much a read returns.
  EXPECT_EQ(BlockHeaderOf(*file, 1).TotalLength, 5);
  EXPECT_EQ(BlockHeaderOf(*file, 1).NextNumber, 2);
  const std::string regrown = ValueBytes(3 * kDataSize, 2);
  WriteValue(*file, field, a, regrown);
  EXPECT_EQ(file->IOBlocksUsed(), 3);
  EXPECT_EQ(ReadValue(*file, field, a), regrown);
  // An empty value keeps its first block, with TotalLength 0.
  WriteValue(*file, field, a, "");
  EXPECT_EQ(a.BlockNumber, 1);
  EXPECT_EQ(BlockHeaderOf(*file, 1).TotalLength, 0);
  EXPECT_EQ(ReadValue(*file, field, a), "");
  WriteValue(*file, field, a, regrown);

  // Blocks 4, 5 and 6 become the free chain 5 -> 4 -> 6.
  for (const int32_t expected : {4, 5, 6}) {
    // The free chain is still empty here, so each call extends the file and the numbers come in
    // order. The hold lasts for one pass of the loop, and the link is set while the block is held.
    TBlockHold block = file->AllocateBlobBlock(nullptr);
    EXPECT_EQ(block->Number(), expected);
    block->SetNextNumber(expected == 5 ? 4 : expected == 4 ? 6 : 0);
  }
  // Only now do the three blocks count as free. The scrambled order shows that blocks are taken by
  // following links and not by number.
  file->SetNextFreeBlockNumber(5);
  TValueRef b{0, 2};
  const std::string twoBlocks = ValueBytes(2 * kDataSize, 3);
  WriteValue(*file, field, b, twoBlocks);
  // Value b takes 5 and then 4, the first two of the free chain, which leaves 6 as its head. The
  // back link of block 4 has to be rewritten to 5, because a free block's old links mean nothing
  // to the new chain.
  EXPECT_EQ(b.BlockNumber, 5);
  EXPECT_EQ(BlockHeaderOf(*file, 5).NextNumber, 4);
  EXPECT_EQ(BlockHeaderOf(*file, 4).PrevNumber, 5);
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 6);
  TValueRef c{0, 3};
  const std::string threeBlocks = ValueBytes(3 * kDataSize, 4);
  WriteValue(*file, field, c, threeBlocks);
  EXPECT_EQ(c.BlockNumber, 6);
  // One free block is not enough for three, so c takes 6, empties the free chain and then adds 7
  // and 8 at the end of the file. That makes 8 blocks in all.
  EXPECT_EQ(BlockHeaderOf(*file, 6).NextNumber, 7);
  EXPECT_EQ(HeaderOf(*file).Prologue.NextFree, 0);
  EXPECT_EQ(file->IOBlocksUsed(), 8);
  Flush(*file);
  file->CloseFile();

  file = Open();
  EXPECT_EQ(ReadValue(*file, field, a), regrown);
  EXPECT_EQ(ReadValue(*file, field, b), twoBlocks);
  EXPECT_EQ(ReadValue(*file, field, c), threeBlocks);

  // A chain whose first block carries another signature belongs to a newer
  // value: the read fails and leaves the value alone.
  TBlobBuffer stale(nullptr);
  stale.FFieldDefinition = &field;
  stale.FBlockNumber = c.BlockNumber;
  stale.FSignature = 99;
  EXPECT_FALSE(file->ReadBlobChain(stale));
  EXPECT_EQ(stale.Size(), 0);

  // A block that someone else holds can be neither read as part of a chain
  // nor handed out as a free block.
  TBlockHold held;
  // Block 7 is the middle of c's chain 6, 7, 8, so the read gets past its first block before it
  // meets the held one.
  ASSERT_TRUE(file->GetBlock(nullptr, 7, held));
  EXPECT_EQ(RaisedError([&] { ReadValue(*file, field, c); }),
            (TRaisedError{KOLVEX_MEMOCORRUPT, kBlobTableName}));
  file->SetNextFreeBlockNumber(7);
  EXPECT_EQ(RaisedError([&] { file->AllocateBlobBlock(nullptr); }),
            (TRaisedError{KOLVEX_MEMOCORRUPT, kBlobTableName}));
  // Block 7 still belongs to c, so the false free head is removed before anything can take a block
  // through it.
  file->SetNextFreeBlockNumber(0);
  held.Release();

  // The file may not grow past the engine's maximum size.
  TSettingGuard<int64_t> limit(GetDataEngine().FMaximumFileSize,
                               file->FileSize() + kBlobBlockSize - 1);
  EXPECT_EQ(RaisedError([&] { file->AllocateBlobBlock(nullptr); }),
            (TRaisedError{KOLVEX_TABLEFULL, kBlobTableName}));
}

// Of five blocks, 5, 2 and 4 make the free chain; 1 and 3 are in use. Each
// fault is planted in the cache of the reopened file.
TEST_F(BlobFileTest, TheFreeBlockChainCheckFindsEveryPlantedFault) {
  // The assertion inside returns from the lambda only, not from the test; a failed fetch is still
  // recorded as a failure. The hold ends with the lambda, so the check that follows can fetch the
  // same block.
  const auto link = [](TBlobFile& File, int32_t Number, int32_t Next) {
    TBlockHold block;
    ASSERT_TRUE(File.GetBlock(nullptr, Number, block));
    block->SetNextNumber(Next);
  };
  {
    auto file = Create();
    // Each returned hold ends with its own statement. Nothing links the new blocks, so 4 keeps
    // link 0 and ends the free chain 5, 2, 4.
    for (int i = 0; i < 5; ++i) file->AllocateBlobBlock(nullptr);
    link(*file, 5, 2);
    link(*file, 2, 4);
    file->SetNextFreeBlockNumber(5);
    EXPECT_EQ(file->CheckFreeChain(), "");
    Flush(*file);
  }
  const struct {
    const char* Name;
    std::function<void(TBlobFile&)> Plant;
    std::string Report;
  } faults[] = {
      {"none", [](TBlobFile&) {}, ""},
      {"a link past the last block", [&](TBlobFile& F) { link(F, 4, 6); },
       "free block chain: block 4 links to 6, outside the file's 5 blocks"},
      {"a link back into the chain", [&](TBlobFile& F) { link(F, 4, 5); },
       "free block chain: block 4 links back to block 5: the chain loops"},
      {"a negative head", [](TBlobFile& F) { F.SetNextFreeBlockNumber(-3); },
       "free block chain: the header links to -3, outside the file's 5 blocks"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.Name);
    auto file = Open();
    fault.Plant(*file);
    EXPECT_EQ(file->CheckFreeChain(), fault.Report);
    // The cache check looks at the bookkeeping of the buffers and not at links between blocks, so
    // it has to stay silent even when the chain is broken.
    EXPECT_EQ(file->CheckCache(), "");
  }
}

TEST_F(BlobFileTest, BlockTransfersStayInsideTheDataArea) {
  auto file = Create();
  TBlockHold block = file->AllocateBlobBlock(nullptr);
  const std::string bytes = ValueBytes(kDataSize, 3);
  std::string out(kDataSize + 8, '\0');
  EXPECT_EQ(block->PutBlockData(0, 12, bytes.data()), 12);
  EXPECT_EQ(block->Length(), 12);

  // A read is cut to the bytes the block uses from Offset.
  EXPECT_EQ(block->GetBlockData(0, kDataSize, out.data()), 12);
  EXPECT_EQ(out.substr(0, 12), bytes.substr(0, 12));
  // Only bytes 10 and 11 are in use from offset 10, so a request for 100 gives 2. At offset 12,
  // the end of the used bytes, the result is 0 and not an error.
  EXPECT_EQ(block->GetBlockData(10, 100, out.data()), 2);
  EXPECT_EQ(block->GetBlockData(12, 50, out.data()), 0);

  const struct {
    const char* Name;
    std::function<void()> Transfer;
  } kRefused[] = {
      {"get past the data area", [&] { block->GetBlockData(400, 100, out.data()); }},
      {"get longer than a block", [&] { block->GetBlockData(0, kDataSize + 1, out.data()); }},
      {"get at a negative offset", [&] { block->GetBlockData(-1, 1, out.data()); }},
      {"get a negative length", [&] { block->GetBlockData(0, -1, out.data()); }},
      {"put past the data area", [&] { block->PutBlockData(1, kDataSize, bytes.data()); }},
      {"put at the largest offset",
       [&] { block->PutBlockData(std::numeric_limits<int32_t>::max(), 1, bytes.data()); }},
      {"put a negative length", [&] { block->PutBlockData(0, -5, bytes.data()); }},
      {"truncate at the end of the data area", [&] { block->TruncateBlockData(kDataSize); }},
      {"truncate at a negative offset", [&] { block->TruncateBlockData(-1); }},
      {"a length beyond the data area", [&] { block->SetLength(kDataSize + 1); }},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RaisedError(c.Transfer), (TRaisedError{KOLVEX_INVALIDBLOBLEN, kBlobTableName}));
  }
  EXPECT_EQ(block->Length(), 12) << "a refused transfer changes nothing";

  // Truncating zeroes what follows the new end.
  block->PutBlockData(0, kDataSize, bytes.data());
  block->TruncateBlockData(5);
  EXPECT_EQ(block->Length(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->Buffer()), kDataSize),
            bytes.substr(0, 5) + std::string(kDataSize - 5, '\0'));
}

// ---- Encryption ----

TEST_F(BlobFileTest, EncryptedFileHidesHeaderAndBlocksAndNeedsTheRightCipher) {
  // Declared before the file, so the context is destroyed after it; the file keeps only the
  // pointer.
  const TCryptoContext cipher = CipherFor("secret");
  const TFieldDefinition field = BlobField(0);
  std::string text;
  while (text.size() < 1000) text += "low-noise op amp for audio, ";
  text.resize(1000);
  TValueRef ref{0, 9};
  auto file = Create(cipher.get());
  WriteValue(*file, field, ref, text);
  Flush(*file);
  file->CloseFile();

  const std::string raw = FileBytes(Path());
  ASSERT_EQ(raw.size(), 512u + 3 * 512);
  EXPECT_EQ(raw.find("op amp"), std::string::npos);
  std::string header = raw.substr(0, 512);
  EXPECT_NE(header, GoldenHeader(2, 0, 4, true));
  // Header and block are decrypted on their own and in place, each starting from the context as
  // given. The header and every block are therefore separate units of 512 bytes, and one block can
  // be read without those before it.
  GetDataEngine().Decrypt(cipher.get(), header.data(), 512);
  EXPECT_TRUE(SameBytes(header, GoldenHeader(2, 0, 4, true)));
  std::string block = raw.substr(512, 512);
  GetDataEngine().Decrypt(cipher.get(), block.data(), 512);
  EXPECT_TRUE(SameBytes(block, GoldenBlockHeader(0, 2, 494, 9, 1000) + text.substr(0, 494)));

  EXPECT_EQ(ReadValue(*Open(cipher.get()), field, ref), text);
  // Differs from the right password only in the case of one letter. With the wrong cipher or none,
  // the signature in the header does not match, so the open fails before any block is looked at.
  const TCryptoContext wrong = CipherFor("Secret");
  EXPECT_EQ(RaisedError([&] { Open(wrong.get()); }),
            (TRaisedError{KOLVEX_BADSIGNATURE, kBlobTableName}));
  EXPECT_EQ(RaisedError([&] { Open(nullptr); }),
            (TRaisedError{KOLVEX_BADSIGNATURE, kBlobTableName}));
}

// ---- What the file may not be trusted with ----

TEST_F(BlobFileTest, OpenRefusesForeignVersionsAndSignatures) {
  Create()->CloseFile();
  const std::string created = FileBytes(Path());
  const struct {
    const char* Name;
    int64_t At;
    std::string Bytes;
    uint16_t Code;
  } kCases[] = {
      {"an older version", 8, "\x05", KOLVEX_OLDVERSION},
      {"a newer version", 8, "\x09", KOLVEX_BADSIGNATURE},
      {"a foreign signature", 9, DigestBytes(MD5DigestOfStr("OTHER_SIG")), KOLVEX_BADSIGNATURE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The temporary stream is closed at the end of the statement, so the restored bytes are in the
    // file before PatchFile opens it. Each case starts again from the undamaged file.
    std::ofstream(Path(), std::ios::binary) << created;
    PatchFile(Path(), c.At, c.Bytes);
    auto file = NewFile(nullptr, kBlobBlockSize);
    EXPECT_EQ(RaisedError([&] { file->OpenFile(); }), (TRaisedError{c.Code, kBlobTableName}));
    EXPECT_FALSE(file->IsOpen()) << "a refused file is closed again";
  }

  // A file signed with the default signature opens under any engine signature.
  std::ofstream(Path(), std::ios::binary) << created;
  const std::string signature = GetDataEngine().FSignature;
  GetDataEngine().AssignSignature("OTHER_SIG");
  // Only the code is kept here, because the engine's signature has to be put back before an
  // expectation is evaluated. RaisedError catches the exception, so the line that restores it is
  // reached in either case.
  const uint16_t code = RaisedError([&] { Open(); }).Code;
  GetDataEngine().AssignSignature(signature);
  EXPECT_EQ(code, 0);

  // Cuts the file inside its 512-byte header, so the failure is a short read and not a wrong
  // field.
  std::filesystem::resize_file(Path(), 100);
  EXPECT_EQ(RaisedError([&] { Open(); }), (TRaisedError{KOLVEX_READERR, kBlobTableName}));
}

TEST_F(BlobFileTest, DamagedFilesRaiseInsteadOfBeingTrusted) {
  const TFieldDefinition field = BlobField(0);
  // Value a fills blocks 1-3, value b block 4.
  TValueRef a{0, 77};
  TValueRef b{0, 78};
  {
    auto file = Create();
    WriteValue(*file, field, a, ValueBytes(1000, 1));
    WriteValue(*file, field, b, ValueBytes(100, 2));
    Flush(*file);
  }
  const std::string sound = FileBytes(Path());

  const auto readA = [&](TBlobFile& File) { ReadValue(File, field, a); };
  const auto readAt = [&](int32_t BlockNumber) {
    // BlockNumber is captured by copy because the parameter is gone once readAt returns, while the
    // lambda runs later from the table. Signature 78 is the one in block 4, so readAt(4) gets past
    // the signature check and meets the planted length.
    return [&, BlockNumber](TBlobFile& File) { ReadValue(File, field, {BlockNumber, 78}); };
  };
  const auto growA = [&](TBlobFile& File) {
    // Works on a copy of the reference, so a itself stays fit for the later cases. Four blocks are
    // one more than the chain has, which forces the write to follow the last link or take a new
    // block.
    TValueRef ref = a;
    WriteValue(File, field, ref, ValueBytes(4 * kDataSize, 3));
  };
  const auto allocate = [](TBlobFile& File) { File.AllocateBlobBlock(nullptr); };
  const auto checkHeader = [](TBlobFile& File) { File.CheckHeader(); };
  using TPatches = std::vector<std::pair<int64_t, std::string>>;
  // Each case patches a sound file, opens it and runs one action. Opening succeeds with every one
  // of these patches, so the damage has to be caught by the action. Faults visible in the first
  // block, such as a total that its length and link cannot satisfy, give KOLVEX_MEMOCORRUPT; a
  // chain that runs dry later gives KOLVEX_ENDOFBLOB. With block 2 ending the chain, for example,
  // 988 of 1000 bytes are found.
  const struct {
    const char* Name;
    TPatches Patches;
    std::function<void(TBlobFile&)> Action;
    uint16_t Code;
  } kCases[] = {
      {"a block length beyond its data area",
       {{BlockAt(2) + 8, LE16(495)}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a chain that loops back to its start",
       {{BlockAt(2) + 4, LE32(1)}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a block linked to itself", {{BlockAt(2) + 4, LE32(2)}}, readA, KOLVEX_MEMOCORRUPT},
      {"a link past the end of the file", {{BlockAt(2) + 4, LE32(5)}}, readA, KOLVEX_MEMOCORRUPT},
      {"a negative link", {{BlockAt(2) + 4, LE32(-1)}}, readA, KOLVEX_MEMOCORRUPT},
      {"a chain that ends before its length", {{BlockAt(2) + 4, LE32(0)}}, readA, KOLVEX_ENDOFBLOB},
      {"a short block inside the chain", {{BlockAt(2) + 8, LE16(100)}}, readA, KOLVEX_ENDOFBLOB},
      {"a total length the file cannot hold",
       {{BlockAt(1) + 14, LE32(4 * kDataSize + 1)}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a negative total length", {{BlockAt(1) + 14, LE32(-1)}}, readA, KOLVEX_MEMOCORRUPT},
      {"a total length beyond a one-block chain, within the file",
       {{BlockAt(4) + 14, LE32(3 * kDataSize)}},
       readAt(4),
       KOLVEX_MEMOCORRUPT},
      {"a first block that ends the chain before its length",
       {{BlockAt(1) + 4, LE32(0)}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a first block shorter than its length asks",
       {{BlockAt(1) + 8, LE16(10)}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a first block past the end", {}, readAt(5), KOLVEX_MEMOCORRUPT},
      {"a negative first block", {}, readAt(-3), KOLVEX_MEMOCORRUPT},
      {"no blocks according to the header", {{29, LE32(0)}}, readA, KOLVEX_MEMOCORRUPT},
      {"the lowest block count",
       {{29, LE32(std::numeric_limits<int32_t>::min())}},
       readA,
       KOLVEX_MEMOCORRUPT},
      {"a rewritten chain that loops", {{BlockAt(3) + 4, LE32(1)}}, growA, KOLVEX_MEMOCORRUPT},
      {"a free-chain head past the end", {{25, LE32(9)}}, allocate, KOLVEX_MEMOCORRUPT},
      {"a free-chain head past the end, checked",
       {{25, LE32(9)}},
       checkHeader,
       KOLVEX_HEADERCORRUPT},
      {"a free-chain head before block 1, checked",
       {{25, LE32(-2)}},
       checkHeader,
       KOLVEX_HEADERCORRUPT},
      {"a free block linked to itself",
       {{25, LE32(4)}, {BlockAt(4) + 4, LE32(4)}},
       allocate,
       KOLVEX_MEMOCORRUPT},
      {"a free block linked past the end",
       {{25, LE32(4)}, {BlockAt(4) + 4, LE32(9)}},
       allocate,
       KOLVEX_MEMOCORRUPT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(Path(), std::ios::binary) << sound;
    for (const auto& [at, bytes] : c.Patches) PatchFile(Path(), at, bytes);
    auto file = Open();
    EXPECT_EQ(RaisedError([&] { c.Action(*file); }), (TRaisedError{c.Code, kBlobTableName}));
    EXPECT_EQ(file->BuffersInUse(), 0) << "every block the action held went back";
  }

  // A write that meets a free chain leading into its own chain stops before
  // it takes a block from there.
  std::ofstream(Path(), std::ios::binary) << sound;
  // Makes block 2, the middle of a's own chain, the head of the free chain. A fourth block taken
  // from there would be linked behind block 3 and close the chain into a loop.
  PatchFile(Path(), 25, LE32(2));
  auto file = Open();
  EXPECT_EQ(RaisedError([&] { growA(*file); }).Code, KOLVEX_MEMOCORRUPT);
  // The free head and the link of block 2 are unchanged, which proves that the write stopped
  // before it took the block.
  EXPECT_EQ(HeaderOf(*file).Prologue.NextFree, 2);
  EXPECT_EQ(BlockHeaderOf(*file, 2).NextNumber, 3);
  file->CloseFile();

  std::ofstream(Path(), std::ios::binary) << sound;
  // A block of 18 bytes is all header and leaves no room for data, so the count of data blocks
  // would divide by zero.
  EXPECT_EQ(RaisedError([&] { Open(nullptr, 18); }),
            (TRaisedError{KOLVEX_HEADERCORRUPT, kBlobTableName}))
      << "a block size no table has";
  EXPECT_EQ(RaisedError([&] { Open(nullptr, kMaxBlobBlockSize + 1); }),
            (TRaisedError{KOLVEX_HEADERCORRUPT, kBlobTableName}));
}

// A write that raises half-way along a chain, while it holds the chain's
// current block, leaves no block in use.
TEST_F(BlobFileTest, AWriteThatRaisesHalfWayLeavesNoBlockInUse) {
  const TFieldDefinition field = BlobField(0);
  const TValueRef sound{1, 77};  // blocks 1-3
  {
    auto file = Create();
    TValueRef ref{0, sound.Signature};
    WriteValue(*file, field, ref, ValueBytes(3 * kDataSize, 1));
    Flush(*file);
  }
  const std::string written = FileBytes(Path());
  const struct {
    const char* Name;
    int64_t CutTo;       // bytes the file keeps; 0: all of them
    int32_t GrowBlocks;  // blocks the file may grow by; -1: no limit
    uint16_t Code;
  } kCases[] = {
      // Holding block 4, new a moment ago, when block 5 cannot be added.
      {"the file reaches its maximum size", 0, 1, KOLVEX_TABLEFULL},
      // Holding block 2 when block 3 cannot be read.
      {"a block of the chain is missing from the file", BlockAt(3), -1, KOLVEX_READERR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(Path(), std::ios::binary) << written;
    // The cut comes before the open and leaves the header alone, which goes on counting 3 blocks.
    // Only fetching block 3 reveals that the file ends after block 2.
    if (c.CutTo != 0) std::filesystem::resize_file(Path(), c.CutTo);
    auto file = Open();
    int64_t& maximum = GetDataEngine().FMaximumFileSize;
    // The limit is taken from the current file size. For -1 the guard is given the present
    // maximum, which changes nothing, so both cases share one declaration.
    TSettingGuard<int64_t> limit(
        maximum, c.GrowBlocks < 0 ? maximum : file->FileSize() + c.GrowBlocks * kBlobBlockSize);
    TValueRef ref = sound;
    EXPECT_EQ(RaisedError([&] { WriteValue(*file, field, ref, ValueBytes(6 * kDataSize, 2)); }),
              (TRaisedError{c.Code, kBlobTableName}));
    EXPECT_EQ(file->BuffersInUse(), 0);
  }
}

// A journal kept during a write puts the file back when the write is rolled
// back, whether it failed half-way (the file full) or completed: the chain's
// blocks and the free blocks it took as they were, and the blocks it added
// at the end on the free chain, so that the file never shrinks under the
// cache.
TEST_F(BlobFileTest, ARolledBackWritePutsBackTheChainAndTheFreeChain) {
  // The cases run in order on one file, and the second starts from the free chain 5, 4 that the
  // first leaves behind. Changing their order or adding one between them changes the expected
  // chains.
  const TFieldDefinition field = BlobField(0);
  auto file = Create();
  TValueRef written{0, 7};
  const std::string original = ValueBytes(3 * kDataSize, 1);
  WriteValue(*file, field, written, original);  // blocks 1-3
  file->AllocateBlobBlock(nullptr);             // block 4, free
  file->SetNextFreeBlockNumber(4);
  Flush(*file);
  const struct {
    const char* Name;
    int32_t GrowBlocks;  // blocks the file may grow by; -1: no limit
    uint16_t Code;
    std::vector<int32_t> FreeChain;  // after the roll-back
  } kCases[] = {
      // 1-3 rewritten, 4 taken from the free chain, 5 added, 6 refused.
      {"the file fills half-way", 1, KOLVEX_TABLEFULL, {5, 4}},
      // Free blocks 5 and 4 taken, 6 added.
      {"the write completes", -1, KOLVEX_NONE, {6, 5, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    int64_t& maximum = GetDataEngine().FMaximumFileSize;
    TSettingGuard<int64_t> limit(
        maximum, c.GrowBlocks < 0 ? maximum : file->FileSize() + c.GrowBlocks * kBlobBlockSize);
    TBlobWriteJournal journal;
    // From here on the file records in the journal what the write changes, so the journal has to
    // be attached before the first block is touched.
    file->SetWriteJournal(&journal);
    TValueRef ref = written;
    EXPECT_EQ(ErrorOf([&] { WriteValue(*file, field, ref, ValueBytes(6 * kDataSize, 2)); }),
              c.Code);
    // Detached before the roll-back, which gets the journal as an argument. The journal also lives
    // for one pass of the loop only, while the file goes on, so the pointer must not stay behind.
    file->SetWriteJournal(nullptr);
    file->RollBackWrites(nullptr, journal);
    EXPECT_TRUE(journal.Empty());
    EXPECT_EQ(file->BuffersInUse(), 0);
    EXPECT_EQ(ReadValue(*file, field, written), original);
    // The write had linked block 3 to the first block it took. If that link survived, the chain
    // would lead into the free chain.
    EXPECT_EQ(BlockHeaderOf(*file, 3).NextNumber, 0);
    EXPECT_EQ(file->CheckFreeChain(), "");
    std::vector<int32_t> chain;
    // The bound of 10 ends the walk if the free chain loops, so a fault shows as a wrong list and
    // not as a test that hangs.
    for (int32_t free = HeaderOf(*file).Prologue.NextFree; free != 0 && chain.size() < 10;
         free = BlockHeaderOf(*file, free).NextNumber)
      chain.push_back(free);
    EXPECT_EQ(chain, c.FreeChain);
  }
  // Written out, the rolled-back file reads back the same.
  Flush(*file);
  file->CloseFile();
  file = Open();
  EXPECT_EQ(ReadValue(*file, field, written), original);
  EXPECT_EQ(file->CheckFreeChain(), "");
}

// ---- Header check and repair ----

TEST_F(BlobFileTest, RepairHeaderReportsAndMendsBlockCountAndFreePointer) {
  const TFieldDefinition field = BlobField(0);
  // Each case goes through three passes: CheckHeader, a verification that only reports, and a
  // repair that mends the header. A wrong block count or a stray half block is reported without
  // CheckHeader refusing the file; only a free pointer outside the blocks makes it raise.
  const struct {
    const char* Name;
    int32_t Blocks;  // blocks the file is written with
    std::vector<std::pair<int64_t, std::string>> Patches;
    int64_t CutTo;                    // file size after damage; 0 = not cut
    bool CheckRaises;                 // CheckHeader refuses the damage
    std::vector<std::string> Faults;  // as verification reports them
    int64_t RepairedSize;
    int32_t RepairedEnding;  // NextEndingBlock after the repair
  } kCases[] = {
      {"a sound file", 3, {}, 0, false, {}, 512 + 3 * 512, 4},
      {"half a block after the last",
       3,
       {},
       512 + 2 * 512 + 256,
       false,
       {"BLOB blocks not aligned on even block size boundaries",
        "Physical BLOB block count not correct"},
       512 + 2 * 512,
       3},
      {"a block count short of the file",
       3,
       {{29, LE32(2)}},
       0,
       false,
       {"Physical BLOB block count not correct"},
       512 + 3 * 512,
       4},
      {"a free pointer past the blocks",
       5,
       {{25, LE32(7)}},
       0,
       true,
       {"Invalid free BLOB block pointer in header"},
       512 + 5 * 512,
       6},
      {"a free pointer in a file without blocks",
       0,
       {{25, LE32(1)}},
       0,
       true,
       {"Invalid free BLOB block pointer in header"},
       512,
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    {
      auto file = Create();
      TValueRef ref{0, 1};
      if (c.Blocks > 0) WriteValue(*file, field, ref, ValueBytes(c.Blocks * kDataSize, 1));
      Flush(*file);
    }
    for (const auto& [at, bytes] : c.Patches) PatchFile(Path(), at, bytes);
    if (c.CutTo != 0) std::filesystem::resize_file(Path(), c.CutTo);
    const std::string damaged = FileBytes(Path());

    std::vector<std::string> lines;
    auto file = Open();
    // The callback refers to lines, which is declared before the file and so outlives it.
    file->SetRepairLog([&](const std::string& Line) { lines.push_back(Line); });
    EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }).Code,
              c.CheckRaises ? KOLVEX_HEADERCORRUPT : 0);
    // True means that no fault was found. The repair below returns the same, so a fault that was
    // mended still gives false.
    EXPECT_EQ(file->RepairHeader(true), c.Faults.empty());
    EXPECT_EQ(lines, c.Faults);
    EXPECT_FALSE(file->WriteHeader(false)) << "verification changes nothing";
    EXPECT_EQ(FileBytes(Path()), damaged);

    lines.clear();
    EXPECT_EQ(file->RepairHeader(false), c.Faults.empty());
    std::vector<std::string> fixed;
    for (const std::string& fault : c.Faults) fixed.push_back(fault + ", error fixed");
    EXPECT_EQ(lines, fixed);
    // Holds for the sound file too, which has nothing to mend. The header reaches the disk with
    // this write, so it has to come before the close and the reopening.
    EXPECT_TRUE(file->WriteHeader(false)) << "a repair leaves the header to be written";
    file->CloseFile();

    EXPECT_EQ(std::filesystem::file_size(Path()), static_cast<uintmax_t>(c.RepairedSize));
    file = Open();
    file->CheckHeader();
    EXPECT_EQ(HeaderOf(*file).Prologue.NextEnding, c.RepairedEnding);
    lines.clear();
    // The log belongs to the file object, so the reopened file needs it set again. Without it, an
    // empty list would prove nothing.
    file->SetRepairLog([&](const std::string& Line) { lines.push_back(Line); });
    EXPECT_TRUE(file->RepairHeader(true));
    EXPECT_TRUE(lines.empty());
  }
}

// ---- A model of many values ----

// Random edits of several values, posted and reopened at random, against a
// plain string per value. Half the values compress. The file starts with a
// scrambled free chain, which new blocks must use up before the file grows,
// and a cache of three buffers, so that chains are evicted and written while
// they are being walked.
TEST_F(BlobFileTest, RandomEditsMatchAModelAndUseUpTheFreeChain) {
  constexpr int32_t kSmallBlock = 64;
  // A block of 64 bytes holds 46 of a value, so even short values form chains of several blocks
  // and put pressure on the small cache.
  constexpr int32_t kSmallData = kSmallBlock - 18;
  constexpr int32_t kFreeBlocks = 8;
  constexpr int kValues = 6;
  // Has to stand before the files are created, because the cache is sized from this setting at
  // that time. The budget counts a buffer as its data plus the TBlock object, times three.
  TSettingGuard<int32_t> cacheBytes(GetDataEngine().FMaxBlobBufferSize,
                                    3 * (kSmallData + static_cast<int32_t>(sizeof(TBlock))));
  const TFieldDefinition plain = BlobField(0);
  const TFieldDefinition packed = BlobField(6);

  // Working follows Open in memory, and Posted follows the chain in the file. The two differ
  // between an edit and the next post, which lets a get check both states separately.
  struct TModelValue {
    const TFieldDefinition* Field = nullptr;
    std::unique_ptr<TBlobBuffer> Open;  // the value as a cursor holds it
    std::string Working;                // what it should hold
    std::string Posted;                 // what its chain should hold
    TValueRef Ref;
    int32_t ChainBlocks = 0;  // the longest chain it needed: chains never shrink
  };

  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::filesystem::remove(Path());
    std::mt19937 random(seed);
    auto file = Create(nullptr, kSmallBlock);

    std::vector<int32_t> freeBlocks;
    for (int i = 0; i < kFreeBlocks; ++i) {
      freeBlocks.push_back(file->AllocateBlobBlock(nullptr)->Number());
    }
    // Shuffling gives the free chain links that run forwards and backwards through the file. The
    // loop below joins the blocks in this order and ends the chain with 0.
    std::shuffle(freeBlocks.begin(), freeBlocks.end(), random);
    for (int i = 0; i < kFreeBlocks; ++i) {
      TBlockHold block;
      ASSERT_TRUE(file->GetBlock(nullptr, freeBlocks[i], block));
      block->SetNextNumber(i + 1 < kFreeBlocks ? freeBlocks[i + 1] : 0);
    }
    file->SetNextFreeBlockNumber(freeBlocks[0]);

    std::vector<TModelValue> values(kValues);
    for (int i = 0; i < kValues; ++i) {
      values[i].Field = i % 2 == 0 ? &plain : &packed;
      values[i].Open = std::make_unique<TBlobBuffer>(nullptr);
      values[i].Open->FFieldDefinition = values[i].Field;
    }
    int32_t lastSignature = 0;

    const auto post = [&] {
      for (TModelValue& v : values) {
        if (!v.Open->FIsDirty) continue;
        // Each post of a changed value gets a signature not used before in this run, and Ref takes
        // it over after the write. A read with an older reference would be refused.
        v.Open->FSignature = ++lastSignature;
        // Measured before the write, from the same packing that the chain will hold. With 46 data
        // bytes in a block, 47 stored bytes count as 2 blocks. The maximum is kept because a
        // shorter value does not give blocks back.
        const auto stored = static_cast<int32_t>(v.Open->CompressBlobBuffer().size());
        v.ChainBlocks = std::max(v.ChainBlocks, (stored + kSmallData - 1) / kSmallData);
        file->WriteBlobChain(*v.Open);
        v.Ref = {v.Open->FBlockNumber, v.Open->FSignature};
        v.Posted = v.Working;
      }
      Flush(*file);
      int32_t chainBlocks = 0;
      for (const TModelValue& v : values) chainBlocks += v.ChainBlocks;
      // The file starts with 8 free blocks and grows only once they are used up. Chains needing 5
      // blocks in all leave it at 8, while chains needing 11 make it exactly 11.
      EXPECT_EQ(file->IOBlocksUsed(), std::max(kFreeBlocks, chainBlocks));
      EXPECT_EQ(file->CheckCache(), "");
      EXPECT_EQ(file->CheckFreeChain(), "");
    };
    const auto reopen = [&] {
      post();
      file->CloseFile();
      // The lambdas capture the file by reference, so after this assignment post and the loop
      // below work with the new object.
      file = Open(nullptr, kSmallBlock);
      for (TModelValue& v : values) {
        v.Open = std::make_unique<TBlobBuffer>(nullptr);
        v.Open->FFieldDefinition = v.Field;
        v.Open->FBlockNumber = v.Ref.BlockNumber;
        v.Open->FSignature = v.Ref.Signature;
        ASSERT_TRUE(file->ReadBlobChain(*v.Open));
        // Posting first made both strings equal for changed values. Taking Posted here makes the
        // model follow what was read from the file.
        v.Working = v.Posted;
      }
    };
    // The size is passed along because the values contain zero bytes, at which a plain C string
    // would end.
    const auto held = [](const TBlobBuffer& Value) {
      return std::string(reinterpret_cast<const char*>(Value.Buffer()), Value.Size());
    };

    for (int step = 0; step < 400; ++step) {
      TModelValue& v = values[random() % kValues];
      switch (random() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {  // put
          // The offset may lie up to 59 bytes past the end. With 10 bytes held, putting 5 at
          // offset 30 gives 35 bytes, of which 10 to 29 have to read as zero. The 60 also keeps
          // the modulus above 0 for an empty value.
          const std::size_t offset = random() % (v.Working.size() + 60);
          const std::string bytes = ValueBytes(random() % 240, random());
          if (offset + bytes.size() > v.Working.size()) {
            v.Open->ChangeSize(static_cast<int32_t>(offset + bytes.size()));
            v.Working.resize(offset + bytes.size(), '\0');
          }
          // Buffer() is asked for after ChangeSize, because growing may move the memory.
          if (!bytes.empty()) std::memcpy(v.Open->Buffer() + offset, bytes.data(), bytes.size());
          v.Working.replace(offset, bytes.size(), bytes);
          // The copy above writes straight into the buffer, so the value is marked here; post
          // skips values that are not dirty.
          v.Open->FIsDirty = true;
          break;
        }
        case 4:
        case 5: {  // truncate, now and then to nothing
          const std::size_t size = random() % 4 == 0 ? 0 : random() % (v.Working.size() + 1);
          v.Open->ChangeSize(static_cast<int32_t>(size));
          v.Working.resize(size);
          break;
        }
        case 6:  // get, from memory and from the chain
          EXPECT_EQ(held(*v.Open), v.Working);
          // Reads through a second buffer, so edits not posted yet must not show. A value never
          // posted has block number 0, and its read has to succeed and give an empty string.
          EXPECT_EQ(ReadValue(*file, *v.Field, v.Ref), v.Posted);
          break;
        case 7:
        case 8:
          post();
          break;
        default:
          reopen();
          break;
      }
      // Checked after each step, because a block left in use would take one of only three buffers
      // and make a later step fail far from the cause.
      EXPECT_EQ(file->BuffersInUse(), 0) << "step " << step;
      // Stops at the first failure, since model and file no longer agree and further steps would
      // only report the same fault again.
      if (::testing::Test::HasFailure()) break;
    }
    // The walk may end with edits not posted, so this posts them and reads each value back from
    // the file for the last comparison.
    reopen();
    for (const TModelValue& v : values) EXPECT_EQ(held(*v.Open), v.Posted);
  }
}

}  // namespace
}  // namespace kolvex
