#include "engine/core/cache/cached_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/cache/buffered_file.h"
#include "engine/core/cache/free_chain.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

constexpr int64_t kHeaderSize = 32;
constexpr int32_t kCacheBlockSize = 16;
constexpr char kCacheTableName[] = "parts";

// Block n on disk is filled with the byte n; the header with 0xEE.
uint8_t DiskFill(int32_t Number) {
  return static_cast<uint8_t>(Number);
}

void WriteTestFile(const std::string& Path, int32_t Blocks) {
  std::string bytes(kHeaderSize, '\xEE');
  for (int32_t n = 1; n <= Blocks; ++n)
    bytes.append(kCacheBlockSize, static_cast<char>(DiskFill(n)));
  std::ofstream(Path, std::ios::binary) << bytes;
}

std::string DiskBlock(const std::string& Path, int32_t Number) {
  std::ifstream in(Path, std::ios::binary);
  in.seekg(kHeaderSize + int64_t{Number - 1} * kCacheBlockSize);
  std::string block(kCacheBlockSize, '\0');
  in.read(block.data(), kCacheBlockSize);
  return in ? block : std::string();
}

std::string Filled(uint8_t Fill) {
  return std::string(kCacheBlockSize, static_cast<char>(Fill));
}

std::string Content(const TBuffer& Buffer) {
  return std::string(reinterpret_cast<const char*>(Buffer.Buffer()), Buffer.Size());
}

// A transfer the cache issued: its file position and length in blocks.
struct TTransfer {
  int32_t FirstBlock;
  int32_t Blocks;
  bool operator==(const TTransfer&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TTransfer& T) {
  return Out << "{" << T.FirstBlock << ", " << T.Blocks << "}";
}

// A cursor as the cache sees it: the read-ahead count it asks for and what
// its read lock shows, set by each test.
class TTestReader : public TCacheReader {
 public:
  int32_t FReadAheadCount = 1;
  bool FChangedByOtherProcess = false;
  int32_t FReadLockRequests = 0;

  int32_t GetReadAheadCount(uint8_t) override { return FReadAheadCount; }
  bool ReadLockTableNoRefresh() override {
    ++FReadLockRequests;
    return FChangedByOtherProcess;
  }
};

class TTestBlockFile;

// A plain block, rewritten often when its file's list names its number.
class TTestBlock : public TBuffer {
 public:
  explicit TTestBlock(TTestBlockFile& Owner);
  bool RewrittenOften() const override;

 private:
  const TTestBlockFile& FFile;
};

// A buffered file of plain blocks whose header lives in the test: it records
// every read and write the cache issues, and its limits and cache sizes are
// set by each test.
class TTestBlockFile : public TBufferedFile {
 public:
  TTestBlockFile(const std::string& Path, int32_t BlocksUsed, bool Exclusive)
      : TBufferedFile(nullptr), FBlocksUsed(BlocksUsed) {
    SetFileName(Path);
    SetExclusive(Exclusive);
  }
  ~TTestBlockFile() override { CloseFile(); }

  static int32_t Target(int32_t MaxBytes, int32_t MaxCount, int32_t Size, int32_t Overhead) {
    return TargetBufferCount(MaxBytes, MaxCount, Size, Overhead);
  }

  void Open() {
    OpenFile();
    InitializeBuffers();
  }

  std::vector<TTransfer> FReadsIssued;
  std::vector<TTransfer> FWritesIssued;
  int32_t FBlocksUsed;
  int32_t FBlockSize = kCacheBlockSize;
  int32_t FTargetCount = 64;
  int32_t FReadAheadBufferCount = 0;
  uint8_t FBufferExpand = 4;
  int32_t FBlockLimit = 1000;
  int32_t FWritesBeforeFailure = -1;  // -1: writes never fail
  int32_t FBlocksCreated = 0;
  std::vector<int32_t> FRewrittenOften;  // blocks whose buffers say so

  std::string ProperFileName() const override { return kCacheTableName; }
  int32_t ReadAt(int64_t Offset, void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) override {
    FReadsIssued.push_back(Transfer(Offset, NumBytes));
    return TBufferedFile::ReadAt(Offset, Buffer, NumBytes, IgnoreLessBytes);
  }
  void WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes) override {
    if (FWritesBeforeFailure == 0)
      GetDataEngine().RaiseError(KOLVEX_WRITEERR, {.TableName = kCacheTableName});
    if (FWritesBeforeFailure > 0) --FWritesBeforeFailure;
    FWritesIssued.push_back(Transfer(Offset, NumBytes));
    TBufferedFile::WriteAt(Offset, Buffer, NumBytes);
  }

  int32_t IOBlockSize() const override { return FBlockSize; }
  int32_t BufferSize() const override { return FBlockSize; }
  int64_t HeaderSize() const override { return kHeaderSize; }
  int32_t IOBlocksUsed() const override { return FBlocksUsed; }
  int32_t LastUpdateStamp() const override { return 0; }
  uint8_t MRUBuffers() const override { return 4; }
  uint8_t BufferExpand() const override { return FBufferExpand; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  bool ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>&) const override {
    return HeaderWritten;
  }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(bool) override { return true; }

 protected:
  std::unique_ptr<TBuffer> CreateBuffer() override {
    ++FBlocksCreated;
    return std::make_unique<TTestBlock>(*this);
  }
  [[noreturn]] void RaiseCorruptError() const override {
    GetDataEngine().RaiseError(KOLVEX_FILECORRUPT,
                               {.DatabaseName = "catalogue", .TableName = kCacheTableName});
  }
  void CheckFileLimits() override {
    if (FBlocksUsed >= FBlockLimit)
      GetDataEngine().RaiseError(KOLVEX_TABLEFULL, {.TableName = kCacheTableName});
  }
  void IncIOBlocksUsed() override { ++FBlocksUsed; }
  void RewriteHeaderArea() override {}
  int32_t GetTargetBufferCount() override { return FTargetCount; }
  int32_t GetReadAheadBufferCount() override { return FReadAheadBufferCount; }

 private:
  static TTransfer Transfer(int64_t Offset, int32_t NumBytes) {
    return {static_cast<int32_t>((Offset - kHeaderSize) / kCacheBlockSize) + 1,
            NumBytes / kCacheBlockSize};
  }
};

TTestBlock::TTestBlock(TTestBlockFile& Owner) : TBuffer(Owner), FFile(Owner) {}

bool TTestBlock::RewrittenOften() const {
  return std::find(FFile.FRewrittenOften.begin(), FFile.FRewrittenOften.end(), Number()) !=
         FFile.FRewrittenOften.end();
}

class BlockCacheTest : public ::testing::Test {
 protected:
  // Whatever a test did, the cache's structures hold afterwards.
  void TearDown() override {
    if (file_ != nullptr) {
      EXPECT_EQ(file_->CheckCache(), "");
    }
  }

  // A file of Blocks blocks on disk, of which BlocksUsed are in use
  // (Blocks when -1), opened with an initialised cache.
  TTestBlockFile& OpenTestFile(int32_t Blocks, bool Exclusive = false, int32_t TargetCount = 64,
                               int32_t BlocksUsed = -1) {
    WriteTestFile(path_, Blocks);
    file_ =
        std::make_unique<TTestBlockFile>(path_, BlocksUsed < 0 ? Blocks : BlocksUsed, Exclusive);
    file_->FTargetCount = TargetCount;
    file_->Open();
    return *file_;
  }

  // Block Number, fetched for reader_.
  TBufferHold<TBuffer> Get(int32_t Number, bool ReadAhead = false,
                           uint8_t Direction = kReadNoDirection) {
    TBufferHold<TBuffer> buffer;
    EXPECT_TRUE(file_->GetBuffer(&reader_, 0, Number, ReadAhead, Direction, buffer));
    EXPECT_TRUE(buffer);
    return buffer;
  }
  // Block Number reached along a chain from block From, for reader_.
  TBufferHold<TBuffer> GetChained(int32_t Number, int32_t From, int32_t RunBlocks) {
    TBufferHold<TBuffer> buffer;
    EXPECT_TRUE(file_->GetChainedBuffer(&reader_, 0, Number, From, RunBlocks, buffer));
    EXPECT_TRUE(buffer);
    return buffer;
  }
  // Fetches block Number and puts it back.
  void Touch(int32_t Number, bool ReadAhead = false, uint8_t Direction = kReadNoDirection) {
    Get(Number, ReadAhead, Direction);
  }
  // Fills block Number with Fill and puts it back dirty.
  void Modify(int32_t Number, uint8_t Fill) {
    TBufferHold<TBuffer> buffer = Get(Number);
    std::memset(buffer->Buffer(), Fill, buffer->Size());
    buffer->SetIsDirty(true);
  }
  // True when fetching block Number needed no disk read.
  bool IsCached(int32_t Number) {
    const std::size_t reads = file_->FReadsIssued.size();
    Touch(Number);
    return file_->FReadsIssued.size() == reads;
  }

  TempDirectory dir_;
  std::string path_ = dir_ / "parts.dat";
  std::unique_ptr<TTestBlockFile> file_;
  TTestReader reader_;
};

// ---- Read-ahead ----

struct TReadAheadCase {
  int32_t Block;
  bool ReadAhead;
  uint8_t Direction;
  int32_t AskedCount;
  int32_t First;  // blocks the one read must cover
  int32_t Last;
};

void PrintTo(const TReadAheadCase& Case, std::ostream* Out) {
  *Out << "block " << Case.Block << (Case.ReadAhead ? " read ahead " : " ") << Case.AskedCount
       << " direction " << int(Case.Direction);
}

class BlockCacheReadAheadTest : public BlockCacheTest,
                                public ::testing::WithParamInterface<TReadAheadCase> {};

TEST_P(BlockCacheReadAheadTest, ReadsTheNeighboursInOneRead) {
  const TReadAheadCase c = GetParam();
  TTestBlockFile& file = OpenTestFile(40);
  reader_.FReadAheadCount = c.AskedCount;

  TBufferHold<TBuffer> buffer = Get(c.Block, c.ReadAhead, c.Direction);
  EXPECT_EQ(buffer->Number(), c.Block);
  EXPECT_EQ(buffer->UseCount(), 1);
  EXPECT_EQ(Content(*buffer), Filled(DiskFill(c.Block)));
  buffer.Release();

  const int32_t blocks = c.Last - c.First + 1;
  ASSERT_EQ(file.FReadsIssued, (std::vector<TTransfer>{{c.First, blocks}}));
  EXPECT_EQ(file.BufferCount(), blocks);
  EXPECT_EQ(file.CacheMisses(), 1);
  EXPECT_EQ(file.TotalReads(), int64_t{blocks} * kCacheBlockSize);
  for (int32_t n = c.First; n <= c.Last; ++n) {
    EXPECT_TRUE(IsCached(n)) << n;
    EXPECT_EQ(Content(*Get(n)), Filled(DiskFill(n))) << n;
  }
  EXPECT_EQ(file.Reads(), 1);
  if (c.First > 1) {
    EXPECT_FALSE(IsCached(c.First - 1));
  }
  if (c.Last < 40) {
    EXPECT_FALSE(IsCached(c.Last + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(BlockCache, BlockCacheReadAheadTest,
                         ::testing::Values(TReadAheadCase{5, true, kReadForward, 8, 5, 12},
                                           TReadAheadCase{20, true, 2, 8, 13, 20},  // backward
                                           TReadAheadCase{37, true, kReadForward, 8, 37,
                                                          40},  // cut at the last block
                                           TReadAheadCase{3, true, 2, 8, 1, 3},  // cut at block 1
                                           TReadAheadCase{10, true, kReadNoDirection, 8, 10, 10},
                                           TReadAheadCase{10, false, kReadForward, 8, 10, 10},
                                           TReadAheadCase{10, true, kReadForward, 0, 10, 10}));

TEST_F(BlockCacheTest, ReadAheadLeavesTheRequestedBlockMostRecent) {
  OpenTestFile(40, false, /*TargetCount=*/8);
  reader_.FReadAheadCount = 8;
  Touch(5, true, kReadForward);  // caches 5..12; 12 is the least recent

  Touch(30);  // a full cache gives up its least recently used block
  EXPECT_TRUE(IsCached(5));
  EXPECT_TRUE(IsCached(11));
  EXPECT_FALSE(IsCached(12));
}

// Blocks a scan's read-ahead brought in are used once: a scan far longer
// than the cache, forward or back, reuses the buffers it has read through,
// and the blocks used before it stay cached.
TEST_F(BlockCacheTest, ALongScanLeavesTheRestOfTheCacheCached) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    OpenTestFile(100, false, /*TargetCount=*/16);
    for (int32_t n = 1; n <= 8; ++n) Touch(n);
    reader_.FReadAheadCount = 4;
    for (int32_t step = 0; step < 60; ++step)
      Touch(forward ? 20 + step : 99 - step, true, forward ? kReadForward : 2);
    for (int32_t n = 1; n <= 8; ++n) EXPECT_TRUE(IsCached(n)) << n;
    EXPECT_EQ(file_->CheckCache(), "");
    file_.reset();
  }
}

// Blocks marked to stay warm (the pages above an index's leaves) outlast a
// walk of single blocks far longer than the cache; past a quarter of the
// cache the least recently used of them lose the rank first.
TEST_F(BlockCacheTest, WarmBlocksOutlastALongWalk) {
  OpenTestFile(100, false, /*TargetCount=*/16);
  for (int32_t n = 1; n <= 6; ++n) Get(n)->SetStaysWarm(true);
  for (int32_t n = 20; n < 80; ++n) Touch(n);
  EXPECT_EQ(file_->CheckCache(), "");
  for (int32_t n = 3; n <= 6; ++n) EXPECT_TRUE(IsCached(n)) << n;
  EXPECT_FALSE(IsCached(1));
  EXPECT_FALSE(IsCached(2));
}

// A reader that copies blocks out caches its read-ahead while the blocks fit
// the room left in the cache, and takes it past that as one run beside the
// cache: a scan costs one read per run and evicts nothing; blocks cached (a
// changed one above all) are copied from their buffers. Each cached block a
// walk copies asks for the read lock a miss asks for: in a table the cache
// holds, another process's change shows as soon as the read the cache
// spares would have shown it.
TEST_F(BlockCacheTest, ACopyingScanCachesWhatFitsAndReadsTheRestBesideTheCache) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TTestBlockFile& file = OpenTestFile(40, false, /*TargetCount=*/16);
    for (int32_t n = 1; n <= 3; ++n) Touch(n);
    Modify(forward ? 12 : 28, 0xAB);
    reader_.FReadAheadCount = 8;
    file.FReadsIssued.clear();
    TBuffer copy(file);
    const uint8_t direction = forward ? kReadForward : 2;
    const auto copyAt = [&](int32_t Number) {
      ASSERT_TRUE(file.CopyBlock(&reader_, 0, Number, true, direction, copy));
      EXPECT_EQ(copy.Number(), Number);
      EXPECT_EQ(Content(copy),
                Number == (forward ? 12 : 28) ? Filled(0xAB) : Filled(DiskFill(Number)));
    };
    for (int32_t step = 0; step <= 20; ++step) copyAt(forward ? 10 + step : 30 - step);
    EXPECT_EQ(file.FReadsIssued, forward ? (std::vector<TTransfer>{{10, 8}, {18, 8}, {26, 8}})
                                         : (std::vector<TTransfer>{{23, 8}, {15, 8}, {7, 8}}));
    // The first read fitted the room left: its blocks joined the four
    // cached; the runs after it took no buffer.
    EXPECT_EQ(file.BufferCount(), 11);
    for (int32_t n = 1; n <= 3; ++n) EXPECT_TRUE(IsCached(n)) << n;
    for (int32_t step = 0; step < 8; ++step)
      EXPECT_TRUE(IsCached(forward ? 10 + step : 30 - step)) << step;
    // A holder takes a block of the last run without reading it again.
    const int32_t inRun = forward ? 29 : 9;
    EXPECT_EQ(Content(*Get(inRun)), Filled(DiskFill(inRun)));
    EXPECT_EQ(file.FReadsIssued.size(), 3u);
    // The walk over the cached blocks again reads nothing and asks for the
    // read lock at each block; a change found then fails the copy as a
    // miss's would, at any block.
    reader_.FReadLockRequests = 0;
    for (int32_t step = 0; step < 8; ++step) copyAt(forward ? 10 + step : 30 - step);
    EXPECT_EQ(file.FReadsIssued.size(), 3u);
    EXPECT_EQ(reader_.FReadLockRequests, 8);
    reader_.FChangedByOtherProcess = true;
    EXPECT_FALSE(file.CopyBlock(&reader_, 0, forward ? 14 : 26, true, direction, copy));
    reader_.FChangedByOtherProcess = false;
    // Without read-ahead a copy is a look-up's: its block is cached.
    ASSERT_TRUE(file.CopyBlock(&reader_, 0, 35, false, kReadForward, copy));
    EXPECT_TRUE(IsCached(35));
    EXPECT_EQ(file.CheckCache(), "");
    file_.reset();
  }
}

// However much room the cache has, a long copying read-ahead takes the run:
// one read copies its blocks, and only the walk's first block is cached; a
// short one is cached whole.
TEST_F(BlockCacheTest, ALongCopyingReadAheadTakesTheRunThoughTheCacheHasRoom) {
  for (const int32_t readAhead : {40, 8}) {
    SCOPED_TRACE(readAhead);
    TTestBlockFile& file = OpenTestFile(100, false, /*TargetCount=*/100);
    reader_.FReadAheadCount = readAhead;
    TBuffer copy(file);
    for (int32_t number = 1; number <= readAhead; ++number)
      ASSERT_TRUE(file.CopyBlock(&reader_, 0, number, true, kReadForward, copy));
    EXPECT_EQ(file.FReadsIssued, (std::vector<TTransfer>{{1, readAhead}}));
    EXPECT_EQ(file.BufferCount(), readAhead > 32 ? 1 : readAhead);
    file_.reset();
  }
}

// A walk along a chain laid out in file order takes runs that grow from a
// quarter of the most it may read to the most, each read once; its blocks,
// cached one at a time and cold once put back, evict neither the warm blocks
// nor the others cached. A step to a block that is not the neighbour of the
// one before in file order reads that block alone.
TEST_F(BlockCacheTest, AChainWalkInFileOrderReadsGrowingRunsAndEvictsNothing) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TTestBlockFile& file = OpenTestFile(100, false, /*TargetCount=*/16);
    for (int32_t n = 1; n <= 4; ++n) Get(n)->SetStaysWarm(true);
    for (int32_t n = 5; n <= 12; ++n) Touch(n);
    file.FReadsIssued.clear();
    for (int32_t step = 0; step < 60; ++step) {
      const int32_t number = forward ? 20 + step : 99 - step;
      TBufferHold<TBuffer> block = GetChained(number, forward ? number - 1 : number + 1, 16);
      EXPECT_EQ(Content(*block), Filled(DiskFill(number)));
    }
    EXPECT_EQ(file.FReadsIssued,
              forward ? (std::vector<TTransfer>{{20, 4}, {24, 8}, {32, 16}, {48, 16}, {64, 16}})
                      : (std::vector<TTransfer>{{96, 4}, {88, 8}, {72, 16}, {56, 16}, {40, 16}}));
    EXPECT_LE(file.BufferCount(), 16);
    for (int32_t n = 1; n <= 12; ++n) EXPECT_TRUE(IsCached(n)) << n;
    file.FReadsIssued.clear();
    GetChained(forward ? 90 : 15, forward ? 80 : 25, 16);
    EXPECT_EQ(file.FReadsIssued, (std::vector<TTransfer>{{forward ? 90 : 15, 1}}));
    file_.reset();
  }
}

// A chain walk sees every change of a block of its run: one cached (dirty or
// written), one written and evicted since the run was read, and another
// process's write once the cache was emptied, as change detection does.
TEST_F(BlockCacheTest, AChainWalkSeesChangesOfTheBlocksInItsRun) {
  TTestBlockFile& file = OpenTestFile(100, false, /*TargetCount=*/8);
  GetChained(10, 9, 16);  // reads 10..13
  Modify(12, 0xAB);
  EXPECT_EQ(Content(*GetChained(11, 10, 16)), Filled(11));
  EXPECT_EQ(Content(*GetChained(12, 11, 16)), Filled(0xAB));
  ASSERT_TRUE(file.FlushBuffers());
  for (int32_t n = 40; n < 60; ++n) Touch(n);  // evicts 12
  EXPECT_EQ(Content(*GetChained(12, 11, 16)), Filled(0xAB));
  // Another process writes block 13, still in the run.
  {
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kHeaderSize + 12 * kCacheBlockSize);
    out << Filled(0xCD);
  }
  file.FreeBuffers();
  EXPECT_EQ(Content(*GetChained(13, 12, 16)), Filled(0xCD));
}

// ---- Eviction and growth ----

TEST_F(BlockCacheTest, EvictionKeepsTheMostRecentlyUsed) {
  TTestBlockFile& file = OpenTestFile(10, false, /*TargetCount=*/4);
  for (int32_t n : {1, 2, 3, 4, 1, 5}) Touch(n);
  EXPECT_EQ(file.BufferCount(), 4);
  for (int32_t n : {1, 3, 4, 5}) EXPECT_TRUE(IsCached(n)) << n;
  EXPECT_FALSE(IsCached(2));
}

TEST_F(BlockCacheTest, AMissReusesTheLeastRecentlyUsedCleanBlockNeverADirtyOrHeldOne) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TTestBlockFile& file = OpenTestFile(20, exclusive, /*TargetCount=*/6);
    for (int32_t n : {1, 2, 3}) Modify(n, static_cast<uint8_t>(0xD0 + n));  // the least recent
    Touch(4);
    Touch(5);
    TBufferHold<TBuffer> held = Get(6);
    Touch(4);
    held.Release();  // fetched before 4: less recent than 4, more than 5
    // Clean, most recent first: 4, 6, 5; each miss below reuses the last.
    Touch(7);                   // 7, 4, 6
    EXPECT_FALSE(IsCached(5));  // 5, 7, 4
    EXPECT_FALSE(IsCached(6));  // 6, 5, 7
    EXPECT_FALSE(IsCached(4));  // 4, 6, 5
    EXPECT_TRUE(IsCached(6));
    EXPECT_EQ(file.BufferCount(), 6);
    EXPECT_TRUE(file.FWritesIssued.empty());
    for (int32_t n : {1, 2, 3}) {
      EXPECT_TRUE(IsCached(n)) << n;
      EXPECT_EQ(Content(*Get(n)), Filled(static_cast<uint8_t>(0xD0 + n))) << n;
    }
    EXPECT_EQ(file.CheckCache(), "");
  }
}

struct TVictimCase {
  const char* Name;
  bool Exclusive;
  bool BufferAll;
  int32_t ReadAheadBuffers;
  std::vector<int32_t> Dirty;  // of the four cached blocks 1..4
  bool Grows;                  // else a clean block is reused
  std::vector<TTransfer> Writes;
};

void PrintTo(const TVictimCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class BlockCacheVictimTest : public BlockCacheTest,
                             public ::testing::WithParamInterface<TVictimCase> {};

TEST_P(BlockCacheVictimTest, ReusesACleanBlockOrGrows) {
  const TVictimCase& c = GetParam();
  WriteTestFile(path_, 10);
  file_ = std::make_unique<TTestBlockFile>(path_, 10, c.Exclusive);
  file_->FTargetCount = 4;
  file_->FBufferExpand = 3;
  file_->FReadAheadBufferCount = c.ReadAheadBuffers;
  file_->SetBufferAll(c.BufferAll);
  file_->Open();
  for (int32_t n = 1; n <= 4; ++n) Touch(n);
  for (int32_t n : c.Dirty) Modify(n, 0xD0);

  Touch(5);
  EXPECT_EQ(file_->BufferCapacity(), c.Grows ? 7 : 4);
  EXPECT_EQ(file_->BufferCount(), c.Grows ? 5 : 4);
  EXPECT_EQ(file_->FWritesIssued, c.Writes);
}

INSTANTIATE_TEST_SUITE_P(
    BlockCache, BlockCacheVictimTest,
    ::testing::Values(TVictimCase{"SharedClean", false, false, 0, {}, false, {}},
                      TVictimCase{"SharedAllDirty", false, false, 0, {1, 2, 3, 4}, true, {}},
                      // A shared file keeps ReadAheadBuffers beyond its dirty blocks.
                      TVictimCase{"SharedKeepsReadAheadRoom", false, false, 2, {1, 2}, true, {}},
                      TVictimCase{"SharedWithReadAheadRoom", false, false, 2, {1}, false, {}},
                      // An exclusive file writes its dirty blocks to free one.
                      TVictimCase{
                          "ExclusiveAllDirty", true, false, 0, {1, 2, 3, 4}, false, {{1, 4}}},
                      TVictimCase{"ExclusiveBufferAll", true, true, 0, {}, true, {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BlockCacheTest, BlocksInUseOrDirtyAreNeverReusedAndAdjustTrimsTheGrowth) {
  TTestBlockFile& file = OpenTestFile(10, false, /*TargetCount=*/2);
  file.FBufferExpand = 3;
  TBufferHold<TBuffer> held = Get(1);
  Modify(2, 0xB2);
  Touch(3);
  EXPECT_EQ(file.BufferCapacity(), 5);
  EXPECT_EQ(Content(*held), Filled(DiskFill(1)));

  file.AdjustBuffers();  // only 3 can go: 1 is held, 2 is dirty
  EXPECT_EQ(file.BufferCount(), 2);
  EXPECT_EQ(file.BufferCapacity(), 2);
  EXPECT_TRUE(file.FlushBuffers());
  held.Release();
  EXPECT_EQ(DiskBlock(path_, 2), Filled(0xB2));
  EXPECT_TRUE(IsCached(1));
  EXPECT_TRUE(IsCached(2));
}

TEST_F(BlockCacheTest, ACacheGrownThousandsOfTimesKeepsItsCapacityExactAndWritesEveryBlock) {
  // Every block stays dirty under one lock, so every step past the capacity
  // grows the cache by BufferExpand(): the count is chosen off the steps.
  constexpr int32_t kBlocks = 20'000;
  TTestBlockFile& file = OpenTestFile(0, false, /*TargetCount=*/4);
  file.FBufferExpand = 3;
  file.FBlockLimit = kBlocks;
  for (int32_t n = 1; n <= kBlocks; ++n) Modify(n, DiskFill(n * 7));
  EXPECT_EQ(file.BufferCount(), kBlocks);
  EXPECT_EQ(file.BufferCapacity(), 4 + 3 * ((kBlocks - 4 + 2) / 3));
  ASSERT_EQ(file.CheckCache(), "");

  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(file.FWritesIssued, (std::vector<TTransfer>{{1, kBlocks}}));
  for (int32_t n : {1, 2, 4999, kBlocks - 1, kBlocks})
    EXPECT_EQ(DiskBlock(path_, n), Filled(DiskFill(n * 7))) << n;
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), 4);
  EXPECT_EQ(file.BufferCapacity(), 4);
}

// ---- Writing ----

struct TFlushCase {
  const char* Name;
  bool Exclusive;
  std::vector<int32_t> Released;
  std::vector<TTransfer> Writes;
  std::vector<int32_t> RewrittenOften = {};
};

void PrintTo(const TFlushCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class BlockCacheFlushTest : public BlockCacheTest,
                            public ::testing::WithParamInterface<TFlushCase> {};

TEST_P(BlockCacheFlushTest, WritesEachRunOfConsecutiveBlocksOnce) {
  const TFlushCase& c = GetParam();
  TTestBlockFile& file = OpenTestFile(20, c.Exclusive);
  file.FRewrittenOften = c.RewrittenOften;
  for (int32_t n : c.Released) Modify(n, static_cast<uint8_t>(0xA0 + n));

  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(file.FWritesIssued, c.Writes);
  EXPECT_EQ(file.Writes(), static_cast<int32_t>(c.Writes.size()));
  EXPECT_TRUE(file.WrittenTo());
  for (int32_t n = 1; n <= 20; ++n) {
    const bool released = std::find(c.Released.begin(), c.Released.end(), n) != c.Released.end();
    EXPECT_EQ(DiskBlock(path_, n), Filled(released ? 0xA0 + n : DiskFill(n))) << n;
  }
  EXPECT_FALSE(file.FlushBuffers());
  EXPECT_EQ(file.FWritesIssued.size(), c.Writes.size());
}

INSTANTIATE_TEST_SUITE_P(
    BlockCache, BlockCacheFlushTest,
    ::testing::Values(TFlushCase{"SharedRuns", false, {7, 8, 9, 11}, {{7, 3}, {11, 1}}},
                      // A shared file keeps the order of release.
                      TFlushCase{"SharedDescending", false, {9, 8, 7}, {{9, 1}, {8, 1}, {7, 1}}},
                      TFlushCase{"ExclusiveDescending", true, {9, 8, 7}, {{7, 3}}},
                      TFlushCase{
                          "ExclusiveMixed", true, {11, 7, 20, 9, 8}, {{7, 3}, {11, 1}, {20, 1}}},
                      // A block rewritten often goes alone, wherever it
                      // stands in a run, and the run goes on after it.
                      TFlushCase{"ExclusiveRewrittenOften",
                                 true,
                                 {3, 4, 5, 6, 7, 8, 12, 13},
                                 {{3, 1}, {4, 2}, {6, 1}, {7, 2}, {12, 1}, {13, 1}},
                                 {3, 6, 13}},
                      TFlushCase{"SharedRewrittenOften",
                                 false,
                                 {7, 8, 9, 10},
                                 {{7, 1}, {8, 1}, {9, 2}},
                                 {8}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BlockCacheTest, AFailedFlushLeavesItsBlocksWaiting) {
  TTestBlockFile& file = OpenTestFile(20);
  Modify(7, 0xA7);
  Modify(8, 0xA8);
  Modify(11, 0xAB);

  // The second run's write fails, as on a full disk.
  file.FWritesBeforeFailure = 1;
  EXPECT_EQ(RaisedError([&] { file.FlushBuffers(); }),
            (TRaisedError{KOLVEX_WRITEERR, kCacheTableName}));
  EXPECT_EQ(DiskBlock(path_, 11), Filled(DiskFill(11)));
  // Still dirty: a read-ahead over it leaves its content alone.
  reader_.FReadAheadCount = 2;
  Touch(10, true, kReadForward);
  EXPECT_EQ(file.FReadsIssued.back(), (TTransfer{10, 2}));

  // A block waiting to be written while it is held is a broken cache.
  TBufferHold<TBuffer> held = Get(11);
  EXPECT_EQ(RaisedError([&] { file.FlushBuffers(); }),
            (TRaisedError{KOLVEX_FILECORRUPT, kCacheTableName}));
  held.Release();

  file.FWritesBeforeFailure = -1;
  file.FWritesIssued.clear();
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(file.FWritesIssued, (std::vector<TTransfer>{{11, 1}}));
  EXPECT_EQ(DiskBlock(path_, 7), Filled(0xA7));
  EXPECT_EQ(DiskBlock(path_, 11), Filled(0xAB));
  EXPECT_EQ(Content(*Get(11)), Filled(0xAB));
}

// An exclusive file whose cache is full of dirty blocks flushes them while a
// read-ahead over blocks 1-4 is in progress; block 3, rewritten by that flush,
// must not come back with the older bytes the read-ahead had read.
struct TFlushDuringReadCase {
  const char* Name;
  int32_t TargetCount;
  std::vector<int32_t> Dirty;  // in the order of use; the first is the least recent
};

void PrintTo(const TFlushDuringReadCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class BlockCacheFlushDuringReadTest : public BlockCacheTest,
                                      public ::testing::WithParamInterface<TFlushDuringReadCase> {};

TEST_P(BlockCacheFlushDuringReadTest, KeepsTheNewerContent) {
  const TFlushDuringReadCase& c = GetParam();
  TTestBlockFile& file = OpenTestFile(12, /*Exclusive=*/true, c.TargetCount);
  reader_.FReadAheadCount = 4;
  for (int32_t n : c.Dirty) Modify(n, static_cast<uint8_t>(0xC0 + n));
  file.FReadsIssued.clear();

  Touch(1, true, kReadForward);
  ASSERT_EQ(file.FReadsIssued, (std::vector<TTransfer>{{1, 4}}));
  EXPECT_EQ(file.Writes(), 3);
  ASSERT_TRUE(IsCached(3));
  EXPECT_EQ(Content(*Get(3)), Filled(0xC3));
  EXPECT_EQ(DiskBlock(path_, 3), Filled(0xC3));
}

INSTANTIATE_TEST_SUITE_P(BlockCache, BlockCacheFlushDuringReadTest,
                         ::testing::Values(
                             // Block 3 stays cached through the read and is skipped by it.
                             TFlushDuringReadCase{"StaysCached", 4, {7, 9, 10, 3}},
                             // Block 3 is reused for block 4 and obtained afresh for itself.
                             TFlushDuringReadCase{"ReusedAndReadAgain", 3, {3, 7, 9}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BlockCacheTest, FreeBuffersAndCloseDropDirtyBlocks) {
  TTestBlockFile& file = OpenTestFile(10);
  Modify(4, 0xF4);
  file.FreeBuffers();
  EXPECT_EQ(file.BufferCount(), 0);
  EXPECT_FALSE(file.FlushBuffers());
  EXPECT_EQ(Content(*Get(4)), Filled(DiskFill(4)));

  Modify(5, 0xF5);
  file.CloseFile();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.BufferCount(), 0);
  EXPECT_TRUE(file.FWritesIssued.empty());
  EXPECT_EQ(DiskBlock(path_, 5), Filled(DiskFill(5)));
}

// A table emptied and filled again takes the blocks it dropped, each as
// if new: what the block held, its dirty mark and its place in the lists
// stay behind. Without KeepBlocks their memory goes back at once.
TEST_F(BlockCacheTest, BlocksFreedServeLaterFetchesWithNothingOfTheirOldState) {
  TTestBlockFile& file = OpenTestFile(10);
  Touch(9);
  Touch(10);
  file.FreeBuffers();
  int32_t created = file.FBlocksCreated;
  Touch(9);
  EXPECT_EQ(file.FBlocksCreated, created + 1);
  file.FreeBuffers();

  for (int32_t number = 1; number <= 6; ++number) Modify(number, static_cast<uint8_t>(0xE0 + number));
  Touch(7);
  Touch(1);  // a warm one at the head of the lists
  created = file.FBlocksCreated;
  file.FreeBuffers(/*KeepBlocks=*/true);
  for (int32_t number = 4; number <= 10; ++number)
    EXPECT_EQ(Content(*Get(number)), Filled(DiskFill(number))) << number;
  EXPECT_EQ(Content(*Get(11)), Filled(0));
  EXPECT_EQ(file.FBlocksCreated, created + 1);  // 8 fetched, the 7 freed taken again
  EXPECT_FALSE(file.FlushBuffers());
  EXPECT_TRUE(file.FWritesIssued.empty());
  for (int32_t number = 1; number <= 3; ++number)
    EXPECT_EQ(DiskBlock(path_, number), Filled(DiskFill(number))) << number;
}

// ---- Appending ----

TEST_F(BlockCacheTest, TheBlockAfterTheLastIsAppendedWithoutARead) {
  TTestBlockFile& file = OpenTestFile(10);
  TBufferHold<TBuffer> added = Get(11);
  EXPECT_EQ(Content(*added), Filled(0));
  EXPECT_EQ(file.IOBlocksUsed(), 11);
  EXPECT_EQ(file.CacheHits(), 1);
  EXPECT_TRUE(file.FReadsIssued.empty());
  EXPECT_EQ(file.FileSize(), kHeaderSize + 11 * kCacheBlockSize);

  std::memset(added->Buffer(), 0x5A, added->Size());
  added->SetIsDirty(true);
  added.Release();
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(DiskBlock(path_, 11), Filled(0x5A));

  file.FBlockLimit = 11;
  TBufferHold<TBuffer> none;
  EXPECT_EQ(RaisedError([&] { file.GetBuffer(&reader_, 0, 12, false, 0, none); }),
            (TRaisedError{KOLVEX_TABLEFULL, kCacheTableName}));
  EXPECT_EQ(file.IOBlocksUsed(), 11);
}

// ---- Errors ----

TEST_F(BlockCacheTest, BlockNumbersOutsideTheFileRaiseTheCorruptionError) {
  TTestBlockFile& file = OpenTestFile(10);
  for (int32_t number :
       {0, -1, 12, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    TBufferHold<TBuffer> buffer;
    try {
      file.GetBuffer(&reader_, 0, number, true, kReadForward, buffer);
      ADD_FAILURE() << number << " raised nothing";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_FILECORRUPT) << number;
      EXPECT_EQ(e.ErrorTableName, kCacheTableName);
      EXPECT_EQ(e.ErrorDatabaseName, "catalogue");
    }
    EXPECT_FALSE(buffer);
  }
  EXPECT_TRUE(file.FReadsIssued.empty());
  EXPECT_EQ(file.BufferCount(), 0);
}

// The header was cut back without the cache being dropped: appending must not
// hand out a second buffer for a block that is still cached.
TEST_F(BlockCacheTest, AppendingABlockStillCachedRaisesTheCorruptionError) {
  TTestBlockFile& file = OpenTestFile(10);
  Touch(5);
  file.FBlocksUsed = 4;
  TBufferHold<TBuffer> buffer;
  EXPECT_EQ(RaisedError([&] { file.GetBuffer(&reader_, 0, 5, false, 0, buffer); }),
            (TRaisedError{KOLVEX_FILECORRUPT, kCacheTableName}));
  EXPECT_EQ(file.BufferCount(), 1);
}

TEST_F(BlockCacheTest, ABlockSizeThatCannotAddressTheFileRaisesTheCorruptionError) {
  TTestBlockFile& file = OpenTestFile(10);
  for (int32_t size : {0, -16}) {
    file.FBlockSize = size;
    TBufferHold<TBuffer> buffer;
    EXPECT_EQ(RaisedError([&] { file.GetBuffer(&reader_, 0, 3, false, 0, buffer); }),
              (TRaisedError{KOLVEX_FILECORRUPT, kCacheTableName}))
        << size;
  }
}

TEST_F(BlockCacheTest, PuttingAnotherFilesBlockRaisesTheCorruptionError) {
  TTestBlockFile& file = OpenTestFile(10);
  TTestBlockFile other(dir_ / "other.dat", 0, false);
  TBuffer foreign(other);
  file.PutBuffer(nullptr);
  EXPECT_EQ(RaisedError([&] { file.PutBuffer(&foreign); }),
            (TRaisedError{KOLVEX_FILECORRUPT, kCacheTableName}));
  EXPECT_FALSE(file.FlushBuffers());
}

struct TShortReadCase {
  const char* Name;
  bool Exclusive;
  bool InTransactionWrittenTo;
  int32_t Block;
  int32_t ReadAheadCount;
  uint16_t Error;  // 0: the block comes back
};

void PrintTo(const TShortReadCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class BlockCacheShortReadTest : public BlockCacheTest,
                                public ::testing::WithParamInterface<TShortReadCase> {};

// The header claims 12 blocks; the file holds 10.
TEST_P(BlockCacheShortReadTest, IsAnErrorUnlessBlocksMayBeUnwritten) {
  const TShortReadCase& c = GetParam();
  TTestBlockFile& file = OpenTestFile(10, c.Exclusive, 64, /*BlocksUsed=*/12);
  file.SetInTransaction(c.InTransactionWrittenTo);
  file.SetWrittenTo(c.InTransactionWrittenTo);
  reader_.FReadAheadCount = c.ReadAheadCount;
  TBufferHold<TBuffer> buffer;
  const TRaisedError raised =
      RaisedError([&] { file.GetBuffer(&reader_, 0, c.Block, true, kReadForward, buffer); });
  if (c.Error != 0) {
    EXPECT_EQ(raised, (TRaisedError{c.Error, kCacheTableName}));
    EXPECT_FALSE(buffer);
  } else {
    ASSERT_EQ(raised, TRaisedError{});
    EXPECT_EQ(Content(*buffer), Filled(DiskFill(c.Block)));
    EXPECT_EQ(file.BufferCount(), 10 - c.Block + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BlockCache, BlockCacheShortReadTest,
    ::testing::Values(TShortReadCase{"Shared", false, false, 9, 4, KOLVEX_READERR},
                      TShortReadCase{"SharedMissingBlock", false, false, 11, 1, KOLVEX_READERR},
                      TShortReadCase{"Exclusive", true, false, 9, 4, 0},
                      TShortReadCase{"InTransaction", false, true, 9, 4, 0},
                      // Tolerated, but the block asked for is not in the file.
                      TShortReadCase{"ExclusiveMissingBlock", true, false, 11, 1,
                                     KOLVEX_FILECORRUPT}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Change detection ----

TEST_F(BlockCacheTest, AMissReportsAnotherProcessesChange) {
  TTestBlockFile& file = OpenTestFile(10);
  TBufferHold<TBuffer> buffer = Get(2);
  reader_.FChangedByOtherProcess = true;
  reader_.FReadLockRequests = 0;

  // The hold puts back the block it had, and holds nothing after the change.
  EXPECT_FALSE(file.GetBuffer(&reader_, 0, 5, false, 0, buffer));
  EXPECT_FALSE(buffer);
  EXPECT_EQ(file.BuffersInUse(), 0);
  EXPECT_EQ(reader_.FReadLockRequests, 1);
  EXPECT_EQ(file.FReadsIssued.size(), 1u);  // only block 2's

  EXPECT_TRUE(IsCached(2));  // a hit takes no lock
  EXPECT_EQ(reader_.FReadLockRequests, 1);

  file.SetStrictChangeDetection(true);  // the cursor checks before it reads
  EXPECT_EQ(Content(*Get(5)), Filled(DiskFill(5)));
  EXPECT_EQ(reader_.FReadLockRequests, 1);

  // A fetch without a reader takes no lock and reads no neighbours.
  file.SetStrictChangeDetection(false);
  reader_.FReadAheadCount = 4;
  EXPECT_TRUE(file.GetBuffer(nullptr, 0, 7, true, kReadForward, buffer));
  EXPECT_EQ(file.FReadsIssued.back(), (TTransfer{7, 1}));
  EXPECT_EQ(reader_.FReadLockRequests, 1);
}

// ---- Holds ----

TEST_F(BlockCacheTest, AHoldPutsItsBlockBackWhenItEndsOrTakesAnother) {
  TTestBlockFile& file = OpenTestFile(10);
  {
    TBufferHold<TBuffer> first = Get(1);
    std::memset(first->Buffer(), 0xE1, first->Size());
    first->SetIsDirty(true);
    TBufferHold<TBuffer> moved = std::move(first);  // the use moves on, it is not doubled
    EXPECT_FALSE(first);
    EXPECT_EQ(moved->UseCount(), 1);

    TBufferHold<TBuffer> second = Get(2);
    second = std::move(moved);  // block 2 goes back
    EXPECT_EQ(second->Number(), 1);
    EXPECT_EQ(file.BuffersInUse(), 1);
    EXPECT_FALSE(file.FlushBuffers()) << "a held block is written after its release";
  }
  EXPECT_EQ(file.BuffersInUse(), 0);
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(DiskBlock(path_, 1), Filled(0xE1));
}

TEST_F(BlockCacheTest, ABlockReinitialisedWhileWaitingToBeWrittenWaitsOnce) {
  TTestBlockFile& file = OpenTestFile(10);
  {
    TBufferHold<TBuffer> block = Get(3);
    std::memset(block->Buffer(), 0xE3, block->Size());
    block->SetIsDirty(true);
  }
  {
    // Freed and reused before the flush, as a released index page is.
    TBufferHold<TBuffer> block = Get(3);
    block->Initialize(0);
    std::memset(block->Buffer(), 0xE4, block->Size());
    block->SetIsDirty(true);
  }
  EXPECT_EQ(file.CheckCache(), "");
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(DiskBlock(path_, 3), Filled(0xE4));
}

TEST_F(BlockCacheTest, ABlockHeldWhileTheCacheIsEmptiedStaysValidUntilPutBack) {
  TTestBlockFile& file = OpenTestFile(10);
  TBufferHold<TBuffer> held = Get(2);
  std::memset(held->Buffer(), 0xE2, held->Size());
  held->SetIsDirty(true);
  // Another process's change empties the cache while a reader holds a block.
  file.FreeBuffers();
  EXPECT_EQ(held->Number(), 2);
  EXPECT_EQ(held->Buffer()[0], 0xE2);
  EXPECT_EQ(file.BuffersInUse(), 1);
  held.Release();
  EXPECT_EQ(file.BuffersInUse(), 0);
  EXPECT_EQ(file.CheckCache(), "");
  file.FlushBuffers();
  EXPECT_NE(DiskBlock(path_, 2), Filled(0xE2)) << "a dropped block is never written";
}

// ---- The block buffer ----

TEST_F(BlockCacheTest, ABufferGrowsKeepingItsBytesAndComparesWithinBothSizes) {
  TTestBlockFile& file = OpenTestFile(1);
  TBuffer small(file);
  TBuffer large(file);
  std::memset(large.Buffer(), 0x11, large.Size());
  large.SetSize(kCacheBlockSize * 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(large.Buffer()), kCacheBlockSize),
            Filled(0x11));
  EXPECT_EQ(large.Buffer()[kCacheBlockSize], 0);

  small.Copy(large);  // as many bytes as the smaller holds
  EXPECT_EQ(Content(small), Filled(0x11));
  EXPECT_TRUE(small.IsEqualTo(large));
  EXPECT_FALSE(large.IsEqualTo(small));  // the other holds fewer bytes
}

// ---- Sizes and the header ----

TEST(BlockCacheSizing, TargetBufferCount) {
  struct TCase {
    int32_t MaxBytes, MaxCount, BufferSize, Overhead, Expected;
  };
  const TCase cases[] = {
      {32768, 8192, 100, 28, 256},     // bytes bound
      {1 << 30, 8192, 100, 28, 8192},  // count bound
      {32768, 8192, 0, 28, 8192},      // no block size: the count
      {100, 8192, 4096, 28, 1},        // never below 1
      {32768, 0, 100, 28, 1},         {std::numeric_limits<int32_t>::max(), 8192, 1, 0, 8192},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TTestBlockFile::Target(c.MaxBytes, c.MaxCount, c.BufferSize, c.Overhead), c.Expected)
        << c.MaxBytes << " " << c.MaxCount << " " << c.BufferSize;
}

TEST_F(BlockCacheTest, ClearHeaderCutsTheFileAfterTheHeader) {
  TTestBlockFile& file = OpenTestFile(10);
  file.ClearHeader();
  EXPECT_EQ(std::filesystem::file_size(path_), static_cast<uintmax_t>(kHeaderSize));
  EXPECT_TRUE(file.WrittenTo());
}

// ---- Checks of the cache's structures ----

// A fault planted in a sound cache through the buffers' own links and flags,
// and what the check reports. The cache holds blocks 1-5, most recent first
// 5, 4, 3, 2, 1; block 5 is dirty and waits to be written.
struct TCacheFault {
  const char* Name;
  std::function<void()> Plant;
  std::string Report;
};

TEST_F(BlockCacheTest, EveryFaultPlantedInTheCacheIsReported) {
  const std::vector<TCacheFault> faults = {
      {"a map key that is not its buffer's number", [&] { Get(3)->SetNumber(9); },
       "the block map holds block 9 under 3"},
      {"a list cut short", [&] { Get(4)->SetNextBuffer(nullptr); },
       "the most-recently-used list does not end at its tail"},
      {"a buffer left off the list",
       [&] {
         TBufferHold<TBuffer> head = Get(5);  // 5, 4, 3, ...
         TBuffer* third = head->NextBuffer()->NextBuffer();
         head->SetNextBuffer(third);
         third->SetPrevBuffer(&*head);
       },
       "the most-recently-used list reaches 4 of the 5 cached blocks"},
      {"a list that loops",
       [&] {
         TBufferHold<TBuffer> head = Get(5);
         TBuffer* tail = &*head;
         while (tail->NextBuffer() != nullptr) tail = tail->NextBuffer();
         tail->SetNextBuffer(&*head);
       },
       "the most-recently-used list passes block 5 twice"},
      {"a back link that names the wrong buffer",
       [&] { Get(5)->NextBuffer()->SetPrevBuffer(nullptr); },
       "the most-recently-used list's back link of block 4 does not name the buffer before it"},
      {"a dirty block released behind the cache's back",
       [&] {
         TBuffer* buffer = &*Get(2);  // put back clean at once
         buffer->SetIsDirty(true);
       },
       "block 2 is dirty and released but not waiting to be written"},
      {"a write flag without a place on the write list",
       [&] {
         TBufferHold<TBuffer> buffer = Get(3);
         buffer->SetIsDirty(true);
         buffer->SetWriteFlag(true);
       },
       "block 3 has its write flag but is not on the write list"},
      {"a waiting block that is clean", [&] { Get(5)->SetIsDirty(false); },
       "block 5 has its write flag but is clean"},
      {"a waiting block without its write flag",
       [&] {
         TBuffer* buffer = &*Get(5);  // put back at once
         buffer->SetWriteFlag(false);
       },
       "block 5 is on the write list without its write flag"},
      {"a block waiting twice",
       [&] {
         TBufferHold<TBuffer> buffer = Get(5);
         buffer->SetWriteFlag(false);
       },
       "the write list holds block 5 twice"},
      // Fetching block 1 and putting it back makes the reusable list 1, 4, 3, 2.
      {"a reusable list cut short",
       [&] {
         TBuffer* head = &*Get(1);  // put back at once
         head->SetNextReusable(nullptr);
       },
       "the reusable list does not end at its tail"},
      {"a reusable list out of the most-recently-used order",
       [&] {
         TBuffer* head = &*Get(1);
         head->SetLastUse(0);
       },
       "the reusable list puts block 4 after a less recently used one"},
      {"a reusable block left off the reusable list",
       [&] {
         TBuffer* head = &*Get(1);
         TBuffer* third = head->NextReusable()->NextReusable();
         head->SetNextReusable(third);
         third->SetPrevReusable(head);
       },
       "block 4 may be reused but is not on the reusable list"},
  };
  for (const TCacheFault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    TTestBlockFile& file = OpenTestFile(10);
    for (int32_t n = 1; n <= 4; ++n) Touch(n);
    Modify(5, 0xA5);
    ASSERT_EQ(file.CheckCache(), "");
    fault.Plant();
    EXPECT_EQ(file.CheckCache(), fault.Report);
    file_.reset();  // closing follows none of the planted links
  }
}

TEST_F(BlockCacheTest, AListThatReachesAForeignBufferIsReported) {
  TTestBlockFile& file = OpenTestFile(10);
  TTestBlockFile other(dir_ / "other.dat", 0, false);
  TBuffer foreign(other);
  Touch(1);
  Get(2)->NextBuffer()->SetNextBuffer(&foreign);
  EXPECT_EQ(file.CheckCache(),
            "the most-recently-used list reaches a buffer the block map does not hold");
  file_.reset();
}

// Debug checks guard the points where the cache relies on its callers.
TEST_F(BlockCacheTest, ReleasingABlockTwiceFailsADebugCheck) {
#ifndef KOLVEX_DEBUG_CHECKS
  GTEST_SKIP() << "this build has no debug checks";
#else
  TTestBlockFile& file = OpenTestFile(4);
  TBuffer* buffer = &*Get(2);  // its hold puts it back once
  try {
    file.PutBuffer(buffer);
    ADD_FAILURE() << "the second release passed";
  } catch (const EKolvexCheckFailed& e) {
    EXPECT_TRUE(e.File.ends_with("cache/buffered_file.cpp")) << e.File;
    EXPECT_EQ(e.Condition, "BufferToRelease->UseCount() > 0");
  }
#endif
}

// ---- The free-chain walk ----

// Test blocks on a free chain carry the next block's number in their first
// four bytes and the mark 0xFE after it.
constexpr uint8_t kFreeMark = 0xFE;

std::optional<int32_t> TestBlockLink(const TBuffer& Block) {
  if (Block.Buffer()[4] != kFreeMark) return std::nullopt;
  int32_t next = 0;
  std::memcpy(&next, Block.Buffer(), 4);
  return next;
}

struct TFreeChainCase {
  const char* Name;
  int32_t Head;
  std::vector<std::pair<int32_t, int32_t>> Links;  // block, next; each marked free
  std::optional<int64_t> ExpectedCount;
  bool ChangedByOtherProcess;
  std::string Report;
};

void PrintTo(const TFreeChainCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class FreeChainWalkTest : public BlockCacheTest,
                          public ::testing::WithParamInterface<TFreeChainCase> {};

// The links live in the cache, dirty and unwritten: the walk must read them
// from there, and it leaves no block held (a flush would refuse one).
TEST_P(FreeChainWalkTest, ReportsTheFirstBrokenLink) {
  const TFreeChainCase& c = GetParam();
  TTestBlockFile& file = OpenTestFile(10);
  for (const auto& [block, next] : c.Links) {
    TBufferHold<TBuffer> buffer = Get(block);
    std::memcpy(buffer->Buffer(), &next, 4);
    buffer->Buffer()[4] = kFreeMark;
    buffer->SetIsDirty(true);
  }
  reader_.FChangedByOtherProcess = c.ChangedByOtherProcess;
  EXPECT_EQ(WalkFreeChain(file, {.Name = "free test chain",
                                 .Unit = "block",
                                 .Head = c.Head,
                                 .ExpectedCount = c.ExpectedCount,
                                 .DefinitionPos = 0,
                                 .NextOf = TestBlockLink,
                                 .Reader = &reader_}),
            c.Report);
  EXPECT_EQ(file.FlushBuffers(), !c.Links.empty());
}

INSTANTIATE_TEST_SUITE_P(
    FreeChain, FreeChainWalkTest,
    ::testing::Values(
        TFreeChainCase{"Sound", 3, {{3, 7}, {7, 1}, {1, 0}}, 3, false, ""},
        TFreeChainCase{"SoundWithoutACount", 3, {{3, 7}, {7, 1}, {1, 0}}, {}, false, ""},
        TFreeChainCase{"Empty", 0, {}, 0, false, ""},
        TFreeChainCase{"HeadOutsideTheFile",
                       11,
                       {},
                       {},
                       false,
                       "free test chain: the header links to 11, outside the file's 10 blocks"},
        TFreeChainCase{"LinkOutsideTheFile",
                       3,
                       {{3, 7}, {7, -2}},
                       {},
                       false,
                       "free test chain: block 7 links to -2, outside the file's 10 blocks"},
        TFreeChainCase{"Loop",
                       3,
                       {{3, 7}, {7, 1}, {1, 7}},
                       {},
                       false,
                       "free test chain: block 1 links back to block 7: the chain loops"},
        TFreeChainCase{"LoopOnItself",
                       3,
                       {{3, 3}},
                       {},
                       false,
                       "free test chain: block 3 links back to block 3: the chain loops"},
        TFreeChainCase{"ABlockNotMarkedFree",
                       3,
                       {{3, 8}},
                       {},
                       false,
                       "free test chain: block 8 is not marked free"},
        TFreeChainCase{"ACountTheChainDoesNotHold",
                       3,
                       {{3, 7}, {7, 1}, {1, 0}},
                       4,
                       false,
                       "free test chain: holds 3 blocks where the header's counts leave 4"},
        TFreeChainCase{"ABlockReadAfterAnotherProcessesChange",
                       3,
                       {{3, 9}},
                       {},
                       true,
                       "free test chain: the table changed while block 9 was read"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A model of the cache ----

// Steps of each model run: KOLVEX_CACHE_MODEL_STEPS, else a number that keeps
// the runs at a second or two in the sanitizer build.
int32_t CacheModelSteps() {
  return testing::SizeFromEnvironment("KOLVEX_CACHE_MODEL_STEPS", 1000);
}

struct TCacheModelCase {
  const char* Name;
  uint32_t Seed;
  bool Exclusive;
};

void PrintTo(const TCacheModelCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class BlockCacheModelTest : public BlockCacheTest,
                            public ::testing::WithParamInterface<TCacheModelCase> {};

// Random fetches (with read-ahead either way, some kept held, some copied
// out of the cache and its sequential run), changes of the blocks held,
// rewrites, releases, appends, flushes, trims and discards on a cache of four
// buffers, against two models: the bytes each block holds for a reader and
// the bytes the file holds. After every step the cache's structures are
// checked, every write the cache issued is of blocks that had changed, and
// the file holds what the model says.
TEST_P(BlockCacheModelTest, KeepsEveryBlocksBytesAndItsStructures) {
  constexpr int32_t kStartBlocks = 12;
  constexpr int32_t kMaxBlocks = 20;
  constexpr std::size_t kMaxHeld = 3;
  const TCacheModelCase& c = GetParam();
  TTestBlockFile& file = OpenTestFile(kStartBlocks, c.Exclusive, /*TargetCount=*/4);
  file.FBufferExpand = 2;
  file.FReadAheadBufferCount = 1;
  // Appended blocks wait in the cache unwritten while a read-ahead may reach
  // past the file's end: a shared file allows that inside a transaction that
  // has written, an exclusive one always.
  file.SetInTransaction(true);
  file.SetWrittenTo(true);
  std::mt19937 random(c.Seed);

  // Indexed by block number; a block that never reached the file is "" there.
  std::vector<std::string> current(1);
  std::vector<std::string> disk(1);
  for (int32_t n = 1; n <= kStartBlocks; ++n) {
    current.push_back(Filled(DiskFill(n)));
    disk.push_back(Filled(DiskFill(n)));
  }
  std::set<int32_t> changed;  // since the cache last wrote them
  std::vector<TBufferHold<TBuffer>> held;
  TBuffer copy(file);
  std::size_t writesSeen = 0;
  const auto blocks = [&] { return static_cast<int32_t>(current.size()) - 1; };
  // Half the blocks asked for were touched lately, as a cursor's are, so that
  // a block the cache keeps with wrong bytes is soon asked for again.
  std::vector<int32_t> recent;
  const auto pickBlock = [&] {
    const int32_t number = !recent.empty() && random() % 2 == 0
                               ? recent[random() % recent.size()]
                               : 1 + static_cast<int32_t>(random() % blocks());
    recent.push_back(number);
    if (recent.size() > 6) recent.erase(recent.begin());
    return number;
  };
  const auto fileBlock = [&](const std::string& Bytes, int32_t Number) -> std::string {
    const std::size_t at = kHeaderSize + std::size_t(Number - 1) * kCacheBlockSize;
    return at < Bytes.size() ? Bytes.substr(at, kCacheBlockSize) : std::string();
  };
  const auto readFile = [&] {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto change = [&](TBuffer& Buffer) {
    const auto fill = static_cast<uint8_t>(random());
    std::memset(Buffer.Buffer(), fill, Buffer.Size());
    Buffer.SetIsDirty(true);
    current[Buffer.Number()] = Filled(fill);
    changed.insert(Buffer.Number());
  };
  const auto release = [&](std::size_t Index) {
    held[Index].Release();
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(Index));
  };

  const int32_t steps = CacheModelSteps();
  for (int32_t step = 0; step < steps && !HasFailure(); ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const uint32_t operation = random() % 20;
    bool flushed = false;
    if (operation < 3) {  // copy out, as a cursor reads its current record
      const int32_t number = pickBlock();
      const uint8_t direction = static_cast<uint8_t>(random() % 3);
      reader_.FReadAheadCount = 1 + static_cast<int32_t>(random() % 4);
      ASSERT_TRUE(file.CopyBlock(&reader_, 0, number, random() % 4 != 0, direction, copy));
      EXPECT_EQ(Content(copy), current[number]) << "block " << number << " copied";
    } else if (operation < 7) {  // fetch, some along a chain, now and then kept held
      const int32_t number = pickBlock();
      const uint8_t direction = static_cast<uint8_t>(random() % 3);
      reader_.FReadAheadCount = 1 + static_cast<int32_t>(random() % 4);
      const int32_t from = number + static_cast<int32_t>(random() % 5) - 2;
      TBufferHold<TBuffer> buffer =
          direction == kReadNoDirection
              ? GetChained(number, from, 1 + static_cast<int32_t>(random() % 8))
              : Get(number, random() % 4 != 0, direction);
      ASSERT_TRUE(buffer);
      EXPECT_EQ(Content(*buffer), current[number]) << "block " << number;
      if (held.size() < kMaxHeld && random() % 3 == 0) held.push_back(std::move(buffer));
    } else if (operation < 9) {  // change a block held
      if (!held.empty()) change(*held[random() % held.size()]);
    } else if (operation < 10) {  // release
      if (!held.empty()) release(random() % held.size());
    } else if (operation < 15) {  // rewrite a block: fetch, change, release
      const int32_t number = pickBlock();
      TBufferHold<TBuffer> buffer = Get(number);
      ASSERT_TRUE(buffer);
      change(*buffer);
    } else if (operation < 16) {  // append, which a writer always fills
      if (blocks() < kMaxBlocks && held.size() < kMaxHeld) {
        TBufferHold<TBuffer> buffer = Get(blocks() + 1);
        EXPECT_EQ(Content(*buffer), Filled(0));
        current.push_back({});
        disk.push_back({});
        change(*buffer);
        held.push_back(std::move(buffer));
      }
    } else if (operation < 17) {  // flush, as a table does when an operation ends
      while (!held.empty()) release(0);
      EXPECT_EQ(file.FlushBuffers(), !changed.empty());
      flushed = true;
    } else if (operation < 19) {  // trim the cache
      file.AdjustBuffers();
    } else {  // discard every change, as a rollback does
      while (!held.empty()) release(0);
      file.FreeBuffers();
      const std::string bytes = readFile();
      file.FBlocksUsed = static_cast<int32_t>((bytes.size() - kHeaderSize) / kCacheBlockSize);
      current.resize(file.FBlocksUsed + 1);
      disk.resize(file.FBlocksUsed + 1);
      for (int32_t n = 1; n <= blocks(); ++n) current[n] = disk[n] = fileBlock(bytes, n);
      changed.clear();
      recent.clear();
    }

    for (; writesSeen < file.FWritesIssued.size(); ++writesSeen) {
      const TTransfer& write = file.FWritesIssued[writesSeen];
      for (int32_t n = write.FirstBlock; n < write.FirstBlock + write.Blocks; ++n) {
        EXPECT_TRUE(changed.erase(n) == 1) << "block " << n << " was written unchanged";
        disk[n] = current[n];
      }
    }
    if (flushed) {
      EXPECT_TRUE(changed.empty()) << "a flush left changed blocks unwritten";
    }
    EXPECT_EQ(file.IOBlocksUsed(), blocks());
    const std::string bytes = readFile();
    EXPECT_LE(bytes.size(), kHeaderSize + std::size_t(blocks()) * kCacheBlockSize);
    for (int32_t n = 1; n <= blocks(); ++n) {
      const std::string onDisk = fileBlock(bytes, n);
      if (disk[n].empty()) {  // never written: past the end, or a hole that reads as zeros
        EXPECT_TRUE(onDisk.empty() || onDisk == Filled(0)) << "block " << n;
      } else {
        EXPECT_EQ(onDisk, disk[n]) << "block " << n;
      }
    }
    EXPECT_EQ(file.CheckCache(), "");
  }
  while (!held.empty()) release(0);
}

INSTANTIATE_TEST_SUITE_P(BlockCache, BlockCacheModelTest,
                         ::testing::Values(TCacheModelCase{"Shared1", 1, false},
                                           TCacheModelCase{"Shared2", 2, false},
                                           TCacheModelCase{"Shared3", 3, false},
                                           TCacheModelCase{"Exclusive1", 1, true},
                                           TCacheModelCase{"Exclusive2", 2, true},
                                           TCacheModelCase{"Exclusive3", 3, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace kolvex
