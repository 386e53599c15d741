// The filters of a remote cursor against a scripted server: the condition
// travels packed, the server's numbers and ratings are kept, activation,
// deactivation and drops send the client's position and the filter's number
// and take the state back, and the server asks the client to judge records
// for its callback filter. Then replies that do not fit, which leave no
// filter behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/database/remote_channel.h"
#include "engine/core/tests/raised_error.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/remote_cursor_fixture.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RemoteCursorTest;
using TSide = testing::TScriptPeer::TSide;

constexpr int32_t kExprFilterID = 41;
constexpr int32_t kCallbackFilterID = 42;

// Passes parts whose Num is above 20; notes the records it judged.
struct TNumJudge {
  const TDataCursor* Cursor = nullptr;
  std::vector<int32_t> Judged;
};
bool JudgeNumAbove20(void* ClientData, int32_t /*RecordSize*/, const uint8_t* RecordBuffer,
                     int32_t RecordNumber) {
  auto& judge = *static_cast<TNumJudge*>(ClientData);
  judge.Judged.push_back(RecordNumber);
  int32_t num = 0;
  bool blank = false;
  judge.Cursor->GetField(testing::kNum, RecordBuffer, &num, blank);
  return num > 20;
}

class RemoteFilterTest : public RemoteCursorTest {
 protected:
  int32_t AddText(const char* Text) {
    int32_t handle = 0;
    AddFilter(*Cursor, nullptr, Text, nullptr, false, nullptr, /*UseExisting=*/false,
              /*CalculateCosts=*/false, /*CaseInsensitive=*/false, /*NoPartialMatch=*/false,
              handle);
    return handle;
  }
  int32_t AddCallback() {
    int32_t handle = 0;
    Judge.Cursor = Cursor.get();
    AddFilter(*Cursor, &Judge, nullptr, nullptr, false, &JudgeNumAbove20, false, false, false,
              false, handle);
    return handle;
  }
  // The request of an added condition: the cursor, the packed tree (as
  // text here) and the free-tokens flag.
  static void ExpectCondition(TFrameReader& Request, const std::string& Text) {
    ExpectCursor(Request);
    std::vector<uint8_t> packed(static_cast<std::size_t>(Request.NextBlockLength()));
    Request.Unpack(packed);
    TExpToken* root = nullptr;
    UnpackExpTokenTree(packed, root);
    std::string sent;
    ExpTokenToSQLText(root, sent);
    FreeExpTokenTree(root);
    EXPECT_EQ(sent, Text);
    EXPECT_TRUE(Request.UnpackBoolean());  // the server frees its tree
  }
  // A filter request: the cursor, the client's position and the filter.
  std::function<void(TFrameReader&)> FilterRequest(int32_t Position, bool AtBOF,
                                                   int32_t RemoteFilter) {
    return [=, this](TFrameReader& R) {
      ExpectCursor(R);
      ExpectPosition(R, Position, AtBOF, false);
      EXPECT_EQ(R.UnpackInteger(), RemoteFilter);
    };
  }
  // The server asks for the judgement of record Position and reads the
  // answer, which must be Expected.
  void AskJudgement(TSide& Side, int32_t Position, bool Expected) const {
    Side.Reply(KOLVEX_REMOTECALLBACK, [&](TFrameWriter& W) {
      W.PackWord(kCallbackFilter);
      W.PackInteger(Position);
      Served.PackRecord(W, Position);
    });
    TFrameReader answer = Side.ExpectRequest(REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(answer.UnpackBoolean(), Expected);
    EXPECT_EQ(answer.RemainingReplySize(), 0);
  }

  TNumJudge Judge;
  int32_t ExprHandle = 0;
  int32_t CallbackHandle = 0;
};

TEST_F(RemoteFilterTest, FiltersLiveOnTheServerAndTheCursorKeepsTheirNumbers) {
  RunWith({
      OpenCase(),
      {"add condition", REQUEST_ADDEXPRFILTER,
       [](TFrameReader& R) { ExpectCondition(R, "Num > 15"); },
       [](TFrameWriter& W) {
         W.PackInteger(kExprFilterID);
         W.PackByte(olFull);
       },
       [this] {
         ExprHandle = AddText("Num > 15");
         EXPECT_EQ(Cursor->FindFilter(ExprHandle).RemoteID(), kExprFilterID);
         EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olFull);
       }},
      {"add callback", REQUEST_ADDCALLBACKFILTER, ExpectCursor,
       [](TFrameWriter& W) { W.PackInteger(kCallbackFilterID); },
       [this] {
         CallbackHandle = AddCallback();
         EXPECT_NE(CallbackHandle, ExprHandle);
         EXPECT_EQ(Cursor->FindFilter(CallbackHandle).RemoteID(), kCallbackFilterID);
         // The server's rating of the condition, and none of the callback.
         EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olPartial);
       }},
      {"activate condition", REQUEST_ACTIVATEFILTER, FilterRequest(1, true, kExprFilterID),
       [this](TFrameWriter& W) {
         Served.PackState(W, 2, false, false);
         W.PackDouble(0.25);
       },
       [this] {
         Cursor->ActivateFilter(ExprHandle);
         EXPECT_TRUE(Cursor->FindFilter(ExprHandle).IsActive());
         EXPECT_FALSE(Cursor->FindFilter(CallbackHandle).IsActive());
         EXPECT_DOUBLE_EQ(Cursor->FilterExecutionTime(), 0.25);
         EXPECT_FALSE(Cursor->IsBOF());
         EXPECT_EQ(Cursor->RecordNumber(), 2);
         // The server applies its filters; the mirror has none to apply.
         EXPECT_FALSE(Cursor->FiltersInEffect());
       }},
      {"deactivate all", REQUEST_DEACTIVATEFILTER, FilterRequest(2, false, 0),
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         Cursor->DeactivateFilter(0);
         EXPECT_FALSE(Cursor->FindFilter(ExprHandle).IsActive());
         EXPECT_TRUE(Cursor->IsBOF());
         // The server has no request for new outer values: nothing is sent.
         EXPECT_EQ(ErrorOf([this] { ResetFilter(*Cursor, ExprHandle, nullptr, nullptr, nullptr, 0); }),
                   KOLVEX_REMOTEINVREQUEST);
       }},
      {"drop callback", REQUEST_DROPFILTER, FilterRequest(1, true, kCallbackFilterID),
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         Cursor->DropFilter(CallbackHandle);
         EXPECT_EQ(ErrorOf([this] { Cursor->FindFilter(CallbackHandle); }), KOLVEX_NOSUCHFILTER);
         EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olFull);
         // Dropped on the server already: nothing is sent.
         Cursor->DropFilter(ExprHandle, /*NoRemoteCall=*/true);
         EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olNone);
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

TEST_F(RemoteFilterTest, TheServerAsksTheFirstCallbackFilterToJudgeRecords) {
  RunWith({
      OpenCase(),
      {"add condition", REQUEST_ADDEXPRFILTER, SkipAll,
       [](TFrameWriter& W) {
         W.PackInteger(kExprFilterID);
         W.PackByte(olNone);
       },
       [this] { ExprHandle = AddText("Num > 15"); }},
      // Without a callback filter every record fails.
      {"activate condition", REQUEST_ACTIVATEFILTER, SkipAll,
       [this](TFrameWriter& W) {
         Served.PackState(W, 1, true, false);
         W.PackDouble(0);
       },
       [this] { Cursor->ActivateFilter(ExprHandle); },
       [this](TSide& Side) { AskJudgement(Side, 3, false); }},
      {"add callback", REQUEST_ADDCALLBACKFILTER, ExpectCursor,
       [](TFrameWriter& W) { W.PackInteger(kCallbackFilterID); },
       [this] { CallbackHandle = AddCallback(); }},
      {"activate all", REQUEST_ACTIVATEFILTER, FilterRequest(1, true, 0),
       [this](TFrameWriter& W) {
         Served.PackState(W, 3, false, false);
         W.PackDouble(0);
       },
       [this] {
         Cursor->ActivateFilter(0);
         EXPECT_EQ(Judge.Judged, (std::vector<int32_t>{1, 3}));
         EXPECT_EQ(Cursor->RecordNumber(), 3);
       },
       [this](TSide& Side) {
         AskJudgement(Side, 1, false);  // Num 10
         AskJudgement(Side, 3, true);   // Num 30
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

TEST_F(RemoteFilterTest, AReplyThatDoesNotFitLeavesNoFilter) {
  struct THostileAdd {
    std::string Name;
    uint16_t Code;
    std::function<void(TFrameWriter&)> Reply;
  };
  const std::vector<THostileAdd> cases = {
      {"rating out of range", REQUEST_ADDEXPRFILTER,
       [](TFrameWriter& W) {
         W.PackInteger(kExprFilterID);
         W.PackByte(3);
       }},
      {"rating missing", REQUEST_ADDEXPRFILTER,
       [](TFrameWriter& W) { W.PackInteger(kExprFilterID); }},
      {"number cut short", REQUEST_ADDCALLBACKFILTER,
       [](TFrameWriter&) {}},
  };
  std::vector<testing::TRemoteRequestCase> steps = {OpenCase()};
  for (const THostileAdd& c : cases)
    steps.push_back({c.Name, c.Code, SkipAll, c.Reply, [this, &c] {
                       EXPECT_EQ(ErrorOf([&] {
                                   if (c.Code == REQUEST_ADDEXPRFILTER)
                                     AddText("Num > 15");
                                   else
                                     AddCallback();
                                 }),
                                 KOLVEX_UNCOMPRESS);
                       EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olNone);
                       EXPECT_EQ(ErrorOf([this] { Cursor->FindFilter(1); }), KOLVEX_NOSUCHFILTER);
                     }});
  steps.push_back(
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }});
  RunWith(steps);
}

}  // namespace
}  // namespace kolvex
