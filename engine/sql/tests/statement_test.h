// A database test that runs statements one at a time, each on a new
// statement, and answers with what the statement gave; and the same with
// SQLite beside it as the yardstick.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {

class StatementTest : public DatabaseTest {
 protected:
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // The rows of a SELECT as RowsText writes them, the rows affected by any
  // other statement, or "error " and the message. A SELECT's result stays
  // in result_ until the next statement.
  std::string Run(const std::string& Text) {
    result_ = nullptr;
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      std::string Plan;
      statement_->ExecuteStatement(result_, {}, nullptr, false, Plan);
      return result_ != nullptr ? RowsText(*result_) : std::to_string(statement_->RowsAffected());
    } catch (const EKolvexEngineError& e) {
      return "error " + e.ErrorMessage;
    }
  }

  // Runs each statement of a set-up; an error fails the test.
  void RunAll(std::initializer_list<std::string> Texts) {
    for (const std::string& Text : Texts) {
      const std::string Outcome = Run(Text);
      ASSERT_NE(Outcome.rfind("error ", 0), 0u) << Text << ": " << Outcome;
    }
  }

  std::unique_ptr<TQueryStatement> statement_;
  TDataCursor* result_ = nullptr;
};

class YardstickStatementTest : public StatementTest {
 protected:
  // Runs Sql in both engines; an error in Kolvex fails the test.
  void RunInBoth(const std::string& Sql) {
    RunAll({Sql});
    FSqlite.Execute(Sql);
  }

  TSqliteDatabase FSqlite;
};

}  // namespace kolvex::sql_test
