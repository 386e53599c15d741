// The requests of a remote session and its databases against a scripted
// server: each request's code and blocks in order, the replies unpacked, an
// error reply raised as the server's error, a drop mid-request reconnecting
// once, and the server's callbacks while a database request runs.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/database/backup.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/transaction_triggers.h"
#include "engine/remote/tests/remote_session_fixture.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RecordTransactionTrigger;
using testing::TRemoteRequestCase;
using testing::TTriggerCall;
using testing::TRemoteSessionTest;
using TSide = testing::TScriptPeer::TSide;

// Each test pairs a server script of expected requests and prepared replies with the client calls
// that cause them. Table-driven tests give RunCases rows of a name, a request code, a check of the
// request's blocks, the reply's blocks and the client call; the others write the script out with
// StartServer, then call StartSession and end with Peer.Finish. Rows of one table build on each
// other through a shared database pointer and its transaction state, so their order matters.
// Scripts that let a database open answer with kPartsID, and later requests for that database must
// start with this number.
constexpr int32_t kPartsID = 9;

// Refuses by throwing out of the trigger instead of returning false, so a test can see whether the
// exception itself reaches the caller. Other trigger types return true, which lets the rollback
// after a refused start go through.
bool RefuseTransactionStart(void*, uint8_t TriggerType, TDataSession*, TDataDirectory*,
                            const std::vector<std::string>*) {
  if (TriggerType == 0)  // a start
    throw std::runtime_error("no transactions today");
  return true;
}

class RemoteDatabaseTest : public TRemoteSessionTest {
 protected:
  // The trigger callback is set on the engine, not on this fixture, and one test gives it the
  // address of a local vector. Without this reset a later test could fire a trigger into a vector
  // that is gone. It comes before the base teardown, so nothing done there reaches the trigger
  // either.
  void TearDown() override {
    GetDataEngine().SetTransactionTriggerCallback(nullptr, nullptr);
    TRemoteSessionTest::TearDown();
  }
};

TEST_F(RemoteDatabaseTest, SessionAndDatabaseRequestsPackTheirBlocksInOrder) {
  // Filled by the "open database" row and used through reference capture by the rows after it, so
  // no row that needs a database may move ahead of that one.
  TDataDirectory* database = nullptr;
  // Consumes the leading database number. A check that reads further blocks must call this first;
  // requests that carry nothing else use it as their whole check.
  const auto expectDatabase = [](TFrameReader& Request) {
    EXPECT_EQ(Request.UnpackInteger(), kPartsID);
  };
  const std::vector<std::string> tables = {"opamps", "comparators"};
  std::vector<TTriggerCall> triggers;
  // Registered before the first row, with the local vector as client data, so the comparison at
  // the end covers the triggers of the whole table in order.
  GetDataEngine().SetTransactionTriggerCallback(&triggers, RecordTransactionTrigger);
  RunCases({
      {"add password", REQUEST_ADDPASSWORD,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackString(), "s3cret"); }, {},
       [&] { Session->AddPassword("s3cret"); }},
      {"delete password", REQUEST_DELPASSWORD,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackString(), "s3cret"); }, {},
       [&] { Session->DeletePassword("s3cret"); }},
      {"delete all passwords", REQUEST_DELALLPASSWORDS, {}, {},
       [&] { Session->DeleteAllPasswords(); }},
      {"a changed setting", REQUEST_SESSIONPARAMS,
       [](TFrameReader& R) {
         // The request carries the full set of settings, not just the changed one: two flags, then
         // lock retries 15, lock wait 250, lock protocol 0 and progress 20. Of these only 250
         // comes from this row's call.
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackByte(), 15);
         EXPECT_EQ(R.UnpackWord(), 250);
         EXPECT_EQ(R.UnpackByte(), 0);
         EXPECT_EQ(R.UnpackWord(), 20);
       },
       {},
       [&] {
         Session->SetLockWait(250);
         // An unchanged value sends nothing: the next case would see it.
         Session->SetLockWait(250);
       }},
      {"open database", REQUEST_OPENDATADIR,
       [](TFrameReader& R) {
         // The boolean after the name follows the third argument of OpenDataDirectory: true here
         // and false in the next row, while the fourth argument is true in both.
         EXPECT_EQ(R.UnpackString(), "Parts");
         EXPECT_TRUE(R.UnpackBoolean());
       },
       [](TFrameWriter& W) {
         // The server's number for the database comes first, then its read-only flag; the client
         // exposes them as RemoteID and ReadOnly.
         W.PackInteger(kPartsID);
         W.PackBoolean(false);
       },
       [&] {
         database = &Session->OpenDataDirectory("Parts", "", true, true);
         EXPECT_EQ(database->RemoteID(), kPartsID);
         EXPECT_FALSE(database->ReadOnly());
         EXPECT_EQ(database->ProperDataDirectoryName(), "Parts");
       }},
      {"open it again by name", REQUEST_OPENDATADIR,
       [](TFrameReader& R) {
         EXPECT_EQ(R.UnpackString(), "parts");
         EXPECT_FALSE(R.UnpackBoolean());
       },
       [](TFrameWriter& W) {
         W.PackInteger(kPartsID);
         W.PackBoolean(false);
       },
       [&] {
         // The request is sent again, yet the client returns the object it already holds, although
         // the letter case and the directory differ. The use count is now 2, which is why the
         // "close database" row closes twice for one request.
         EXPECT_EQ(&Session->OpenDataDirectory("parts", "/elsewhere", false, true), database);
         EXPECT_EQ(database->UseCount(), 2);
       }},
      {"table names", REQUEST_GETTABLENAMES, expectDatabase,
       [&](TFrameWriter& W) { W.PackStrings(tables); },
       [&] { EXPECT_EQ(database->ListTableNames(), tables); }},
      {"table exists", REQUEST_TABLEEXISTS,
       [&](TFrameReader& R) {
         expectDatabase(R);
         EXPECT_EQ(R.UnpackString(), "opamps");
       },
       [](TFrameWriter& W) { W.PackBoolean(true); },
       [&] { EXPECT_TRUE(database->DataTableExists("opamps", false, false)); }},
      {"backup", REQUEST_BACKUP,
       [&](TFrameReader& R) {
         // After the database number the blocks keep Backup's argument order, and the two flags at
         // the end tell the server which callbacks the client has set.
         expectDatabase(R);
         EXPECT_EQ(R.UnpackString(), "nightly.bkp");
         EXPECT_EQ(R.UnpackString(), "every night");
         EXPECT_EQ(R.UnpackByte(), 6);
         EXPECT_EQ(R.UnpackStrings(), tables);
         EXPECT_FALSE(R.UnpackBoolean());  // no progress callback here
         EXPECT_FALSE(R.UnpackBoolean());  // nor a log callback
       },
       [](TFrameWriter& W) { W.PackBoolean(true); },
       [&] { EXPECT_TRUE(Backup(*database, "nightly.bkp", "every night", 6, tables)); }},
      {"backup info", REQUEST_BACKUPINFO,
       [&](TFrameReader& R) {
         expectDatabase(R);
         EXPECT_EQ(R.UnpackString(), "nightly.bkp");
       },
       [&](TFrameWriter& W) {
         W.PackBoolean(true);
         W.PackString("every night");
         W.PackDouble(45000.25);
         W.PackStrings(tables);
       },
       [&] {
         std::string description;
         double when = 0;
         // The stale entry proves that the list is replaced and not appended to.
         std::vector<std::string> named = {"stale"};
         EXPECT_TRUE(BackupInfo(*database, "nightly.bkp", description, when, named));
         EXPECT_EQ(description, "every night");
         EXPECT_DOUBLE_EQ(when, 45000.25);
         EXPECT_EQ(named, tables);
       }},
      {"backup info cut short", REQUEST_BACKUPINFO,
       [&](TFrameReader& R) {
         expectDatabase(R);
         R.UnpackString();
       },
       [](TFrameWriter& W) {
         // A string list travels as its count followed by the strings, so a bare 3 announces a
         // list that ends before its first name.
         W.PackBoolean(true);
         W.PackString("every night");
         W.PackDouble(45000.25);
         W.PackInteger(3);  // names that never come
       },
       [&] {
         // The description has already arrived intact when the name list fails. That it still
         // reads "kept" shows that the caller's variable is not written until the list has been
         // read too.
         std::string description = "kept";
         double when = 0;
         std::vector<std::string> named;
         EXPECT_EQ(ErrorOf([&] {
                     BackupInfo(*database, "nightly.bkp", description, when, named);
                   }),
                   KOLVEX_UNCOMPRESS);
         EXPECT_EQ(description, "kept");
       }},
      {"restore", REQUEST_RESTORE,
       [&](TFrameReader& R) {
         // The server answers false in this row, which must come back as Restore's return value
         // and not as an error.
         expectDatabase(R);
         EXPECT_EQ(R.UnpackString(), "nightly.bkp");
         EXPECT_EQ(R.UnpackStrings(), tables);
         R.UnpackBoolean();
         R.UnpackBoolean();
       },
       [](TFrameWriter& W) { W.PackBoolean(false); },
       [&] { EXPECT_FALSE(Restore(*database, "nightly.bkp", tables)); }},
      {"restricted transaction", REQUEST_STARTTRANS,
       [&](TFrameReader& R) {
         expectDatabase(R);
         EXPECT_EQ(R.UnpackStrings(), tables);
       },
       {},
       [&] {
         // A pointer to a list limits the transaction to those tables; the null pointer in the
         // "whole-database transaction" row sets no such limit.
         database->StartTransaction(&tables);
         EXPECT_TRUE(database->InTransaction());
         EXPECT_TRUE(database->RestrictedTransaction());
       }},
      {"commit keeping the locks", REQUEST_COMMITTRANS,
       [&](TFrameReader& R) {
         expectDatabase(R);
         // The flags travel in the reverse of the argument order: the call passes ForceFlush true
         // and ReleaseLocks false, and the request holds false, then true.
         EXPECT_FALSE(R.UnpackBoolean());  // ReleaseLocks
         EXPECT_TRUE(R.UnpackBoolean());   // ForceFlush
       },
       {},
       [&] {
         database->CommitTransaction(/*ForceFlush=*/true, /*ReleaseLocks=*/false);
         // A commit that keeps the locks leaves the transaction open, which gives the next row
         // something to roll back.
         EXPECT_TRUE(database->InTransaction());
       }},
      {"rollback", REQUEST_ROLLBACKTRANS, expectDatabase, {},
       [&] {
         database->RollbackTransaction();
         EXPECT_FALSE(database->InTransaction());
       }},
      {"whole-database transaction", REQUEST_STARTTRANS,
       [&](TFrameReader& R) {
         expectDatabase(R);
         // A null table list is sent as the count 0 with no strings after it.
         EXPECT_EQ(R.UnpackInteger(), 0);
       },
       {},
       [&] {
         database->StartTransaction(nullptr);
         EXPECT_FALSE(database->RestrictedTransaction());
       }},
      {"commit", REQUEST_COMMITTRANS,
       [&](TFrameReader& R) {
         expectDatabase(R);
         // Both values are the opposite of the earlier commit's, so swapped flags would fail in
         // both rows.
         EXPECT_TRUE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
       },
       {},
       [&] {
         database->CommitTransaction(/*ForceFlush=*/false, /*ReleaseLocks=*/true);
         EXPECT_FALSE(database->InTransaction());
       }},
      {"close database", REQUEST_CLOSEDATADIR, expectDatabase, {},
       [&] {
         // Only the last close reaches the server.
         Session->CloseDataDirectory(*database);
         Session->CloseDataDirectory(*database);
         EXPECT_FALSE(Session->HasOpenDirectories());
       }},
  });
  // The server's transactions fire this side's triggers: a start, an end
  // (a commit that keeps the locks is none) and the tables of a restricted
  // one.
  EXPECT_EQ(triggers, (std::vector<TTriggerCall>{{0, tables}, {2, tables}, {0, std::nullopt},
                                                  {1, std::nullopt}}));
}

// The server has already accepted the start when the trigger runs, so a refusal on the client
// alone would leave the server's transaction open. StartTransaction therefore sends a rollback
// before the trigger's exception reaches the caller. One client call thus uses two rows of the
// script, and the second has an empty action.
TEST_F(RemoteDatabaseTest, AStartTheTriggerRefusesIsRolledBackOnTheServer) {
  TDataDirectory* database = nullptr;
  GetDataEngine().SetTransactionTriggerCallback(nullptr, RefuseTransactionStart);
  RunCases({
      OpenDatabaseCase("Parts", kPartsID, database),
      {"start", REQUEST_STARTTRANS, [](TFrameReader& R) { R.SkipUnpack(); R.SkipUnpack(); }, {},
       [&] {
         EXPECT_THROW(database->StartTransaction(nullptr), std::runtime_error);
         EXPECT_FALSE(database->InTransaction());
       }},
      // Sent by the start above.
      {"rollback", REQUEST_ROLLBACKTRANS, [](TFrameReader& R) { R.SkipUnpack(); }, {}, [] {}},
  });
}

TEST_F(RemoteDatabaseTest, ErrorReplyRaisesTheServersErrorWithItsContext) {
  StartServer([](TSide& Side) {
    Side.ExpectRequest(REQUEST_OPENDATADIR);
    Side.Reply(KOLVEX_REMOTENODB, [](TFrameWriter& W) {
      // The error's context is packed as eight strings and then two integers. The second string
      // comes back as ErrorDatabaseName and is quoted in the message.
      for (const char* text : {"ada", "Parts", "", "", "", "", "", ""}) W.PackString(text);
      W.PackInteger(0);
      W.PackInteger(0);
    });
  });
  StartSession();
  try {
    Session->OpenDataDirectory("Parts", "", false, true);
    // Without this, a call that returned normally would skip every check in the catch block.
    ADD_FAILURE() << "the error reply did not raise";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTENODB);
    EXPECT_EQ(e.ErrorDatabaseName, "Parts");
    // No block of the reply holds the address; the client adds the server's name itself, and the
    // message quotes it.
    EXPECT_EQ(e.ErrorRemoteName, "127.0.0.1");
    EXPECT_STREQ(e.what(),
                 "Kolvex Engine Error # 11294 The database 'Parts' does not exist on the database server at '127.0.0.1'");
  }
  // A refused open must not leave an entry behind that counts as an open database.
  EXPECT_FALSE(Session->HasOpenDirectories());
  Peer.Finish();
}

TEST_F(RemoteDatabaseTest, DropMidRequestReconnectsOnceAndSendsTheRequestAgain) {
  StartServer([](TSide& Side) {
    Side.ExpectRequest(REQUEST_ADDPASSWORD);
    // Kept so that the request sent after the reconnect can be compared with it byte for byte.
    const std::vector<uint8_t> first = Side.LastRequestBytes();
    Side.Drop();
    // The client returns on a new connection and must have its reconnect request answered before
    // it repeats the interrupted request.
    Side.Accept();
    Side.ExpectRequest(REQUEST_RECONNECT);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_ADDPASSWORD);
    EXPECT_EQ(Side.LastRequestBytes(), first);
    Side.Reply(0);
    // A second drop within one request is not retried again.
    Side.ExpectRequest(REQUEST_DELPASSWORD);
    Side.Drop();
    Side.Accept();
    Side.ExpectRequest(REQUEST_RECONNECT);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_DELPASSWORD);
    Side.Drop();
  });
  StartSession();
  EXPECT_EQ(ErrorOf([&] { Session->AddPassword("s3cret"); }), 0);
  // The allowance of one reconnect belongs to the request, not the session. AddPassword has used
  // its own, and DeletePassword still gets one before its second drop raises the error.
  EXPECT_EQ(ErrorOf([&] { Session->DeletePassword("s3cret"); }), KOLVEX_REMOTECOMMLOST);
  Peer.Finish();
}

// Both callbacks get the same object as client data, so one list shows progress and log reports in
// the order they arrived.
struct TDatabaseReports {
  std::vector<std::string> Lines;
};

bool ReportStep(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  // Joins both values into one line: step "opamps (data)" at 40 becomes "opamps (data) 40".
  static_cast<TDatabaseReports*>(ClientData)->Lines.push_back(Step + " " +
                                                              std::to_string(PercentDone));
  return true;
}

bool ReportLog(void* ClientData, const std::string& LogMessage) {
  static_cast<TDatabaseReports*>(ClientData)->Lines.push_back(LogMessage);
  return true;
}

TEST_F(RemoteDatabaseTest, ServerCallbacksReachTheDatabaseAndAnUnservedQuestionRaises) {
  StartServer([](TSide& Side) {
    Side.ExpectRequest(REQUEST_OPENDATADIR);
    Side.Reply(0, [](TFrameWriter& W) {
      W.PackInteger(kPartsID);
      W.PackBoolean(false);
    });
    Side.ExpectRequest(REQUEST_GETTABLENAMES);
    // A reply with the code KOLVEX_REMOTECALLBACK does not finish the request; the client handles
    // it and goes on reading. The script reads no answer to this report or to the log report, and
    // an answer would turn up where REQUEST_TABLEEXISTS is expected.
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      W.PackWord(kCallbackSteppedProgress);
      W.PackString("opamps (data)");
      W.PackWord(40);
    });
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      W.PackWord(kCallbackLog);
      W.PackString("opamps checked");
    });
    Side.Reply(0, [](TFrameWriter& W) { W.PackStrings(std::vector<std::string>{"opamps"}); });
    // A question the database does not serve: the server would wait for
    // ever.
    Side.ExpectRequest(REQUEST_TABLEEXISTS);
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) { W.PackWord(kCallbackDataLost); });
    // The client closes the connection itself, and the waiting call fails with
    // KOLVEX_REMOTECALLBACKERR.
    EXPECT_TRUE(Side.ClientClosed());
  });
  StartSession();
  TDataDirectory& database = Session->OpenDataDirectory("Parts", "", false, true);
  TDatabaseReports reports;
  // Both callbacks must be in place before ListTableNames, because the reports arrive while that
  // call waits for its final reply.
  database.SetSteppedProgressCallback(&reports, &ReportStep);
  database.SetLogCallback(&reports, &ReportLog);
  EXPECT_EQ(database.ListTableNames(), std::vector<std::string>{"opamps"});
  EXPECT_EQ(reports.Lines, (std::vector<std::string>{"opamps (data) 40", "opamps checked"}));
  EXPECT_EQ(ErrorOf([&] { database.DataTableExists("opamps", false, false); }),
            KOLVEX_REMOTECALLBACKERR);
  Peer.Finish();
}

}  // namespace
}  // namespace kolvex
