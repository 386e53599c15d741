// INSERT, UPDATE and DELETE statements on a shared table reach its files
// whole or not at all. A statement refused a write at any step leaves its
// tables as they were, reports the write error, and goes through when run
// again; a writer killed at random moments, round after round, leaves every
// statement that returned, the one in flight whole or absent, no row twice,
// the same rows through every index as in physical order, and sound files.
// A statement over many rows outside a transaction is whole batch by batch:
// its own transaction commits every commit interval, and a failure undoes
// the batch it is in. KOLVEX_KILL_ROUNDS sets the rounds of the kill loop.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/change_log.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "gtest/gtest.h"

namespace kolvex::sql_test {
namespace {

using testing::ErrorOf;
using testing::kName;
using testing::kNum;
using testing::TPart;
using testing::TWriteFaults;

// Rows by Num.
using TRows = std::map<int32_t, TPart>;

constexpr const char* kParts = "Parts";
constexpr const char* kStock = "Stock";
// Slots: the primary index, unique on Num; "ByName"; "ByNameNum".
constexpr uint8_t kByName = 1;
constexpr uint8_t kByNameNum = 2;

// Runs Use on the database in Folder (with its trailing separator), opened
// shared in a session of its own that ends when Use returns.
void WithDatabase(const std::string& Folder, const std::function<void(TDataDirectory&)>& Use) {
  TDataSession& session = testing::StartTestSession();
  try {
    Use(session.OpenDataDirectory("Parts", Folder, false, false));
  } catch (...) {
    GetDataSessions().CloseDataSession(&session);
    throw;
  }
  GetDataSessions().CloseDataSession(&session);
}

// Creates Name: Num, Name and a memo Notes; the primary index on Num,
// "ByName", "ByNameNum" on Name and Num, the text index on Name.
void CreatePartsTable(TDataDirectory& Directory, const std::string& Name) {
  testing::TDefinition definition;
  definition.NumberOfIndexes = 2;
  definition.Indexes[kByNameNum] = testing::Index("ByNameNum", {kName, kNum}, false);
  TDataCursor cursor(Directory);
  cursor.SetTableName(Name);
  cursor.SetExclusive(true);
  definition.CreateWith(cursor, false, false);
}

void RunStatement(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement statement(Directory);
  statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
}

// The part a statement writes: a name of two words (two full-text keys)
// and, for most variants, a memo of its own length, up to several BLOB
// blocks.
TPart PartOf(int32_t Num, int32_t Variant) {
  static const std::array<const char*, 5> kFirst = {"red", "green", "blue", "amber", "grey"};
  static const std::array<const char*, 5> kSecond = {"pear", "plum", "fig", "lime", "kiwi"};
  const auto variant = static_cast<std::size_t>(Variant);
  TPart part{Num, std::string(kFirst[variant % 5]) + " " + kSecond[variant / 5 % 5], ""};
  if (Variant % 4 != 0)
    part.Notes = std::string(static_cast<std::size_t>(Variant * 97 % 2900 + 1), 'a' + Variant % 26);
  return part;
}

std::string Literal(const std::string& Text) {
  return Text.empty() ? "NULL" : "'" + Text + "'";
}

std::string InsertOf(const std::string& Table, const TPart& Part) {
  return "INSERT INTO " + Table + " (Num, Name, Notes) VALUES (" + std::to_string(Part.Num) + ", " +
         Literal(Part.Name) + ", " + Literal(Part.Notes) + ")";
}

std::string UpdateOf(const std::string& Table, int32_t Num, const TPart& Part) {
  return "UPDATE " + Table + " SET Num = " + std::to_string(Part.Num) +
         ", Name = " + Literal(Part.Name) + ", Notes = " + Literal(Part.Notes) +
         " WHERE Num = " + std::to_string(Num);
}

std::string DeleteOf(const std::string& Table, int32_t Num) {
  return "DELETE FROM " + Table + " WHERE Num = " + std::to_string(Num);
}

// What a reader finds: the rows through each index and in physical order,
// each in its order.
struct TTableRows {
  std::vector<TPart> ByNum, ByName, ByNameNum, Physical;
  bool operator==(const TTableRows&) const = default;
};

// Each order's rows as Num, Name and the memo's length.
void PrintTo(const TTableRows& Rows, std::ostream* Out) {
  for (const std::vector<TPart>* order :
       {&Rows.ByNum, &Rows.ByName, &Rows.ByNameNum, &Rows.Physical}) {
    *Out << "\n ";
    for (const TPart& part : *order)
      *Out << " {" << part.Num << ", " << part.Name << ", " << part.Notes.size() << "}";
  }
}

TTableRows RowsOf(TDataCursor& Cursor) {
  TTableRows rows;
  const auto read = [&](uint8_t Slot) {
    Cursor.SelectIndex(Slot);
    return testing::ReadAll(Cursor);
  };
  rows.ByNum = read(0);
  rows.ByName = read(kByName);
  rows.ByNameNum = read(kByNameNum);
  rows.Physical = read(kPhysicalOrderSlot);
  return rows;
}

// The rows of Table read by a shared cursor, and the checks on the way:
// the same rows through each index as in physical order, each Num once,
// the record count equal to the rows read, every index sound with a key a
// row (the text index two), and then a verification of the whole table.
TTableRows CheckedRows(TDataDirectory& Directory, const std::string& Table) {
  TTableRows rows;
  {
    TDataCursor cursor(Directory);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    rows = RowsOf(cursor);
    TRows byNum;
    for (const TPart& part : rows.ByNum)
      EXPECT_TRUE(byNum.emplace(part.Num, part).second) << Table << " twice: " << part;
    for (const std::vector<TPart>* other : {&rows.ByName, &rows.ByNameNum, &rows.Physical}) {
      std::vector<TPart> sorted = *other;
      std::sort(sorted.begin(), sorted.end(),
                [](const TPart& A, const TPart& B) { return A.Num < B.Num; });
      EXPECT_EQ(sorted, rows.ByNum) << Table;
    }
    EXPECT_EQ(cursor.RecordCount(), static_cast<int32_t>(rows.ByNum.size())) << Table;
    const auto count = static_cast<int64_t>(rows.ByNum.size());
    testing::ExpectIndexesSound(cursor, count, 2 * count);
    cursor.CloseCursor();
  }
  TDataCursor verifier(Directory);
  verifier.SetTableName(Table);
  verifier.SetExclusive(true);
  EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false, false)) << Table;
  return rows;
}

TRows ByNum(const TTableRows& Rows) {
  TRows byNum;
  for (const TPart& part : Rows.ByNum) byNum.emplace(part.Num, part);
  return byNum;
}

class WholeStatementChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    WithDatabase(Folder(), [](TDataDirectory& Directory) {
      for (const char* table : {kParts, kStock}) {
        CreatePartsTable(Directory, table);
        for (int32_t num = 1; num <= 12; ++num)
          RunStatement(Directory, InsertOf(table, PartOf(num, num)));
      }
    });
  }

  std::string Folder() const { return folder_.path() + "/"; }

  testing::TempDirectory folder_;
};

// A change made by statements, and what its failure leaves.
struct TStatementChange {
  const char* Name;
  // Run in turn, up to the first that fails.
  std::vector<std::string> Statements;
  // Rows per batch of the statement's own transaction that stay committed
  // when a later batch fails; 0 when the change is one batch, undone whole.
  int32_t CommitInterval = 0;
  // The statements start a user's transaction, which a failure leaves open
  // for a ROLLBACK; any other failure leaves none open.
  bool InUserTransaction = false;
};

// Both tables' rows as the checks read them.
using TTablesRows = std::array<TTableRows, 2>;

TTablesRows CheckedTables(TDataDirectory& Directory) {
  return {CheckedRows(Directory, kParts), CheckedRows(Directory, kStock)};
}

// Each row of Found as it was Before or is After, the rows that differ from
// Before whole batches of Interval.
void ExpectWholeBatches(const TRows& Found, const TRows& Before, const TRows& After,
                        int32_t Interval) {
  int32_t changed = 0;
  std::set<int32_t> nums;
  for (const TRows* rows : {&Found, &Before, &After})
    for (const auto& [num, part] : *rows) nums.insert(num);
  for (const int32_t num : nums) {
    const auto in = [&](const TRows& Rows) {
      const auto at = Rows.find(num);
      return at == Rows.end() ? std::optional<TPart>() : std::optional<TPart>(at->second);
    };
    const std::optional<TPart> found = in(Found), before = in(Before), after = in(After);
    EXPECT_TRUE(found == before || found == after) << "row " << num;
    if (found != before) ++changed;
  }
  EXPECT_EQ(changed % Interval, 0) << changed << " rows changed";
}

// Both tables as the case's statements leave them when no write is
// refused: run on a copy of the database in Folder.
TTablesRows RowsAfter(const std::string& Folder, const TStatementChange& Case) {
  testing::TempDirectory copy;
  std::filesystem::copy(Folder, copy.path());
  TTablesRows after;
  WithDatabase(copy.path() + "/", [&](TDataDirectory& Directory) {
    for (const std::string& sql : Case.Statements) RunStatement(Directory, sql);
    after = CheckedTables(Directory);
  });
  return after;
}

// Runs the case's statements with the FailAt-th write refused, for FailAt
// from 1 until they go through: each time the failing statement raises the
// write error, a user's transaction left open is rolled back, and both
// tables are as before (whole batches apart), their indexes and files
// sound. Going through, also where a write after the change was whole was
// refused, they leave the tables as they leave them with no write refused.
void ExpectEveryRefusedWriteUndone(const std::string& Folder, const TStatementChange& Case) {
  SCOPED_TRACE(Case.Name);
  const TTablesRows expected = RowsAfter(Folder, Case);
  WithDatabase(Folder, [&](TDataDirectory& Directory) {
    const TTablesRows before = CheckedTables(Directory);
    std::vector<TTablesRows> afterFailures;
    int32_t failAt = 1;
    for (;; ++failAt) {
      uint16_t failure = 0;
      {
        TWriteFaults faults(failAt);
        for (const std::string& sql : Case.Statements) {
          failure = ErrorOf([&] { RunStatement(Directory, sql); });
          if (failure != 0) break;
        }
      }
      if (failure == 0) break;
      EXPECT_EQ(failure, KOLVEX_WRITEERR) << "write " << failAt;
      EXPECT_EQ(Directory.InTransaction(), Case.InUserTransaction) << "write " << failAt;
      if (Directory.InTransaction()) RunStatement(Directory, "ROLLBACK");
      const TTablesRows found = CheckedTables(Directory);
      if (Case.CommitInterval == 0) {
        EXPECT_EQ(found, before) << "write " << failAt;
      }
      afterFailures.push_back(found);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(failAt, 3);  // the journal, then at least two files
    const TTablesRows after = CheckedTables(Directory);
    EXPECT_EQ(after, expected) << "write " << failAt;
    if (Case.CommitInterval == 0) return;
    for (const TTablesRows& found : afterFailures)
      for (std::size_t table = 0; table < found.size(); ++table)
        ExpectWholeBatches(ByNum(found[table]), ByNum(before[table]), ByNum(after[table]),
                           Case.CommitInterval);
  });
}

TEST_F(WholeStatementChangesTest, AStatementRefusedAtAnyWriteLeavesItsTableAsItWas) {
  // Stock gets many rows, for the statements over many rows.
  WithDatabase(Folder(), [](TDataDirectory& Directory) {
    for (int32_t num = 13; num <= 60; ++num)
      RunStatement(Directory, InsertOf(kStock, PartOf(num, num)));
  });
  const std::vector<TStatementChange> cases = {
      {"an INSERT with a memo", {InsertOf(kParts, PartOf(100, 7))}},
      {"an UPDATE that moves the unique key and the name", {UpdateOf(kParts, 5, PartOf(105, 18))}},
      {"an UPDATE whose memo grows the BLOB file",
       {"UPDATE Parts SET Notes = '" + std::string(9000, 'm') + "' WHERE Num = 7"}},
      {"a DELETE of a row with a memo", {DeleteOf(kParts, 9)}},
      {"an INSERT ... SELECT of many rows",
       {"INSERT INTO Parts (Num, Name, Notes) SELECT Num + 1000, Name, Notes FROM Stock"}},
      {"an UPDATE of many rows", {"UPDATE Stock SET Name = 'grey fig' WHERE Num > 3"}},
      {"a DELETE with a WHERE", {"DELETE FROM Parts WHERE Num > 1010"}},
      {"an UPDATE of many rows in batches",
       {"UPDATE Stock SET Name = 'blue kiwi' WHERE Num > 10 COMMIT INTERVAL 20"},
       /*CommitInterval=*/20},
      {"a transaction of two statements, its commit refused a write, then rolled back",
       {"START TRANSACTION", InsertOf(kParts, PartOf(300, 13)), UpdateOf(kParts, 3, PartOf(3, 21)),
        "COMMIT"},
       /*CommitInterval=*/0,
       /*InUserTransaction=*/true},
  };
  for (const TStatementChange& change : cases) {
    ExpectEveryRefusedWriteUndone(Folder(), change);
    if (HasFailure()) return;
  }
}

// A user's transaction over both tables whose commit is refused a write,
// then rolled back, leaves both as they were.
TEST_F(WholeStatementChangesTest, ATransactionOverTwoTablesRefusedAtAnyWriteIsRolledBackWhole) {
  ExpectEveryRefusedWriteUndone(Folder(), {"a transaction over two tables",
                                           {"START TRANSACTION", InsertOf(kParts, PartOf(200, 11)),
                                            UpdateOf(kStock, 3, PartOf(3, 23)), "COMMIT"},
                                           /*CommitInterval=*/0,
                                           /*InUserTransaction=*/true});
}

// A statement a writer logs before it starts it and once it has returned:
// one row inserted, updated or deleted, or the rows from Num to NewNum
// updated or deleted by one statement (one batch of its own transaction).
struct TLoggedStatement {
  enum : int32_t { kInsert = 1, kUpdate = 2, kDelete = 3, kUpdateRows = 4, kDeleteRows = 5 };
  int32_t Kind = 0;
  int32_t Num = 0;
  int32_t NewNum = 0;
  int32_t Variant = 0;
  int32_t Phase = 0;

  std::string Sql() const {
    const TPart part = PartOf(NewNum, Variant);
    const std::string rows =
        " WHERE Num >= " + std::to_string(Num) + " AND Num <= " + std::to_string(NewNum);
    switch (Kind) {
      case kInsert:
        return InsertOf(kParts, part);
      case kUpdate:
        return UpdateOf(kParts, Num, part);
      case kDelete:
        return DeleteOf(kParts, Num);
      case kUpdateRows:
        return "UPDATE Parts SET Name = " + Literal(part.Name) +
               ", Notes = " + Literal(part.Notes) + rows;
      default:
        return "DELETE FROM Parts" + rows;
    }
  }
  void ApplyTo(TRows& Rows) const {
    if (Kind == kUpdateRows || Kind == kDeleteRows) {
      for (auto at = Rows.lower_bound(Num); at != Rows.end() && at->first <= NewNum;)
        if (Kind == kDeleteRows) {
          at = Rows.erase(at);
        } else {
          at->second = PartOf(at->first, Variant);
          ++at;
        }
      return;
    }
    if (Kind != kInsert) Rows.erase(Num);
    if (Kind != kDelete) Rows[NewNum] = PartOf(NewNum, Variant);
  }
};

// A statement at random on the rows Rows, numbering new rows from NextNum.
TLoggedStatement RandomStatement(std::mt19937& Random, const TRows& Rows, int32_t& NextNum) {
  TLoggedStatement statement;
  const auto pick = [&] {
    auto at = Rows.begin();
    std::advance(at, Random() % Rows.size());
    return at->first;
  };
  const uint32_t dice = Random() % 10;
  if (Rows.size() < 4 || dice < 4) {
    statement.Kind = TLoggedStatement::kInsert;
    statement.Num = statement.NewNum = NextNum++;
  } else if (dice == 4 || dice == 5) {
    statement.Kind = dice == 4 ? TLoggedStatement::kUpdateRows : TLoggedStatement::kDeleteRows;
    statement.Num = pick();
    statement.NewNum = statement.Num + static_cast<int32_t>(Random() % 8);
  } else if (Rows.size() > 40 || dice < 8) {
    statement.Kind = TLoggedStatement::kDelete;
    statement.Num = pick();
  } else {
    statement.Kind = TLoggedStatement::kUpdate;
    statement.Num = pick();
    statement.NewNum = Random() % 2 == 0 ? NextNum++ : statement.Num;
  }
  statement.Variant = static_cast<int32_t>(Random() % 100);
  return statement;
}

// A writer on a shared database runs statements at random until it is
// killed, logging each; after each kill the table holds what the log
// says returned, with the statement in flight whole or absent.
TEST_F(WholeStatementChangesTest, StatementsOfAKilledWriterAreWholeOrAbsent) {
  const std::string log = folder_ / "statements.log";
  TRows start;
  WithDatabase(Folder(),
               [&](TDataDirectory& Directory) { start = ByNum(CheckedRows(Directory, kParts)); });
  testing::TChangeLogReplay<TLoggedStatement, TRows> replay(log, start);
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        testing::TChangeLogWriter logFile(log);
        std::mt19937 random(static_cast<uint32_t>(replay.Round()));
        WithDatabase(Folder(), [&](TDataDirectory& Directory) {
          TRows mine = replay.Rows();
          int32_t nextNum = mine.empty() ? 1 : mine.rbegin()->first + 1;
          Parent.Send(testing::kWorking);
          for (int32_t step = 0; step < 30; ++step) {
            TLoggedStatement statement = RandomStatement(random, mine, nextNum);
            statement.Phase = testing::kChangeBegun;
            logFile.Write(statement);
            statement.Phase = ErrorOf([&] { RunStatement(Directory, statement.Sql()); }) == 0
                                  ? testing::kChangeReturned
                                  : testing::kChangeFailed;
            logFile.Write(statement);
            if (statement.Phase == testing::kChangeReturned) statement.ApplyTo(mine);
          }
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        TRows found;
        WithDatabase(Folder(), [&](TDataDirectory& Directory) {
          found = ByNum(CheckedRows(Directory, kParts));
        });
        replay.CheckRound(found);
      });
  std::cout << "[ killed   ] the statement in flight was found whole in "
            << replay.InFlightApplied() << " rounds\n";
}

}  // namespace
}  // namespace kolvex::sql_test
