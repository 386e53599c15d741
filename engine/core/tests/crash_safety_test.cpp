// What reaches the disk when a process dies, the disk fills or a commit
// fails: an append that never returned to its caller is not a record, a
// failed one leaves nothing behind to be written later, a rolled-back failed
// commit leaves the records before it, and what a table wrote, through any
// of its files, reads back in a fresh process.
//
// A full disk is a file-size limit with SIGXFSZ ignored, set in a forked
// child so that it ends with the child, and set part-way into the next
// block, so that the write that fails has already grown the file.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TPeerProcess;

namespace fs = std::filesystem;

// Files of the calling process may not grow past Bytes while it lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uintmax_t Bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FSaved);
    rlimit limit = FSaved;
    limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FSaved); }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FSaved{};
};

std::vector<uint8_t> BlobBytes(std::size_t Count, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> bytes(Count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

class CrashSafetyTest : public testing::TTablePeersTest {
 protected:
  std::string FileOf(const std::string& Name) const { return folder_ / Name; }
};

// A process that dies after an append's record reached the file and before
// its header did leaves a slot beyond the header's end. The table opens
// without it, and the next writer cuts it off.
TEST_F(CrashSafetyTest, ASlotBeyondTheHeaderLeftByADeadWriterIsNoRecord) {
  ASSERT_EQ(testing::RunInChildProcess([this] {
              testing::InitializeTestEngine();
              TDataTable& table = OpenShared();
              testing::AppendTestRecord(table, 1);
              testing::AppendTestRecord(table, 2);
              testing::TTableWriteLock lock(table);
              testing::CacheTestRecord(table, 0, 3);
              table.DataFile().FlushBuffers();  // the record, not the header
              return 0;                         // ends as a killed process would
            }),
            0);
  const uintmax_t withLeftover = fs::file_size(FileOf("Parts.dat"));
  EXPECT_EQ(FreshProcessFinds({1, 2}), 0);

  const int status = testing::RunInChildProcess([&] {
    testing::InitializeTestEngine();
    TDataTable& table = OpenShared();
    PEER_CHECK(table.RecordCount() == 2, 1);
    PEER_CHECK(withLeftover == static_cast<uintmax_t>(table.DataFileSize() + table.RecordSize()),
               2);
    table.WriteLockTable();
    PEER_CHECK(fs::file_size(FileOf("Parts.dat")) == static_cast<uintmax_t>(table.DataFileSize()),
               3);
    table.WriteUnlockTable();
    testing::AppendTestRecord(table, 3);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FreshProcessFinds({1, 2, 3}), 0);
}

// An appender killed at random moments, again and again: every append that
// returned stays, at most the one in flight joins them, the table opens
// after every kill, and no slot is lost or taken twice. KOLVEX_KILL_ROUNDS
// sets the number of kills.
TEST_F(CrashSafetyTest, AppendsKilledAtRandomMomentsLoseNothingThatReturned) {
  const int32_t rounds = testing::SizeFromEnvironment("KOLVEX_KILL_ROUNDS", 20);
  std::mt19937 random(1207);
  int32_t acknowledged = 0;  // the records whose appends returned
  int32_t checked = 0;       // the records a peer found in place
  int32_t leftovers = 0;     // kills between a record's write and its header's
  for (int32_t round = 0; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool append = round < rounds;
    // Each peer first opens the table the last one was killed over and
    // checks the records that one added (the older ones were checked
    // before; a writer that went back in time shows in the count or in
    // them), then appends until it is killed. The parent holds nothing of
    // the database, so the peer may keep its engine as forked: a fresh
    // start would take longer than the rest of the round.
    TPeerProcess peer(
        [this, checked, append](TPeerProcess& Self) {
          TDataTable& table = OpenShared();
          Self.Send(table.RecordCount());
          Self.Send(fs::file_size(FileOf("Parts.dat")) >
                    static_cast<uintmax_t>(table.DataFileSize()));
          for (int32_t record = std::max(checked, 1); record <= table.RecordCount(); ++record)
            PEER_CHECK(testing::TestRecordValue(table, record) == record, 1);
          // The only writer: the next record's number is the count plus one.
          while (append) {
            testing::AppendTestRecord(table, table.RecordCount() + 1);
            Self.Send(table.RecordCount());
          }
          return 0;
        },
        [] {});
    const int32_t found = peer.Receive();
    leftovers += peer.Receive() == 1;
    ASSERT_TRUE(found == acknowledged || found == acknowledged + 1)
        << found << " records after " << acknowledged << " appends returned";
    if (!append) {
      EXPECT_EQ(peer.Join(), 0) << "a record holds another's value";
      break;
    }
    acknowledged = peer.Receive();
    ASSERT_EQ(acknowledged, found + 1) << "a record holds another's value, or no append returned";
    checked = found;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    peer.Kill();
    for (int32_t value = acknowledged; value != -1; value = peer.Receive()) acknowledged = value;
    peer.Join();
  }
  RecordProperty("kills", rounds);
  RecordProperty("kills_between_record_and_header", leftovers);
}

// An append refused for want of room raises and leaves nothing behind: not
// in the file, which is cut back to what its header holds, and not in the
// cache, from which a later append of the same session would write it too.
// Its retry stores the record once.
TEST_F(CrashSafetyTest, AnAppendRefusedForWantOfRoomLeavesNothingBehind) {
  const int status = testing::RunInChildProcess([this] {
    testing::InitializeTestEngine();
    TDataTable& table = OpenShared();
    for (int32_t value = 1; value <= 3; ++value) testing::AppendTestRecord(table, value);
    const uintmax_t size = fs::file_size(FileOf("Parts.dat"));
    {
      TFileSizeLimit limit(size + table.RecordSize() / 2);
      PEER_CHECK(ErrorOf([&] { testing::AppendTestRecord(table, 4); }) == KOLVEX_WRITEERR, 1);
    }
    PEER_CHECK(table.RecordCount() == 3, 2);
    PEER_CHECK(table.DataFile().BufferCount() == 0, 3);
    PEER_CHECK(fs::file_size(FileOf("Parts.dat")) == size, 4);
    testing::AppendTestRecord(table, 4);
    PEER_CHECK(table.RecordCount() == 4, 5);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FreshProcessFinds({1, 2, 3, 4}), 0);
}

// A commit that fails part-way through its writes and is then rolled back
// leaves the table as it was before the transaction, whichever of its files
// ran out of room: it opens, with exactly the records it had.
TEST_F(CrashSafetyTest, ARolledBackFailedCommitLeavesTheRecordsBeforeIt) {
  struct TCase {
    const char* Name;
    bool Restricted;
    bool BlobRunsOut;  // else the data file
  };
  const TCase cases[] = {
      {"data file, restricted transaction", true, false},
      {"BLOB file, whole-database transaction", false, true},
  };
  std::vector<int32_t> committed;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two records of this round's own before its transaction.
    for (int32_t i = 0; i < 2; ++i) committed.push_back(static_cast<int32_t>(committed.size()) + 1);
    const int status = testing::RunInChildProcess([&] {
      testing::InitializeTestEngine();
      TDataTable& table = OpenShared("Notes");
      TDataDirectory& directory = table.DataDirectory();
      while (table.RecordCount() < static_cast<int32_t>(committed.size())) {
        testing::TTableWriteLock lock(table);
        const int32_t value = table.RecordCount() + 1;
        testing::CacheTestRecord(table, 0, value);
        testing::CacheTestBlob(table, value, BlobBytes(100, value));
        table.FlushBuffers();
      }
      const uintmax_t dataSize = fs::file_size(FileOf("Notes.dat"));
      const uintmax_t blobSize = fs::file_size(FileOf("Notes.blb"));
      const std::vector<std::string> tables = {"Notes"};
      directory.StartTransaction(c.Restricted ? &tables : nullptr);
      for (int32_t i = 0; i < (c.BlobRunsOut ? 1 : 8); ++i) {
        testing::CacheTestRecord(table, 0, 100 + i);
        if (c.BlobRunsOut) testing::CacheTestBlob(table, table.RecordCount(), BlobBytes(8000, i));
      }
      // Room for every file but the one that runs out, which grows part-way
      // into a block before it fails.
      const int32_t slot = table.RecordSize();
      const uintmax_t limit =
          c.BlobRunsOut ? dataSize + 2 * slot + 100 : dataSize + 3 * slot + slot / 2;
      PEER_CHECK(blobSize < limit && (!c.BlobRunsOut || blobSize + 8000 > limit), 1);
      uint16_t failure = 0;
      {
        TFileSizeLimit full(limit);
        failure = ErrorOf([&] { directory.CommitTransaction(true, true); });
      }
      PEER_CHECK(failure == KOLVEX_WRITEERR, 2);
      PEER_CHECK(ErrorOf([&] { directory.RollbackTransaction(); }) == 0, 3);
      PEER_CHECK(table.RecordCount() == static_cast<int32_t>(committed.size()), 4);
      PEER_CHECK(fs::file_size(FileOf("Notes.dat")) == dataSize, 5);
      PEER_CHECK(fs::file_size(FileOf("Notes.blb")) == blobSize, 6);
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FreshProcessFinds(committed, "Notes"), 0);
  }
}

// An exclusive table keeps what it writes in its caches until it must write
// it. A transaction it starts must begin from what it wrote: rolling the
// transaction back keeps the work done before it.
TEST_F(CrashSafetyTest, AnExclusiveTableKeepsWhatItWroteBeforeARolledBackTransaction) {
  const int status = testing::RunInChildProcess([this] {
    testing::InitializeTestEngine();
    TDataDirectory& directory = Directory(testing::StartTestSession());
    TDataTable& table =
        directory.OpenDataTable("Parts", "", true, false, false, false, false, true);
    testing::CacheTestRecord(table, 0, 1);
    testing::CacheTestRecord(table, 0, 2);
    directory.StartTransaction(nullptr);
    testing::CacheTestRecord(table, 0, 3);
    testing::CacheTestRecord(table, 1, 10);
    directory.RollbackTransaction();
    PEER_CHECK(table.RecordCount() == 2, 1);
    PEER_CHECK(testing::TestRecordValue(table, 1) == 1, 2);
    PEER_CHECK(testing::TestRecordValue(table, 2) == 2, 3);
    directory.CloseDataTable(table, true, false, false, false);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FreshProcessFinds({1, 2}), 0);
}

// BLOB values written through a table, the table closed: a fresh process
// reads every byte of every value back, also of values that grew, shrank or
// ended exactly at a block's end.
TEST_F(CrashSafetyTest, BlobValuesWrittenThroughATableReadBackInAFreshProcess) {
  // One block holds 512 - 18 bytes.
  const std::vector<std::vector<uint8_t>> first = {BlobBytes(1, 1), BlobBytes(494, 2),
                                                   BlobBytes(495, 3), BlobBytes(5000, 4)};
  std::vector<std::vector<uint8_t>> last = first;
  last[1] = BlobBytes(3000, 5);
  last[3] = BlobBytes(700, 6);
  ASSERT_EQ(testing::RunInChildProcess([&] {
              testing::InitializeTestEngine();
              TDataTable& table = OpenShared("Notes");
              for (std::size_t i = 0; i < first.size(); ++i) {
                testing::TTableWriteLock lock(table);
                testing::CacheTestRecord(table, 0, static_cast<int32_t>(i + 1));
                testing::CacheTestBlob(table, static_cast<int32_t>(i + 1), first[i]);
                table.FlushBuffers();
              }
              for (const int32_t record : {2, 4}) {
                testing::TTableWriteLock lock(table);
                testing::CacheTestBlob(table, record, last[record - 1]);
                table.FlushBuffers();
              }
              GetDataSessions().CloseDataSession(&table.DataSession());
              return 0;
            }),
            0);
  const int status = testing::RunInChildProcess([&] {
    testing::InitializeTestEngine();
    TDataTable& table = OpenShared("Notes");
    PEER_CHECK(table.RecordCount() == static_cast<int32_t>(last.size()), 1);
    for (std::size_t i = 0; i < last.size(); ++i)
      PEER_CHECK(testing::TestBlobValue(table, static_cast<int32_t>(i + 1)) == last[i], 2);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kolvex
