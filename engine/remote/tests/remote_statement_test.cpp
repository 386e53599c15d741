// The requests of a remote SQL statement against a scripted server: made,
// prepared, executed with its parameters and freed, blocks in order; the
// server's abort-progress question answered; the local database following
// the transactions statements start and end on the server. A SELECT's
// result is remote_result_test.cpp's.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/core/tests/raised_error.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/remote/tests/remote_session_fixture.h"
#include "engine/sql/query/query_types.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TRemoteRequestCase;

// The two ids differ, so a request that sends the database's number where the statement's belongs,
// or the reverse, fails its check.
constexpr int32_t kShopDatabaseID = 5;
constexpr int32_t kStatementID = 33;

// Both tests leave the statement's creation to their own calls, because the constructor already
// talks to the server and needs a logged-in session.
class RemoteStatementTest : public testing::TRemoteSessionTest {
 protected:
  // The directory frees the statements still registered with it: the
  // statement goes before the session.
  void TearDown() override {
    Statement.reset();
    TRemoteSessionTest::TearDown();
  }

  // Prepare as the server sees it: the statement's number, the text's
  // length and bytes, the live flag, the row cap, line and column.
  static void ExpectPrepare(TFrameReader& R, const std::string& Text) {
    // The blocks are read to the last one, since RunCases fails a case whose request still holds
    // unread data.
    EXPECT_EQ(R.UnpackInteger(), kStatementID);
    // The length goes as its own block ahead of the text: for "COMMIT" a 6, then the six
    // characters.
    EXPECT_EQ(R.UnpackInteger(), static_cast<int32_t>(Text.size()));
    EXPECT_EQ(R.UnpackString(), Text);
    EXPECT_FALSE(R.UnpackBoolean());
    EXPECT_EQ(R.UnpackInteger(), -1);
    EXPECT_EQ(R.UnpackInteger(), 1);
    EXPECT_EQ(R.UnpackInteger(), 1);
  }

  // Builds the reply to a prepare. The closure holds its own copies of Kind and Table because it
  // runs later, on the server's thread. The integer after the three flags is the parameter count:
  // 1 for the DELETE, whose text has one question mark, and 0 for the other kinds. A SELECT's
  // reply ends there, without a table name.
  static std::function<void(TFrameWriter&)> PreparedAs(uint8_t Kind, const std::string& Table) {
    return [Kind, Table](TFrameWriter& W) {
      W.PackByte(Kind);
      W.PackBoolean(false);
      W.PackBoolean(false);
      W.PackBoolean(false);
      W.PackInteger(Kind == kQueryDelete ? 1 : 0);
      if (Kind != kQuerySelect) W.PackString(Table);
    };
  }

  // An execution without parameters, plan or callbacks.
  static void ExpectPlainExecute(TFrameReader& R) {
    EXPECT_EQ(R.UnpackInteger(), kStatementID);
    // With no parameters, a zero word stands where the parameter list would be.
    EXPECT_EQ(R.UnpackWord(), 0);
    // The four flags are plan, progress, data lost and log, in that order. The progress flag is
    // false only while no abort-progress callback is set.
    for (int flag = 0; flag < 4; ++flag) EXPECT_FALSE(R.UnpackBoolean());
  }

  // The two blocks that start the reply to an execution: the time, then the row count. A quarter
  // has an exact binary form, so it arrives unchanged.
  static std::function<void(TFrameWriter&)> Executed(int32_t Rows) {
    return [Rows](TFrameWriter& W) {
      W.PackDouble(0.25);
      W.PackInteger(Rows);
    };
  }

  void Run(const std::string& Text) {
    Statement->PrepareStatement(Text, 1, 1);
    TDataCursor* resultSet = nullptr;
    std::string plan;
    Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan);
    EXPECT_EQ(resultSet, nullptr);
  }

  // Filled by the first case's call, so later cases must read it when they run and not when the
  // table is built.
  TDataDirectory* Database = nullptr;
  // Destroying it sends the free request, so a script must still be there to answer when it is
  // reset.
  std::unique_ptr<TQueryStatement> Statement;
};

// ClientData must point to a uint16_t that outlives the execution; the percentage asked about is
// stored there for the test to check.
bool AbortAtHalf(void* ClientData, uint16_t PercentDone, bool& Abort) {
  *static_cast<uint16_t*>(ClientData) = PercentDone;
  // The limit itself counts: 49 goes on, 50 aborts.
  Abort = PercentDone >= 50;
  return true;
}

// The checks run on the server's thread and the calls on the test's. Both may hold references to
// these locals because RunCases joins the server's thread before it returns.
TEST_F(RemoteStatementTest, StatementRequestsPackTheirBlocksInOrder) {
  const std::string deleteText = "DELETE FROM Parts WHERE Num = ?";
  const std::vector<std::string> tables = {"Parts"};
  uint16_t askedAt = 0;
  RunCases({
      OpenDatabaseCase("Shop", kShopDatabaseID, Database),
      {"create statement", REQUEST_CREATESTMT,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), kShopDatabaseID); },
       [](TFrameWriter& W) { W.PackInteger(kStatementID); },
       [this] {
         // The constructor sends the request, and the id in the reply becomes RemoteID, which the
         // later requests carry.
         Statement = std::make_unique<TQueryStatement>(*Database);
         EXPECT_EQ(Statement->RemoteID(), kStatementID);
       }},
      {"prepare", REQUEST_PREPARESTMT, [&](TFrameReader& R) { ExpectPrepare(R, deleteText); },
       PreparedAs(kQueryDelete, "Parts"),
       [&] {
         Statement->PrepareStatement(deleteText, 1, 1);
         EXPECT_EQ(Statement->StatementType(), kQueryDelete);
         EXPECT_EQ(Statement->ParametersCount(), 1);
         EXPECT_EQ(Statement->TableName(), "Parts");
       }},
      {"execute with a parameter and a plan", REQUEST_EXECUTESTMT,
       [](TFrameReader& R) {
         EXPECT_EQ(R.UnpackInteger(), kStatementID);
         const TParameterList sent = UnpackParameters(R);
         // A failed ASSERT leaves only this lambda; the reply is still sent, and the blocks left
         // unread fail the case a second time.
         ASSERT_EQ(sent.Definitions.size(), 1u);
         // A leading byte of 1, then 70 as a four-byte little-endian integer: 1 + 4 = 5 bytes, the
         // same record the client passes in.
         EXPECT_EQ(sent.RecordBuffer, (std::vector<uint8_t>{1, 70, 0, 0, 0}));
         EXPECT_TRUE(R.UnpackBoolean());   // plan
         EXPECT_TRUE(R.UnpackBoolean());   // progress
         EXPECT_FALSE(R.UnpackBoolean());  // data lost
         EXPECT_FALSE(R.UnpackBoolean());  // log
       },
       [](TFrameWriter& W) {
         W.PackDouble(0.25);
         W.PackInteger(3);
         // The plan follows the time and the row count because this request asked for one; the
         // replies built by Executed alone have no such block.
         W.PackString("Parts: primary index");
       },
       [&] {
         // Setting the callback is what turns the request's progress flag on. The script asks no
         // question in this case.
         Statement->SetAbortProgressCallback(&askedAt, &AbortAtHalf);
         TFieldDefinition num = testing::Field(1, "Num", kDataTypeInteger);
         num.DataSize = 4;
         num.Offset = 0;
         const std::array<const TFieldDefinition*, 1> definitions = {&num};
         const std::array<uint8_t, 5> record = {1, 70, 0, 0, 0};
         TDataCursor* resultSet = nullptr;
         std::string plan;
         Statement->ExecuteStatement(resultSet, definitions, record.data(), true, plan);
         EXPECT_EQ(resultSet, nullptr);
         EXPECT_EQ(Statement->RowsAffected(), 3);
         EXPECT_DOUBLE_EQ(Statement->ExecutionTime(), 0.25);
         EXPECT_EQ(plan, "Parts: primary index");
         // Without this the later executions would send the progress flag as true and fail
         // ExpectPlainExecute.
         Statement->SetAbortProgressCallback(nullptr, nullptr);
       }},
      {"prepare a transaction's start", REQUEST_PREPARESTMT,
       [](TFrameReader& R) { ExpectPrepare(R, "START TRANSACTION WITH Parts"); },
       PreparedAs(kQueryStartTransaction, ""), [this] {
         Statement->PrepareStatement("START TRANSACTION WITH Parts", 1, 1);
       }},
      {"execute it", REQUEST_EXECUTESTMT, ExpectPlainExecute,
       [&](TFrameWriter& W) {
         // The start of a transaction adds a list of tables after the two usual blocks; here it
         // names just Parts, and the client then reports a restricted transaction.
         Executed(0)(W);
         W.PackStrings(tables);
       },
       [this] {
         TDataCursor* resultSet = nullptr;
         std::string plan;
         Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan);
         // The server runs the transaction; the database only follows.
         EXPECT_TRUE(Database->InTransaction());
         EXPECT_TRUE(Database->RestrictedTransaction());
       }},
      {"prepare a commit", REQUEST_PREPARESTMT,
       [](TFrameReader& R) { ExpectPrepare(R, "COMMIT"); }, PreparedAs(kQueryCommit, ""),
       [this] { Statement->PrepareStatement("COMMIT", 1, 1); }},
      {"execute it", REQUEST_EXECUTESTMT, ExpectPlainExecute, Executed(0),
       [this] {
         TDataCursor* resultSet = nullptr;
         std::string plan;
         Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan);
         // The reply held only the time and a count of 0, so the client has to conclude by itself
         // that the transaction is over.
         EXPECT_FALSE(Database->InTransaction());
       }},
      {"free statement", REQUEST_FREESTMT,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), kStatementID); }, {},
       [this] { Statement.reset(); }},
  });
}

// Scripted by hand because RunCases closes each case with result code 0, while this execution has
// to end in an error.
TEST_F(RemoteStatementTest, AbortProgressQuestionIsAnsweredByTheCallback) {
  StartServer([](testing::TScriptPeer::TSide& Side) {
    Side.ExpectRequest(REQUEST_OPENDATADIR);
    Side.Reply(0, [](TFrameWriter& W) {
      W.PackInteger(kShopDatabaseID);
      W.PackBoolean(false);
    });
    Side.ExpectRequest(REQUEST_CREATESTMT);
    Side.Reply(0, [](TFrameWriter& W) { W.PackInteger(kStatementID); });
    Side.ExpectRequest(REQUEST_PREPARESTMT);
    Side.Reply(0, PreparedAs(kQueryUpdate, "Parts"));
    Side.ExpectRequest(REQUEST_EXECUTESTMT);
    // A reply with this code does not finish the execution: the client answers with a request of
    // its own and goes on waiting for the final reply.
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      W.PackWord(kCallbackAbortProgress);
      W.PackWord(50);
      // The question carries false and the expected answer is true, so an answer that merely
      // echoes the question fails.
      W.PackBoolean(false);
    });
    auto answer = Side.ExpectRequest(REQUEST_CALLBACKRESPONSE);
    EXPECT_TRUE(answer.UnpackBoolean());
    // The server gives up as asked.
    Side.Reply(KOLVEX_SQLEXEC, [](TFrameWriter& W) {
      // The error's blocks are eight strings and two integers; only the string at index 5 has
      // text.
      for (int i = 0; i < 8; ++i) W.PackString(i == 5 ? "aborted" : "");
      W.PackInteger(0);
      W.PackInteger(0);
    });
    Side.ExpectRequest(REQUEST_FREESTMT);
    Side.Reply(0);
  });
  // The server must already be running, since connecting and logging in wait for its replies. The
  // calls below then follow the script's order.
  StartSession();
  Database = &Session->OpenDataDirectory("Shop", "", false, true);
  Statement = std::make_unique<TQueryStatement>(*Database);
  uint16_t askedAt = 0;
  Statement->SetAbortProgressCallback(&askedAt, &AbortAtHalf);
  Statement->PrepareStatement("UPDATE Parts SET Num = Num + 1", 1, 1);
  TDataCursor* resultSet = nullptr;
  std::string plan;
  EXPECT_EQ(ErrorOf([&] { Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan); }),
            KOLVEX_SQLEXEC);
  EXPECT_EQ(askedAt, 50);
  // The script still waits for the free request. Without the reset, Finish would join a thread
  // that gives up after ten seconds with an exception.
  Statement.reset();
  Peer.Finish();
}

}  // namespace
}  // namespace kolvex
