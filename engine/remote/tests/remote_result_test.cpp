// A remote SELECT's result against a scripted server: the mirror cursor the
// prepare opens without requests of its own (a canned result in its own
// database, a live one in the result's database with the fields it maps),
// each execution's state taken over, rows read through the mirror with the
// result's own cursor id, the result saved by the server; and prepare
// replies that do not fit, which leave no mirror behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/remote/tests/remote_session_fixture.h"
#include "engine/remote/tests/server_table_image.h"
#include "engine/sql/query/query_types.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TRemoteRequestCase;
using testing::TServerTable;

constexpr int32_t kResultShopID = 4;
constexpr int32_t kResultStatementID = 12;
constexpr int32_t kResultCursorID = 33;

// The databases the session has open.
int32_t OpenDatabaseCount(const TDataSession& Session) {
  int32_t count = 0;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (Session.DataDirectories().NextObject(handle, object)) ++count;
  return count;
}

class RemoteResultTest : public testing::TRemoteSessionTest {
 protected:
  void TearDown() override {
    Statement.reset();
    TRemoteSessionTest::TearDown();
  }

  // The database opened and the statement made.
  std::vector<TRemoteRequestCase> StartCases() {
    return {
        OpenDatabaseCase("Shop", kResultShopID, Database),
        {"create statement", REQUEST_CREATESTMT, [](TFrameReader& R) { R.UnpackInteger(); },
         [](TFrameWriter& W) { W.PackInteger(kResultStatementID); },
         [this] { Statement = std::make_unique<TQueryStatement>(*Database); }},
    };
  }
  static void SkipRequest(TFrameReader& R) {
    while (R.RemainingReplySize() > 0) R.SkipUnpack();
  }
  // A SELECT's prepare reply up to the result's description.
  static void PackSelectPrepared(TFrameWriter& W, bool Live, bool SelectAll) {
    W.PackByte(kQuerySelect);
    W.PackBoolean(Live);
    W.PackBoolean(false);  // in place
    W.PackBoolean(SelectAll);
    W.PackInteger(0);  // parameters
  }
  static void PackResultInfo(TFrameWriter& W, const std::string& Table, bool ResultSet,
                             bool SourceTable) {
    W.PackInteger(kResultCursorID);
    W.PackString(Table);
    W.PackBoolean(ResultSet);  // exclusive
    W.PackBoolean(ResultSet);  // temporary
    W.PackBoolean(ResultSet);
    W.PackBoolean(SourceTable);
  }
  // One result field's values in the stored definition's order.
  static void PackFieldValues(TFrameWriter& W, const TFieldDefinition& F) {
    W.PackWord(F.FieldNum);
    W.PackString(F.FieldName);
    W.PackString(F.Description);
    W.PackByte(F.DataType);
    W.PackByte(F.SubType);
    W.PackWord(F.Length);
    W.PackByte(F.Decimals);
    W.PackWord(F.DataSize);
    W.PackByte(F.DataDecimals);
    W.PackWord(F.Offset);
    W.PackBoolean(F.Required);
    W.PackByte(F.CharCase);
    W.PackString(F.Minimum);
    W.PackString(F.Maximum);
    W.PackString(F.Default);
    W.PackByte(F.Compression);
    W.PackBoolean(F.ExpressionField);
    W.PackBoolean(F.Hidden);
    W.PackString(F.FieldOrigin);
    W.PackWord(F.OriginFieldNum);
    W.PackWord(F.FieldPos);
    W.PackString(F.FieldDatabaseOrigin);
  }
  // A live result over Parts in the database Shop, up to its FieldCount
  // fields' values.
  void PackLivePrepared(TFrameWriter& W, uint16_t FieldCount) const {
    PackSelectPrepared(W, true, false);
    W.PackString("Shop");
    W.PackInteger(kResultShopID);
    PackResultInfo(W, "Parts", false, true);
    Served.PackStaticInfo(W);
    W.PackWord(FieldCount);
  }
  // The database opened, the statement made, then Steps.
  void RunWith(const std::vector<TRemoteRequestCase>& Steps) {
    std::vector<TRemoteRequestCase> cases = StartCases();
    cases.insert(cases.end(), Steps.begin(), Steps.end());
    RunCases(cases);
  }
  TRemoteRequestCase ExecuteCase(int32_t Position, uint8_t Slot) {
    return {"execute", REQUEST_EXECUTESTMT, SkipRequest,
            [this, Position, Slot](TFrameWriter& W) {
              W.PackDouble(0.5);
              W.PackInteger(3);
              Served.PackState(W, Position, true, false);
              W.PackByte(Slot);
            },
            [this] {
              TDataCursor* resultSet = nullptr;
              std::string plan;
              Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan);
              ASSERT_NE(resultSet, nullptr);
              Result = resultSet;
              EXPECT_EQ(Result->RecordCount(), 3);
              EXPECT_TRUE(Result->IsBOF());
            }};
  }
  TRemoteRequestCase FreeCase() {
    return {"free statement", REQUEST_FREESTMT, SkipRequest, {}, [this] {
              Statement.reset();
              EXPECT_EQ(OpenDatabaseCount(*Session), 1);
            }};
  }

  TServerTable Served{3};
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TQueryStatement> Statement;
  TDataCursor* Result = nullptr;
};

TEST_F(RemoteResultTest, ACannedResultIsMirroredReadAndSaved) {
  RunWith({
      {"prepare", REQUEST_PREPARESTMT, SkipRequest,
       [this](TFrameWriter& W) {
         PackSelectPrepared(W, false, true);
         PackResultInfo(W, "Result", true, false);
         Served.PackStaticInfo(W);
       },
       [this] {
         Statement->PrepareStatement("SELECT * FROM Parts", 1, 1);
         EXPECT_EQ(Statement->StatementType(), kQuerySelect);
       }},
      ExecuteCase(1, 0),
      // Rows come through the mirror, which the server knows by the
      // result's own cursor id.
      {"next record", REQUEST_GETNEXTRECORD,
       [](TFrameReader& R) {
         EXPECT_EQ(R.UnpackInteger(), kResultCursorID);
         R.SkipUnpack();
         EXPECT_TRUE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackInteger(), 1);
       },
       [this](TFrameWriter& W) {
         W.PackInteger(1);
         W.PackWord(0);
         Served.PackState(W, 1, false, false);
         Served.PackRecord(W, 1);
       },
       [this] {
         EXPECT_TRUE(Result->ResultSet());
         EXPECT_EQ(Result->TableName(), "Result");
         std::vector<uint8_t> image(Result->RecordSize());
         EXPECT_EQ(Result->GetNextRecord(image.data()), 0);
         int32_t num = 0;
         bool blank = true;
         Result->GetField(testing::kNum, image.data(), &num, blank);
         EXPECT_EQ(num, 10);
       }},
      {"save result", REQUEST_SAVERESULT,
       [](TFrameReader& R) {
         EXPECT_EQ(R.UnpackInteger(), kResultStatementID);
         EXPECT_EQ(R.UnpackString(), "Archive");
         EXPECT_EQ(R.UnpackString(), "Saved");
         EXPECT_FALSE(R.UnpackBoolean());  // no progress wanted
       },
       {}, [this] { Statement->SaveResultToTable("Archive", "Saved"); }},
      // The mirror and its database go without requests of their own.
      FreeCase(),
  });
}

TEST_F(RemoteResultTest, ALiveResultMapsItsFieldsInTheResultsDatabase) {
  TFieldDefinition name = *Served.Table().GetFieldDefinitionByPos(testing::kName);
  TFieldDefinition doubled = testing::Field(2, "Doubled", kDataTypeInteger);
  doubled.DataSize = 4;
  doubled.ExpressionField = true;
  TExpToken expression;
  expression.FDataType = kDataTypeInteger;
  std::vector<uint8_t> packed;
  PackExpTokenTree(&expression, packed);
  RunWith({
      {"prepare", REQUEST_PREPARESTMT, SkipRequest,
       [&](TFrameWriter& W) {
         PackLivePrepared(W, 2);
         PackFieldValues(W, name);
         PackFieldValues(W, doubled);
         W.Pack(packed.data(), static_cast<int32_t>(packed.size()));
       },
       [&] {
         Statement->PrepareStatement("SELECT Name, Num * 2 AS Doubled FROM Parts", 1, 1);
         // The result's database is the one open already, one use more.
         EXPECT_EQ(Database->UseCount(), 2);
       }},
      ExecuteCase(1, 0),
      {"free statement", REQUEST_FREESTMT, SkipRequest, {},
       [&] {
         EXPECT_EQ(Result->FieldCount(), 2);
         EXPECT_EQ(Result->GetFieldDefinitionByPos(1).FieldName, "Name");
         const TFieldDefinition& computed = Result->GetFieldDefinitionByPos(2);
         EXPECT_TRUE(computed.ExpressionField);
         EXPECT_NE(computed.ExpressionTokens, nullptr);
         // Laid out after the table's record: its flag and its value.
         EXPECT_EQ(computed.Offset, Served.RecordSize());
         EXPECT_EQ(Result->RecordSize(), Served.RecordSize() + 5);
         Statement.reset();
         // Closing the result's database sent nothing: the client keeps it.
         EXPECT_EQ(Database->UseCount(), 1);
       }},
  });
}

// Prepare replies whose result does not fit: a clear error, and no mirror
// left open (its database closed again).
TEST_F(RemoteResultTest, AResultThatDoesNotFitLeavesNoMirror) {
  TFieldDefinition misplaced = *Served.Table().GetFieldDefinitionByPos(testing::kName);
  misplaced.Offset = 60000;
  RunWith({
      {"prepare: cut after the result's description", REQUEST_PREPARESTMT, SkipRequest,
       [](TFrameWriter& W) {
         PackSelectPrepared(W, false, true);
         PackResultInfo(W, "Result", true, false);
         W.PackBoolean(false);
       },
       [this] {
         EXPECT_EQ(ErrorOf([this] { Statement->PrepareStatement("SELECT * FROM Parts", 1, 1); }),
                   KOLVEX_UNCOMPRESS);
         EXPECT_EQ(OpenDatabaseCount(*Session), 1);
       }},
      {"prepare: a mapped field outside the record", REQUEST_PREPARESTMT, SkipRequest,
       [&](TFrameWriter& W) {
         PackLivePrepared(W, 1);
         PackFieldValues(W, misplaced);
       },
       [this] {
         EXPECT_EQ(ErrorOf([this] { Statement->PrepareStatement("SELECT Name FROM Parts", 1, 1); }),
                   KOLVEX_UNCOMPRESS);
         EXPECT_EQ(Database->UseCount(), 1);
         TDataCursor* resultSet = nullptr;
         std::string plan;
         EXPECT_NE(ErrorOf([&] { Statement->ExecuteStatement(resultSet, {}, nullptr, false, plan); }),
                   0);
       }},
      {"free statement", REQUEST_FREESTMT, SkipRequest, {}, [this] { Statement.reset(); }},
  });
}

}  // namespace
}  // namespace kolvex
