// The requests of a remote cursor and of table maintenance against a
// scripted server: the server's cursor made and freed with the cursor, and
// creating, deleting and renaming a table with their blocks in order; the
// server's progress and data-lost callbacks reaching the cursor while it
// works.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/remote/tests/remote_session_fixture.h"

namespace kolvex {
namespace {

using testing::TRemoteRequestCase;
using TSide = testing::TScriptPeer::TSide;

// Different numbers, so that the database's id and the cursor's cannot pass for each other in a
// check.
constexpr int32_t kShopID = 4;
constexpr int32_t kCursorID = 21;

class RemoteTableTest : public testing::TRemoteSessionTest {
 protected:
  // The cases that open the database and make the cursor.
  std::vector<TRemoteRequestCase> OpenCases() {
    // The calls must run in this order: the second builds the cursor on the Database that the
    // first one sets. The lambdas hold this, so the list is good only within the test that asked
    // for it.
    return {
        OpenDatabaseCase("Shop", kShopID, Database),
        {"create cursor", REQUEST_CREATECURSOR,
         [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), kShopID); },
         [](TFrameWriter& W) { W.PackInteger(kCursorID); },
         [this] {
           // The constructor itself sends the request, and the id in the reply becomes RemoteID.
           Cursor = std::make_unique<TDataCursor>(*Database);
           EXPECT_EQ(Cursor->RemoteID(), kCursorID);
           // Neither setter sends anything, as the script expects no request for them. The name
           // set here is the one that the create, delete and rename requests carry.
           Cursor->SetTableName("Parts");
           Cursor->SetExclusive(true);
         }},
    };
  }

  // The directory frees the cursors still registered with it: the cursor
  // goes before the session.
  void TearDown() override {
    Cursor.reset();
    TRemoteSessionTest::TearDown();
  }

  static void ExpectCursor(TFrameReader& Request) { EXPECT_EQ(Request.UnpackInteger(), kCursorID); }

  // Set by the call of the open case, so it is null until that has run.
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

// The definition is shared by both sides: the client sends it and the server's check compares
// against it, so it must stay unchanged while the cases run.
TEST_F(RemoteTableTest, TableRequestsPackTheirBlocksInOrder) {
  testing::TDefinition definition;
  definition.IndexPageSize = 1020;  // sent rounded up to a multiple of 8
  std::vector<TRemoteRequestCase> cases = OpenCases();
  const std::vector<TRemoteRequestCase> tableCases = {
      {"create table", REQUEST_CREATETABLE,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         EXPECT_FALSE(R.UnpackBoolean());  // temporary
         EXPECT_EQ(R.UnpackInteger(), 0);  // locale
         EXPECT_EQ(R.UnpackWord(), 1);
         EXPECT_EQ(R.UnpackWord(), 2);
         EXPECT_FALSE(R.UnpackBoolean());  // encrypted
         EXPECT_EQ(R.UnpackString(), "");
         EXPECT_EQ(R.UnpackString(), "Parts list");
         // The 1020 set above, sent as the next multiple of 8: 127 * 8 = 1016 is too small, 128 *
         // 8 = 1024.
         EXPECT_EQ(R.UnpackInteger(), 1024);
         EXPECT_EQ(R.UnpackInteger(), 512);
         EXPECT_EQ(R.UnpackInteger(), -1);
         // The whole list of stop words travels as a single block.
         EXPECT_EQ(R.UnpackStrings(), definition.StopWords);
         std::array<uint8_t, 32> set{};
         EXPECT_EQ(R.Unpack(set), 32);
         EXPECT_EQ(set, definition.SpaceChars.Bits);
         // An all-clear include set stands for the engine's default.
         EXPECT_EQ(R.Unpack(set), 32);
         // The request must hold a filled set here and not 32 zero bytes.
         EXPECT_NE(set, TCharSet{}.Bits);
         EXPECT_FALSE(R.UnpackBoolean());  // overwrite
         // The number of fields, followed by one image for each in the definition's order.
         EXPECT_EQ(R.UnpackWord(), 4);
         std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
         for (const TFieldDefinition& field : definition.Fields) {
           EXPECT_EQ(R.Unpack(image), TFieldDefinition::kEncodedLength);
           TFieldDefinition sent;
           ASSERT_TRUE(sent.DecodeFrom(image));
           // The fields are matched by position, so a changed order fails even when all the names
           // are there.
           EXPECT_EQ(sent.FieldName, field.FieldName);
         }
         // The highest slot in use, not the number of images: 1 means slots 0 and 1, and with the
         // text index three images follow.
         EXPECT_EQ(R.UnpackByte(), 1);
         // Slots 0 and 1, then the text-index slot.
         for (int i = 0; i < 3; ++i)
           EXPECT_EQ(R.Unpack(image), TIndexDefinition::kEncodedLength);
       },
       {},
       [&] { definition.CreateWith(*Cursor, false, false); }},
      {"delete table", REQUEST_DELETETABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
       },
       {}, [this] { Cursor->DeleteTable(); }},
      {"rename table", REQUEST_RENAMETABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         // The old name comes first, then the new one.
         EXPECT_EQ(R.UnpackString(), "Spares");
       },
       {}, [this] { Cursor->RenameTable("Spares"); }},
      {"free cursor", REQUEST_FREECURSOR, ExpectCursor, {}, [this] { Cursor.reset(); }},
  };
  // The opening cases come first, because the table requests need the cursor's id.
  cases.insert(cases.end(), tableCases.begin(), tableCases.end());
  RunCases(cases);
}

// What the two callbacks received, in order of arrival. The test passes its address as ClientData,
// so it must outlive the calls that may report.
struct TCursorReports {
  std::vector<uint16_t> Percents;
  std::vector<std::string> Lost;
};

bool ReportCursorProgress(void* ClientData, uint16_t PercentDone) {
  static_cast<TCursorReports*>(ClientData)->Percents.push_back(PercentDone);
  return true;
}

bool AnswerDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                    bool& Continue, bool& StopAsking) {
  // The cause is a byte, which to_string turns into digits: cause 1 with the text "Num 7" is
  // stored as "1 Num 7".
  static_cast<TCursorReports*>(ClientData)->Lost.push_back(std::to_string(Cause) + " " +
                                                           ContextInfo);
  // The server's question carries false for both values, so setting both to true tells a real
  // answer from an echo.
  Continue = true;
  StopAsking = true;
  return true;
}

// One delete request gets three replies: a progress report, a question about lost data, and the
// final result. The client has to stay in the same call until the last of them.
TEST_F(RemoteTableTest, ProgressAndDataLostCallbacksReachTheCursorAndAreAnswered) {
  const std::vector<TRemoteRequestCase> cases = OpenCases();
  StartServer([&cases](TSide& Side) {
    for (const TRemoteRequestCase& c : cases) {
      // The opening requests are matched by code alone; their blocks are checked in the other
      // test.
      Side.ExpectRequest(c.Code);
      Side.Reply(0, c.ReplyBlocks);
    }
    Side.ExpectRequest(REQUEST_DELETETABLE);
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      W.PackWord(kCallbackProgress);
      W.PackWord(50);
    });
    // Sent straight after the progress report, without reading in between: progress gets no
    // answer, while the question about lost data does.
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      W.PackWord(kCallbackDataLost);
      W.PackByte(dlKeyViolation);
      W.PackString("Num 7");
      W.PackBoolean(false);  // the server's defaults for the answer
      W.PackBoolean(false);
    });
    auto answer = Side.ExpectRequest(REQUEST_CALLBACKRESPONSE);
    // The two booleans are Continue and StopAsking as the callback set them, and nothing may
    // follow them.
    EXPECT_TRUE(answer.UnpackBoolean());
    EXPECT_TRUE(answer.UnpackBoolean());
    EXPECT_EQ(answer.RemainingReplySize(), 0);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_FREECURSOR);
    Side.Reply(0);
  });
  StartSession();
  for (const TRemoteRequestCase& c : cases) c.Call();
  TCursorReports reports;
  // Set before the delete, since its replies are what trigger the callbacks.
  Cursor->SetProgressCallback(&reports, &ReportCursorProgress);
  Cursor->SetDataLostCallback(&reports, &AnswerDataLost);
  Cursor->DeleteTable();
  EXPECT_EQ(reports.Percents, std::vector<uint16_t>{50});
  EXPECT_EQ(reports.Lost, std::vector<std::string>{"1 Num 7"});
  // Sends the free request that the script waits for last; Finish can then join the thread without
  // a timeout.
  Cursor.reset();
  Peer.Finish();
}

}  // namespace
}  // namespace kolvex
