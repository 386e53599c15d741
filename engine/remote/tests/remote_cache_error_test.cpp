// A cached-update error the server meets while it replays a stream of
// changes for a remote cursor: it asks the client mid-exchange (callback
// type 8) with the new and the old record, the operation, from 4.19 on the
// retry flag, and the error; the cursor's cache-error callback answers, and
// the answer goes back as one byte. A question that does not fit ends the
// exchange with 15002 before any callback runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/database/remote_channel.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/remote_cursor_fixture.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RemoteCursorTest;
using testing::TRemoteRequestCase;
using testing::TServerTable;
using TSide = testing::TScriptPeer::TSide;

// Plays a server that breaks into a cursor's LoadFromStream with questions, and checks both what
// the callback was told and the byte that goes back. LoadCase joins the client's call with the
// server's script, in which AskCacheError and ExpectAnswer alternate, one answer for each
// question. ReportCacheError adds a line per question to TCacheErrorReports and takes the response
// of the same index, so the two vectors advance together. The refusal tests script the server
// themselves, because their connection ends in the middle of the load.
constexpr int64_t kRetryFlagVersion = 41900;
// The scripted server skips or ignores these bytes, so their content has no effect on the tests.
const std::vector<uint8_t> kChanges = {7, 0, 9};

// What the cursor's callback was told, one line per question, and the
// responses it gives in turn.
struct TCacheErrorReports {
  // Not owned. It must be set before a question arrives, because the callback reads the records
  // through this cursor's field definitions.
  const TDataCursor* Cursor = nullptr;
  // Needs an entry for each question expected: the callback reads it with at(), which throws when
  // there are more questions than responses.
  std::vector<uint8_t> Responses;
  std::vector<std::string> Lines;
};

int32_t NumOfRecord(const TDataCursor& Cursor, const uint8_t* Record) {
  int32_t num = 0;
  bool blank = false;
  Cursor.GetField(testing::kNum, Record, &num, blank);
  return num;
}

// The line built here is what the tests compare, for example "<record> <size> 20/30 op 1 first
// 8708 Parts changed meanwhile at <remote name>": new Num before old Num, then the operation, the
// retry flag and the error.
bool ReportCacheError(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                      uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, const std::exception& E,
                      uint8_t OperationType, bool Retrying, uint8_t& Response) {
  auto& reports = *static_cast<TCacheErrorReports*>(ClientData);
  // The pointer form of dynamic_cast gives null for another exception class instead of throwing,
  // so a wrong error type shows up as "no engine error" in the compared line.
  const auto* error = dynamic_cast<const EKolvexEngineError*>(&E);
  // A value the server holds open is not one of the client's: the image
  // names no chain.
  const TFieldDefinition& notes = reports.Cursor->GetFieldDefinitionByPos(testing::kNotes);
  EXPECT_EQ(TDataCursor::BlobImageNumber(notes, RecordBuffer), 0);
  reports.Lines.push_back(std::to_string(RecordNumber) + " " + std::to_string(RecordSize) + " " +
                          std::to_string(NumOfRecord(*reports.Cursor, RecordBuffer)) + "/" +
                          std::to_string(NumOfRecord(*reports.Cursor, OldRecordBuffer)) + " op " +
                          std::to_string(OperationType) + (Retrying ? " retrying " : " first ") +
                          (error != nullptr
                               ? std::to_string(error->ErrorCode) + " " + error->ErrorTableName +
                                     " " + error->ErrorMessage + " at " + error->ErrorRemoteName
                               : std::string("no engine error")));
  // The line is already pushed, so size() - 1 is this question's index: the first question has
  // size 1 and takes Responses[0].
  Response = reports.Responses.at(reports.Lines.size() - 1);
  return true;
}

class RemoteCacheErrorTest : public RemoteCursorTest {
 protected:
  // The second record changed into the third, failed with 8708, Retrying
  // as told when the server is new enough to say it.
  void AskCacheError(TSide& Side, bool Retrying) const {
    // The code KOLVEX_REMOTECALLBACK marks the frame as a question, where an ordinary reply
    // carries 0. The blocks must be packed in the order the cursor reads them: type, new record,
    // old record, operation, retry flag, error code, error context.
    Side.Reply(KOLVEX_REMOTECALLBACK, [&](TFrameWriter& W) {
      W.PackWord(kCallbackCachedUpdateError);
      // The new record with its memo open on the server.
      std::vector<uint8_t> record = Served.Records[1].Image;
      const TFieldDefinition& notes = *Served.Table().GetFieldDefinitionByPos(testing::kNotes);
      // A negative number marks a handle of the server's. ReportCacheError expects 0 in this
      // place, which proves that the cursor rewrote the image before handing it on. The change is
      // made on a copy, so Served keeps its own image for later steps.
      TDataCursor::PutBlobImageNumber(notes, record.data(), -1, 5);
      W.Pack(record.data(), static_cast<int32_t>(record.size()));
      // PackRecord counts positions from 1 while Records counts from 0, so this is the record with
      // Num 30 and Records[1] above is the one with Num 20. The callback therefore reports 20/30.
      Served.PackRecord(W, 3);
      W.PackByte(TDataCursor::kCacheUpdate);
      // For ServerVersion 41800 the block is left out and the error code follows the operation
      // directly. Packing it anyway would put the flag where the cursor looks for the code.
      if (ServerVersion >= kRetryFlagVersion) W.PackBoolean(Retrying);
      W.PackWord(KOLVEX_KEYORRECDELETED);
      W.PackErrorContext({.TableName = "Parts", .Message = "changed meanwhile"});
    });
  }
  static void ExpectAnswer(TSide& Side, uint8_t Response) {
    TFrameReader answer = Side.ExpectRequest(REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(answer.UnpackByte(), Response);
    // The answer is a single byte, so anything left in the frame means the client sent too much.
    EXPECT_EQ(answer.RemainingReplySize(), 0);
  }
  TRemoteRequestCase LoadCase(const std::string& Name, const std::function<void()>& Call,
                              const std::function<void(TSide&)>& Callbacks) {
    return {Name,    REQUEST_LOADFROMSTREAM,
            SkipAll, [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
            Call,    Callbacks};
  }
  // The callback runs inside this call: when it returns, the questions have been answered and
  // reports.Lines can be checked.
  void Load() { Cursor->LoadFromStream(kChanges, TDataCursor::kStreamChanges, false, true); }

  // A retry asked for, then a skip; then, with no callback installed, the
  // answer that fails the record.
  void RunRetryThenSkip(const std::string& SecondLine) {
    // The callback keeps a pointer to this object between steps, so it has to live until RunWith
    // returns.
    TCacheErrorReports reports;
    const std::string record =
        std::to_string(TDataCursor::GetRecordNo(Served.Records[1].Image.data()));
    const std::string size = std::to_string(Served.RecordSize());
    RunWith({
        OpenCase(),
        LoadCase(
            "retried, then skipped",
            [&] {
              // Taken here and not before RunWith, because the fixture makes the cursor in one of
              // the steps RunWith puts in front.
              reports.Cursor = Cursor.get();
              reports.Responses = {TDataCursor::kCacheResponseRetry, 3};
              Cursor->SetCacheErrorCallback(&reports, &ReportCacheError);
              Load();
              // The 1 after "op" is the kCacheUpdate that AskCacheError packs.
              const std::string head = record + " " + size + " 20/30 op 1";
              EXPECT_EQ(reports.Lines,
                        (std::vector<std::string>{
                            head + " first 8708 Parts changed meanwhile at 127.0.0.1",
                            head + SecondLine + " 8708 Parts changed meanwhile at 127.0.0.1"}));
            },
            [this](TSide& Side) {
              // The script asks the second question only after the retry answer has arrived, and
              // it sets the flag this time. A server of 4.18 drops the flag, so the same script
              // then yields " first" for both lines.
              AskCacheError(Side, false);
              ExpectAnswer(Side, TDataCursor::kCacheResponseRetry);
              AskCacheError(Side, true);
              ExpectAnswer(Side, 3);
            }),
        LoadCase(
            "nobody to ask",
            [this] {
              // With the callback removed, the load still finishes: the cursor answers
              // kCacheResponseFail by itself and does not leave the server waiting.
              Cursor->SetCacheErrorCallback(nullptr, nullptr);
              Load();
            },
            [this](TSide& Side) {
              AskCacheError(Side, false);
              ExpectAnswer(Side, TDataCursor::kCacheResponseFail);
            }),
        {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
    });
  }
};

TEST_F(RemoteCacheErrorTest, TheCallbackAnswersAndTheRetryFlagComesFromNewServers) {
  RunRetryThenSkip(" retrying");
}

TEST_F(RemoteCacheErrorTest, ServersBefore419SendNoRetryFlag) {
  // Has to be set before the steps run, as AskCacheError compares it with 41900 when it packs the
  // question.
  ServerVersion = 41800;
  RunRetryThenSkip(" first");
}

// A question whose blocks do not fit: the cursor refuses it with 15002 and
// asks nobody; the server, which waits for an answer, loses the client.
struct THostileCacheError {
  // Becomes part of the test's name, so GoogleTest accepts only letters, digits and underscores
  // here, and each name must differ.
  std::string Name;
  // Packs what follows the callback type, which the test itself has already written.
  std::function<void(const TServerTable& Served, TFrameWriter& W)> Blocks;
};

class RemoteCacheErrorRefusalTest : public RemoteCacheErrorTest,
                                    public ::testing::WithParamInterface<THostileCacheError> {};

TEST_P(RemoteCacheErrorRefusalTest, AQuestionThatDoesNotFitIsRefused) {
  // The server script and the client's loop below both walk this vector. It is therefore complete
  // before StartServer and stays alive until Peer.Finish.
  std::vector<TRemoteRequestCase> cases = MakeCursorCases();
  cases.push_back(OpenCase());
  StartServer([&](TSide& Side) {
    for (const TRemoteRequestCase& c : cases) {
      Side.ExpectRequest(c.Code);
      Side.Reply(0, c.ReplyBlocks);
    }
    Side.ExpectRequest(REQUEST_LOADFROMSTREAM);
    Side.Reply(KOLVEX_REMOTECALLBACK, [&](TFrameWriter& W) {
      W.PackWord(kCallbackCachedUpdateError);
      GetParam().Blocks(Served, W);
    });
    // Listening stops before the wait for the client to close, so a new connection cannot take the
    // place of the lost one.
    Side.StopListening();
    EXPECT_TRUE(Side.ClientClosed());
  });
  StartSession();
  for (const TRemoteRequestCase& c : cases) c.Call();
  TCacheErrorReports reports;
  reports.Cursor = Cursor.get();
  // A response is ready although no question should get through: if one did, it would leave a line
  // for the check below instead of failing in at().
  reports.Responses = {3};
  Cursor->SetCacheErrorCallback(&reports, &ReportCacheError);
  EXPECT_EQ(ErrorOf([this] { Load(); }), KOLVEX_UNCOMPRESS);
  EXPECT_TRUE(reports.Lines.empty());
  Peer.Finish();
}

void PackTwoRecords(const TServerTable& Served, TFrameWriter& W) {
  Served.PackRecord(W, 2);
  Served.PackRecord(W, 3);
}

// The cases cut the question off at successive blocks. OperationOutOfRange differs: its blocks are
// complete, so the operation 3 is what gets it refused. The flag is packed without a version
// check, as these tests leave ServerVersion at the fixture's value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCacheErrorRefusalTest,
    ::testing::Values(THostileCacheError{"ShortRecord",
                                         [](const TServerTable& Served, TFrameWriter& W) {
                                           W.Pack(Served.Records[1].Image.data(),
                                                  Served.RecordSize() - 1);
                                         }},
                      THostileCacheError{"OldRecordPastTheCallback",
                                         [](const TServerTable& Served, TFrameWriter& W) {
                                           Served.PackRecord(W, 2);
                                         }},
                      THostileCacheError{"OperationPastTheCallback", PackTwoRecords},
                      THostileCacheError{"OperationOutOfRange",
                                         [](const TServerTable& Served, TFrameWriter& W) {
                                           PackTwoRecords(Served, W);
                                           W.PackByte(3);
                                           W.PackBoolean(false);
                                           W.PackWord(KOLVEX_KEYORRECDELETED);
                                           W.PackErrorContext({});
                                         }},
                      THostileCacheError{"RetryFlagPastTheCallback",
                                         [](const TServerTable& Served, TFrameWriter& W) {
                                           PackTwoRecords(Served, W);
                                           W.PackByte(TDataCursor::kCacheInsert);
                                         }},
                      THostileCacheError{"ErrorPastTheCallback",
                                         [](const TServerTable& Served, TFrameWriter& W) {
                                           PackTwoRecords(Served, W);
                                           W.PackByte(TDataCursor::kCacheDelete);
                                           W.PackBoolean(false);
                                           W.PackWord(KOLVEX_KEYORRECDELETED);
                                           W.PackString("ada");
                                           W.PackString("Shop");
                                         }}),
    [](const ::testing::TestParamInfo<THostileCacheError>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace kolvex
