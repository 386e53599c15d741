// Eight processes at once, with small lock retries so that locks are
// refused: on one table, mixing appends, appends under the table lock,
// rewrites under record locks, and restricted and whole-database
// transactions that commit or roll back; and whole-database transactions
// between writers of tables of their own. Then every record is read: each
// value whose write returned is there exactly once, and no other.
//
// KOLVEX_CONTENTION_SECONDS sets how long the processes run. The tests
// record the share of refused operations of each kind and the longest wait
// of a whole-database transaction's start (--gtest_output shows them).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TPeerProcess;
using Clock = std::chrono::steady_clock;

constexpr int32_t kProcesses = 8;

enum TOperation : int32_t {
  opAppend,             // under the table's write lock
  opTableLockedAppend,  // the same under the table lock
  opRecordRewrite,      // a record rewritten under its record lock
  opRestrictedTransaction,
  opWholeTransaction,  // over the whole database
  kOperationCount
};

const char* const kOperationNames[kOperationCount] = {"append", "table_locked_append",
                                                      "record_rewrite", "restricted_transaction",
                                                      "whole_transaction"};

// Lock refusals are expected under contention; any other error is a fault.
bool IsRefusal(uint16_t Code) {
  switch (Code) {
    case KOLVEX_LOCKED:
    case KOLVEX_RECLOCKFAILED:
    case KOLVEX_READLOCK:
    case KOLVEX_WRITELOCK:
    case KOLVEX_TRANSLOCK:
      return true;
    default:
      return false;
  }
}

// What one process did, as it reports it over its pipe.
struct TWorkerReport {
  std::vector<int32_t> Committed;  // values whose writes returned
  int32_t Attempts[kOperationCount] = {};
  int32_t Refusals[kOperationCount] = {};
  int32_t LongestWholeStartMicroseconds = 0;
};

void SendReport(TPeerProcess& Self, const TWorkerReport& Report) {
  Self.Send(static_cast<int32_t>(Report.Committed.size()));
  for (const int32_t value : Report.Committed) Self.Send(value);
  for (int32_t op = 0; op < kOperationCount; ++op) {
    Self.Send(Report.Attempts[op]);
    Self.Send(Report.Refusals[op]);
  }
  Self.Send(Report.LongestWholeStartMicroseconds);
}

// False when the peer ended before its report was whole.
bool ReceiveReport(TPeerProcess& Peer, TWorkerReport& Report) {
  const int32_t count = Peer.Receive();
  if (count < 0) return false;
  for (int32_t i = 0; i < count; ++i) Report.Committed.push_back(Peer.Receive());
  for (int32_t op = 0; op < kOperationCount; ++op) {
    Report.Attempts[op] = Peer.Receive();
    Report.Refusals[op] = Peer.Receive();
  }
  Report.LongestWholeStartMicroseconds = Peer.Receive();
  return Report.LongestWholeStartMicroseconds >= 0;
}

// One process's work until Deadline. Values are Worker * 1,000,000 plus a
// running number, so that every value written is unique.
class TWorker {
 public:
  TWorker(TDataTable& Table, int32_t Worker)
      : FTable(Table),
        FDirectory(Table.DataDirectory()),
        FRandom(Worker),
        FNextValue(Worker * 1000000) {}

  // Runs operations until Deadline; raises any error that is not a lock
  // refusal.
  TWorkerReport Run(Clock::time_point Deadline) {
    while (Clock::now() < Deadline) {
      const auto op = static_cast<TOperation>(FRandom() % kOperationCount);
      ++FReport.Attempts[op];
      std::vector<int32_t> written;
      try {
        Perform(op, written);
      } catch (const EKolvexEngineError& E) {
        if (!IsRefusal(E.ErrorCode)) throw;
        ++FReport.Refusals[op];
        ReleaseEverything();
        continue;
      }
      FReport.Committed.insert(FReport.Committed.end(), written.begin(), written.end());
    }
    return FReport;
  }

 private:
  // Performs Op; Written receives the values it stored for good.
  void Perform(TOperation Op, std::vector<int32_t>& Written) {
    switch (Op) {
      case opAppend:
        Append(Written);
        break;
      case opTableLockedAppend:
        FTable.LockTable();
        Append(Written);
        FTable.UnlockTable();
        break;
      case opRecordRewrite:
        RewriteARecord();
        break;
      case opRestrictedTransaction:
      case opWholeTransaction:
        RunTransaction(Op == opWholeTransaction, Written);
        break;
      case kOperationCount:
        break;
    }
  }

  void Append(std::vector<int32_t>& Written) {
    const int32_t value = FNextValue++;
    testing::AppendTestRecord(FTable, value);
    Written.push_back(value);
  }

  // Rewrites a record with the value it holds, under its record lock.
  void RewriteARecord() {
    FTable.ReadLockTable();
    const int32_t count = FTable.RecordCount();
    FTable.ReadUnlockTable();
    if (count == 0) return;
    const int32_t record = 1 + static_cast<int32_t>(FRandom() % count);
    FTable.LockRecord(record);
    FTable.ReadUnlockTable();
    testing::PutTestRecord(FTable, record, testing::TestRecordValue(FTable, record));
    FTable.UnlockRecord(record);
  }

  void RunTransaction(bool Whole, std::vector<int32_t>& Written) {
    const std::vector<std::string> tables = {"Parts"};
    const Clock::time_point start = Clock::now();
    try {
      FDirectory.StartTransaction(Whole ? nullptr : &tables);
    } catch (...) {
      if (Whole) NoteWholeStart(start);
      throw;
    }
    if (Whole) NoteWholeStart(start);
    std::vector<int32_t> added;
    for (int32_t i = 1 + static_cast<int32_t>(FRandom() % 3); i > 0; --i) {
      added.push_back(FNextValue++);
      testing::AppendTestRecord(FTable, added.back());
    }
    if (FRandom() % 4 == 0) {
      FDirectory.RollbackTransaction();
      return;
    }
    FDirectory.CommitTransaction(false, true);
    Written = added;
  }

  void NoteWholeStart(Clock::time_point Start) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
    FReport.LongestWholeStartMicroseconds =
        std::max(FReport.LongestWholeStartMicroseconds, static_cast<int32_t>(waited));
  }

  // After a refusal: a transaction still open is rolled back, and no lock
  // of the refused operation stays held.
  void ReleaseEverything() {
    if (FDirectory.InTransaction()) FDirectory.RollbackTransaction();
    FTable.UnlockAll(false);
    FTable.ReadUnlockTable();
    FTable.WriteUnlockTable();
  }

  TDataTable& FTable;
  TDataDirectory& FDirectory;
  std::mt19937 FRandom;
  int32_t FNextValue;
  TWorkerReport FReport;
};

class ContentionTest : public testing::TTablePeersTest {
 protected:
  // The Num values of every slot of each table of Names, sorted, read by
  // one fresh peer.
  std::vector<std::vector<int32_t>> ValuesOf(const std::vector<std::string>& Names) {
    TPeerProcess reader([this, Names](TPeerProcess& Self) {
      for (const std::string& name : Names) {
        TDataTable& table = OpenShared(name);
        PEER_CHECK(table.RecordCount() == table.PhysicalRecordsUsed(), 1);
        Self.Send(table.PhysicalRecordsUsed());
        for (int32_t record = 1; record <= table.PhysicalRecordsUsed(); ++record)
          Self.Send(testing::TestRecordValue(table, record));
      }
      return 0;
    });
    std::vector<std::vector<int32_t>> tables;
    for (std::size_t i = 0; i < Names.size(); ++i) {
      std::vector<int32_t> values(static_cast<std::size_t>(std::max(reader.Receive(), 0)));
      for (int32_t& value : values) value = reader.Receive();
      std::sort(values.begin(), values.end());
      tables.push_back(std::move(values));
    }
    EXPECT_EQ(reader.Join(), 0) << "a record count is not the slots in use";
    return tables;
  }

  const int32_t FSeconds = testing::SizeFromEnvironment("KOLVEX_CONTENTION_SECONDS", 2);
};

TEST_F(ContentionTest, EightProcessesOnOneTableLoseNoWriteAndDoubleNone) {
  std::vector<std::unique_ptr<TPeerProcess>> workers;
  for (int32_t worker = 1; worker <= kProcesses; ++worker)
    workers.push_back(StartPeer([this, worker](TPeerProcess& Self, TDataTable& Table) {
      PEER_CHECK(Self.Receive() == testing::kGo, 1);
      TWorker work(Table, worker);
      SendReport(Self, work.Run(Clock::now() + std::chrono::seconds(FSeconds)));
      return 0;
    }));
  for (auto& worker : workers) worker->Send(testing::kGo);

  std::vector<int32_t> committed;
  TWorkerReport total;
  for (auto& worker : workers) {
    TWorkerReport report;
    ASSERT_TRUE(ReceiveReport(*worker, report)) << "a process failed: status " << worker->Join();
    EXPECT_EQ(worker->Join(), 0);
    committed.insert(committed.end(), report.Committed.begin(), report.Committed.end());
    for (int32_t op = 0; op < kOperationCount; ++op) {
      total.Attempts[op] += report.Attempts[op];
      total.Refusals[op] += report.Refusals[op];
    }
    total.LongestWholeStartMicroseconds =
        std::max(total.LongestWholeStartMicroseconds, report.LongestWholeStartMicroseconds);
  }
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(ValuesOf({"Parts"})[0], committed)
      << "records lost, doubled or kept from refused writes";

  for (int32_t op = 0; op < kOperationCount; ++op) {
    RecordProperty(std::string(kOperationNames[op]) + "_attempts", total.Attempts[op]);
    RecordProperty(std::string(kOperationNames[op]) + "_refusals", total.Refusals[op]);
  }
  RecordProperty("longest_whole_transaction_start_us", total.LongestWholeStartMicroseconds);
}

// Seven processes append without pause to tables of their own, each taking
// its own table's transaction byte for every append, so that at almost
// every moment one of them holds one. An eighth starts whole-database
// transactions, which need every transaction byte at once: while one waits,
// writers that hold none must not take one, or it never gets in.
TEST_F(ContentionTest, WholeDatabaseTransactionsGetInBetweenWritersOfOtherTables) {
  constexpr int32_t kWriters = kProcesses - 1;
  ASSERT_EQ(testing::RunInChildProcess([this] {
              testing::InitializeTestEngine();
              TDataSession& session = testing::StartTestSession();
              for (int32_t writer = 1; writer <= kWriters; ++writer)
                testing::CreateTestTable(Directory(session), "W" + std::to_string(writer));
              GetDataSessions().CloseDataSession(&session);
              return 0;
            }),
            0);
  // A writer's values are 1, 2, ... in the order its appends returned.
  std::vector<std::unique_ptr<TPeerProcess>> writers;
  for (int32_t writer = 1; writer <= kWriters; ++writer)
    writers.push_back(StartPeer(
        [this](TPeerProcess& Self, TDataTable& Table) {
          PEER_CHECK(Self.Receive() == testing::kGo, 1);
          int32_t appended = 0;
          for (const auto deadline = Clock::now() + std::chrono::seconds(FSeconds);
               Clock::now() < deadline;) {
            try {
              testing::AppendTestRecord(Table, appended + 1);
              ++appended;
            } catch (const EKolvexEngineError& E) {
              PEER_CHECK(IsRefusal(E.ErrorCode), 2);
            }
          }
          Self.Send(appended);
          return 0;
        },
        "W" + std::to_string(writer)));
  // Each whole-database transaction appends one record to Parts.
  auto transactions = StartPeer([this](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == testing::kGo, 1);
    // Long enough that only starvation, not a loaded machine descheduling a
    // writer for a moment, makes a start give up: a starved start would
    // still time out at least once within the run.
    GetDataEngine().FTransLockRetries = 5000;
    TDataDirectory& directory = Table.DataDirectory();
    int32_t attempts = 0;
    int32_t refusals = 0;
    int64_t longest = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds(FSeconds);
         Clock::now() < deadline;) {
      ++attempts;
      const Clock::time_point start = Clock::now();
      try {
        directory.StartTransaction(nullptr);
      } catch (const EKolvexEngineError& E) {
        PEER_CHECK(E.ErrorCode == KOLVEX_TRANSLOCK, 2);
        ++refusals;
        continue;
      }
      longest = std::max<int64_t>(
          longest,
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
      testing::AppendTestRecord(Table, Table.RecordCount() + 1);
      directory.CommitTransaction(false, true);
    }
    Self.Send(attempts);
    Self.Send(refusals);
    Self.Send(static_cast<int32_t>(longest));
    return 0;
  });
  for (auto& writer : writers) writer->Send(testing::kGo);
  transactions->Send(testing::kGo);

  std::vector<int32_t> appended;
  for (auto& writer : writers) {
    appended.push_back(writer->Receive());
    EXPECT_EQ(writer->Join(), 0);
  }
  const int32_t attempts = transactions->Receive();
  const int32_t refusals = transactions->Receive();
  const int32_t longest = transactions->Receive();
  ASSERT_EQ(transactions->Join(), 0);
  EXPECT_EQ(refusals, 0) << "of " << attempts << " whole-database transactions";

  const auto sequence = [](int32_t Count) {
    std::vector<int32_t> values(static_cast<std::size_t>(std::max(Count, 0)));
    for (int32_t i = 0; i < Count; ++i) values[i] = i + 1;
    return values;
  };
  std::vector<std::string> names = {"Parts"};
  for (int32_t writer = 1; writer <= kWriters; ++writer)
    names.push_back("W" + std::to_string(writer));
  const std::vector<std::vector<int32_t>> found = ValuesOf(names);
  EXPECT_EQ(found[0], sequence(attempts - refusals));
  for (int32_t writer = 1; writer <= kWriters; ++writer)
    EXPECT_EQ(found[writer], sequence(appended[writer - 1])) << "W" << writer;

  RecordProperty("whole_transaction_attempts", attempts);
  RecordProperty("whole_transaction_refusals", refusals);
  RecordProperty("longest_whole_transaction_start_us", longest);
}

}  // namespace
}  // namespace kolvex
