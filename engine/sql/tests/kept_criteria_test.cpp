// A count and a value range run again and again by the same statements, as
// a search runs them while its criteria change one at a time: what the
// statements keep from run to run never outlives a change of the table.
// After each change, by another statement of this process (in a transaction
// too, committed or rolled back) or by another process, the kept statements
// answer as SQLite, the yardstick, does after the same changes (in memory:
// a statement prepared afresh here would cost a result table every run);
// the keys a condition's rating counts, which the table keeps the index
// ends of, are SQLite's counts after each change too.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// t(Id, A, B, C): A, B and C indexed, C NULL on every fifth row.
const std::vector<std::string> kCreateTable = {
    "CREATE TABLE t (Id INTEGER, A INTEGER, B INTEGER, C INTEGER, PRIMARY KEY (Id))",
    "CREATE INDEX tA ON t (A)", "CREATE INDEX tB ON t (B)", "CREATE INDEX tC ON t (C)"};
// Enough rows for every criterion to hold some and miss some, few enough
// that a run of every statement stays quick.
constexpr int kRows = 40;

std::string RowValues(int Id) {
  const std::string C = Id % 5 == 0 ? "NULL" : std::to_string(Id % 37);
  return "(" + std::to_string(Id) + ", " + std::to_string(Id % 10) + ", " +
         std::to_string(Id % 7) + ", " + C + ")";
}

// Criteria the searches keep, each in two settings, as a user moves one;
// A + B no index answers: its records are judged one by one and kept.
const std::vector<std::string> kCriteria = {
    "A >= 3 AND B <= 4", "A >= 5 AND B <= 4", "A >= 3 AND B <= 4 AND C >= 10",
    "A >= 3 AND B <= 2 AND C >= 10", "A + B >= 7", "C >= 10 AND A + B >= 7"};

std::vector<std::string> SearchStatements() {
  std::vector<std::string> statements;
  for (const std::string& criteria : kCriteria)
    for (const char* select : {"COUNT(*)", "MIN(C)", "MAX(C)"})
      statements.push_back(std::string("SELECT ") + select + " FROM t WHERE " + criteria);
  return statements;
}

// Changes between two runs of the kept statements; each moves rows into,
// out of or within the criteria. Entries are run as one group.
const std::vector<std::vector<std::string>> kChanges = {
    {"UPDATE t SET A = 9, C = 99 WHERE Id = 11"},
    {"DELETE FROM t WHERE Id = 23"},
    {"INSERT INTO t VALUES (1001, 8, 0, -5)"},
    {"UPDATE t SET B = 6 WHERE A = 4"},
    {"START TRANSACTION", "UPDATE t SET C = 200 WHERE Id = 33", "INSERT INTO t VALUES (1002, 9, 1, 7)",
     "COMMIT"},
    {"START TRANSACTION", "UPDATE t SET A = 0 WHERE Id <= 20", "ROLLBACK"},
    {"UPDATE t SET C = NULL WHERE C >= 30"},
};

// The table's rows and every change, also in SQLite.
class TYardstick {
 public:
  TYardstick() {
    FSqlite.Execute("CREATE TABLE t (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER, C INTEGER)");
    for (int id = 1; id <= kRows; ++id) FSqlite.Execute("INSERT INTO t VALUES " + RowValues(id));
  }
  void Apply(const std::vector<std::string>& Change) {
    for (const std::string& sql : Change)
      FSqlite.Execute(sql == "START TRANSACTION" ? "BEGIN" : sql);
  }
  std::vector<TRow> Select(const std::string& Sql) { return FSqlite.Select(Sql); }

 private:
  TSqliteDatabase FSqlite;
};

// Statements (the search statements unless given), each prepared once and
// run as often as asked.
class TKeptSearches {
 public:
  explicit TKeptSearches(TDataDirectory& Directory,
                         const std::vector<std::string>& Statements = SearchStatements()) {
    for (const std::string& sql : Statements) {
      FSql.push_back(sql);
      FStatements.push_back(std::make_unique<TQueryStatement>(Directory));
      FStatements.back()->PrepareStatement(sql, 1, 1);
    }
  }

  // Runs every kept statement and compares its rows with the yardstick's.
  void ExpectYardstick(TYardstick& Yardstick, const std::string& After) {
    for (std::size_t i = 0; i < FStatements.size(); ++i) {
      TDataCursor* result = nullptr;
      std::string plan;
      FStatements[i]->ExecuteStatement(result, {}, nullptr, false, plan);
      EXPECT_EQ(RowsOf(*result), Yardstick.Select(FSql[i])) << FSql[i] << " after " << After;
    }
  }

 private:
  std::vector<std::string> FSql;
  std::vector<std::unique_ptr<TQueryStatement>> FStatements;
};

std::string Describe(const std::vector<std::string>& Change) {
  std::string text;
  for (const std::string& each : Change) text += (text.empty() ? "" : "; ") + each;
  return text;
}

class KeptCriteriaTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Search", folder_.path() + "/", false, false);
  }

  static void CreateTable(TDataDirectory& Directory) {
    for (const std::string& sql : kCreateTable) RunText(Directory, sql);
    // One transaction: one flush for every row.
    RunText(Directory, "START TRANSACTION");
    for (int id = 1; id <= kRows; ++id) RunText(Directory, "INSERT INTO t VALUES " + RowValues(id));
    RunText(Directory, "COMMIT");
  }

  // Makes the table in a process of its own, then starts a peer that applies
  // kChanges[n] for each n it is sent and answers n; a negative n ends it.
  // Both run before this process opens the folder: the peer shares none of
  // its locks.
  std::unique_ptr<testing::TPeerProcess> StartChangingPeer(
      const std::vector<std::vector<std::string>>& Changes = kChanges) {
    EXPECT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                CreateTable(Directory(session));
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
    return std::make_unique<testing::TPeerProcess>([this, Changes](testing::TPeerProcess& Self) {
      testing::InitializeTestEngine();
      TDataSession& session = testing::StartTestSession();
      TDataDirectory& directory = Directory(session);
      for (int32_t change = Self.Receive(); change >= 0 && change < std::ssize(Changes);
           change = Self.Receive()) {
        for (const std::string& sql : Changes[change]) RunText(directory, sql);
        Self.Send(change);
      }
      return 0;
    });
  }

  // Checks of one kind (TKeptSearches, TRatedCounts), made once on the
  // folder from Args, answer as the yardstick does: with no change, again
  // without one, and after each of kChanges made by this process.
  template <class TChecks, class... TArgs>
  void ExpectEachChangeByThisProcessSeen(const TArgs&... Args) {
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& directory = Directory(session);
    CreateTable(directory);
    TYardstick yardstick;
    {
      TChecks checks(directory, Args...);
      checks.ExpectYardstick(yardstick, "no change");
      // Unchanged, the kept answers hold.
      checks.ExpectYardstick(yardstick, "a run without change");
      for (const std::vector<std::string>& change : kChanges) {
        for (const std::string& sql : change) RunText(directory, sql);
        yardstick.Apply(change);
        checks.ExpectYardstick(yardstick, Describe(change));
      }
    }
    GetDataSessions().CloseDataSession(&session);
  }

  // The same checks after each of kChanges made by another process.
  template <class TChecks, class... TArgs>
  void ExpectEachChangeByAnotherProcessSeen(const TArgs&... Args) {
    const std::unique_ptr<testing::TPeerProcess> peer = StartChangingPeer();
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& directory = Directory(session);
    TYardstick yardstick;
    {
      TChecks checks(directory, Args...);
      checks.ExpectYardstick(yardstick, "no change");
      for (int32_t change = 0; change < std::ssize(kChanges); ++change) {
        peer->Send(change);
        ASSERT_EQ(peer->Receive(), change);
        yardstick.Apply(kChanges[change]);
        checks.ExpectYardstick(yardstick, "another process's " + Describe(kChanges[change]));
      }
    }
    peer->Send(-1);
    GetDataSessions().CloseDataSession(&session);
  }

  testing::TempDirectory folder_;
};

TEST_F(KeptCriteriaTest, AChangeByThisProcessShowsInTheNextRun) {
  ExpectEachChangeByThisProcessSeen<TKeptSearches>();
}

TEST_F(KeptCriteriaTest, AChangeByAnotherProcessShowsInTheNextRun) {
  ExpectEachChangeByAnotherProcessSeen<TKeptSearches>(SearchStatements());
}

// A value range run right after a count under the same criteria finds each
// criterion's records kept on the table by the count; another process's
// change between the two must not let the range answer from them.
TEST_F(KeptCriteriaTest, AValueRangeAfterACountSeesAnotherProcesssChangeBetweenThem) {
  const std::unique_ptr<testing::TPeerProcess> peer = StartChangingPeer();
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& directory = Directory(session);
  TYardstick yardstick;
  {
    const std::string where = " FROM t WHERE A >= 3 AND B <= 4 AND C >= 5";
    TQueryStatement count(directory);
    count.PrepareStatement("SELECT COUNT(*)" + where, 1, 1);
    TQueryStatement range(directory);
    range.PrepareStatement("SELECT MIN(C), MAX(C), MIN(A)" + where, 1, 1);
    const auto expectYardstick = [&](TQueryStatement& Statement, const std::string& Select,
                                     const std::string& After) {
      TDataCursor* result = nullptr;
      std::string plan;
      Statement.ExecuteStatement(result, {}, nullptr, false, plan);
      EXPECT_EQ(RowsOf(*result), yardstick.Select(Select + where)) << Select << " after " << After;
    };
    for (int32_t change = 0; change < std::ssize(kChanges); ++change) {
      expectYardstick(count, "SELECT COUNT(*)", "the last change");
      peer->Send(change);
      ASSERT_EQ(peer->Receive(), change);
      yardstick.Apply(kChanges[change]);
      expectYardstick(range, "SELECT MIN(C), MAX(C), MIN(A)",
                      "another process's " + Describe(kChanges[change]));
    }
  }
  peer->Send(-1);
  GetDataSessions().CloseDataSession(&session);
}

// Statements without criteria, run again after another process's change:
// their cursors may hold every block they read in the last run, and must
// not answer from them.
TEST_F(KeptCriteriaTest, AStatementRunAgainSeesAnotherProcesssChange) {
  ExpectEachChangeByAnotherProcessSeen<TKeptSearches>(std::vector<std::string>{"SELECT MAX(C) FROM t", "SELECT MIN(A), MAX(A) FROM t", "SELECT SUM(C) FROM t",
       "SELECT C FROM t WHERE Id = 11", "SELECT COUNT(*) FROM t",
       "SELECT Id, A, B, C FROM t ORDER BY Id", "SELECT COUNT(*) FROM t WHERE C >= 30"});
}

// ---- States given up ----

// A step of a scenario: statements run as one group by this process or by
// another, after which the kept statements run unless the step is followed
// at once by the next.
struct TStep {
  bool ByAnotherProcess;
  std::vector<std::string> Sql;
  bool RunKeptAfter = true;
};

// Each scenario lets the kept statements see a state inside a transaction,
// rolls the transaction back and, before they run again, commits a change
// that moves the table's update stamps as far as the rolled-back state had:
// by this process or by another.
const std::vector<std::vector<TStep>> kGivenUpStates = [] {
  std::vector<std::vector<TStep>> scenarios;
  for (const bool byAnotherProcess : {false, true}) {
    scenarios.push_back({{false, {"START TRANSACTION", "INSERT INTO t VALUES (1003, 9, 0, 50)"}},
                         {false, {"ROLLBACK", "SELECT Id FROM t WHERE Id = 1"}, false},
                         {byAnotherProcess, {"INSERT INTO t VALUES (1004, 1, 0, 1)"}}});
    scenarios.push_back({{false,
                          {"START TRANSACTION", "UPDATE t SET C = 60 WHERE Id = 12",
                           "UPDATE t SET C = 61 WHERE Id = 13"}},
                         {false, {"ROLLBACK", "SELECT Id FROM t WHERE Id = 1"}, false},
                         {byAnotherProcess, {"UPDATE t SET C = 1 WHERE Id = 14"}}});
  }
  return scenarios;
}();

std::string Describe(const std::vector<TStep>& Steps, std::size_t Last) {
  std::string text;
  for (std::size_t i = 0; i <= Last; ++i)
    text += std::string(i == 0 ? "" : " / ") + (Steps[i].ByAnotherProcess ? "another process: " : "") +
            Describe(Steps[i].Sql);
  return text;
}

TEST_F(KeptCriteriaTest, AStateGivenUpIsNeverTakenForALaterOne) {
  std::vector<std::string> statements = SearchStatements();
  statements.push_back("SELECT COUNT(*) FROM t WHERE C >= 20.0");
  for (const std::vector<TStep>& scenario : kGivenUpStates) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      std::filesystem::remove_all(entry.path());
    std::vector<std::vector<std::string>> peerChanges;
    for (const TStep& step : scenario)
      if (step.ByAnotherProcess) peerChanges.push_back(step.Sql);
    const std::unique_ptr<testing::TPeerProcess> peer = StartChangingPeer(peerChanges);
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& directory = Directory(session);
    TYardstick yardstick;
    {
      TKeptSearches checks(directory, statements);
      checks.ExpectYardstick(yardstick, "no change");
      int32_t peerChange = 0;
      for (std::size_t i = 0; i < scenario.size(); ++i) {
        if (scenario[i].ByAnotherProcess) {
          peer->Send(peerChange);
          ASSERT_EQ(peer->Receive(), peerChange++);
        } else {
          for (const std::string& sql : scenario[i].Sql) RunText(directory, sql);
        }
        yardstick.Apply(scenario[i].Sql);
        if (scenario[i].RunKeptAfter) checks.ExpectYardstick(yardstick, Describe(scenario, i));
      }
    }
    peer->Send(-1);
    GetDataSessions().CloseDataSession(&session);
  }
}

// ---- Counts of a rating ----

// The keys a rating counted for a statement's one condition, from its plan
// ("covers N rows or index keys").
int32_t CoveredKeys(const std::string& Plan) {
  const std::string mark = "covers ";
  const std::size_t at = Plan.find(mark);
  EXPECT_NE(at, std::string::npos) << Plan;
  return at == std::string::npos ? -1 : std::stoi(Plan.substr(at + mark.size()));
}

// Conditions whose rating counts from an end of the index (the open side of
// a one-sided range, each bound of BETWEEN), which the table keeps for the
// next count at the same state; and the count SQLite gives for each.
struct TRatedCondition {
  std::string Where;
  std::string Yardstick;
};
const std::vector<TRatedCondition> kRatedConditions = {
    {"A >= 3", "SELECT COUNT(*) FROM t WHERE A >= 3"},
    {"C <= 20", "SELECT COUNT(*) FROM t WHERE C <= 20"},
    // Turned round into C <= 20 before it is rated.
    {"20 >= C", "SELECT COUNT(*) FROM t WHERE C <= 20"},
    {"C BETWEEN 5 AND 20",
     "SELECT MIN((SELECT COUNT(*) FROM t WHERE C >= 5), (SELECT COUNT(*) FROM t WHERE C <= 20))"},
};

// Each rated condition's statement, prepared once, run with its plan.
class TRatedCounts {
 public:
  explicit TRatedCounts(TDataDirectory& Directory) {
    for (const TRatedCondition& condition : kRatedConditions) {
      FStatements.push_back(std::make_unique<TQueryStatement>(Directory));
      FStatements.back()->PrepareStatement("SELECT Id FROM t WHERE " + condition.Where, 1, 1);
    }
  }

  void ExpectYardstick(TYardstick& Yardstick, const std::string& After) {
    for (std::size_t i = 0; i < FStatements.size(); ++i) {
      TDataCursor* result = nullptr;
      std::string plan;
      FStatements[i]->ExecuteStatement(result, {}, nullptr, true, plan);
      EXPECT_EQ(std::to_string(CoveredKeys(plan)),
                Yardstick.Select(kRatedConditions[i].Yardstick).at(0).at(0))
          << kRatedConditions[i].Where << " after " << After;
    }
  }

 private:
  std::vector<std::unique_ptr<TQueryStatement>> FStatements;
};

TEST_F(KeptCriteriaTest, ARatingCountsEveryChangeByThisProcess) {
  ExpectEachChangeByThisProcessSeen<TRatedCounts>();
}

TEST_F(KeptCriteriaTest, ARatingCountsEveryChangeByAnotherProcess) {
  ExpectEachChangeByAnotherProcessSeen<TRatedCounts>();
}

// ---- Kept criteria without the table's read lock ----

// u(Id, A, B, C) with 10,000 rows: A the thousands digit of Id, B its
// hundreds digit, C = Id; A, B and C indexed. A >= 1 and B >= 1 each hold
// 9,000 rows over many index pages; a range of ten C values few.
const std::vector<std::string> kCreateWideTable = {
    "CREATE TABLE d (N INTEGER)",
    "INSERT INTO d VALUES (0)", "INSERT INTO d VALUES (1)", "INSERT INTO d VALUES (2)",
    "INSERT INTO d VALUES (3)", "INSERT INTO d VALUES (4)", "INSERT INTO d VALUES (5)",
    "INSERT INTO d VALUES (6)", "INSERT INTO d VALUES (7)", "INSERT INTO d VALUES (8)",
    "INSERT INTO d VALUES (9)",
    "CREATE TABLE u (Id INTEGER, A INTEGER, B INTEGER, C INTEGER, PRIMARY KEY (Id))",
    "INSERT INTO u SELECT w.N * 1000 + x.N * 100 + y.N * 10 + z.N, w.N, x.N, "
    "w.N * 1000 + x.N * 100 + y.N * 10 + z.N FROM d w, d x, d y, d z",
    "CREATE INDEX uA ON u (A)", "CREATE INDEX uB ON u (B)", "CREATE INDEX uC ON u (C)"};

// The blocks of u's index file fetched so far, from the cache or the disk.
int64_t IndexBlockFetches(TDataDirectory& Directory) {
  for (const auto& table : Directory.DataTableList())
    if (table->TableName() == "u" || table->TableName().ends_with("/u"))
      return int64_t{table->IndexFile().CacheHits()} + table->IndexFile().CacheMisses();
  ADD_FAILURE() << "u is not open";
  return 0;
}

// The ids a statement on u gives, in order.
std::vector<TRow> RunSelect(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement statement(Directory);
  statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
  return RowsOf(*result);
}

std::vector<TRow> IdRows(int First, int Count) {
  std::vector<TRow> rows;
  for (int id = First; id < First + Count; ++id) rows.push_back({std::to_string(id)});
  return rows;
}

// A search refined as the program does it, each step a statement from new
// text with one criterion changed: the unchanged criteria answer from the
// records kept at the step before. Under strict change detection every
// index walk holds the table's read lock; under the default one the cursor
// holds none between its walks, and the kept records must answer all the
// same: a step fetches no more index blocks than a strict one, give or take
// the few leaves a range of ten keys may straddle. A bound that most keys
// meet is walked from outside its range, so the two steps compared lie
// mirrored about the middle of C and walk as many keys: the 2,200 below
// C >= 2200 and the 2,210 of C <= 2209; the 2,210 of C >= 7790 and the
// 2,200 above C <= 7799.
TEST_F(KeptCriteriaTest, ARefinedSearchWalksOnlyTheChangedCriterionWithoutStrictDetection) {
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& directory = Directory(session);
  for (const std::string& sql : kCreateWideTable) RunText(directory, sql);
  {
    // Holds u open between the statements, so that its caches and kept
    // sets stay.
    TDataCursor holder(directory);
    holder.SetTableName("u");
    holder.OpenCursor();
    const auto stepFetches = [&](int CFrom, bool Strict) {
      session.SetStrictChangeDetection(Strict);
      const int64_t before = IndexBlockFetches(directory);
      EXPECT_EQ(RunSelect(directory, "SELECT Id FROM u WHERE A >= 1 AND B >= 1 AND C >= " +
                                         std::to_string(CFrom) + " AND C <= " +
                                         std::to_string(CFrom + 9) + " ORDER BY Id"),
                IdRows(CFrom, 10));
      return IndexBlockFetches(directory) - before;
    };
    stepFetches(1100, true);
    const int64_t strict = stepFetches(2200, true);
    const int64_t unlocked = stepFetches(7790, false);
    EXPECT_LE(unlocked, strict + 2);
    holder.CloseCursor();
  }
  GetDataSessions().CloseDataSession(&session);
}

// Whether a callback filter's judge passes the records of t: all do. Armed
// with a peer, its first call has the peer make change kChanges[Change]
// and waits until it is made: a change by another process in the middle of
// the cursor's filter building, after the read lock it began with was
// given back.
struct TPokingJudge {
  testing::TPeerProcess* Peer = nullptr;
  int32_t Change = -1;
};

bool JudgeAndPoke(void* ClientData, int32_t, const uint8_t*, int32_t) {
  auto& judge = *static_cast<TPokingJudge*>(ClientData);
  if (judge.Peer != nullptr) {
    testing::TPeerProcess& peer = *std::exchange(judge.Peer, nullptr);
    peer.Send(judge.Change);
    EXPECT_EQ(peer.Receive(), judge.Change);
  }
  return true;
}

// A cursor of t with three filters built in turn: A >= 2, the poking judge
// and B <= 4, whose records its last build kept. Another process moves rows
// out of B <= 4 while the judge runs; B's index is walked after it, without
// the read lock, and must find the change, not the kept records of the
// state before it (nor blocks the cache holds of that state).
TEST_F(KeptCriteriaTest, AChangeByAnotherProcessDuringAFilterBuildReachesTheCriteriaBuiltAfterIt) {
  const std::unique_ptr<testing::TPeerProcess> peer = StartChangingPeer();
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& directory = Directory(session);
  TYardstick yardstick;
  const std::string count = "SELECT COUNT(*) FROM t WHERE A >= 2 AND B <= 4";
  {
    TDataCursor cursor(directory);
    cursor.SetTableName("t");
    cursor.OpenCursor();
    TPokingJudge judge;
    // A null criterion stands for the judge.
    for (const char* criterion : {"A >= 2", static_cast<const char*>(nullptr), "B <= 4"}) {
      int32_t handle = 0;
      AddFilter(cursor, criterion == nullptr ? &judge : nullptr, criterion, nullptr,
                /*FreeTokens=*/true, criterion == nullptr ? &JudgeAndPoke : nullptr,
                /*UseExisting=*/false, /*CalculateCosts=*/true, /*CaseInsensitive=*/false,
                /*NoPartialMatch=*/false, handle);
    }
    cursor.ActivateFilter(0);
    EXPECT_EQ(std::vector<TRow>{{std::to_string(cursor.RecordCount())}}, yardstick.Select(count));
    cursor.DeactivateFilter(0);
    judge = {peer.get(), 3};
    ASSERT_EQ(kChanges[judge.Change], std::vector<std::string>{"UPDATE t SET B = 6 WHERE A = 4"});
    cursor.ActivateFilter(0);
    EXPECT_EQ(judge.Peer, nullptr) << "the judge was not asked";
    yardstick.Apply(kChanges[3]);
    EXPECT_EQ(std::vector<TRow>{{std::to_string(cursor.RecordCount())}}, yardstick.Select(count));
    cursor.CloseCursor();
  }
  peer->Send(-1);
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace
}  // namespace kolvex::sql_test
