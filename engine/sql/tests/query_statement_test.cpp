// The statement handle on a real database: prepare and execute of the
// statements that run, the SQL trigger, errors, registration with the
// database, and the copy of `?` values from a caller's record image.
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

using testing::CreateTestTable;

// One call of the SQL trigger as RecordTrigger received it. The -1 defaults lie outside the values
// the tests expect (0 rows, a time of at least 0), so a field left unfilled cannot pass for a
// reported one.
struct TTriggerCall {
  uint8_t StatementType = 0;
  std::string SQL;
  int32_t RowsAffected = -1;
  double ExecutionTime = -1;
};

// Run leaves its statement in statement_, so a test can go on to ask it for its type, row count or
// query after the text has run.
class QueryStatementTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The engine hands this address back as ClientData, so trigger_calls_ must stay alive for as
    // long as the callback is set.
    GetDataEngine().SetSQLTriggerCallback(&trigger_calls_, RecordTrigger);
  }
  void TearDown() override {
    // The callback goes first, since the engine would otherwise keep a pointer into a fixture that
    // is about to be destroyed.
    GetDataEngine().SetSQLTriggerCallback(nullptr, nullptr);
    // Freed before the base closes the database: a statement still registered at that point is
    // freed by the database, and the unique_ptr would then free it a second time.
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // Static, so that it converts to a plain function pointer; the fixture's list is reached through
  // ClientData instead of this.
  static bool RecordTrigger(void* ClientData, TDataSession*, TDataDirectory*, uint8_t StatementType,
                            const std::string& SQL, double ExecutionTime, int32_t RowsAffected) {
    // The struct takes the row count before the time, while the callback's parameters come the
    // other way round.
    static_cast<std::vector<TTriggerCall>*>(ClientData)
        ->push_back({StatementType, SQL, RowsAffected, ExecutionTime});
    return true;
  }

  // Prepares and executes Text on a new statement; the message of an engine
  // error, else empty.
  std::string Run(const std::string& Text) {
    // The new statement is built before the assignment frees the old one, so both are registered
    // for a moment. A transaction started by the old one stays open, because the directory holds
    // it.
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      TDataCursor* ResultSet = nullptr;
      std::string Plan;
      statement_->ExecuteStatement(ResultSet, {}, nullptr, false, Plan);
      // A cursor comes back for a SELECT and for no other type, which is checked here for each
      // text that runs without an error.
      EXPECT_EQ(ResultSet != nullptr, statement_->StatementType() == kQuerySelect);
      EXPECT_EQ(Plan, "");
    } catch (const EKolvexEngineError& e) {
      // Code and message are joined, as in "11950 No transaction in progress for ...", so that one
      // comparison in a test checks both.
      return std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
    }
    return {};
  }

  std::string DatabaseName() const { return directory_->ProperDataDirectoryName(); }

  std::unique_ptr<TQueryStatement> statement_;
  std::vector<TTriggerCall> trigger_calls_;
};

TEST_F(QueryStatementTest, TransactionStatementsStartAndEndTheDatabasesTransaction) {
  EXPECT_EQ(Run("START TRANSACTION"), "");
  EXPECT_EQ(statement_->StatementType(), kQueryStartTransaction);
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_FALSE(directory_->RestrictedTransaction());
  // This START runs on a new statement and is still refused, because the open transaction is the
  // directory's. The refusal leaves it open for the COMMIT that follows.
  EXPECT_EQ(Run("start transaction"),
            "11950 Transaction already in progress for " + DatabaseName() + " database");
  EXPECT_EQ(Run("COMMIT WORK FLUSH"), "");
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Run("COMMIT"), "11950 No transaction in progress for " + DatabaseName() + " database");
  EXPECT_EQ(Run("ROLLBACK"),
            "11950 No transaction in progress for " + DatabaseName() + " database");

  CreateTestTable(*directory_, "parts");
  CreateTestTable(*directory_, "makers");
  // Naming tables makes the transaction a restricted one, and its list holds the two named here;
  // the plain START above left it unrestricted.
  EXPECT_EQ(Run("START TRANSACTION WITH parts, makers"), "");
  EXPECT_TRUE(directory_->RestrictedTransaction());
  EXPECT_EQ(directory_->TransactionDataTableList().size(), 2u);
  EXPECT_EQ(Run("ROLLBACK WORK"), "");
  EXPECT_FALSE(directory_->InTransaction());

  // A listed table that does not exist leaves no transaction open.
  EXPECT_NE(Run("START TRANSACTION WITH parts, nosuchtable"), "");
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(QueryStatementTest, EachExecutionFiresTheSQLTriggerWithTheWholeText) {
  const std::string Text = "START TRANSACTION; COMMIT";
  // Executing this text runs its first statement and not the COMMIT after the semicolon: the
  // transaction is still open afterwards, which is why the later START TRANSACTION fails.
  ASSERT_EQ(Run(Text), "");
  ASSERT_EQ(trigger_calls_.size(), 1u);
  // The trigger is called once for the execution, with the type of the first statement but the
  // text of both.
  EXPECT_EQ(trigger_calls_[0].StatementType, kQueryStartTransaction);
  EXPECT_EQ(trigger_calls_[0].SQL, Text);
  EXPECT_EQ(trigger_calls_[0].RowsAffected, 0);
  EXPECT_GE(trigger_calls_[0].ExecutionTime, 0);
  EXPECT_EQ(statement_->RowsAffected(), 0);
  // A failed execution fires nothing.
  EXPECT_NE(Run("START TRANSACTION"), "");
  EXPECT_EQ(trigger_calls_.size(), 1u);
  // Ends the transaction that the first Run left open, before TearDown closes the database.
  directory_->RollbackTransaction();
}

TEST_F(QueryStatementTest, PrepareReportsParseErrorsAtTheOffsetsAndRefusesWhatCannotRunYet) {
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  try {
    statement_->PrepareStatement("COMMIT\n  WORK WORK", 10, 5);
    FAIL() << "no error";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLPARSE);
    EXPECT_EQ(e.ErrorLine, 11);
    EXPECT_EQ(e.ErrorColumn, 8);
    EXPECT_EQ(e.ErrorDatabaseName, DatabaseName());
    EXPECT_EQ(e.ErrorMessage,
              "Expected end of statement but instead found WORK in COMMIT SQL "
              "statement");
  }
  // A statement whose prepare failed holds nothing to run.
  EXPECT_EQ(statement_->DataQuery(), nullptr);
  EXPECT_TRUE(statement_->Context().Parameters().empty());
  CreateTestTable(*directory_, "t");
  // Both are expected to run, the DELETE too, although its subquery reads the table it deletes
  // from.
  EXPECT_EQ(Run("SELECT Num FROM t"), "");
  EXPECT_EQ(Run("DELETE FROM t WHERE Num IN (SELECT Num FROM t)"), "");

  statement_ = std::make_unique<TQueryStatement>(*directory_);
  TDataCursor* ResultSet = nullptr;
  std::string Plan;
  try {
    // This handle has had no PrepareStatement call, and the error is one of execution
    // (KOLVEX_SQLEXEC), not of parsing.
    statement_->ExecuteStatement(ResultSet, {}, nullptr, true, Plan);
    FAIL() << "no error";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLEXEC);
    EXPECT_EQ(e.ErrorMessage, "No SQL statement has been prepared");
  }
}

TEST_F(QueryStatementTest, TheDatabaseResetsRepointsAndFreesItsStatements) {
  // Two sinks for one log function: the sink that gets the line shows which client data the
  // statement holds.
  struct TLogged {
    std::vector<std::string> Lines;
  } First, Second;
  auto Log = [](void* ClientData, const std::string& Line) {
    static_cast<TLogged*>(ClientData)->Lines.push_back(Line);
    return true;
  };
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  statement_->PrepareStatement("COMMIT", 1, 1);
  statement_->SetLogCallback(&First, Log);
  // Replaces the client data and keeps the function, so the next line goes through Log to Second.
  directory_->CheckCallbacks(&Second);
  statement_->Context().DoLog("line");
  EXPECT_TRUE(First.Lines.empty());
  EXPECT_EQ(Second.Lines, std::vector<std::string>{"line"});

  ASSERT_NE(statement_->DataQuery(), nullptr);
  // Drops the prepared query but not the handle, which can still be asked for its DataQuery.
  directory_->Reset();
  EXPECT_EQ(statement_->DataQuery(), nullptr);

  // A statement still registered when its database goes is freed with it
  // (the sanitizer reports a leak or a double free otherwise).
  (void)statement_.release();  // owned by the database from here on
  // The pointer is not kept, because the constructor registers the handle with the directory. This
  // one was never prepared, while the released one was prepared and reset.
  new TQueryStatement(*directory_);
}

// Definitions of `?` values in a caller's record image: a null-flag byte,
// then the value (for a BLOB, a 32-bit length and the address).
class StatementParametersTest : public QueryStatementTest {
 protected:
  // The integer takes 1 + 4 bytes from 0, and a BLOB 1 + 4 + 8 bytes with a 64-bit address: 8 to
  // 20 for the memo and 24 to 36 for the other, so none overlap and 64 bytes hold them.
  static constexpr uint16_t kIntegerOffset = 0;
  static constexpr uint16_t kMemoOffset = 8;
  static constexpr uint16_t kBytesBlobOffset = 24;

  void SetUp() override {
    QueryStatementTest::SetUp();
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    // The query refers to the statement's context, so it must be destroyed before the statement.
    root_ = std::make_unique<TDataQuery>(statement_->Context());
    // Read through the statement's own parser, so that its `?` list fills.
    statement_->Context().ParseStatement(*root_, "INSERT INTO t (a, b, c) VALUES (?, ?, ?)", 1, 1);
    integer_ = MakeFieldDefinition(1, "a", kDataTypeInteger, 0, 0, 4, kIntegerOffset);
    memo_ = MakeFieldDefinition(2, "b", kDataTypeBlob, kSubTypeMemo, 0, 12, kMemoOffset);
    bytes_ = MakeFieldDefinition(3, "c", kDataTypeBlob, 0, 0, 12, kBytesBlobOffset);
  }
  void TearDown() override {
    // Must come before the base's TearDown, which frees the statement whose context root_ uses.
    root_.reset();
    QueryStatementTest::TearDown();
  }

  // The value is written even when Present is false, so the flag byte alone makes the parameter
  // null.
  void PutInteger(int32_t Value, bool Present = true) {
    record_[kIntegerOffset] = Present ? 1 : 0;
    std::memcpy(&record_[kIntegerOffset + 1], &Value, sizeof Value);
  }
  // Length is given apart from Text so that a test can pass one that does not match. The image
  // holds just the address, so Text must outlive the Set call. For a null Text the address is
  // 0x10, which cannot be read. The copies use memcpy because the values start at unaligned
  // offsets.
  void PutBlob(uint16_t Offset, const std::string* Text, int32_t Length) {
    record_[Offset] = Text != nullptr ? 1 : 0;
    const char* Address = Text != nullptr ? Text->data() : reinterpret_cast<const char*>(0x10);
    std::memcpy(&record_[Offset + 1], &Length, sizeof Length);
    std::memcpy(&record_[Offset + 5], &Address, sizeof Address);
  }
  TExpToken& Parameter(std::size_t Index) { return *statement_->Context().Parameters()[Index]; }
  void Set(std::vector<const TFieldDefinition*> Definitions) {
    statement_->SetStatementParameters(Definitions, record_.data());
  }

  std::unique_ptr<TDataQuery> root_;
  TFieldDefinition integer_, memo_, bytes_;
  // The vector is spelled out with parentheses to get 64 zero bytes; braces would make a list of
  // the two values 64 and 0.
  std::vector<uint8_t> record_ = std::vector<uint8_t>(64, 0);
};

TEST_F(StatementParametersTest, ValuesAreCopiedFromTheRecordImageInMarkerOrder) {
  ASSERT_EQ(statement_->Context().Parameters().size(), 3u);
  const std::string Memo = "op amp";
  // The explicit length keeps the zero byte in the middle; without it the string would end after
  // one byte.
  const std::string Bytes("\x01\x00\x02", 3);
  PutInteger(-42);
  PutBlob(kMemoOffset, &Memo, 6);
  PutBlob(kBytesBlobOffset, &Bytes, 3);
  Set({&integer_, &memo_, &bytes_});

  EXPECT_EQ(Parameter(0).FDataType, kDataTypeInteger);
  EXPECT_FALSE(Parameter(0).FIsNull);
  EXPECT_EQ(Parameter(0).DataSize(), 4);
  int32_t Integer = 0;
  std::memcpy(&Integer, Parameter(0).Value(), sizeof Integer);
  EXPECT_EQ(Integer, -42);
  // A memo of 6 characters takes 7 bytes, its terminator included.
  EXPECT_EQ(Parameter(1).FSubType, kSubTypeMemo);
  EXPECT_EQ(Parameter(1).DataSize(), 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(Parameter(1).Value()), "op amp");
  // Without the memo subtype no terminator is added, so 3 bytes stay 3.
  EXPECT_EQ(Parameter(2).DataSize(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Parameter(2).Value()), 3), Bytes);

  // A shorter memo after a longer one shows none of the longer one's tail.
  const std::string Short = "op";
  PutBlob(kMemoOffset, &Short, 2);
  Set({&integer_, &memo_});
  EXPECT_EQ(Parameter(1).DataSize(), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(Parameter(1).Value()), "op");
}

TEST_F(StatementParametersTest, NullsMissingAndSurplusDefinitionsAndBadLengths) {
  // A null BLOB's address is not read: it may be anything.
  PutInteger(7, false);
  // Neither 1000 nor -5 is refused: for a null value the length counts as little as the address.
  PutBlob(kMemoOffset, nullptr, 1000);
  PutBlob(kBytesBlobOffset, nullptr, -5);
  Set({&integer_, &memo_, &bytes_});
  EXPECT_TRUE(Parameter(0).FIsNull);
  EXPECT_TRUE(Parameter(1).FIsNull);
  // A null memo still holds its terminator, hence 1 byte, where the plain BLOB below holds 0.
  EXPECT_EQ(Parameter(1).DataSize(), 1);
  EXPECT_TRUE(Parameter(2).FIsNull);
  EXPECT_EQ(Parameter(2).DataSize(), 0);

  // Fewer definitions leave the later markers as they are; more are ignored.
  PutInteger(9);
  const TFieldDefinition Surplus = integer_;
  Set({&integer_, &memo_, &bytes_, &Surplus});
  EXPECT_FALSE(Parameter(0).FIsNull);
  // Definitions are matched to markers by position, not by field number: memo_ has field number 2
  // but goes to the first marker, which turns from an integer into a memo.
  Set({&memo_});
  EXPECT_EQ(Parameter(0).FSubType, kSubTypeMemo);
  EXPECT_EQ(Parameter(2).FDataType, kDataTypeBlob);

  const std::string Text = "x";
  // The flag says present and the address is good, so the length of -1 is the one thing left to
  // refuse.
  PutBlob(kBytesBlobOffset, &Text, -1);
  try {
    Set({&integer_, &memo_, &bytes_});
    FAIL() << "no error";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLEXEC);
    // The message counts markers from 1, so it says 3 for Parameter(2).
    EXPECT_EQ(e.ErrorMessage, "Invalid value of parameter 3: length -1");
  }
}

}  // namespace
}  // namespace kolvex::sql_test
