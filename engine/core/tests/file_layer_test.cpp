/*
 * Exercises the engine's file objects and the operating-system routines beneath them. One
 * parameterised set of tests runs the same body over a memory file and a physical file, so that
 * positions, truncation, transfers at an offset and range locks follow one contract. The physical
 * tests then set two file objects, or this process and a child process, against each other over
 * one name on disk. A successful open or create yields a positive handle and a refused one a
 * negated engine code, so one integer tells both apart. The last tests call the routines directly,
 * without a file object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/base_file.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/physical_file.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::ReadFileText;
using testing::RunInChildProcess;
using testing::TempDirectory;
using testing::WriteFileText;

// Name and exclusivity are set before anything is opened; the caller then picks Open or CreateNew.
// In PhysicalFile(name)->Open() the object is a temporary, gone at the end of that statement.
std::unique_ptr<TPhysicalFile> PhysicalFile(const std::string& Name, bool Exclusive = false) {
  auto file = std::make_unique<TPhysicalFile>(GetDataEngine());
  file->SetFileName(Name);
  file->SetExclusive(Exclusive);
  return file;
}

// Both kinds of file must behave alike for reads, writes, seeks and truncation.
class FileKindTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<TBaseFile> MakeFile() {
    if (GetParam()) return std::make_unique<TMemoryFile>(GetDataEngine());
    auto file = PhysicalFile(dir_ / "kinds.dat");
    return file;
  }
  TempDirectory dir_;
};

TEST_P(FileKindTest, ReadWriteSeekAndTruncate) {
  auto file = MakeFile();
  const int32_t handle = file->CreateNew();
  ASSERT_GT(handle, 0);
  std::string data(200'000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so a read from an offset
  // that is off by less than 256 does not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(file->Write(handle, data.data(), data.size()), 200'000);
  EXPECT_EQ(file->FileSize(), 200'000);

  // A read across chunk boundaries, and one that straddles the end.
  std::string back(70'000, '\0');
  EXPECT_EQ(file->Seek(handle, 60'000, 0), 60'000);
  EXPECT_EQ(file->Read(handle, back.data(), back.size()), 70'000);
  EXPECT_EQ(back, data.substr(60'000, 70'000));
  // Ten bytes are left from 199,990, so a request for 100 returns 10; the next one starts at the
  // end and returns 0, not an error.
  file->Seek(handle, 199'990, 0);
  EXPECT_EQ(file->Read(handle, back.data(), 100), 10);
  EXPECT_EQ(file->Read(handle, back.data(), 100), 0);
  EXPECT_EQ(file->Seek(handle, 0, 2), 200'000);

  // Writing 0 bytes cuts the file at the handle's position.
  file->Seek(handle, 40, 0);
  EXPECT_EQ(file->Write(handle, nullptr, 0), 0);
  EXPECT_EQ(file->FileSize(), 40);

  // Growing again reads zeros, not what was cut off.
  file->Seek(handle, 100, 0);
  // Position 100 lies beyond the 40 bytes left, so the file grows to 101 and the bytes from 40 to
  // 99 form a gap of 60.
  ASSERT_EQ(file->Write(handle, "x", 1), 1);
  std::string gap(60, '?');
  file->Seek(handle, 40, 0);
  EXPECT_EQ(file->Read(handle, gap.data(), gap.size()), 60);
  EXPECT_EQ(gap, std::string(60, '\0'));

  // Each handle keeps its own position.
  const int32_t second = file->Open();
  EXPECT_EQ(file->UseCount(), 2);
  char byte = 0;
  // The first handle now stands at 100, on the 'x'. Were the position shared, this read would
  // return 'x' and not data[0], which is 0.
  EXPECT_EQ(file->Read(second, &byte, 1), 1);
  EXPECT_EQ(byte, data[0]);
  file->Close(second);
  file->Close(handle);
  EXPECT_EQ(file->UseCount(), 0);
}

// Transfers at an offset share no position: threads run them side by side,
// each writing its own stripe of blocks (extending the file as it goes) and
// then reading every block back, and no handle's position moves.
TEST_P(FileKindTest, ThreadsTransferAtTheirOwnOffsets) {
  constexpr int kThreads = 4;
  constexpr int kBlocksPerThread = 48;
  constexpr int64_t kBlock = 3000;  // blocks straddle the memory file's chunks
  // Adding 1 keeps block 0 from being filled with zeros, which would look like an unwritten gap.
  // The 192 blocks get the values 1 to 192, so one byte tells them apart.
  const auto fill = [](int64_t Block) { return std::string(kBlock, static_cast<char>(Block + 1)); };
  const auto run = [](const auto& Work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(Work, t);
    for (std::thread& thread : threads) thread.join();
  };

  auto file = MakeFile();
  const int32_t handle = file->CreateNew();
  ASSERT_GT(handle, 0);
  std::atomic<int> failures = 0;
  run([&](int Thread) {
    for (int i = 0; i < kBlocksPerThread; ++i) {
      // With four threads, thread 1 writes blocks 1, 5, 9 and so on up to 189. Neighbouring blocks
      // belong to different threads, so writes past the end arrive in no fixed order and may leave
      // gaps that later ones fill.
      const int64_t block = int64_t{i} * kThreads + Thread;
      if (file->WriteAt(block * kBlock, fill(block).data(), kBlock) != kBlock) ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(file->FileSize(), kThreads * kBlocksPerThread * kBlock);

  run([&](int Thread) {
    std::string back(kBlock, '\0');
    for (int64_t block = 0; block < kThreads * kBlocksPerThread; ++block) {
      // Thread 0 steps by 7 modulo 192 and so meets every block once, as 7 and 192 share no
      // factor. The others step by 14, 21 and 28, which sends the threads through the file in
      // different orders.
      const int64_t which = (block * (Thread + 1) * 7) % (kThreads * kBlocksPerThread);
      if (file->ReadAt(which * kBlock, back.data(), kBlock) != kBlock || back != fill(which))
        ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(file->Seek(handle, 0, 1), 0);
  file->Close(handle);
}

// Lock takes no handle: the ranges are kept for the file object as a whole, and one that overlaps
// a range already held is refused even to the same caller.
TEST_P(FileKindTest, HandlesOfOneProcessRefuseOverlappingLocks) {
  auto file = MakeFile();
  const int32_t a = file->CreateNew();
  const int32_t b = file->Open();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  EXPECT_TRUE(file->Lock(100, 10));     // [100, 110)
  EXPECT_FALSE(file->Lock(105, 15));    // overlaps
  EXPECT_FALSE(file->Lock(90, 11));     // reaches byte 100
  EXPECT_TRUE(file->Lock(110, 10));     // adjacent
  EXPECT_FALSE(file->Lock(100, 1));     // same offset, other length
  EXPECT_TRUE(file->Unlock(100, 999));  // the length is not compared
  EXPECT_FALSE(file->Unlock(100, 10));
  EXPECT_TRUE(file->Lock(100, 1));
  EXPECT_TRUE(file->Lock(4'294'967'294LL - 65'535, 65'535));
}

INSTANTIATE_TEST_SUITE_P(PhysicalAndMemory, FileKindTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Physical"; });

TEST(PhysicalFileTest, ALockedRangeIsRefusedToAnotherProcessUntilUnlocked) {
  TempDirectory dir;
  WriteFileText(dir / "locks.dat", "");
  auto file = PhysicalFile(dir / "locks.dat");
  ASSERT_GT(file->Open(), 0);
  const int64_t offset = GetDataEngine().FLargeFileSupport ? 0 : 4'294'901'760LL;
  ASSERT_TRUE(file->Lock(offset, 65'535));

  // The child opens a file object of its own and asks for a single byte inside the held range. It
  // answers 0 for refused and 1 for granted, with 2 kept for a failed open so that this cannot
  // pass for either.
  auto try_lock_elsewhere = [&] {
    return RunInChildProcess([&] {
      auto other = PhysicalFile(dir / "locks.dat");
      if (other->Open() <= 0) return 2;
      return other->Lock(offset + 10, 1) ? 1 : 0;
    });
  };
  EXPECT_EQ(try_lock_elsewhere(), 0);
  ASSERT_TRUE(file->Unlock(offset, 65'535));
  EXPECT_EQ(try_lock_elsewhere(), 1);
}

// Classic POSIX record locks belong to the process and do not conflict within it, so they alone
// would grant the second request; the refusal has to hold per file object.
TEST(PhysicalFileTest, TwoFileObjectsInOneProcessConflictLikeTwoProcesses) {
  TempDirectory dir;
  auto first = PhysicalFile(dir / "twice.dat");
  auto second = PhysicalFile(dir / "twice.dat");
  ASSERT_GT(first->CreateNew(), 0);
  // The test counts on an object's first handle being 1. The creating handle is closed and the
  // file reopened shared, so that both objects can be open at once.
  first->Close(1);
  ASSERT_GT(first->Open(), 0);
  ASSERT_GT(second->Open(), 0);
  ASSERT_TRUE(first->Lock(500, 10));
  EXPECT_FALSE(second->Lock(505, 1));
  first->Unlock(500, 10);
  EXPECT_TRUE(second->Lock(505, 1));
}

TEST(PhysicalFileTest, ExclusiveOpensAreRefusedElsewhere) {
  TempDirectory dir;
  const std::string name = dir / "exclusive.dat";
  WriteFileText(name, "contents");

  auto exclusive = PhysicalFile(name, true);
  ASSERT_GT(exclusive->Open(), 0);
  EXPECT_EQ(RunInChildProcess([&] { return -PhysicalFile(name)->Open() == KOLVEX_OSEACCES; }), 1);
  EXPECT_EQ(PhysicalFile(name)->Open(), -KOLVEX_OSEACCES);
  exclusive->Close(1);

  // An exclusive open is refused while someone shares the file.
  auto shared = PhysicalFile(name);
  ASSERT_GT(shared->Open(), 0);
  EXPECT_EQ(RunInChildProcess([&] { return -PhysicalFile(name, true)->Open() == KOLVEX_OSEACCES; }),
            1);
  shared->Close(1);
  EXPECT_EQ(RunInChildProcess([&] { return PhysicalFile(name, true)->Open() > 0; }), 1);
}

TEST(PhysicalFileTest, AnExclusiveReaderKeepsWritersOutToo) {
  TempDirectory dir;
  const std::string name = dir / "reader.dat";
  WriteFileText(name, "contents");
  auto reader = PhysicalFile(name, true);
  reader->SetReadOnly(true);
  const int32_t handle = reader->Open();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(reader->Write(handle, "x", 1), -1);  // opened for reading: not written
  EXPECT_EQ(RunInChildProcess([&] { return -PhysicalFile(name)->Open() == KOLVEX_OSEACCES; }), 1);
  reader->Close(handle);
  EXPECT_EQ(ReadFileText(name), "contents");
}

TEST(PhysicalFileTest, LocksGoWithTheLastCloseAndCanBeTakenAgain) {
  TempDirectory dir;
  WriteFileText(dir / "relock.dat", "");
  auto file = PhysicalFile(dir / "relock.dat");
  int32_t handle = file->Open();
  ASSERT_TRUE(file->Lock(100, 1));
  file->Close(handle);
  handle = file->Open();
  // The same object refuses a range it already holds, so this succeeds only if the last close also
  // cleared the object's own record of the lock.
  EXPECT_TRUE(file->Lock(100, 1));
  file->Close(handle);
}

TEST(PhysicalFileTest, CreateAlwaysLeavesAFileThatAnotherProcessHasOpen) {
  TempDirectory dir;
  const std::string name = dir / "busy.dat";
  WriteFileText(name, "committed data");
  auto reader = PhysicalFile(name);
  ASSERT_GT(reader->Open(), 0);
  // A plain shared open is enough to refuse a create. The refusal must come before the file is cut
  // to length 0, or the committed data checked next would already be lost.
  EXPECT_EQ(RunInChildProcess([&] { return -PhysicalFile(name)->CreateNew() == KOLVEX_OSEACCES; }),
            1);
  EXPECT_EQ(ReadFileText(name), "committed data");
  reader->Close(1);
  auto creator = PhysicalFile(name);
  EXPECT_GT(creator->CreateNew(), 0);
  EXPECT_EQ(ReadFileText(name), "");
}

TEST(PhysicalFileTest, ReadOnlyIsJudgedByTheFileMode) {
  TempDirectory dir;
  const std::string name = dir / "readonly.dat";
  WriteFileText(name, "frozen");
  // The root user may write to a file whatever its mode says, so a trial open for writing would
  // not settle the question; the mode bits have to be read.
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);

  auto file = PhysicalFile(name);
  const int32_t handle = file->Open();
  ASSERT_GT(handle, 0);
  EXPECT_TRUE(file->ReadOnly());
  EXPECT_TRUE(file->MarkedReadOnly());
  EXPECT_EQ(file->Write(handle, "x", 1), -1);
  EXPECT_EQ(file->WriteAt(0, "x", 1), -1);
  EXPECT_FALSE(file->SetSize(0));
  char buffer[6];
  EXPECT_EQ(file->Read(handle, buffer, 6), 6);
  file->Close(handle);

  EXPECT_EQ(PhysicalFile(name)->CreateNew(), -KOLVEX_OSEACCES);
  // POSIX lets a file be deleted if its directory is writable, whatever the file's own mode, so
  // this refusal needs a check of its own.
  EXPECT_EQ(PhysicalFile(name)->Delete(), -KOLVEX_OSEACCES);
  EXPECT_EQ(ReadFileText(name), "frozen");
}

TEST(PhysicalFileTest, MissingFilesAndCaseInsensitiveNames) {
  TempDirectory dir;
  EXPECT_EQ(PhysicalFile(dir / "absent.dat")->Open(), -KOLVEX_OSENOENT);
  EXPECT_EQ(PhysicalFile(dir / "absent/x.dat")->CreateNew(), -KOLVEX_OSENOENT);

  std::filesystem::create_directory(dir / "Data");
  WriteFileText(dir / "Data/Parts.DAT", "parts");
  auto file = PhysicalFile(dir.path() + "\\data\\parts.dat");
  const int32_t handle = file->Open();
  ASSERT_GT(handle, 0);
  char buffer[5];
  EXPECT_EQ(file->Read(handle, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "parts");
  file->Close(handle);

  EXPECT_EQ(file->Rename(dir / "DATA/Renamed.dat"), 0);
  EXPECT_EQ(ReadFileText(dir / "Data/Renamed.dat"), "parts");
  WriteFileText(dir / "Data/other.dat", "other");
  // The target differs from Renamed.dat in case alone and so counts as taken. A bare POSIX rename
  // would create a second file beside it.
  EXPECT_EQ(PhysicalFile(dir / "data/other.dat")->Rename(dir / "data/renamed.DAT"),
            -KOLVEX_OSEACCES);
  EXPECT_EQ(ReadFileText(dir / "Data/Renamed.dat"), "parts");
}

// A missing name is matched against its folder's listing; inside a scope
// each folder is listed once, and what this process creates, renames or
// deletes is seen at once under any spelling. A file made behind the
// engine's back under another spelling is the next scope's to find.
TEST(OSRoutinesTest, AListingScopeListsEachFolderOnceAndForgetsWhatThisProcessChanges) {
  TempDirectory dir;
  std::filesystem::create_directory(dir / "Data");
  WriteFileText(dir / "Data/Parts.DAT", "parts");
  const auto listings = [start = PhysicalFolderListingCount()] {
    return PhysicalFolderListingCount() - start;
  };

  EXPECT_FALSE(PhysicalFileExists(dir / "Data/Parts.dat.mvj"));
  EXPECT_FALSE(PhysicalFileExists(dir / "Data/Parts.idx.mvj"));
  EXPECT_EQ(listings(), 2u);
  {
    const TFolderListingScope scope;
    EXPECT_FALSE(PhysicalFileExists(dir / "Data/Parts.dat.mvj"));
    EXPECT_FALSE(PhysicalFileExists(dir / "Data/Parts.idx.mvj"));
    EXPECT_EQ(NativeFileName(dir.path() + "\\data\\PARTS.dat"), dir / "Data/Parts.DAT");
    {
      // The inner scope uses the listings the outer one holds, and its end does not drop them: the
      // lookup after it adds nothing to the count.
      const TFolderListingScope inner;
      EXPECT_EQ(NativeFileName(dir / "Data/parts.dat"), dir / "Data/Parts.DAT");
      EXPECT_EQ(ListFiles(dir / "data/*.dat", true), std::vector<std::string>{"Parts.DAT"});
    }
    EXPECT_EQ(NativeFileName(dir / "DATA/parts.dat"), dir / "Data/Parts.DAT");
    EXPECT_EQ(listings(), 4u);  // Data's once in the scope, and its parent's for "data"

    ASSERT_EQ(CreateNewPhysicalFile(dir / "Data/new.mvj"), 0);
    EXPECT_EQ(NativeFileName(dir / "Data/NEW.mvj"), dir / "Data/new.mvj");
    // Refused although the disk has no file spelled this way: the name is taken by new.mvj. errno
    // is read straight after, before another call can change it.
    EXPECT_EQ(CreateNewPhysicalFile(dir / "Data/NEW.MVJ"), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(PhysicalRenameFile(dir / "Data/NEW.mvj", dir / "Data/Moved.mvj"));
    EXPECT_TRUE(PhysicalFileExists(dir / "Data/moved.MVJ"));
    EXPECT_FALSE(PhysicalFileExists(dir / "Data/new.mvj"));
    ASSERT_TRUE(PhysicalDeleteFile(dir / "Data/MOVED.mvj"));
    EXPECT_FALSE(PhysicalFileExists(dir / "Data/moved.mvj"));

    WriteFileText(dir / "Data/other.mvj", "");
    EXPECT_TRUE(PhysicalFileExists(dir / "Data/other.mvj"));  // as spelled: always seen
    EXPECT_FALSE(PhysicalFileExists(dir / "Data/OTHER.mvj"));
  }
  EXPECT_TRUE(PhysicalFileExists(dir / "Data/OTHER.mvj"));
}

TEST(OSRoutinesTest, ListFilesLeavesOutDirectoriesAndHiddenFiles) {
  TempDirectory dir;
  WriteFileText(dir / "a.dat", "");
  WriteFileText(dir / "B.DAT", "");
  WriteFileText(dir / "c.idx", "");
  WriteFileText(dir / ".hidden.dat", "");
  std::filesystem::create_directory(dir / "d.dat");
  auto names = ListFiles(dir / "*.dat", false);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a"}));
  names = ListFiles(dir.path() + "\\*.*", true);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.DAT", "a.dat", "c.idx"}));
}

// A gathered write lands as the joined bytes would, however its pieces fall
// across the calls it takes: more pieces than one call takes, empty ones,
// and ones larger than a call's bytes that a call ends inside.
TEST(OSRoutinesTest, GatheredWritesLandAsTheirJoinedBytes) {
  TempDirectory dir;
  const std::string name = dir / "gathered.bin";
  std::vector<std::vector<uint8_t>> pieces;
  // The lengths run 0, 3, 6 up to 18 and start over, so every seventh piece is empty. 1,500 pieces
  // exceed the 1,024 that Linux takes in one gathered write.
  for (int i = 0; i < 1500; ++i) pieces.emplace_back(static_cast<std::size_t>(i % 7 * 3), 0);
  for (const int64_t size :
       {int64_t{600} << 10, int64_t{256} << 10, int64_t{1}, int64_t{300} << 10})
    pieces.emplace_back(static_cast<std::size_t>(size), 0);
  std::vector<uint8_t> joined;
  std::vector<TWritePiece> writes;
  uint8_t next = 1;
  for (std::vector<uint8_t>& piece : pieces) {
    // Each byte comes from the one before, 1 giving 38, then 161, then 134, and the run continues
    // from piece to piece.
    for (uint8_t& byte : piece) byte = next = static_cast<uint8_t>(next * 31 + 7);
    joined.insert(joined.end(), piece.begin(), piece.end());
    writes.push_back({piece.data(), static_cast<int64_t>(piece.size())});
  }
  const int handle = CreatePhysicalFile(name);
  ASSERT_GE(handle, 0);
  constexpr int64_t kAt = 100;
  EXPECT_EQ(PhysicalWriteGathered(handle, kAt, writes, int64_t{64} << 10),
            static_cast<int64_t>(joined.size()));
  // The same bytes go directly behind in one plain write, so the read below should find two equal
  // halves.
  EXPECT_EQ(PhysicalWrite(handle, kAt + static_cast<int64_t>(joined.size()), joined.data(),
                          static_cast<int64_t>(joined.size())),
            static_cast<int64_t>(joined.size()));
  std::vector<uint8_t> read(2 * joined.size());
  EXPECT_EQ(PhysicalRead(handle, kAt, read.data(), static_cast<int64_t>(read.size())),
            static_cast<int64_t>(read.size()));
  ClosePhysicalFile(handle);
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), read.begin()));
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(),
                         read.begin() + static_cast<std::ptrdiff_t>(joined.size())));
}

TEST(OSRoutinesTest, ErrorNumbersMapToEngineCodes) {
  struct {
    int Errno;
    uint16_t Code;
  } const cases[] = {
      {ENOENT, KOLVEX_OSENOENT}, {EMFILE, KOLVEX_OSEMFILE}, {EACCES, KOLVEX_OSEACCES},
      {EROFS, KOLVEX_OSEACCES},  {EBADF, KOLVEX_OSEBADF},   {ENOMEM, KOLVEX_OSENOMEM},
      {ENODEV, KOLVEX_OSENODEV}, {EXDEV, KOLVEX_OSENOTSAM}, {ENOSPC, KOLVEX_OSUNKNOWN}};
  for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineCode(c.Errno), c.Code) << c.Errno;
}

TEST(OSRoutinesTest, IdsTicksAndGuids) {
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x00010407u);
  EXPECT_EQ(PrimaryLangID(0x0407), 0x07);
  EXPECT_EQ(SubLangID(0x0407), 0x01);
  EXPECT_EQ(MakeLangID(0x07, 0x01), 0x0407u);
  // The tick counter wraps: 16 ticks up to the wrap and 16 after it give 32, which unsigned
  // subtraction yields directly.
  EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x10u), 0x20u);
  TSystemClockRandomSource source(20261212);
  const std::string guid = CreateGUIDStr(source);
  // Two braces, 32 hexadecimal digits and four hyphens; index 15 is the first digit of the third
  // group.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid[15], '4');  // version 4: random
  EXPECT_NE(guid, CreateGUIDStr(source));
}

}  // namespace
}  // namespace kolvex
