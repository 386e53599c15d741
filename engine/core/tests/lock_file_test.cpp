// The lock file and the table locks, with real processes.
//
// Locks between processes are open-file-description locks, which a forked
// child shares with its parent for every descriptor it inherits. So every
// process that takes locks here is a child forked while the parent holds
// nothing of the directory: each child re-initialises the engine (a fresh
// random seed) and opens the lock file anew, as a process of its own would.
// The parent only directs the children and opens the directory itself once
// they have gone.
#include "engine/core/lock/lock_file.h"
#include "engine/core/lock/lock_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/process/data_engine.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TPeerProcess;

using testing::ReadFileBytes;
using testing::TFileBytes;
using testing::WriteFileBytes;

using namespace std::literals;
using testing::TempDirectory;

// A database directory with a fixed list of tables.
class TTestDirectory : public TLockFileOwner {
 public:
  TTestDirectory(std::string Path, std::vector<std::string> Tables, bool IsMemory = false)
      : FPath(std::move(Path)), FTables(std::move(Tables)), FInMemory(IsMemory) {}
  std::string Directory() const override { return FPath + "/"; }
  bool InMemory() const override { return FInMemory; }
  std::string ProperDataDirectoryName() const override { return FPath; }
  // The order matters: a new lock file is filled in this order, and a table's position in it,
  // counted from 1, becomes its id.
  std::vector<std::string> ListTableNames() override { return FTables; }

 private:
  std::string FPath;
  std::vector<std::string> FTables;
  bool FInMemory;
};

const std::vector<std::string> kDirectoryTables = {"Parts", "Makers"};

// Writes the low 32 bits with the lowest byte first, so 17 becomes 11 00 00 00 in hex. The 64-bit
// parameter also accepts sizes added up from size_t.
void AppendInt32(TFileBytes& Out, int64_t Value) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

// A lock file as the format lays it out.
TFileBytes LockFileBytes(int32_t UpdateCount, const std::vector<std::string>& Names) {
  // The entries are built first because the size field stands before them and counts their bytes
  // plus its own 4. Parts alone gives 5 + 1 + 4 = 10. The length prefix is one byte, so names must
  // stay within 255 characters.
  TFileBytes entries;
  for (const std::string& name : Names) {
    entries.push_back(static_cast<uint8_t>(name.size()));
    entries.insert(entries.end(), name.begin(), name.end());
  }
  TFileBytes out;
  AppendInt32(out, UpdateCount);
  AppendInt32(out, 4 + static_cast<int64_t>(entries.size()));
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// Image as the bytes before the change-count area of a file that has it:
// the list, then zeros up to the area.
TFileBytes WithGap(TFileBytes Image) {
  Image.resize(static_cast<std::size_t>(TChangeCountArea::kOffset));
  return Image;
}

std::vector<std::string> NumberedNames(int Count) {
  std::vector<std::string> names;
  for (int i = 1; i <= Count; ++i) names.push_back("T" + std::to_string(i));
  return names;
}

// Turns the outcome of Action into one number, the engine error's code or 0 for success, which can
// be compared in place or sent through a peer's channel. Exceptions of other types pass through
// and aren't mistaken for a lock error.
template <typename TAction>
uint16_t ErrorCodeOf(TAction&& Action) {
  try {
    Action();
    return 0;
  } catch (const EKolvexEngineError& E) {
    return E.ErrorCode;
  }
}


// The range that some other open file description holds within
// [Offset, Offset + Length) of Name, as (start, length); none when free.
std::optional<std::pair<int64_t, int64_t>> HeldRange(const std::string& Name, int64_t Offset,
                                                     int64_t Length) {
  // Opens the file anew, because a lock conflicts only with other open file descriptions; this way
  // the probe also sees locks held by managers in this very process. Closing the handle drops none
  // of them, since open-file-description locks belong to the description that took them.
  const int handle = open(Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return std::nullopt;
  struct flock probe {};
  // Asks as a would-be writer, which both shared and exclusive locks block. The struct is zeroed
  // above because the open-file-description commands require l_pid to be 0.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = Offset;
  probe.l_len = Length;
  // The query takes no lock: the kernel overwrites probe with a lock in the way, giving that
  // lock's own start and length even where they reach beyond the range asked for, or sets l_type
  // to F_UNLCK.
  const bool asked = fcntl(handle, F_OFD_GETLK, &probe) == 0;
  close(handle);
  if (!asked || probe.l_type == F_UNLCK) return std::nullopt;
  return std::make_pair(int64_t{probe.l_start}, int64_t{probe.l_len});
}

class LockFileTest : public ::testing::Test {
 protected:
  // The large-file flag goes in before Initialize, the same order in which the layout test
  // switches layouts. Three retries with a wait of 1 make a refused lock fail almost at once
  // instead of stalling the run.
  void SetUp() override {
    TDataEngine& engine = GetDataEngine();
    engine.FLargeFileSupport = false;
    engine.Initialize("kolvex.lck");
    // Contention gives up after a few quick retries.
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 3;
    engine.FReadLockWaitTime = engine.FWriteLockWaitTime = engine.FTransLockWaitTime = 1;
  }
  // The engine object is shared by the whole process and outlives the fixture, so a test that
  // raised the retries or switched to large files would otherwise pass its settings on to the
  // next.
  void TearDown() override {
    TDataEngine& engine = GetDataEngine();
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 32768;
    engine.FReadLockWaitTime = engine.FWriteLockWaitTime = engine.FTransLockWaitTime = 3;
    engine.FLargeFileSupport = false;
    engine.Initialize("kolvex.lck");
  }

  std::string LockFileName() const { return folder / "kolvex.lck"; }
  // The file's bytes before its change-count area, which every open of a
  // file on disk adds after them: the file must end with the area.
  TFileBytes ListBytes() const {
    // Returns the part to compare with WithGap. EXPECT rather than ASSERT checks the length,
    // because ASSERT returns without a value and can't be used in a function that returns one.
    TFileBytes bytes = ReadFileBytes(LockFileName());
    EXPECT_EQ(bytes.size(),
              static_cast<std::size_t>(TChangeCountArea::kOffset + TChangeCountArea::kLength));
    // The min keeps resize from growing a short file: the added zeros would look just like the gap
    // and hide the difference.
    bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(TChangeCountArea::kOffset)));
    return bytes;
  }

  // Declared before directory, whose initialiser reads folder.path(); members are initialised in
  // the order of declaration.
  TempDirectory folder;
  TTestDirectory directory{folder.path(), kDirectoryTables};
};

// ---- The file's bytes ----

TEST_F(LockFileTest, NewFileListsTheDirectoryTablesAndAppendsNewOnes) {
  TDataDirectoryLocks locks(directory);
  locks.Open();
  ASSERT_FALSE(locks.ReadOnly());
  // Update count 1, size 4 + 6 + 7, then the entries.
  const std::string_view expected = "\x01\0\0\0\x11\0\0\0\x05Parts\x06Makers"sv;
  // The bytes are spelled out by hand, independently of LockFileBytes. The sv suffix keeps the
  // embedded zeros; a plain C string would end at the first one.
  EXPECT_EQ(ListBytes(), WithGap(TFileBytes(expected.begin(), expected.end())));

  EXPECT_EQ(locks.AddDataTable("Topics").TableID(), 3);
  EXPECT_EQ(ListBytes(), WithGap(LockFileBytes(2, {"Parts", "Makers", "Topics"})));

  // A known name, in any case, is found and leaves the file alone.
  EXPECT_EQ(locks.AddDataTable("MAKERS").TableID(), 2);
  // Unlike TableID, FindDataTable gives the position counted from 0, so Topics with id 3 is found
  // at 2, and -1 means unknown.
  EXPECT_EQ(locks.FindDataTable("topics"), 2);
  EXPECT_EQ(locks.FindDataTable("Missing"), -1);
  EXPECT_EQ(ListBytes(), WithGap(LockFileBytes(2, {"Parts", "Makers", "Topics"})));
}

TEST_F(LockFileTest, EmptyFileLeftByItsCreatorIsFilled) {
  // The creator makes the file empty and fills it under the write lock; one
  // that stopped in between leaves an empty file for the next opener.
  WriteFileBytes(LockFileName(), {});
  TDataDirectoryLocks locks(directory);
  locks.Open();
  EXPECT_EQ(locks.DataTableLocksList().size(), 2u);
  EXPECT_EQ(ListBytes(), WithGap(LockFileBytes(1, kDirectoryTables)));
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
  // 2147483647 is the largest signed 32-bit value. The next count is 1 and not 0, because a file
  // with count 0 is treated as damaged.
  WriteFileBytes(LockFileName(), LockFileBytes(2147483647, {"Parts"}));
  TDataDirectoryLocks locks(directory);
  locks.Open();
  // Makers is in the directory but not in the file, and a valid file isn't filled up from the
  // directory; Topics therefore gets id 2.
  EXPECT_EQ(locks.AddDataTable("Topics").TableID(), 2);
  EXPECT_EQ(ListBytes(), WithGap(LockFileBytes(1, {"Parts", "Topics"})));
}

TEST_F(LockFileTest, FullFileGivesIdsUpTo4096AndRefusesTheNext) {
  const std::vector<std::string> names = NumberedNames(4096);
  const TFileBytes full = LockFileBytes(7, names);
  WriteFileBytes(LockFileName(), full);
  TDataDirectoryLocks locks(directory);
  locks.Open();
  ASSERT_EQ(locks.DataTableLocksList().size(), 4096u);
  EXPECT_EQ(locks.DataTableLocksList().back()->TableName(), "T4096");
  EXPECT_EQ(locks.AddDataTable("T4096").TableID(), 4096);

  try {
    locks.AddDataTable("OneTooMany");
    FAIL() << "the 4,097th table was added";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_DATABASEFULL);
    EXPECT_EQ(E.ErrorDatabaseName, folder.path());
  }
  EXPECT_EQ(ListBytes(), WithGap(full));
  // The lock-file write lock was given back: another manager can add.
  TDataDirectoryLocks other(directory);
  other.Open();
  EXPECT_EQ(ErrorCodeOf([&] { other.AddDataTable("T1"); }), 0);
}

// A damaged file is refused while another manager (here one of this
// process) has it open, since that one may hold locks by the file's ids; once
// none has, it is rebuilt like a new file.
TEST_F(LockFileTest, DamagedFilesAreRefusedWhileOpenElsewhereAndRebuiltOnceNot) {
  // Replaces only the size field in bytes 4 to 7 and works on its own copy, so twoTables can serve
  // several cases.
  auto withSize = [](TFileBytes File, int64_t Size) {
    for (int i = 0; i < 4; ++i) File[4 + i] = static_cast<uint8_t>(Size >> (8 * i));
    return File;
  };
  const TFileBytes twoTables = LockFileBytes(1, {"Parts", "Makers"});
  // The intact size is 4 + 6 + 7 = 17 in a file of 21 bytes. A claim of 19 reaches two bytes past
  // the end of the file, while 13 stops three bytes into the seven-byte entry of Makers.
  const struct {
    const char* Name;
    TFileBytes Content;
  } cases[] = {
      {"shorter than its header", {1, 0, 0, 0, 4}},
      {"size beyond the file", withSize(twoTables, 4 + 14 + 1)},
      {"size 0x7FFFFFFF", withSize(twoTables, 0x7FFFFFFF)},
      {"size below its own field", withSize(twoTables, 3)},
      {"negative size", withSize(twoTables, -1)},
      {"entry running past the size", withSize(twoTables, 4 + 6 + 3)},
      {"update count 0", LockFileBytes(0, {"Parts", "Makers"})},
      {"4,097 entries", LockFileBytes(1, NumberedNames(4097))},
  };
  const TFileBytes rebuilt = LockFileBytes(1, kDirectoryTables);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(LockFileName(), rebuilt);
    {
      // The holder opens an intact file, which is damaged only afterwards; opening the damaged one
      // first would rebuild it and leave nothing to refuse.
      TDataDirectoryLocks holder(directory);
      holder.Open();
      WriteFileBytes(LockFileName(), c.Content);
      TDataDirectoryLocks locks(directory);
      try {
        locks.Open();
        FAIL() << "a damaged lock file open elsewhere was accepted";
      } catch (const EKolvexEngineError& E) {
        EXPECT_EQ(E.ErrorCode, KOLVEX_HEADERCORRUPT);
        EXPECT_EQ(E.ErrorTableName, LockFileName());
      }
      // A refused open must have no effect: no half-read list in the manager and no byte changed
      // in the file that the holder still has open.
      EXPECT_TRUE(locks.DataTableLocksList().empty());
      EXPECT_EQ(ReadFileBytes(LockFileName()), c.Content);
    }
    TDataDirectoryLocks locks(directory);
    locks.Open();
    ASSERT_EQ(locks.DataTableLocksList().size(), 2u);
    EXPECT_EQ(locks.AddDataTable("Makers").TableID(), 2);
    // Rewritten from its start, never cut: what lay beyond the new list stays.
    TFileBytes head = ReadFileBytes(LockFileName());
    head.resize(rebuilt.size());
    EXPECT_EQ(head, rebuilt);
  }
}

TEST_F(LockFileTest, FileLongerThanItsEntriesIsRead) {
  // The size field says 10, so the list ends at byte 14. The bytes added behind it form a
  // well-shaped entry, yet must not count: Makers gets id 2, not 3.
  TFileBytes content = LockFileBytes(3, {"Parts"});
  content.insert(content.end(), {6, 'S', 't', 'a', 'l', 'e', '!'});
  WriteFileBytes(LockFileName(), content);
  TDataDirectoryLocks locks(directory);
  locks.Open();
  ASSERT_EQ(locks.DataTableLocksList().size(), 1u);
  EXPECT_EQ(locks.AddDataTable("Makers").TableID(), 2);
}

// ---- Lock bytes ----

TEST_F(LockFileTest, LocksSitOnTheLayoutsBytes) {
  WriteFileBytes(LockFileName(), LockFileBytes(1, NumberedNames(4096)));
  struct TCase {
    const char* Name;
    bool LargeFiles;
    std::function<void(TDataDirectoryLocks&)> Lock;
    int64_t Start;
    int64_t Length;
  };
  auto table = [](TDataDirectoryLocks& Locks, int Id) -> TDataTableLocks& {
    return *Locks.DataTableLocksList()[static_cast<std::size_t>(Id - 1)];
  };
  const int64_t top64 = 0x7FFFFFFFFFFFFFFFLL;
  // The layout counts down from 4294967295. The top 65535 bytes hold no table locks, which leaves
  // 4294901760 as the limit. Below it lie 4,096 transaction bytes, id n at 4294901760 - n, and
  // below those one area of 65535 bytes per table, id n starting at 4294897664 - n * 65535. For id
  // 4096 that gives 4026466304, where the database write lock also starts, since it spans all
  // 4,096 areas, 268431360 bytes. Large files use the same steps from the largest signed 64-bit
  // value.
  const TCase cases[] = {
      {"write lock of id 1", false, [&](auto& L) { table(L, 1).WriteLock(false); }, 4294832129,
       65535},
      {"write lock of id 4096", false, [&](auto& L) { table(L, 4096).WriteLock(false); },
       4026466304, 65535},
      {"transaction byte of id 1", false, [&](auto& L) { table(L, 1).TransLock(); }, 4294901759, 1},
      {"transaction byte of id 4096", false, [&](auto& L) { table(L, 4096).TransLock(); },
       4294897664, 1},
      {"database transaction lock", false, [](auto& L) { L.TransLockDataDirectory(); }, 4294897664,
       4096},
      {"database write lock", false, [](auto& L) { L.TransWriteLockDataDirectory(); }, 4026466304,
       268431360},
      {"write lock of id 1, large files", true, [&](auto& L) { table(L, 1).WriteLock(false); },
       top64 - 65535 - 4096 - 65535, 65535},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Initialize comes after the flag and before the layout is read, so that each case works with
    // the layout of its own file mode.
    GetDataEngine().FLargeFileSupport = c.LargeFiles;
    GetDataEngine().Initialize("kolvex.lck");
    // Every table lock lies between the bottom of the database write lock
    // and the lock file's own area.
    const TLockLayout& layout = EngineLockLayout();
    const int64_t bottom = layout.TransWriteLockByte - layout.TransWriteLockRange;
    const int64_t length = layout.FileLockByte - layout.FileLockRange - bottom;
    TDataDirectoryLocks locks(directory);
    locks.Open();
    EXPECT_EQ(HeldRange(LockFileName(), bottom, length), std::nullopt);
    c.Lock(locks);
    EXPECT_EQ(HeldRange(LockFileName(), bottom, length), std::make_pair(c.Start, c.Length));
  }
}

TEST_F(LockFileTest, ReadLockTakesOneByteOfItsTablesArea) {
  TDataDirectoryLocks locks(directory);
  locks.Open();
  TDataTableLocks& makers = locks.AddDataTable("Makers");  // id 2
  ASSERT_TRUE(makers.ReadLock());
  // The area of table 2 starts at 4294766594. The byte taken within it is not fixed, so the test
  // checks bounds: offsets 0 to 65533 are allowed. A write lock covers the whole area and so meets
  // a reader on whichever byte it sits.
  const int64_t area = 4294897664 - 2 * 65535;
  const auto held = HeldRange(LockFileName(), 0, 4294901760);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->second, 1);
  EXPECT_GE(held->first, area);
  EXPECT_LE(held->first, area + 65533);
  makers.ReadUnlock();
  EXPECT_EQ(HeldRange(LockFileName(), 0, 4294901760), std::nullopt);
}

// ---- Lock states of one process ----

TEST_F(LockFileTest, LockStatesFollowTheCallsOfThisProcess) {
  TDataDirectoryLocks locks(directory);
  locks.Open();
  TDataTableLocks& parts = locks.AddDataTable("Parts");

  // TransLock returns true when this call took the byte and false when it was held already; the
  // repeated call changes nothing. A caller can tell from this whether it took the lock itself.
  EXPECT_TRUE(parts.TransLock());
  EXPECT_FALSE(parts.TransLock());
  // The transaction byte is held already: the write lock is taken, but no
  // other writer can have changed the table meanwhile.
  EXPECT_FALSE(parts.WriteLock(true));
  EXPECT_TRUE(parts.LockStates().Contains(lsWriteLocked));
  EXPECT_FALSE(parts.WriteLock(true));
  // A held write or transaction lock takes no read lock.
  EXPECT_FALSE(parts.ReadLock());
  EXPECT_FALSE(parts.LockStates().Contains(lsReadLocked));

  // The argument says whether the transaction byte goes too: false leaves the transaction lock in
  // place, and true gives it back, even when no write lock is held any more.
  parts.WriteUnlock(false);
  EXPECT_TRUE(parts.LockStates().Contains(lsTransLocked));
  EXPECT_FALSE(parts.LockStates().Contains(lsWriteLocked));
  parts.WriteUnlock(true);
  EXPECT_TRUE(parts.LockStates().Empty());

  EXPECT_TRUE(parts.WriteLock(true));  // took the transaction byte itself
  parts.WriteUnlock(true);
  EXPECT_TRUE(parts.ReadLock());
  parts.ReadUnlock();
  EXPECT_EQ(HeldRange(LockFileName(), 0, 4294901760), std::nullopt);
}

TEST_F(LockFileTest, DatabaseWideLocksMarkEveryTable) {
  TDataDirectoryLocks locks(directory);
  locks.Open();
  locks.TransLockDataDirectory();
  locks.TransWriteLockDataDirectory();
  for (const auto& entry : locks.DataTableLocksList()) {
    EXPECT_TRUE(entry->LockStates().Contains(lsTransLocked));
    EXPECT_TRUE(entry->LockStates().Contains(lsWriteLocked));
  }
  locks.TransWriteUnlockDataDirectory();
  locks.TransUnlockDataDirectory();
  for (const auto& entry : locks.DataTableLocksList()) EXPECT_TRUE(entry->LockStates().Empty());
  EXPECT_EQ(HeldRange(LockFileName(), 0, 4294901760), std::nullopt);
}

TEST_F(LockFileTest, TwoManagersOfOneProcessExcludeEachOther) {
  // Each manager opens the lock file for itself. The locks belong to that open file and not to the
  // process, so two managers conflict here as two processes would; ordinary POSIX record locks
  // wouldn't tell them apart.
  TDataDirectoryLocks first(directory);
  TDataDirectoryLocks second(directory);
  first.Open();
  second.Open();
  first.AddDataTable("Parts").WriteLock(false);
  try {
    second.AddDataTable("Parts").ReadLock();
    FAIL() << "read lock granted under another manager's write lock";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_READLOCK);
    EXPECT_EQ(E.ErrorTableName, "Parts");
    EXPECT_EQ(E.ErrorDatabaseName, folder.path());
  }
  first.AddDataTable("Parts").WriteUnlock(false);
  EXPECT_TRUE(second.AddDataTable("Parts").ReadLock());
}

TEST_F(LockFileTest, RefusedWriteLockGivesBackOnlyTheTransactionByteItTook) {
  TDataDirectoryLocks writer(directory);
  TDataDirectoryLocks refused(directory);
  TDataDirectoryLocks probe(directory);
  writer.Open();
  refused.Open();
  probe.Open();
  // A plain write lock leaves the transaction byte free. WriteLock(true) of the second manager can
  // therefore take that byte and is refused only at the write range, which is the path under test.
  writer.AddDataTable("Parts").WriteLock(false);
  TDataTableLocks& parts = refused.AddDataTable("Parts");

  // Taken by this call: given back with the refusal.
  EXPECT_EQ(ErrorCodeOf([&] { parts.WriteLock(true); }), KOLVEX_WRITELOCK);
  EXPECT_TRUE(parts.LockStates().Empty());
  // A third manager asks the file itself, since an empty state in the refused manager wouldn't
  // prove that the byte is free. Its unlock makes room for the TransLock that follows.
  EXPECT_EQ(ErrorCodeOf([&] { probe.AddDataTable("Parts").TransLock(); }), 0);
  probe.AddDataTable("Parts").TransUnlock();

  // Held before, by a transaction that still relies on it: kept.
  ASSERT_TRUE(parts.TransLock());
  EXPECT_EQ(ErrorCodeOf([&] { parts.WriteLock(true); }), KOLVEX_WRITELOCK);
  EXPECT_TRUE(parts.LockStates().Contains(lsTransLocked));
  EXPECT_EQ(ErrorCodeOf([&] { probe.AddDataTable("Parts").TransLock(); }), KOLVEX_TRANSLOCK);
}

TEST_F(LockFileTest, InMemoryDatabaseSharesIdsAndLocksWithinTheProcess) {
  const std::string name = "LockFileTestMemory";
  {
    // No lock file on disk is involved: both managers reach one in-memory file through the same
    // name, which is why Topics gets the same id 3 in each and a write lock in one refuses a read
    // in the other.
    TTestDirectory memory(name, kDirectoryTables, true);
    TDataDirectoryLocks first(memory);
    TDataDirectoryLocks second(memory);
    first.Open();
    second.Open();
    EXPECT_FALSE(first.ReadOnly());
    EXPECT_FALSE(std::filesystem::exists(name + "/kolvex.lck"));
    EXPECT_EQ(first.AddDataTable("Topics").TableID(), 3);
    EXPECT_EQ(second.AddDataTable("Topics").TableID(), 3);
    first.AddDataTable("Topics").WriteLock(false);
    EXPECT_EQ(ErrorCodeOf([&] { second.AddDataTable("Topics").ReadLock(); }), KOLVEX_READLOCK);
  }
  TEngineFile lockFile;
  lockFile.SetInMemory(true);
  lockFile.SetFileName(name + "/kolvex.lck");
  lockFile.DeleteFile();
}

// ---- Read-only media ----

// A caller that asked for read-only use; any other is refused (see
// hostile_directory_test.cpp).
TEST_F(LockFileTest, ReadOnlyFolderGetsNoLockFileAndLocksNothing) {
  // The mode decides, also for root, whom the system would let write.
  ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
  TDataDirectoryLocks locks(directory);
  locks.Open(true);
  EXPECT_TRUE(locks.ReadOnly());
  // Without a file the ids follow the order of asking, so Topics gets 2 although the directory's
  // second table is Makers.
  TDataTableLocks& parts = locks.AddDataTable("Parts");
  TDataTableLocks& topics = locks.AddDataTable("Topics");
  EXPECT_EQ(parts.TableID(), 1);
  EXPECT_EQ(topics.TableID(), 2);
  EXPECT_TRUE(parts.ReadLock());
  parts.ReadUnlock();
  EXPECT_TRUE(parts.WriteLock(true));
  parts.WriteUnlock(true);
  locks.TransWriteLockDataDirectory();
  locks.TransWriteUnlockDataDirectory();
  EXPECT_FALSE(std::filesystem::exists(LockFileName()));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(LockFileTest, LockFileMarkedReadOnlyIsNeitherReadNorWritten) {
  const TFileBytes content = LockFileBytes(5, {"Parts"});
  WriteFileBytes(LockFileName(), content);
  ASSERT_EQ(chmod(LockFileName().c_str(), 0444), 0);
  TDataDirectoryLocks locks(directory);
  locks.Open(true);
  EXPECT_TRUE(locks.ReadOnly());
  // Parts stands in the file, but the list starts empty and Topics gets id 1: the content was not
  // taken over.
  EXPECT_TRUE(locks.DataTableLocksList().empty());
  EXPECT_EQ(locks.AddDataTable("Topics").TableID(), 1);
  locks.AddDataTable("Topics").WriteLock(false);
  EXPECT_TRUE(locks.AddDataTable("Topics").LockStates().Contains(lsWriteLocked));
  EXPECT_EQ(ReadFileBytes(LockFileName()), content);
  EXPECT_EQ(HeldRange(LockFileName(), 0, 4294901760), std::nullopt);
}

// ---- Between processes ----

TEST_F(LockFileTest, SecondProcessSeesTablesAddedByTheFirst) {
  // The turns are strict. The first process adds Topics as 3 and waits; the second opens, finds it
  // and adds Documents as 4; the first then adds Vendors, which makes it read the file again, so
  // Vendors becomes 5 and Documents is known. Each Receive in a peer holds it until the parent
  // sends.
  TPeerProcess first([&](TPeerProcess& Parent) {
    TDataDirectoryLocks locks(directory);
    locks.Open();
    Parent.Send(locks.AddDataTable("Topics").TableID());
    Parent.Receive();
    // Not yet read: the other process's table is unknown until the next read.
    if (locks.FindDataTable("Documents") != -1) return 1;
    Parent.Send(locks.AddDataTable("Vendors").TableID());
    // Sends the position plus 1, which equals the id and turns "not found" into 0.
    Parent.Send(locks.FindDataTable("Documents") + 1);
    return 0;
  });
  TPeerProcess second([&](TPeerProcess& Parent) {
    Parent.Receive();
    TDataDirectoryLocks locks(directory);
    locks.Open();
    Parent.Send(locks.FindDataTable("Topics") + 1);
    Parent.Send(locks.AddDataTable("Documents").TableID());
    return 0;
  });
  EXPECT_EQ(first.Receive(), 3);
  second.Send(0);
  EXPECT_EQ(second.Receive(), 3);
  EXPECT_EQ(second.Receive(), 4);
  first.Send(0);
  EXPECT_EQ(first.Receive(), 5);
  EXPECT_EQ(first.Receive(), 4);
  EXPECT_EQ(first.Join(), 0);
  EXPECT_EQ(second.Join(), 0);
  // Update count 4 stands for the first filling and the three adds. The parent reads the file once
  // both peers have gone.
  EXPECT_EQ(ListBytes(),
            WithGap(LockFileBytes(4, {"Parts", "Makers", "Topics", "Documents", "Vendors"})));
}

TEST_F(LockFileTest, ProcessesStartingTogetherAgreeOnIds) {
  // Each process lists the directory a moment apart and so sees a table the
  // others do not: whichever fills the new file decides, and every process's
  // ids must agree with the file in the end.
  constexpr int kProcesses = 8;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDirectory shared;
    std::vector<std::unique_ptr<TPeerProcess>> peers;
    for (int i = 0; i < kProcesses; ++i)
      peers.push_back(std::make_unique<TPeerProcess>([&, i](TPeerProcess& Parent) {
        TTestDirectory view(shared.path(), {"Parts", "Makers", "Listed" + std::to_string(i)});
        Parent.Receive();
        TDataDirectoryLocks locks(view);
        locks.Open();
        locks.AddDataTable("Own" + std::to_string(i));
        for (const auto& entry : locks.DataTableLocksList()) {
          Parent.Send(entry->TableID());
          // The channel carries 32-bit numbers, so a name travels as its cut-down hash. The peers
          // are forked from this program and compute the same hash as the parent.
          Parent.Send(static_cast<int32_t>(std::hash<std::string>{}(entry->TableName())));
        }
        return 0;
      }));
    for (auto& peer : peers) peer->Send(0);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> views(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
      // A peer sends no end mark; the loop relies on Receive returning -1 once the peer has
      // finished. A hash of -1 can't end it early, because the body reads the hash.
      for (int32_t id = peers[i]->Receive(); id != -1; id = peers[i]->Receive())
        views[i].emplace_back(id, peers[i]->Receive());
      EXPECT_EQ(peers[i]->Join(), 0);
    }

    TTestDirectory sharedDirectory(shared.path(), {});
    TDataDirectoryLocks reader(sharedDirectory);
    reader.Open();
    const auto& list = reader.DataTableLocksList();
    // Parts, Makers, the one Listed table of whichever process filled the file, and eight Own
    // tables: 11 in all. The other Listed names never reach the file.
    ASSERT_EQ(list.size(), 3u + kProcesses);
    std::set<std::string> names;
    for (const auto& entry : list) names.insert(entry->TableName());
    EXPECT_EQ(names.size(), list.size());
    for (int i = 0; i < kProcesses; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(names.count("Own" + std::to_string(i)), 1u);
      for (const auto& [id, nameHash] : views[i]) {
        ASSERT_GE(id, 1);
        ASSERT_LE(id, static_cast<int32_t>(list.size()));
        const std::string& name = list[static_cast<std::size_t>(id - 1)]->TableName();
        EXPECT_EQ(static_cast<int32_t>(std::hash<std::string>{}(name)), nameHash) << name;
      }
    }
  }
}

// What one process holds, and what another then tries.
struct TExclusionCase {
  const char* Name;
  std::function<void(TDataDirectoryLocks&)> Hold;
  std::function<void(TDataDirectoryLocks&)> Try;
  uint16_t Refusal;  // the error Try raises while Hold is held; 0 when it succeeds
};

TDataTableLocks& Parts(TDataDirectoryLocks& Locks) {
  return Locks.AddDataTable("Parts");
}
TDataTableLocks& Makers(TDataDirectoryLocks& Locks) {
  return Locks.AddDataTable("Makers");
}

TEST_F(LockFileTest, LocksOfOneProcessExcludeAnothersAsTheirRangesSay) {
  // Which error arises depends on the call and not on the byte that blocks it. WriteLock(true)
  // reports KOLVEX_WRITELOCK even when it is the transaction byte that is taken, and the database
  // write lock reports KOLVEX_TRANSLOCK. A plain write lock passes beside another's transaction
  // lock because the two ranges don't overlap.
  const TExclusionCase cases[] = {
      {"write lock / read lock", [](auto& L) { Parts(L).WriteLock(false); },
       [](auto& L) { Parts(L).ReadLock(); }, KOLVEX_READLOCK},
      {"write lock / write lock", [](auto& L) { Parts(L).WriteLock(false); },
       [](auto& L) { Parts(L).WriteLock(false); }, KOLVEX_WRITELOCK},
      {"write lock / read lock of another table", [](auto& L) { Parts(L).WriteLock(false); },
       [](auto& L) { Makers(L).ReadLock(); }, 0},
      {"read lock / read lock", [](auto& L) { Parts(L).ReadLock(); },
       [](auto& L) { Parts(L).ReadLock(); }, 0},
      {"read lock / write lock", [](auto& L) { Parts(L).ReadLock(); },
       [](auto& L) { Parts(L).WriteLock(false); }, KOLVEX_WRITELOCK},
      {"transaction lock / transaction lock", [](auto& L) { Parts(L).TransLock(); },
       [](auto& L) { Parts(L).TransLock(); }, KOLVEX_TRANSLOCK},
      {"transaction lock / write lock with transaction", [](auto& L) { Parts(L).TransLock(); },
       [](auto& L) { Parts(L).WriteLock(true); }, KOLVEX_WRITELOCK},
      {"transaction lock / plain write lock", [](auto& L) { Parts(L).TransLock(); },
       [](auto& L) { Parts(L).WriteLock(false); }, 0},
      {"database transaction / table transaction", [](auto& L) { L.TransLockDataDirectory(); },
       [](auto& L) { Makers(L).TransLock(); }, KOLVEX_TRANSLOCK},
      {"database transaction / read lock", [](auto& L) { L.TransLockDataDirectory(); },
       [](auto& L) { Parts(L).ReadLock(); }, 0},
      {"table transaction / database transaction", [](auto& L) { Makers(L).TransLock(); },
       [](auto& L) { L.TransLockDataDirectory(); }, KOLVEX_TRANSLOCK},
      {"database write lock / read lock", [](auto& L) { L.TransWriteLockDataDirectory(); },
       [](auto& L) { Makers(L).ReadLock(); }, KOLVEX_READLOCK},
      {"read lock / database write lock", [](auto& L) { Parts(L).ReadLock(); },
       [](auto& L) { L.TransWriteLockDataDirectory(); }, KOLVEX_TRANSLOCK},
  };
  for (const TExclusionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDirectory shared;
    TTestDirectory sharedDirectory(shared.path(), kDirectoryTables);
    TPeerProcess holder([&](TPeerProcess& Parent) {
      TDataDirectoryLocks locks(sharedDirectory);
      locks.Open();
      c.Hold(locks);
      Parent.Send(1);
      Parent.Receive();
      return 0;
    });
    ASSERT_EQ(holder.Receive(), 1);
    TPeerProcess tester([&](TPeerProcess& Parent) {
      TDataDirectoryLocks locks(sharedDirectory);
      locks.Open();
      Parent.Send(ErrorCodeOf([&] { c.Try(locks); }));
      Parent.Receive();
      // Where the first attempt succeeded, this one finds the tester's own lock already held,
      // which raises no error either.
      Parent.Send(ErrorCodeOf([&] { c.Try(locks); }));
      return 0;
    });
    EXPECT_EQ(tester.Receive(), c.Refusal);
    holder.Send(0);
    EXPECT_EQ(holder.Join(), 0);
    // Once the holder has gone, the attempt succeeds.
    tester.Send(0);
    EXPECT_EQ(tester.Receive(), 0);
    EXPECT_EQ(tester.Join(), 0);
  }
}

TEST_F(LockFileTest, RefusedLockIsRetriedUntilTheHolderLetsGo) {
  // Overrides the fixture's 3 retries, which would be used up long before the holder lets go after
  // 50 ms. It has to be set before the fork for the reader to inherit it.
  GetDataEngine().FReadLockRetries = 2000;  // 1 ms apart: ample time for the holder
  TempDirectory shared;
  TTestDirectory sharedDirectory(shared.path(), kDirectoryTables);
  TPeerProcess holder([&](TPeerProcess& Parent) {
    TDataDirectoryLocks locks(sharedDirectory);
    locks.Open();
    Parts(locks).WriteLock(false);
    Parent.Send(1);
    Parent.Receive();
    Parts(locks).WriteUnlock(false);
    // Stays alive after unlocking, so the reader's success is due to the unlock and not to the end
    // of the process.
    Parent.Receive();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 1);
  TPeerProcess reader([&](TPeerProcess& Parent) {
    TDataDirectoryLocks locks(sharedDirectory);
    locks.Open();
    Parent.Send(ErrorCodeOf([&] { Parts(locks).ReadLock(); }));
    return 0;
  });
  // Gives the reader time to be refused first; without the pause it might start after the unlock
  // and never retry.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holder.Send(0);
  EXPECT_EQ(reader.Receive(), 0);
  holder.Send(0);
  EXPECT_EQ(holder.Join(), 0);
  EXPECT_EQ(reader.Join(), 0);
}

// ---- Stress ----

// One hold of a lock, as a process logs it after letting go: the times are
// taken after the lock was granted and before it was released, so the real
// hold spans at least [Enter, Leave].
struct THold {
  // The sum 8 + 8 + 4 + 4 + 2 + 1 + 1, the last byte being padding; it has to change together with
  // EncodeTo and DecodeFrom.
  static constexpr std::size_t kEncodedLength = 28;
  int64_t Enter = 0;  // steady-clock ns, system-wide
  int64_t Leave = 0;
  int32_t Process = 0;
  int32_t Table = 0;  // index into the table pool; -1 for every table
  int32_t TableID = 0;
  enum : uint8_t { kRead = 1, kWrite = 2, kTrans = 4 };
  uint8_t Kinds = 0;

  // Writes the fields one by one, lowest byte first, so the record has no gaps from the struct's
  // own layout. Two bytes are enough for TableID, whose limit is 4,096.
  void EncodeTo(uint8_t* Out) const {
    auto put = [&Out](int64_t Value, int Width) {
      for (int i = 0; i < Width; ++i) *Out++ = static_cast<uint8_t>(Value >> (8 * i));
    };
    put(Enter, 8);
    put(Leave, 8);
    put(Process, 4);
    put(Table, 4);
    put(TableID, 2);
    put(Kinds, 1);
    put(0, 1);
  }
  // Reads in the order in which EncodeTo writes and leaves the padding byte alone. A Table of -1
  // arrives as 0xFFFFFFFF, and the cast to int32_t makes it -1 again.
  static THold DecodeFrom(const uint8_t* In) {
    auto get = [&In](int Width) {
      uint64_t value = 0;
      // Widened to 64 bits before the shift, because a byte would be promoted to int and shifts of
      // 32 or more would be undefined.
      for (int i = 0; i < Width; ++i) value |= uint64_t{*In++} << (8 * i);
      return value;
    };
    THold hold;
    hold.Enter = static_cast<int64_t>(get(8));
    hold.Leave = static_cast<int64_t>(get(8));
    hold.Process = static_cast<int32_t>(get(4));
    hold.Table = static_cast<int32_t>(get(4));
    hold.TableID = static_cast<int32_t>(get(2));
    hold.Kinds = static_cast<uint8_t>(get(1));
    return hold;
  }
};

// Says whether two holds that overlap in time break the exclusion rules; the caller checks the
// times. Table -1 meets every table. Kinds 6 and 1 conflict through the write bit, 6 and 4 through
// the transaction bit, while 2 and 4 do not conflict, just as a plain write lock passes beside a
// transaction lock.
bool Conflict(const THold& A, const THold& B) {
  if (A.Process == B.Process) return false;
  if (A.Table != B.Table && A.Table != -1 && B.Table != -1) return false;
  const bool writeConflict =
      ((A.Kinds & THold::kWrite) && (B.Kinds & (THold::kRead | THold::kWrite))) ||
      ((B.Kinds & THold::kWrite) && (A.Kinds & THold::kRead));
  return writeConflict || ((A.Kinds & THold::kTrans) && (B.Kinds & THold::kTrans));
}

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes and releases locks at random until Deadline, appending each hold to
// the log Log (O_APPEND: every record lands whole).
int RunStressProcess(TLockFileOwner& Directory, int Process, int Log, int64_t Deadline) {
  constexpr int kTablePool = 12;
  std::mt19937 random(static_cast<uint32_t>(Process * 7919 + 17));
  TDataDirectoryLocks locks(Directory);
  locks.Open();
  // These pointers are used long after the call that returned them, which relies on entries
  // keeping their address while the list grows.
  std::vector<TDataTableLocks*> known(kTablePool, nullptr);
  while (MonotonicNanoseconds() < Deadline) {
    const int table = static_cast<int>(random() % kTablePool);
    // Adding a known table again only re-reads the file.
    if (known[table] == nullptr || random() % 16 == 0)
      known[table] = &locks.AddDataTable("Pool" + std::to_string(table));
    TDataTableLocks& entry = *known[table];
    // Of 20 actions 9 are reads, 4 plain writes, 3 writes with the transaction byte, 2 transaction
    // locks, and one each a database-wide write and a database-wide transaction lock. The
    // database-wide ones are logged with table -1.
    const int action = static_cast<int>(random() % 20);
    THold hold{.Process = Process, .Table = table, .TableID = entry.TableID()};
    std::function<void()> release;
    const uint16_t refused = ErrorCodeOf([&] {
      if (action < 9) {
        entry.ReadLock();
        hold.Kinds = THold::kRead;
        release = [&] { entry.ReadUnlock(); };
      } else if (action < 13) {
        entry.WriteLock(false);
        hold.Kinds = THold::kWrite;
        release = [&] { entry.WriteUnlock(false); };
      } else if (action < 16) {
        entry.WriteLock(true);
        hold.Kinds = THold::kWrite | THold::kTrans;
        release = [&] { entry.WriteUnlock(true); };
      } else if (action < 18) {
        entry.TransLock();
        hold.Kinds = THold::kTrans;
        release = [&] { entry.TransUnlock(); };
      } else if (action < 19) {
        locks.TransWriteLockDataDirectory();
        hold.Kinds = THold::kWrite;
        hold.Table = -1;
        release = [&] { locks.TransWriteUnlockDataDirectory(); };
      } else {
        locks.TransLockDataDirectory();
        hold.Kinds = THold::kTrans;
        hold.Table = -1;
        release = [&] { locks.TransUnlockDataDirectory(); };
      }
    });
    // A refused lock is normal here and leaves no record. Another engine error ends the process
    // with 2, which the parent sees in Join.
    if (refused != 0) {
      if (refused != KOLVEX_READLOCK && refused != KOLVEX_WRITELOCK && refused != KOLVEX_TRANSLOCK)
        return 2;
      continue;
    }
    hold.Enter = MonotonicNanoseconds();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    hold.Leave = MonotonicNanoseconds();
    release();
    uint8_t record[THold::kEncodedLength];
    hold.EncodeTo(record);
    if (write(Log, record, sizeof record) != static_cast<ssize_t>(sizeof record)) return 3;
  }
  return 0;
}

TEST_F(LockFileTest, StressNoTwoProcessesHoldConflictingLocks) {
  constexpr int kProcesses = 8;
  constexpr auto kDuration = std::chrono::milliseconds(2500);
  TDataEngine& engine = GetDataEngine();
  engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 20;

  TempDirectory shared;
  TTestDirectory sharedDirectory(shared.path(), kDirectoryTables);
  const std::string logName = folder / "holds.log";
  // Opened before the fork, so the peers append through an inherited descriptor. The log lies in
  // folder, apart from the shared database directory.
  const int log = open(logName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);

  std::vector<std::unique_ptr<TPeerProcess>> peers;
  for (int i = 0; i < kProcesses; ++i)
    peers.push_back(std::make_unique<TPeerProcess>([&, i](TPeerProcess& Parent) {
      Parent.Receive();
      const int64_t deadline = MonotonicNanoseconds() + std::chrono::nanoseconds(kDuration).count();
      return RunStressProcess(sharedDirectory, i + 1, log, deadline);
    }));
  for (auto& peer : peers) peer->Send(0);
  for (auto& peer : peers) EXPECT_EQ(peer->Join(), 0);
  close(log);

  const TFileBytes raw = ReadFileBytes(logName);
  ASSERT_EQ(raw.size() % THold::kEncodedLength, 0u);
  std::vector<THold> holds;
  for (std::size_t at = 0; at < raw.size(); at += THold::kEncodedLength)
    holds.push_back(THold::DecodeFrom(raw.data() + at));
  std::sort(holds.begin(), holds.end(),
            [](const THold& A, const THold& B) { return A.Enter < B.Enter; });

  // Sweep in order of entry, keeping the holds not yet left.
  std::vector<const THold*> active;
  int conflicts = 0;
  int sharedReads = 0;
  std::map<int32_t, std::set<int32_t>> idsOfTable;
  for (const THold& hold : holds) {
    // Holds are sorted by entry, so one that ended before this entry can't overlap any later hold
    // either. What stays in active has entered no later and left no earlier than this entry, and
    // therefore overlaps it.
    std::erase_if(active, [&](const THold* A) { return A->Leave < hold.Enter; });
    for (const THold* other : active) {
      if (Conflict(hold, *other)) ++conflicts;
      if (hold.Table == other->Table && hold.Process != other->Process &&
          hold.Kinds == THold::kRead && other->Kinds == THold::kRead)
        ++sharedReads;
    }
    active.push_back(&hold);
    // Database-wide holds are skipped: their TableID belongs to the table drawn before the action
    // and not to what was locked.
    if (hold.Table >= 0) idsOfTable[hold.Table].insert(hold.TableID);
  }
  EXPECT_EQ(conflicts, 0);
  for (const auto& [table, ids] : idsOfTable) EXPECT_EQ(ids.size(), 1u) << "Pool" << table;

  // The checks above saw real traffic: many holds, readers side by side.
  EXPECT_GT(holds.size(), 500u);
  // Also rules out locks that exclude too much: if readers shut each other out, there would be no
  // shared reads.
  EXPECT_GT(sharedReads, 0);

  // The file lists the directory's tables and each pool table once.
  TDataDirectoryLocks reader(sharedDirectory);
  reader.Open();
  std::set<std::string> names;
  for (const auto& entry : reader.DataTableLocksList()) names.insert(entry->TableName());
  EXPECT_EQ(names.size(), reader.DataTableLocksList().size());
  EXPECT_EQ(names.size(), 2u + idsOfTable.size());
}

}  // namespace
}  // namespace kolvex
