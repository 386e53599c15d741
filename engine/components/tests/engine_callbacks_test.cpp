/*
 * Checks how the engine instance's SQL and commit triggers are called and what becomes of
 * exceptions thrown in them. Each test puts a lambda into a slot of the shared instance, runs
 * statements through the fixture's Database, and compares what the lambda recorded with what the
 * caller of Execute or Commit got. The handlers record their arguments before they throw, so a
 * failing call can still be checked for the component it was given.
 */
#include "engine/components/session/engine_callbacks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

class EngineCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetDatabaseName("Data");
    Database.SetDirectory(Folder.path());
    Database.Execute("CREATE TABLE t (id INTEGER)");
  }
  // The handlers capture locals of a test body by reference, and those are gone by now, so the
  // slots are emptied before the engine is touched again.
  void TearDown() override {
    Instance.CommitTrigger = nullptr;
    Instance.SQLTrigger = nullptr;
    Instance.SetActive(false);
  }
  TKolvexEngineInstance& Instance = GetEngineInstance();
  testing::TempDirectory Folder;
  // Declared after Folder and so destroyed before it, while the directory still exists.
  TKolvexDatabase Database{nullptr};
};

// A plain exception from a handler becomes the trigger's engine error with
// the handler's message; an engine error passes on as it is.
TEST_F(EngineCallbacksTest, HandlerFailuresBecomeTriggerErrors) {
  // The plain exception gets the SQL trigger's code 11316 and keeps its text; the engine error
  // keeps its own code, and its ErrorMessage stays empty.
  struct TCase {
    const char* What;
    std::function<void()> Throw;
    uint16_t Code;
    std::string Message;
  } const cases[] = {
      {"plain", [] { throw std::runtime_error("handler said no"); }, 11316, "handler said no"},
      {"engine", [] { RaiseEngineError(KOLVEX_TABLEFULL, {.TableName = "x"}); }, KOLVEX_TABLEFULL, ""},
  };
  for (const TCase& c : cases) {
    TKolvexDatabase* seen = nullptr;
    Instance.SQLTrigger = [&](void*, TKolvexSession*, TKolvexDatabase* TriggerDatabase,
                              TSQLStatementType,
                              const std::string&, double, int32_t) {
      seen = TriggerDatabase;
      c.Throw();
    };
    try {
      Database.Execute("INSERT INTO t VALUES (1)");
      // ADD_FAILURE does not leave the test, so the remaining case still runs.
      ADD_FAILURE() << c.What << ": nothing raised";
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, c.Code) << c.What;
      EXPECT_EQ(E.ErrorMessage, c.Message) << c.What;
    }
    EXPECT_EQ(seen, &Database) << c.What;
  }
}

// The trigger reports each statement as the query component would, not by
// the engine's own numbering (which differs from ALTER TABLE on).
TEST_F(EngineCallbacksTest, SQLTriggerGetsTheStatementKindOfEveryStatement) {
  const std::string exported = Folder.path() + "/u.txt";
  // The order matters, as each statement works on what earlier ones left: EXPORT writes the file
  // that IMPORT reads, ByName must exist before DROP INDEX, and the last statement drops v because
  // u has been renamed by then.
  const std::pair<std::string, TSQLStatementType> statements[] = {
      {"CREATE TABLE u (id INTEGER, name VARCHAR(10))", stCreateTable},
      {"INSERT INTO u VALUES (1, 'a')", stInsert},
      {"UPDATE u SET id = 2", stUpdate},
      {"SELECT * FROM u", stSelect},
      {"DELETE FROM u WHERE id = 9", stDelete},
      {"CREATE INDEX ByName ON u (name)", stCreateIndex},
      {"ALTER TABLE u ADD COLUMN c INTEGER", stAlterTable},
      {"EXPORT TABLE u TO [" + exported + "]", stExportTable},
      {"EMPTY TABLE u", stEmptyTable},
      {"IMPORT TABLE u FROM [" + exported + "]", stImportTable},
      {"OPTIMIZE TABLE u", stOptimizeTable},
      {"VERIFY TABLE u", stVerifyTable},
      {"REPAIR TABLE u", stRepairTable},
      {"UPGRADE TABLE u", stUpgradeTable},
      {"DROP INDEX u.ByName", stDropIndex},
      {"RENAME TABLE u TO v", stRenameTable},
      {"START TRANSACTION", stStartTransaction},
      {"ROLLBACK", stRollbackTransaction},
      {"START TRANSACTION", stStartTransaction},
      {"COMMIT", stCommitTransaction},
      {"DROP TABLE v", stDropTable},
  };
  std::vector<TSQLStatementType> seen;
  Instance.SQLTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, TSQLStatementType Kind,
                            const std::string&, double, int32_t) { seen.push_back(Kind); };
  for (const auto& [sql, kind] : statements) {
    SCOPED_TRACE(sql);
    seen.clear();
    Database.Execute(sql);
    // Comparing with a list of one element also proves that the trigger fired exactly once for the
    // statement.
    EXPECT_EQ(seen, std::vector<TSQLStatementType>{kind});
  }
}

TEST_F(EngineCallbacksTest, CommitTriggerSeesTheComponentsAndWrapsFailures) {
  TKolvexSession* seenSession = nullptr;
  Instance.CommitTrigger = [&](void*, TKolvexSession* TriggerSession, TKolvexDatabase*) {
    seenSession = TriggerSession;
    throw std::runtime_error("not now");
  };
  Database.StartTransaction();
  Database.Execute("INSERT INTO t VALUES (2)");
  try {
    Database.Commit();
    FAIL() << "the commit trigger's failure was lost";
  } catch (const EKolvexEngineError& E) {
    // A failing commit trigger has a code of its own, one below the 11316 of the SQL trigger.
    EXPECT_EQ(E.ErrorCode, 11315);
    EXPECT_EQ(E.ErrorMessage, "not now");
  }
  EXPECT_EQ(seenSession, &GetDefaultSession());
  // The test does not settle whether the failed commit leaves the transaction open; if it does, it
  // is ended here, before TearDown stops the engine.
  if (Database.InTransaction()) Database.Rollback();
}

}  // namespace
}  // namespace kolvex
