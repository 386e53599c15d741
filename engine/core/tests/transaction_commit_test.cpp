// A commit over several tables reaches all of them or none: a write refused
// anywhere in it leaves every table as before it, with the transaction open
// for a retry or a rollback; a committing process killed at any moment
// leaves every transaction in all of its tables or in none. The transaction
// journal that makes it so names only what it may, and is gone once its
// commit is settled.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/transaction_journal.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/rollback_journal.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::kDone;
using testing::KillWhileWorking;
using testing::kWorking;
using testing::TempDirectory;
using testing::TFileBytes;
using testing::TPeerProcess;
using testing::TWriteFaults;

namespace fs = std::filesystem;

// ---- The journal's image and names ----

TEST(TransactionJournalFormatTest, AnImageRoundTripsAndACutOrChangedOneListsNothing) {
  const TTransactionJournalContent content{{"Parts.dat.rbj", "sub/Notes.dat.rbj"}};
  const std::vector<uint8_t> image = content.Encode();
  EXPECT_EQ(TTransactionJournalContent::DecodeFrom(image), content);
  for (std::size_t length = 0; length < image.size(); ++length)
    EXPECT_FALSE(TTransactionJournalContent::DecodeFrom(std::span(image).first(length)))
        << "cut to " << length;
  for (std::size_t at = 0; at < image.size(); ++at) {
    std::vector<uint8_t> changed = image;
    changed[at] ^= 0x10;
    EXPECT_FALSE(TTransactionJournalContent::DecodeFrom(changed)) << "changed at " << at;
  }
}

// A table journal's word is all that leads to the transaction journal that
// recovery may delete: only a plain name of the database directory, with
// its writer's process id, is one.
TEST(TransactionJournalFormatTest, OnlyAPlainNameWithItsWritersIdNamesATransactionJournal) {
  const std::pair<const char*, bool> cases[] = {
      {"4711-1702468800000000000-0.txj", true},
      {"../4711-1702468800000000000-0.txj", false},
      {"/tmp/4711-1-0.txj", false},
      {"sub\\4711-1-0.txj", false},
      {"4711-1-0.rbj", false},
      {"Parts.txj", false},
      {"0-1-0.txj", false},
      {".txj", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsTransactionJournalName(name), valid) << name;
}

// ---- Commits ----

// Parts and Spare, and Notes with its BLOB file, each with records 1 and 2.
class TransactionCommitTest : public ::testing::Test {
 protected:
  static inline const std::vector<std::string> kTables = {"Notes", "Parts", "Spare"};

  void SetUp() override {
    testing::InitializeTestEngine();
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& database = Database(session);
    for (const std::string& name : kTables) {
      testing::CreateTestTable(database, name, name == "Notes");
      TDataTable& table = testing::OpenSharedTable(database, name);
      for (int32_t value = 1; value <= 2; ++value) AppendChange(table, value);
      database.CloseDataTable(table, false, false, false, false);
      Expected[name] = {1, 2};
    }
    GetDataSessions().CloseDataSession(&session);
  }

  TDataDirectory& Database(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder.path() + "/", false, false);
  }
  std::string FileName(const std::string& Name) const { return folder.path() + "/" + Name; }

  // One new record with Num = Value, in the caches only; in Notes with a
  // value in the BLOB file too.
  static void CacheChange(TDataTable& Table, int32_t Value) {
    const int32_t record = Table.GetNextFreeRecordNumber();
    testing::CacheTestRecord(Table, 0, Value);
    if (Table.BlobFieldCount() > 0)
      testing::CacheTestBlob(Table, record, std::vector<uint8_t>(900, static_cast<uint8_t>(Value)));
  }
  static void AppendChange(TDataTable& Table, int32_t Value) {
    testing::TTableWriteLock lock(Table);
    CacheChange(Table, Value);
    Table.FlushBuffers();
  }

  // Every file of the tables, byte for byte.
  std::map<std::string, TFileBytes> TableBytes() const {
    std::map<std::string, TFileBytes> bytes;
    for (const std::string& name : kTables)
      for (const char* extension : {".dat", ".idx", ".blb"})
        bytes[name + extension] = testing::ReadFileBytes(FileName(name + extension));
    return bytes;
  }
  // The tables' files whose bytes are not those of Before.
  std::vector<std::string> FilesChangedSince(const std::map<std::string, TFileBytes>& Before) const {
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : TableBytes())
      if (Before.at(name) != bytes) changed.push_back(name);
    return changed;
  }
  // The files of the folder ending with Suffix that hold bytes.
  std::vector<std::string> FilesHoldingBytes(std::string_view Suffix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename();
      const bool holdsBytes = Suffix == kRollbackJournalSuffix
                                  ? testing::JournalHoldsBytes(entry.path())
                                  : fs::file_size(entry.path()) > 0;
      if (name.ends_with(Suffix) && holdsBytes) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> TransactionJournals() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().extension() == kTransactionJournalSuffix)
        names.push_back(entry.path().filename());
    return names;
  }

  // A fresh session finds in each table the records of Expected, Notes'
  // values with them, and nothing left of a commit.
  void ExpectCommitted() {
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& database = Database(session);
    for (const std::string& name : kTables) {
      SCOPED_TRACE(name);
      TDataTable& table = testing::OpenSharedTable(database, name);
      const std::vector<int32_t>& values = Expected[name];
      ASSERT_EQ(table.RecordCount(), static_cast<int32_t>(values.size()));
      EXPECT_EQ(table.PhysicalRecordsUsed(), table.RecordCount());
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto record = static_cast<int32_t>(i + 1);
        EXPECT_EQ(testing::TestRecordValue(table, record), values[i]);
        if (table.BlobFieldCount() > 0) {
          EXPECT_EQ(testing::TestBlobValue(table, record),
                    std::vector<uint8_t>(900, static_cast<uint8_t>(values[i])));
        }
      }
    }
    GetDataSessions().CloseDataSession(&session);
    EXPECT_EQ(FilesHoldingBytes(kRollbackJournalSuffix), std::vector<std::string>{});
    EXPECT_EQ(TransactionJournals(), std::vector<std::string>{});
  }

  TempDirectory folder;
  std::map<std::string, std::vector<int32_t>> Expected;
};

// The writes a commit may be refused at: the tables' files and journals,
// and the transaction journal.
std::vector<std::string> CommitFileSuffixes() {
  std::vector<std::string> suffixes = testing::kTableFileSuffixes;
  suffixes.emplace_back(kTransactionJournalSuffix);
  return suffixes;
}

// A commit refused at each of its writes in turn (the transaction journal's
// write and deletion, each table's journal and writes in place): after each
// refusal every table is as before the commit, byte for byte, nothing of
// the commit is left, and the transaction is open with its changes, which a
// retried commit writes or a rollback drops (and the transaction then makes
// again). The first commit that returns passed its commit point: a refusal
// after it leaves a table journal whole, which names a transaction journal
// that is gone, and so is emptied, not undone, by the next open.
TEST_F(TransactionCommitTest, ACommitRefusedAtAnyWriteLeavesEveryTableAsBefore) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Tables;
    bool Restricted;
    bool RollBack;  // after each refusal; else the commit is retried
    bool Sync;      // the session's ForceBufferFlush
  };
  const TCase cases[] = {
      {"two tables, restricted, retried", {"Parts", "Spare"}, true, false, false},
      {"three tables, whole database, retried", kTables, false, false, false},
      {"three tables, restricted, rolled back, synced", kTables, true, true, true},
      {"two tables, whole database, rolled back", {"Notes", "Spare"}, false, true, false},
  };
  int32_t value = 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++value;
    TDataSession& session = testing::StartTestSession();
    session.SetForceBufferFlush(c.Sync);
    TDataDirectory& database = Database(session);
    std::vector<TDataTable*> tables;
    for (const std::string& name : c.Tables)
      tables.push_back(&testing::OpenSharedTable(database, name));
    const auto start = [&] {
      database.StartTransaction(c.Restricted ? &c.Tables : nullptr);
      for (TDataTable* table : tables) CacheChange(*table, value);
    };
    const std::map<std::string, TFileBytes> before = TableBytes();
    std::vector<int32_t> recordsBefore;
    for (TDataTable* table : tables) recordsBefore.push_back(table->RecordCount());
    start();
    int32_t failAt = 1;
    for (;; ++failAt) {
      SCOPED_TRACE("refused at write " + std::to_string(failAt));
      TWriteFaults faults(failAt, CommitFileSuffixes());
      const uint16_t failure = ErrorOf([&] { database.CommitTransaction(false, true); });
      if (failure == 0) {
        ASSERT_TRUE(faults.Failed());
        EXPECT_FALSE(database.InTransaction());
        EXPECT_EQ(FilesHoldingBytes(kRollbackJournalSuffix).size(), 1u);
        break;
      }
      ASSERT_EQ(failure, KOLVEX_WRITEERR);
      EXPECT_EQ(FilesChangedSince(before), std::vector<std::string>{});
      EXPECT_EQ(FilesHoldingBytes(kRollbackJournalSuffix), std::vector<std::string>{});
      EXPECT_EQ(TransactionJournals(), std::vector<std::string>{});
      ASSERT_TRUE(database.InTransaction());
      if (c.RollBack) {
        ASSERT_EQ(ErrorOf([&] { database.RollbackTransaction(); }), 0);
        EXPECT_EQ(FilesChangedSince(before), std::vector<std::string>{});
        for (std::size_t i = 0; i < tables.size(); ++i)
          EXPECT_EQ(tables[i]->RecordCount(), recordsBefore[i]);
        start();
      }
      if (HasFatalFailure()) return;
    }
    // The transaction journal, each table's journal and one write in place
    // each, the commit point.
    EXPECT_GT(failAt, 2 * static_cast<int32_t>(c.Tables.size()) + 2);
    for (TDataTable* table : tables) database.CloseDataTable(*table, false, false, false, false);
    GetDataSessions().CloseDataSession(&session);
    for (const std::string& name : c.Tables) Expected[name].push_back(value);
    ExpectCommitted();
  }
}

// A table that cannot be put back after a refused commit keeps its journal,
// and the transaction journal stays with it: another table's half of the
// commit is never taken for committed. The next process to lock the table
// puts it back and removes the transaction journal; the retried commit
// then goes through.
TEST_F(TransactionCommitTest, ATableThatCannotBePutBackKeepsTheTransactionJournal) {
  const std::map<std::string, TFileBytes> before = TableBytes();
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& database = Database(session);
  TDataTable& parts = testing::OpenSharedTable(database, "Parts");
  TDataTable& spare = testing::OpenSharedTable(database, "Spare");
  const std::vector<std::string> tables = {"Parts", "Spare"};
  database.StartTransaction(&tables);
  CacheChange(parts, 3);
  CacheChange(spare, 3);
  {
    // Spare's first write in place, then every write of Parts' undo.
    bool spareRefused = false;
    GetDataEngine().FWriteFault = [&](const std::string& FileName) {
      if (FileName.ends_with("Spare.dat") && !spareRefused) {
        spareRefused = true;
        return ENOSPC;
      }
      return spareRefused && FileName.ends_with("Parts.dat") ? ENOSPC : 0;
    };
    const uint16_t failure = ErrorOf([&] { database.CommitTransaction(false, true); });
    GetDataEngine().FWriteFault = nullptr;
    ASSERT_EQ(failure, KOLVEX_WRITEERR);
  }
  EXPECT_EQ(FilesHoldingBytes(kRollbackJournalSuffix), std::vector<std::string>{"Parts.dat.rbj"});
  EXPECT_EQ(TransactionJournals().size(), 1u);
  EXPECT_NE(FilesChangedSince(before), std::vector<std::string>{});
  ASSERT_TRUE(database.InTransaction());

  // Another process, as one that opens the database after this one died.
  EXPECT_EQ(testing::RunInChildProcess([&] {
              testing::InitializeTestEngine();
              TDataSession& other = testing::StartTestSession();
              TDataDirectory& otherDatabase = Database(other);
              TDataTable& otherParts = testing::OpenSharedTable(otherDatabase, "Parts");
              const bool putBack = FilesChangedSince(before).empty() && TransactionJournals().empty() &&
                                   FilesHoldingBytes(kRollbackJournalSuffix).empty();
              const int32_t records = otherParts.RecordCount();
              GetDataSessions().CloseDataSession(&other);
              return putBack && records == 2 ? 0 : 1;
            }),
            0);

  ASSERT_EQ(ErrorOf([&] { database.CommitTransaction(false, true); }), 0);
  GetDataSessions().CloseDataSession(&session);
  Expected["Parts"].push_back(3);
  Expected["Spare"].push_back(3);
  ExpectCommitted();
}

// A transaction journal whose writer is gone and that no table journal
// names (whole or cut off) is removed when the database opens; one of a
// live writer stays, and so does one that a table journal names, until
// that table is put back.
TEST_F(TransactionCommitTest, AStaleTransactionJournalGoesWhenTheDatabaseOpens) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string unnamed = std::to_string(gone) + "-1-0.txj";
  const std::string cutOff = std::to_string(gone) + "-2-0.txj";
  const std::string named = std::to_string(gone) + "-3-0.txj";
  const std::string live = std::to_string(CurrentProcessID()) + "-1-0.txj";
  const std::vector<uint8_t> image = TTransactionJournalContent{{"Parts.dat.rbj"}}.Encode();
  for (const std::string& name : {unnamed, named, live})
    testing::WriteFileBytes(FileName(name), image);
  testing::WriteFileBytes(FileName(cutOff), std::vector<uint8_t>(image.begin(), image.end() - 1));
  // Parts' journal of a flush of that commit that wrote nothing in place.
  TJournalContent flush;
  flush.OldLengths = {static_cast<int64_t>(fs::file_size(FileName("Parts.dat"))),
                      static_cast<int64_t>(fs::file_size(FileName("Parts.idx"))), -1};
  flush.TransactionJournal = named;
  TRollbackJournal journal;
  journal.SetFileName(FileName("Parts.dat.rbj"));
  journal.Write(flush, false);
  journal.Close();

  TDataSession& session = testing::StartTestSession();
  TDataDirectory& database = Database(session);
  std::vector<std::string> left = TransactionJournals();
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {named, live};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  testing::OpenSharedTable(database, "Parts");
  EXPECT_EQ(TransactionJournals(), std::vector<std::string>{live});
  EXPECT_EQ(FilesHoldingBytes(kRollbackJournalSuffix), std::vector<std::string>{});
  GetDataSessions().CloseDataSession(&session);
}

// A child commits transactions over the three tables, each adding one
// record with the transaction's number to each, alternately restricted and
// over the whole database, until it is killed. After each kill a fresh
// session finds every transaction in all three tables or in none, and the
// tables sound.
TEST_F(TransactionCommitTest, ACommitKilledAtAnyMomentIsInEveryTableOrInNone) {
  constexpr int32_t kTransactionsPerRun = 20;
  const auto count = [&] {
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& database = Database(session);
    std::vector<int32_t> counts;
    for (const std::string& name : kTables) {
      TDataTable& table = testing::OpenSharedTable(database, name);
      counts.push_back(table.RecordCount());
      for (int32_t record = 1; record <= table.RecordCount(); ++record)
        if (testing::TestRecordValue(table, record) != record) counts.push_back(-record);
    }
    GetDataSessions().CloseDataSession(&session);
    return counts;
  };
  KillWhileWorking(
      [&](TPeerProcess& Parent) {
        TDataSession& session = testing::StartTestSession();
        TDataDirectory& database = Database(session);
        std::vector<TDataTable*> tables;
        for (const std::string& name : kTables)
          tables.push_back(&testing::OpenSharedTable(database, name));
        const int32_t first = tables.front()->RecordCount() + 1;
        Parent.Send(kWorking);
        for (int32_t number = first; number < first + kTransactionsPerRun; ++number) {
          database.StartTransaction(number % 2 == 0 ? &kTables : nullptr);
          for (TDataTable* table : tables) CacheChange(*table, number);
          database.CommitTransaction(false, true);
        }
        Parent.Send(kDone);
        return 0;
      },
      [&] {
        const std::vector<int32_t> counts = count();
        ASSERT_EQ(counts.size(), kTables.size()) << "a record holds another's number";
        EXPECT_TRUE(std::all_of(counts.begin(), counts.end(),
                                [&](int32_t Count) { return Count == counts.front(); }))
            << counts[0] << " " << counts[1] << " " << counts[2];
        for (const std::string& name : kTables) {
          Expected[name].clear();
          for (int32_t record = 1; record <= counts.front(); ++record)
            Expected[name].push_back(record);
        }
        ExpectCommitted();
      });
}

}  // namespace
}  // namespace kolvex
