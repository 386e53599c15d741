// INSERT, UPDATE and DELETE end to end: values stored in their columns'
// types, the statement's own transaction with its batches, aborts, errors
// and user transactions, and two processes updating one table.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/sql/execute/statement_transaction.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

// Runs Sql on Directory; the rows affected, or "error", the code and the
// message.
std::string RunOn(TDataDirectory& Directory, const std::string& Sql,
                  std::span<const TFieldDefinition* const> Parameters = {},
                  const uint8_t* Values = nullptr) {
  TQueryStatement Statement(Directory);
  try {
    Statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, Parameters, Values, false, Plan);
  } catch (const EKolvexEngineError& e) {
    return "error " + std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
  }
  return std::to_string(Statement.RowsAffected());
}

class DataChangeExecutionTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    CreateTableWith(
        *directory_, "parts",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "Qty", kDataTypeInteger),
         testing::Field(3, "Price", kDataTypeFloat),
         testing::Field(4, "Name", kDataTypeString, 0, 6), testing::Field(5, "Made", kDataTypeDate),
         testing::Field(6, "Note", kDataTypeBlob, kSubTypeMemo)},
        {testing::Index("", {1}, true)});
  }
  void TearDown() override {
    GetDataEngine().FMaxDataBufferSize = 32768;
    DatabaseTest::TearDown();
  }

  std::string Run(const std::string& Sql) { return RunOn(*directory_, Sql); }

  // The rows of Name in the order of its primary index, as text.
  std::string Table(const std::string& Name = "parts") {
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName(Name);
    Cursor.OpenCursor();
    return RowsText(Cursor);
  }

  // many(Id, Qty): Ids 1 to Count, Qty 0.
  void CreateMany(int32_t Count) {
    const auto Table = CreateTableWith(
        *directory_, "many",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "Qty", kDataTypeInteger)},
        {testing::Index("", {1}, true)});
    std::vector<uint8_t> Record(Table->RecordSize());
    const int32_t Zero = 0;
    for (int32_t Id = 1; Id <= Count; ++Id) {
      Table->InitRecord(Record.data());
      Table->PutField(1, Record.data(), &Id, false, false);
      Table->PutField(2, Record.data(), &Zero, false, false);
      Table->AppendRecord(Record.data(), true, true, false, false, false);
    }
  }

  // Runs Sql with every percent reported, aborting at AbortAt percent.
  std::string RunAborting(const std::string& Sql, uint16_t AbortAt) {
    session_->SetProgress(100);
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Sql, 1, 1);
    Statement.SetAbortProgressCallback(&AbortAt, [](void* Limit, uint16_t Percent, bool& Abort) {
      Abort = Percent >= *static_cast<uint16_t*>(Limit);
      return true;
    });
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    return std::to_string(Statement.RowsAffected());
  }

  // How many rows of many have Qty = Value.
  std::string CountOf(int32_t Value) {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement("SELECT COUNT(*) FROM many WHERE Qty = " + std::to_string(Value), 1,
                               1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    return RowsText(*Result);
  }
};

TEST_F(DataChangeExecutionTest, ValuesAreStoredInTheirColumnsTypes) {
  // Each step runs on the table the steps before left.
  const struct {
    const char* Sql;
    const char* RowsAffected;
    const char* Table;
  } Steps[] = {
      {"INSERT INTO parts VALUES (1, 5, 2, 'bolt', '2024-02-29', 'steel')", "1",
       "1|5|2|bolt|2024-02-29|steel"},
      // A text is cut to its column; columns not named stay NULL.
      {"INSERT INTO parts (Id, Name) VALUES (2, 'washers')", "1",
       "1|5|2|bolt|2024-02-29|steel; 2|NULL|NULL|washer|NULL|NULL"},
      // A float goes into an integer column truncated.
      {"INSERT INTO parts (Price, Qty, Id) VALUES (1.25, 7.9, 3)", "1",
       "1|5|2|bolt|2024-02-29|steel; 2|NULL|NULL|washer|NULL|NULL; 3|7|1.25|NULL|NULL|NULL"},
      // Every value reads the row as it was: the two columns swap.
      {"UPDATE parts SET Qty = Price, Price = Qty WHERE Id = 1", "1",
       "1|2|5|bolt|2024-02-29|steel; 2|NULL|NULL|washer|NULL|NULL; 3|7|1.25|NULL|NULL|NULL"},
      // A shorter memo leaves nothing of the longer one; '' is NULL.
      {"UPDATE parts SET Note = 'tin', Name = '' WHERE Id = 1", "1",
       "1|2|5|NULL|2024-02-29|tin; 2|NULL|NULL|washer|NULL|NULL; 3|7|1.25|NULL|NULL|NULL"},
      {"UPDATE parts SET Note = NULL WHERE Id < 3", "2",
       "1|2|5|NULL|2024-02-29|NULL; 2|NULL|NULL|washer|NULL|NULL; 3|7|1.25|NULL|NULL|NULL"},
      // Each row changes once, also when its key moves it on in the index.
      {"UPDATE parts SET Id = Id + 10", "3",
       "11|2|5|NULL|2024-02-29|NULL; 12|NULL|NULL|washer|NULL|NULL; 13|7|1.25|NULL|NULL|NULL"},
      {"DELETE FROM parts WHERE Qty IS NULL OR Qty = 7", "2", "11|2|5|NULL|2024-02-29|NULL"},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Sql);
    EXPECT_EQ(Run(Step.Sql), Step.RowsAffected);
    if (*Step.Table != '\0') {
      EXPECT_EQ(Table(), Step.Table);
    }
  }
}

TEST_F(DataChangeExecutionTest, ParametersAreTypedWhenTheStatementRuns) {
  Run("INSERT INTO parts (Id, Qty) VALUES (1, 0)");
  const TFieldDefinition Float = MakeFieldDefinition(1, "p", kDataTypeFloat, 0, 0, 8, 0);
  const TFieldDefinition Integer = MakeFieldDefinition(2, "q", kDataTypeInteger, 0, 0, 4, 9);
  const std::vector<const TFieldDefinition*> Definitions = {&Float, &Integer};
  std::vector<uint8_t> Values(16, 1);
  const double Qty = 7.75;
  const int32_t Id = 1;
  std::memcpy(&Values[1], &Qty, sizeof Qty);
  std::memcpy(&Values[10], &Id, sizeof Id);
  EXPECT_EQ(
      RunOn(*directory_, "UPDATE parts SET Qty = ? * 2 WHERE Id = ?", Definitions, Values.data()),
      "1");
  EXPECT_EQ(Table(), "1|15|NULL|NULL|NULL|NULL");
}

TEST_F(DataChangeExecutionTest, AnAbortKeepsTheBatchesAlreadyCommitted) {
  CreateMany(100);
  // The abort comes at the report of row 25, before it changes: rows 1 to
  // 20 are two committed batches, rows 21 to 24 are rolled back.
  EXPECT_EQ(RunAborting("UPDATE many SET Qty = 1 COMMIT INTERVAL 10", 25), "20");
  EXPECT_EQ(CountOf(1), "20");
  // No index serves Qty = 0: each of the 100 records is read and tested,
  // and the abort comes at the report of the 50th. Rows 21 to 49 were
  // candidates: four batches of 7 stay.
  EXPECT_EQ(RunAborting("DELETE FROM many WHERE Qty = 0 COMMIT INTERVAL 7", 50), "28");
  EXPECT_EQ(CountOf(0), "52");
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(DataChangeExecutionTest, TheComputedCommitIntervalIsAtLeastOne) {
  const struct {
    int32_t RecordSize, BufferSize, BufferCount, Interval;
  } Cases[] = {
      {100, 32768, 8192, 655},   {8, 32768, 100, 100}, {70000, 32768, 8192, 1},
      {40, INT_MAX, 8192, 8192}, {40, 16, 8192, 1},
  };
  for (const auto& c : Cases)
    EXPECT_EQ(ComputedCommitInterval(c.RecordSize, c.BufferSize, c.BufferCount), c.Interval)
        << c.RecordSize << " " << c.BufferSize << " " << c.BufferCount;

  // A record longer than twice the buffer: every row is its own batch.
  CreateMany(100);
  GetDataEngine().FMaxDataBufferSize = 16;
  EXPECT_EQ(RunAborting("UPDATE many SET Qty = 1", 25), "24");
  EXPECT_EQ(CountOf(1), "24");
}

TEST_F(DataChangeExecutionTest, InAUsersTransactionOnlyCommitIntervalCommits) {
  CreateMany(100);
  EXPECT_EQ(Run("START TRANSACTION"), "0");
  EXPECT_EQ(Run("UPDATE many SET Qty = 1"), "100");
  EXPECT_EQ(Run("ROLLBACK"), "0");
  EXPECT_EQ(CountOf(0), "100");

  // Aborted, the transaction stays open with the rows written, which count;
  // ROLLBACK undoes what the interval did not commit.
  EXPECT_EQ(Run("START TRANSACTION"), "0");
  EXPECT_EQ(RunAborting("UPDATE many SET Qty = 2 COMMIT INTERVAL 30", 50), "49");
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(Run("ROLLBACK"), "0");
  EXPECT_EQ(CountOf(2), "30");
}

TEST_F(DataChangeExecutionTest, AFailingRowRollsBackTheStatementsUncommittedRows) {
  CreateMany(10);
  Run("INSERT INTO parts (Id) VALUES (4)");
  const std::string KeyViolation = "error " + std::to_string(KOLVEX_KEYVIOL);
  // Row 4 collides: rows 1 to 3 are rolled back with the statement.
  EXPECT_EQ(Run("INSERT INTO parts (Id, Qty) SELECT Id, Qty FROM many").substr(0, 10),
            KeyViolation);
  EXPECT_EQ(Table(), "4|NULL|NULL|NULL|NULL|NULL");
  // The second row takes the first one's key.
  EXPECT_EQ(Run("UPDATE many SET Id = 1, Qty = 5").substr(0, 10), KeyViolation);
  EXPECT_EQ(CountOf(0), "10");
  // With batches of two, the first batch stays.
  EXPECT_EQ(Run("INSERT INTO parts (Id) SELECT Id FROM many COMMIT INTERVAL 2").substr(0, 10),
            KeyViolation);
  EXPECT_EQ(Table(),
            "1|NULL|NULL|NULL|NULL|NULL; 2|NULL|NULL|NULL|NULL|NULL; "
            "4|NULL|NULL|NULL|NULL|NULL");
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(DataChangeExecutionTest, InsertSelectCopiesTheRowsOfALiveOrCannedSource) {
  CreateMany(5);
  EXPECT_EQ(Run("INSERT INTO parts (Id, Qty) SELECT Id, Id * 2 FROM many WHERE Id > 3"), "2");
  // From the table it fills: the source is read whole before.
  EXPECT_EQ(Run("INSERT INTO parts (Id, Qty) SELECT Id + 10, Qty FROM parts"), "2");
  EXPECT_EQ(Table(),
            "4|8|NULL|NULL|NULL|NULL; 5|10|NULL|NULL|NULL|NULL; "
            "14|8|NULL|NULL|NULL|NULL; 15|10|NULL|NULL|NULL|NULL");
  EXPECT_EQ(Run("UPDATE parts SET Qty = 0 WHERE Id IN (SELECT Id FROM many)"), "2");
  // The sub-query reads the table the statement changes: it is read whole
  // before the first row goes.
  EXPECT_EQ(Run("DELETE FROM parts WHERE Qty IN (SELECT Qty FROM parts WHERE Id = 4)"), "2");
  EXPECT_EQ(Table(), "14|8|NULL|NULL|NULL|NULL; 15|10|NULL|NULL|NULL|NULL");
}

// Two processes add 1 to the same row through SQL, each statement in its
// own transaction: every increment that reported success is in the row.
TEST(DataChangeProcessesTest, TwoProcessesUpdatingOneRowLoseNoUpdate) {
  testing::InitializeTestEngine();
  testing::TempDirectory Folder;
  auto OpenDirectory = [&]() -> TDataDirectory& {
    return testing::StartTestSession().OpenDataDirectory("Counters", Folder.path() + "/", false,
                                                         false);
  };
  // Made by a process of its own: this one holds nothing when the peers fork.
  ASSERT_EQ(
      testing::RunInChildProcess([&] {
        testing::InitializeTestEngine();
        TDataDirectory& Directory = OpenDirectory();
        testing::CreateTestTable(Directory, "Parts");
        return RunOn(Directory, "INSERT INTO Parts (Num, Name) VALUES (0, 'count')") == "1" ? 0 : 1;
      }),
      0);
  const int32_t Updates = testing::SizeFromEnvironment("KOLVEX_SQL_PEER_UPDATES", 40);
  auto Peer = [&](testing::TPeerProcess& Self) {
    TDataDirectory& Directory = OpenDirectory();
    if (Self.Receive() != testing::kGo) return 1;
    int32_t Done = 0;
    for (int32_t Attempt = 0; Done < Updates && Attempt < 50 * Updates; ++Attempt)
      if (RunOn(Directory, "UPDATE Parts SET Num = Num + 1") == "1") ++Done;
    Self.Send(Done);
    return 0;
  };
  testing::TPeerProcess First(Peer, &testing::InitializeTestEngine);
  testing::TPeerProcess Second(Peer, &testing::InitializeTestEngine);
  First.Send(testing::kGo);
  Second.Send(testing::kGo);
  const int32_t Done = First.Receive() + Second.Receive();
  EXPECT_EQ(First.Join(), 0);
  EXPECT_EQ(Second.Join(), 0);
  EXPECT_EQ(Done, 2 * Updates);
  EXPECT_EQ(testing::RunInChildProcess([&] {
              testing::InitializeTestEngine();
              TDataCursor Cursor(OpenDirectory());
              Cursor.SetTableName("Parts");
              Cursor.OpenCursor();
              return RowsText(Cursor) == std::to_string(Done) + "|count" ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace kolvex::sql_test
