// Joins whose source rows repeat their join values, so that the target's
// rows are served from the join's memo: every statement gives SQLite's rows
// when the memo serves a key again, when a scan condition reads the source
// row, when a left outer join finds nothing for a key met before, when one
// key's rows are too many to keep (and keys after it), and when a prepared
// join runs again after one of its tables changed, with the WHERE filters
// it kept from the last run: by this process, in a transaction rolled back,
// by another process, or through a parameter of the target's condition;
// and each run of a prepared join shows only its own rows. Last, the memo's
// table of sets on its own.
#include "engine/sql/query/join_row_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// src(Id, K, Lim): K repeats in no order and 4 has no target; dst(Id, K, V)
// with K indexed; big(Id, K, P1, P2): the rows of K = 1 hold more bytes than
// a join keeps for one execution.
const std::vector<std::string> kTables = {
    "CREATE TABLE src (Id INTEGER, K INTEGER, Lim INTEGER, PRIMARY KEY (Id))",
    "CREATE TABLE dst (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id))",
    "CREATE INDEX dstK ON dst (K)",
    "CREATE TABLE big (Id INTEGER, K INTEGER, P1 VARCHAR(500), P2 VARCHAR(500), "
    "PRIMARY KEY (Id))",
    "CREATE INDEX bigK ON big (K)",
};

std::vector<std::string> Rows() {
  std::vector<std::string> rows;
  const int keys[] = {2, 1, 2, 4, 3, 1, 2, 4, 3, 3, 1, 2};
  for (int id = 1; id <= 12; ++id)
    rows.push_back("INSERT INTO src VALUES (" + std::to_string(id) + ", " +
                   std::to_string(keys[id - 1]) + ", " + std::to_string(id * 3) + ")");
  for (int id = 1; id <= 9; ++id)
    rows.push_back("INSERT INTO dst VALUES (" + std::to_string(id) + ", " +
                   std::to_string(1 + id % 3) + ", " + std::to_string(id * 10) + ")");
  // Ten times 12 * 12 rows of K 1, about a kilobyte each, told apart by
  // their Id offsets; then a few of K 2 and 3.
  for (int copy = 0; copy < 10; ++copy)
    rows.push_back("INSERT INTO big SELECT " + std::to_string(copy * 1000) +
                   " + a.Id * 20 + b.Id, 1, 'x', 'x' FROM src a, src b");
  rows.push_back("INSERT INTO big SELECT 9000 + Id, K, 'y', 'y' FROM src WHERE K <> 1");
  return rows;
}

// Sql run in Kolvex, and in SQLite unless it makes an index (which SQLite's
// rows do not need).
void RunBoth(TDataDirectory& Directory, TSqliteDatabase& Sqlite, const std::string& Sql) {
  RunText(Directory, Sql);
  if (Sql.find("INDEX") == std::string::npos) Sqlite.Execute(Sql);
}

// A statement prepared once and run with an integer for each `?`.
class TPreparedJoin {
 public:
  TPreparedJoin(TDataDirectory& Directory, const std::string& Sql) : FStatement(Directory) {
    FStatement.PrepareStatement(Sql, 1, 1);
  }
  std::vector<TRow> Run(const std::vector<int32_t>& Values = {}) {
    std::vector<TFieldDefinition> definitions;
    std::vector<const TFieldDefinition*> pointers;
    std::vector<uint8_t> image(Values.size() * 5);
    for (std::size_t p = 0; p < Values.size(); ++p) {
      const auto offset = static_cast<uint16_t>(p * 5);
      definitions.push_back(MakeFieldDefinition(static_cast<uint16_t>(p + 1), "p", kDataTypeInteger,
                                                0, 0, 4, offset));
      image[offset] = 1;
      std::memcpy(image.data() + offset + 1, &Values[p], sizeof(int32_t));
    }
    for (const TFieldDefinition& definition : definitions) pointers.push_back(&definition);
    TDataCursor* result = nullptr;
    std::string plan;
    FStatement.ExecuteStatement(result, pointers, image.data(), false, plan);
    return RowsOf(*result);
  }

 private:
  TQueryStatement FStatement;
};

class JoinRowMemoTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    for (const std::string& sql : kTables) RunBoth(sql);
    for (const std::string& sql : Rows()) RunBoth(sql);
  }

  void RunBoth(const std::string& Sql) { kolvex::sql_test::RunBoth(*directory_, FSqlite, Sql); }

  TSqliteDatabase FSqlite;
};

TEST_F(JoinRowMemoTest, JoinsOverRepeatedKeysGiveSqlitesRows) {
  const std::vector<std::string> statements = {
      "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K",
      "SELECT a.Id, b.V FROM src a INNER JOIN dst b ON b.K = a.K WHERE b.V > 20",
      "SELECT a.Id, b.Id FROM src a, dst b WHERE a.K = b.K AND a.Lim > b.V / 2",
      // A scan condition of the target that reads the source row: the same
      // key, other rows.
      "SELECT a.Id, b.Id FROM src a INNER JOIN dst b ON a.K = b.K AND (a.Lim > 20 OR b.V > 50)",
      "SELECT a.Id, b.Id FROM src a LEFT OUTER JOIN dst b ON a.K = b.K AND (a.Lim > 9 OR b.V < 40)",
      "SELECT a.Id, b.Id FROM src a LEFT OUTER JOIN dst b ON a.K = b.K",
      "SELECT a.Id, b.Id, c.Id FROM src a, dst b, dst c WHERE a.K = b.K AND c.K = a.K",
      // K = 1 passes the memo's bytes: its rows come from the cursor, as do
      // those of keys met after it.
      "SELECT a.K, COUNT(*), SUM(b.Id) FROM src a, big b WHERE a.K = b.K GROUP BY a.K",
  };
  for (const std::string& sql : statements)
    EXPECT_TRUE(SameRows(sql, KolvexRows(*directory_, sql), FSqlite.Select(sql), false));
}

// The statements a changed target must not be answered from the last run's
// memo, nor from WHERE filters kept from the last run: a plain join, one
// whose target has a WHERE filter of its own (judged record by record, and
// served by the target's index), and a left outer join.
const std::vector<std::string> kPreparedJoins = {
    "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K",
    "SELECT a.Id, b.Id FROM src a, dst b WHERE a.K = b.K AND b.V <= 70",
    "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K AND b.K <= 2 AND a.Lim > 6",
    "SELECT a.Id, b.V FROM src a LEFT OUTER JOIN dst b ON a.K = b.K",
};

// kPreparedJoins prepared once on a database, each run again and compared
// with SQLite's rows of the same statement.
class TPreparedJoins {
 public:
  TPreparedJoins(TDataDirectory& Directory, TSqliteDatabase& Sqlite) : FSqlite(Sqlite) {
    for (const std::string& sql : kPreparedJoins)
      FJoins.push_back(std::make_unique<TPreparedJoin>(Directory, sql));
  }
  void ExpectSqlitesRows(const std::string& After) {
    for (std::size_t j = 0; j < FJoins.size(); ++j)
      EXPECT_TRUE(SameRows(kPreparedJoins[j] + " after " + After, FJoins[j]->Run(),
                           FSqlite.Select(kPreparedJoins[j]), false));
  }

 private:
  TSqliteDatabase& FSqlite;
  std::vector<std::unique_ptr<TPreparedJoin>> FJoins;
};

TEST_F(JoinRowMemoTest, APreparedJoinSeesItsTargetChangedBetweenRuns) {
  TPreparedJoins joins(*directory_, FSqlite);
  joins.ExpectSqlitesRows("nothing");
  // Twice unchanged: the second run is answered from the kept memo.
  joins.ExpectSqlitesRows("nothing again");
  for (const char* change :
       {"UPDATE dst SET V = V + 1 WHERE K = 2", "DELETE FROM dst WHERE K = 1",
        "INSERT INTO dst VALUES (50, 4, 7)", "UPDATE src SET Lim = 2 WHERE Id = 7",
        "UPDATE dst SET K = 2 WHERE Id = 2"}) {
    RunBoth(change);
    joins.ExpectSqlitesRows(change);
  }
  // A transaction's changes show while it is open and go with its rollback.
  RunText(*directory_, "START TRANSACTION");
  FSqlite.Execute("BEGIN");
  for (const char* change : {"INSERT INTO dst VALUES (51, 1, 60)",
                             "UPDATE dst SET K = 3 WHERE K = 2", "DELETE FROM src WHERE Lim > 30"})
    RunBoth(change);
  joins.ExpectSqlitesRows("changes in a transaction");
  RunText(*directory_, "ROLLBACK");
  FSqlite.Execute("ROLLBACK");
  joins.ExpectSqlitesRows("the transaction's rollback");
}

TEST_F(JoinRowMemoTest, APreparedJoinTakesEachRunsParameterOfItsTarget) {
  const std::string sql = "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K AND b.V > ?";
  TPreparedJoin join(*directory_, sql);
  for (const int32_t bound : {20, 60, 60, 5, 20}) {
    const std::string literal =
        "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K AND b.V > " +
        std::to_string(bound);
    EXPECT_TRUE(SameRows(literal, join.Run({bound}), FSqlite.Select(literal), false));
  }
}

// A prepared join's result table is emptied for each run without its files
// being cut: no run shows a row of an earlier one, whether it finds fewer
// rows, none, or more again. The wide rows of big fill several blocks of
// the result, so that an emptied table's blocks lie past its end.
TEST_F(JoinRowMemoTest, EachRunShowsOnlyItsOwnRows) {
  const std::string sql =
      "SELECT a.Id, b.Id, b.P1 FROM src a, big b WHERE a.K = b.K AND b.Id <= ? AND a.Id <= ?";
  TPreparedJoin join(*directory_, sql);
  const std::vector<std::vector<int32_t>> runs = {{100000, 12}, {9005, 12},   {1050, 3}, {0, 12},
                                                  {100000, 1},  {100000, 12}, {0, 0}};
  for (const std::vector<int32_t>& bounds : runs) {
    const std::string literal =
        "SELECT a.Id, b.Id, b.P1 FROM src a, big b WHERE a.K = b.K AND b.Id <= " +
        std::to_string(bounds[0]) + " AND a.Id <= " + std::to_string(bounds[1]);
    EXPECT_TRUE(SameRows(literal, join.Run(bounds), FSqlite.Select(literal), false));
  }
}

// The target changed by another process between two runs of a prepared
// join, on tables both processes share.
class JoinRowMemoPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Joins", folder_.path() + "/", false, false);
  }

  testing::TempDirectory folder_;
};

const std::vector<std::string> kPeerChanges = {
    "UPDATE dst SET V = V + 1 WHERE K = 2", "DELETE FROM dst WHERE K = 1",
    "INSERT INTO dst VALUES (50, 4, 7)",    "UPDATE dst SET K = 1 WHERE Id = 3",
    "UPDATE src SET Lim = 2 WHERE Id = 7",
};

TEST_F(JoinRowMemoPeerTest, APreparedJoinSeesItsTargetChangedByAnotherProcess) {
  // src and dst with their rows.
  std::vector<std::string> tables(kTables.begin(), kTables.begin() + 3);
  for (const std::string& sql : Rows())
    if (sql.find("INTO big") == std::string::npos) tables.push_back(sql);
  // The tables are made in a process of their own, and the peer is started,
  // before this process opens the folder: it shares none of their locks.
  ASSERT_EQ(testing::RunInChildProcess([&] {
              testing::InitializeTestEngine();
              TDataSession& session = testing::StartTestSession();
              for (const std::string& sql : tables) RunText(Directory(session), sql);
              GetDataSessions().CloseDataSession(&session);
              return 0;
            }),
            0);
  TSqliteDatabase sqlite;
  for (const std::string& sql : tables)
    if (sql.find("INDEX") == std::string::npos) sqlite.Execute(sql);
  testing::TPeerProcess peer([this](testing::TPeerProcess& Self) {
    testing::InitializeTestEngine();
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& directory = Directory(session);
    for (int32_t change = Self.Receive(); change >= 0 && change < std::ssize(kPeerChanges);
         change = Self.Receive()) {
      RunText(directory, kPeerChanges[change]);
      Self.Send(change);
    }
    return 0;
  });
  TDataSession& session = testing::StartTestSession();
  {
    TDataDirectory& directory = Directory(session);
    TPreparedJoins joins(directory, sqlite);
    joins.ExpectSqlitesRows("nothing");
    joins.ExpectSqlitesRows("nothing again");
    for (int32_t change = 0; change < std::ssize(kPeerChanges); ++change) {
      peer.Send(change);
      ASSERT_EQ(peer.Receive(), change);
      sqlite.Execute(kPeerChanges[change]);
      joins.ExpectSqlitesRows("another process's " + kPeerChanges[change]);
    }
  }
  peer.Send(-1);
  EXPECT_EQ(peer.Join(), 0);
  GetDataSessions().CloseDataSession(&session);
}

// The memo's table of sets on its own: thousands of keys of every length
// from empty to past two words, keys that are prefixes of one another and
// keys that differ in their last byte, kept across the table's growths.
// Every kept key finds its own set where Keep put it, no other key finds
// one, a key too large for the room left closes the memo, and Clear
// forgets everything and opens it again.
TEST(JoinRowMemoTableTest, EveryKeptKeyFindsItsOwnSetAcrossGrowths) {
  TJoinRowMemo memo;
  const auto keyOf = [](int32_t Number) {
    std::vector<uint8_t> key(static_cast<std::size_t>(Number % 21));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(Number >> (i % 3));
    if (!key.empty()) key.back() = static_cast<uint8_t>(Number);
    return key;
  };
  std::vector<std::vector<uint8_t>> kept;
  std::vector<const TJoinRowMemo::TRecords*> sets;
  for (int32_t number = 0; number < 3000; ++number) {
    std::vector<uint8_t> key = keyOf(number);
    if (memo.Find(key) != nullptr) continue;  // an earlier number made the same key
    const TJoinRowMemo::TRecords* set = memo.Keep(key, {{static_cast<uint8_t>(number), 7}});
    ASSERT_NE(set, nullptr);
    kept.push_back(key);
    sets.push_back(set);
  }
  ASSERT_GT(kept.size(), 2000u);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(memo.Find(kept[k]), sets[k]);
    std::vector<uint8_t> other = kept[k];
    other.push_back(0);
    const TJoinRowMemo::TRecords* found = memo.Find(other);
    EXPECT_TRUE(found == nullptr || std::find(kept.begin(), kept.end(), other) != kept.end());
  }
  const std::vector<uint8_t> unknown(40, 0xEE);
  EXPECT_EQ(memo.Find(unknown), nullptr);

  const std::vector<uint8_t> large(memo.Room(), 1);
  EXPECT_EQ(memo.Keep(unknown, {large}), nullptr);
  EXPECT_EQ(memo.Room(), 0u);
  EXPECT_EQ(memo.Find(unknown), nullptr);
  EXPECT_EQ(memo.Find(kept[0]), sets[0]);

  memo.Clear();
  EXPECT_TRUE(memo.Empty());
  EXPECT_EQ(memo.Find(kept[0]), nullptr);
  EXPECT_EQ(memo.Room(), TJoinRowMemo::kMaxBytes);
  const TJoinRowMemo::TRecords* again = memo.Keep(kept[0], {});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memo.Find(kept[0]), again);
}

}  // namespace
}  // namespace kolvex::sql_test
