/*
 * Runs texts of one or more statements through a query and checks the state it is left in: open or
 * closed, prepared or not, which statement its text shows, and how many rows it counted. Errors
 * are followed through the handler's answers and through the rollback of a transaction that the
 * text itself began. Rows are read back through the database object, so the checks don't disturb
 * the query's own state. Preparing by hand matters throughout: a query keeps its statement after a
 * run or a close only if Prepare was called first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/kolvex_query_fixture.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/engine_error.h"
#include "engine/sql/statement/query_statement.h"
#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// The tests share a table t with ids 1 to 5 and a primary key on id, so inserting id 1 again is
// the ready way to make a statement fail at execution.
class KolvexQueryRunTest : public components_test::TKolvexQueryTest {
 protected:
  void SetUp() override {
    TKolvexQueryTest::SetUp();
    Database.Execute("CREATE TABLE t (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))");
    for (int id = 1; id <= 5; ++id)
      Database.Execute("INSERT INTO t VALUES (" + std::to_string(id) + ", 'v')");
  }
  std::string Ids() { return components_test::SelectedRows(Database, "SELECT id FROM t"); }
};

TEST_F(KolvexQueryRunTest, StatementsOfOneTextRunInTurnAndRowsAffectedAddUp) {
  ExecText("DELETE FROM t WHERE id = 1;\nDELETE FROM t WHERE id > 3;");
  // The first DELETE removes one row and the second removes 4 and 5: 1 + 2 = 3.
  EXPECT_EQ(Query.RowsAffected(), 3);
  EXPECT_EQ(Ids(), "2; 3");
  // The next run starts from the beginning again.
  EXPECT_EQ(Query.Text(), "DELETE FROM t WHERE id = 1\n");
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());

  // Blanks and comments after the last ";" are no statement; a single
  // character is one, and fails rather than being dropped.
  ExecText("UPDATE t SET v = 'w';   \n  /* published */ -- by hand");
  // Only ids 2 and 3 are left, and the 3 rows counted by the run before are not carried over.
  EXPECT_EQ(Query.RowsAffected(), 2);
  Query.SQL().SetText("UPDATE t SET v = 'x';x");
  EXPECT_THROW(Query.ExecSQL(), EKolvexEngineError);
}

TEST_F(KolvexQueryRunTest, ExecSQLOpensOnASelectAndStaysClosedOtherwise) {
  ExecText("INSERT INTO t VALUES (6, 'six'); SELECT id, v FROM t WHERE id >= 5");
  EXPECT_TRUE(Query.Active());
  EXPECT_EQ(RowsOf(Query), "5|v; 6|six");
  Query.Close();
  // ExecSQL prepared the statement itself here, so closing the result also lets it go.
  EXPECT_FALSE(Query.Prepared());

  // An INSERT leaves it closed, and prepared only when asked to.
  ExecText("INSERT INTO t VALUES (7, 'seven')");
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());
  Query.SQL().SetText("INSERT INTO t VALUES (8, 'eight')");
  Query.Prepare();
  Query.ExecSQL();
  // Unlike the run above, this one followed an explicit Prepare, so the statement stays until
  // UnPrepare.
  EXPECT_TRUE(Query.Prepared());
  EXPECT_EQ(Query.SQLStatementType(), stInsert);
  Query.UnPrepare();
  EXPECT_EQ(Query.SQLStatementType(), stUnknown);
  EXPECT_EQ(Ids(), "1; 2; 3; 4; 5; 6; 7; 8");
}

TEST_F(KolvexQueryRunTest, PreparedStatementReportsItsKindAndTakesARowLimit) {
  const std::vector<std::pair<std::string, TSQLStatementType>> cases{
      {"CREATE INDEX ByV ON t (v)", stCreateIndex},
      {"DROP TABLE t", stDropTable},
      {"SELECT * FROM t", stSelect},
      {"START TRANSACTION", stStartTransaction},
  };
  // Preparing must not execute: DROP TABLE comes before the SELECT on t, which could not be
  // prepared if the table were gone.
  for (const auto& [text, kind] : cases) {
    Query.SQL().SetText(text);
    Query.Prepare();
    EXPECT_EQ(Query.SQLStatementType(), kind) << text;
    Query.UnPrepare();
  }

  Query.SQL().SetText("SELECT id FROM t");
  Query.Prepare();
  TQueryStatement* statement = Query.StmtHandle();
  Query.SetMaxRowCount(2);
  // The limit is given to the statement already prepared; the same pointer shows that no new one
  // took its place.
  EXPECT_EQ(Query.StmtHandle(), statement);
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "1; 2");
  Query.Close();
  EXPECT_TRUE(Query.Prepared());
}

TEST_F(KolvexQueryRunTest, MisuseIsRefusedWithTheDatasetsMessages) {
  // No text has been set yet, so both calls must fail before any statement exists.
  EXPECT_EQ(components_test::MessageOf([&] { Query.ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(components_test::MessageOf([&] { Query.Prepare(); }), "No SQL statement available");
  EXPECT_FALSE(Query.Prepared());

  Query.SQL().SetText("SELECT * FROM t");
  Query.Open();
  EXPECT_EQ(components_test::MessageOf([&] { Query.ExecSQL(); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(components_test::MessageOf([&] { Query.SetReadOnly(true); }),
            "Cannot perform this operation on an open dataset");
  // Assigning the same text keeps it open; other text closes it.
  TStringList same;
  same.SetText("SELECT * FROM t");
  Query.SetSQL(same);
  EXPECT_TRUE(Query.Active());
  Query.SQL().SetText("SELECT id FROM t");
  EXPECT_FALSE(Query.Active());
}

TEST_F(KolvexQueryRunTest, FailuresLeaveNoStatementAndNoDatabaseUse) {
  Query.SQL().SetText("SELECT * FROM missing");
  EXPECT_THROW(Query.Prepare(), EKolvexEngineError);
  EXPECT_FALSE(Query.Prepared());
  EXPECT_EQ(Query.StmtHandle(), nullptr);
  // A failed Prepare must also give up the database it took hold of, or the query would go on
  // counting as a user of it.
  EXPECT_EQ(Query.Database(), nullptr);
  EXPECT_THROW(Query.Open(), EKolvexEngineError);
  EXPECT_EQ(Query.Database(), nullptr);

  // Open runs a text that gives no result, and then cannot open.
  Query.SQL().SetText("INSERT INTO t VALUES (6, 'six')");
  EXPECT_EQ(components_test::MessageOf([&] { Query.Open(); }), "Error creating table handle");
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(Query.Database(), nullptr);
  // Row 6 is there although Open raised: the INSERT had run before the missing result was noticed.
  EXPECT_EQ(Ids(), "1; 2; 3; 4; 5; 6");
}

// A failure at prepare (unknown table) or at execution (a duplicate key) in
// the second of three statements, the first of which starts a transaction.
struct TQueryErrorCase {
  const char* Name;
  const char* FailingStatement;
  // What the handler writes into its Action argument for this case.
  TAbortAction Answer;
  // The rows of t afterwards, and whether the run raised.
  const char* Ids;
  bool Raises;
};

// With aaContinue, row 8 goes in, the failing statement is passed over, row 9 goes in, row 8 is
// deleted and COMMIT keeps the rest: 1 to 5 and 9. With aaAbort the run stops at the failure, the
// rollback takes row 8 back and row 9 is not reached: 1 to 5.
TEST_F(KolvexQueryRunTest, QueryErrorAnswersContinueRetryOrAbort) {
  const std::vector<TQueryErrorCase> cases{
      {"continue after prepare", "INSERT INTO missing VALUES (1)", aaContinue, "1; 2; 3; 4; 5; 9",
       false},
      {"continue after execution", "INSERT INTO t VALUES (1, 'dup')", aaContinue,
       "1; 2; 3; 4; 5; 9", false},
      {"abort after prepare", "INSERT INTO missing VALUES (1)", aaAbort, "1; 2; 3; 4; 5", true},
      {"abort after execution", "INSERT INTO t VALUES (1, 'dup')", aaAbort, "1; 2; 3; 4; 5", true},
  };
  for (const TQueryErrorCase& errorCase : cases) {
    SCOPED_TRACE(errorCase.Name);
    int errors = 0;
    // The handler refers to locals of this pass of the loop, so it has to be set anew for each
    // case.
    Query.OnQueryError = [&](TKolvexQuery*, const std::exception& E, TAbortAction& Action) {
      EXPECT_NE(dynamic_cast<const EKolvexEngineError*>(&E), nullptr);
      ++errors;
      Action = errorCase.Answer;
    };
    Query.SQL().SetText(std::string("START TRANSACTION;\nINSERT INTO t VALUES (8, 'a');\n") +
                        errorCase.FailingStatement +
                        ";\nINSERT INTO t VALUES (9, 'b');\nDELETE FROM t WHERE id = 8;\nCOMMIT");
    bool raised = false;
    try {
      // An abort surfaces as EAbort, not as the engine's error, which the handler has already
      // seen; any other exception escapes and fails the test.
      Query.ExecSQL();
    } catch (const EAbort&) {
      raised = true;
    }
    EXPECT_EQ(raised, errorCase.Raises);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(Database.InTransaction());
    EXPECT_EQ(Ids(), errorCase.Ids);
    // Whether it finished or was aborted, the query is back at the first statement of its text.
    EXPECT_EQ(Query.Text(), "START TRANSACTION\n");
    // Removes row 9 where a case left it, so that the next one starts from ids 1 to 5.
    Database.Execute("DELETE FROM t WHERE id > 5");
  }
}

TEST_F(KolvexQueryRunTest, RetryRunsTheFailedStatementAgain) {
  Query.OnQueryError = [&](TKolvexQuery*, const std::exception&, TAbortAction& Action) {
    // The handler mends the cause and asks for the same statement again.
    Database.Execute("CREATE TABLE u (id INTEGER)");
    Action = aaRetry;
  };
  ExecText("DELETE FROM t WHERE id = 1; INSERT INTO u VALUES (1); INSERT INTO u VALUES (2)");
  // One row deleted and two inserted; the failed attempt at the first INSERT adds nothing. The
  // handler can succeed only once, as a second CREATE TABLE u would fail.
  EXPECT_EQ(Query.RowsAffected(), 3);
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT id FROM u"), "1; 2");
}

TEST_F(KolvexQueryRunTest, WithoutAHandlerTheErrorPassesAfterTheRollback) {
  Query.SQL().SetText(
      "START TRANSACTION; DELETE FROM t WHERE id > 1; INSERT INTO t VALUES (1, 'dup'); COMMIT");
  EXPECT_THROW(Query.ExecSQL(), EKolvexEngineError);
  EXPECT_FALSE(Database.InTransaction());
  // The DELETE had removed 2 to 5 before the INSERT hit the remaining key 1; the rollback brings
  // them back.
  EXPECT_EQ(Ids(), "1; 2; 3; 4; 5");
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());

  // A transaction the text did not begin is left to its owner.
  Database.StartTransaction();
  Query.SQL().SetText("DELETE FROM t WHERE id = 5; INSERT INTO t VALUES (1, 'dup')");
  EXPECT_THROW(Query.ExecSQL(), EKolvexEngineError);
  EXPECT_TRUE(Database.InTransaction());
  // The transaction is still open because the test began it, so the test has to end it.
  Database.Rollback();
}

// A database that closes under a prepared query takes its statement: the
// query lets go of it first.
TEST_F(KolvexQueryRunTest, ClosingTheDatabaseUnpreparesTheQuery) {
  Query.SQL().SetText("SELECT * FROM t");
  Query.Prepare();
  Query.Open();
  Database.Close();
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());
  EXPECT_EQ(Query.StmtHandle(), nullptr);
}

}  // namespace
}  // namespace kolvex
