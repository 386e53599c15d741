// The remote branches of a statement: the server's statement behind it,
// prepared, executed and freed by requests, and the server's transaction
// state taken over by the local database.
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/sql/query/query_types.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex {
namespace {

// Server versions from which a request or reply carries a block.
constexpr int64_t kStatementTableNameVersion = 40100;
// Compared with >, unlike the other versions here: a server at exactly 40300 sends no count, one
// at 40301 does.
constexpr int64_t kParameterCountVersion = 40300;  // sent by servers above it
constexpr int64_t kTextPositionVersion = 40900;
constexpr int64_t kPlanVersion = 41100;

// The `?` values as the wire carries them (parameter_list.h).
TParameterList WireParameters(std::span<const TFieldDefinition* const> ParamDefinitions,
                              const uint8_t* RecordBuffer) {
  // ParameterListOfLocalImages takes the definitions themselves in one vector, so the pointed-to
  // ones are copied; an empty span gives an empty vector.
  std::vector<TFieldDefinition> definitions;
  definitions.reserve(ParamDefinitions.size());
  for (const TFieldDefinition* definition : ParamDefinitions) definitions.push_back(*definition);
  return ParameterListOfLocalImages(definitions, RecordBuffer);
}

}  // namespace

// Runs one request about the statement the server knows as FRemoteID. That id goes first, then
// whatever PackArguments adds; an empty PackArguments sends the id alone.
void TQueryStatement::RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                     const TRemoteUnpackBlocks& UnpackBlocks) {
  // Handles what the server reports while the request is running. The result says whether Answer
  // was filled: only abort progress and data loss pack one, and an unknown code is passed over
  // with nothing read.
  const auto serveCallback = [this](uint16_t CallbackType, TRemoteUnpacker& Callback,
                                    TRemotePacker& Answer) {
    switch (CallbackType) {
      case kCallbackProgress:
        FContext.DoProgress(Callback.UnpackWord());
        return false;
      case kCallbackAbortProgress: {
        const uint16_t percentDone = Callback.UnpackWord();
        // The server's own value is the starting point, and what abort holds after the handler has
        // run is sent back.
        bool abort = Callback.UnpackBoolean();
        FContext.DoAbortProgress(percentDone, abort);
        Answer.PackBoolean(abort);
        return true;
      }
      case kCallbackSteppedProgress: {
        // Read in a statement of its own because C++ leaves the order of evaluating arguments
        // open, and the text precedes the percentage on the wire.
        const std::string step = Callback.UnpackString();
        FContext.DoSteppedProgress(step, Callback.UnpackWord());
        return false;
      }
      case kCallbackLog:
        FContext.DoLog(Callback.UnpackString());
        return false;
      case kCallbackDataLost: {
        TRemoteDataLoss loss = TRemoteDataLoss::Unpack(Callback);
        FContext.DoDataLost(loss.Cause, loss.Context, loss.Continue, loss.StopAsking);
        loss.PackAnswer(Answer);
        return true;
      }
      default:
        return false;
    }
  };
  DataSession().RemoteChannel().Exchange(
      Code,
      [&](TRemotePacker& Request) {
        Request.PackInteger(FRemoteID);
        if (PackArguments) PackArguments(Request);
      },
      UnpackBlocks, serveCallback);
}

// Goes to the channel directly, since RemoteExchange would send an FRemoteID that does not exist
// yet; the database's remote id stands in its place. The reply overwrites FRemoteID, so an earlier
// statement has to be freed first.
void TQueryStatement::CreateRemoteStatement() {
  DataSession().RemoteChannel().Exchange(
      REQUEST_CREATESTMT,
      [this](TRemotePacker& Request) { Request.PackInteger(FDataDirectory.RemoteID()); },
      [this](TRemoteUnpacker& Reply) { FRemoteID = Reply.UnpackInteger(); });
}

void TQueryStatement::FreeRemoteStatement() noexcept {
  if (FRemoteID == 0) return;
  // Freeing never fails for the caller: a server that lost the statement
  // has freed it already.
  try {
    RemoteExchange(REQUEST_FREESTMT, {});
  } catch (const std::exception&) {
  }
  // Cleared after a failed exchange too, so a second call returns at the zero test.
  FRemoteID = 0;
}

void TQueryStatement::PrepareRemoteStatement() {
  const int64_t serverVersion = DataSession().RemoteChannel().RemoteEngineVersion();
  RemoteExchange(
      REQUEST_PREPARESTMT,
      [&](TRemotePacker& Request) {
        // The length goes ahead of the raw bytes, which carry no terminator.
        Request.PackInteger(static_cast<int32_t>(FSQLText.size()));
        Request.Pack(FSQLText.data(), static_cast<int32_t>(FSQLText.size()));
        Request.PackBoolean(FWantLiveResult);
        Request.PackInteger(FMaxNumOfRows);
        // A server at 40800 gets neither offset, one at 40900 gets both.
        if (serverVersion >= kTextPositionVersion) {
          Request.PackInteger(FSQLLineOffset);
          Request.PackInteger(FSQLColumnOffset);
        }
      },
      [&](TRemoteUnpacker& Reply) {
        // The reads follow the wire order, so none can be moved or skipped without shifting those
        // after it.
        FStatementType = Reply.UnpackByte();
        FIsLiveResult = Reply.UnpackBoolean();
        FInPlaceResult = Reply.UnpackBoolean();
        FSelectAllColumns = Reply.UnpackBoolean();
        FParametersCount = serverVersion > kParameterCountVersion ? Reply.UnpackInteger() : 0;
        // The rest of a SELECT's reply is left to OpenRemoteResult, and FTableName keeps its
        // value.
        if (FStatementType == kQuerySelect) return OpenRemoteResult(Reply);
        // A statement prepared again for another kind has no result.
        CloseRemoteResult();
        FTableName = serverVersion >= kStatementTableNameVersion ? Reply.UnpackString() : "";
      });
}

void TQueryStatement::ExecuteRemoteStatement(
    TDataCursor*& ResultSet, std::span<const TFieldDefinition* const> ParamDefinitions,
    const uint8_t* RecordBuffer, bool GenPlan, std::string& PlanText) {
  if (FStatementType == 0 || (FStatementType == kQuerySelect && FRemoteResultTable == nullptr))
    FContext.ExecuteError("No SQL statement has been prepared");
  const int64_t serverVersion = DataSession().RemoteChannel().RemoteEngineVersion();
  // The plan is in the reply only when it was asked for and the server knows the flag; otherwise
  // PlanText stays as the caller passed it.
  const bool withPlan = GenPlan && serverVersion >= kPlanVersion;
  const TParameterList parameters = WireParameters(ParamDefinitions, RecordBuffer);
  RemoteExchange(
      REQUEST_EXECUTESTMT,
      [&](TRemotePacker& Request) {
        PackParameters(Request, parameters);
        if (serverVersion >= kPlanVersion) Request.PackBoolean(GenPlan);
        // One flag stands for the three kinds of progress: a single callback set is enough to make
        // it true.
        Request.PackBoolean(FContext.FProgress.Callback != nullptr ||
                            FContext.FAbortProgress.Callback != nullptr ||
                            FContext.FSteppedProgress.Callback != nullptr);
        Request.PackBoolean(FContext.FDataLost.Callback != nullptr);
        Request.PackBoolean(FContext.FLog.Callback != nullptr);
      },
      [&](TRemoteUnpacker& Reply) {
        FExecutionTime = Reply.UnpackDouble();
        FRowsAffected = Reply.UnpackInteger();
        if (withPlan) PlanText = Reply.UnpackString();
        if (FStatementType == kQuerySelect)
          FRemoteResultTable->RefreshRemoteResultSet(Reply);
        else
          FollowRemoteTransaction(Reply);
      });
  // The cursor remains owned by the statement, so the caller must not delete it. Other statement
  // types leave ResultSet untouched.
  if (FStatementType == kQuerySelect) ResultSet = FRemoteResultTable.get();
}

// Brings the local transaction state in line after the server has run the statement. Types other
// than START TRANSACTION, COMMIT and ROLLBACK read nothing from the reply and change nothing.
void TQueryStatement::FollowRemoteTransaction(TRemoteUnpacker& Reply) {
  const bool inTransaction = FDataDirectory.InTransaction();
  switch (FStatementType) {
    case kQueryStartTransaction: {
      const bool listed =
          DataSession().RemoteChannel().RemoteEngineVersion() >= kTransactionTablesVersion;
      // Unpacked before the state is tested, so the reply is consumed either way. A list holding
      // one table makes the second argument below true; an empty list or an older server makes it
      // false.
      const std::vector<std::string> tables = listed ? Reply.UnpackStrings() : std::vector<std::string>{};
      if (!inTransaction) FDataDirectory.FollowRemoteTransaction(true, !tables.empty());
      break;
    }
    case kQueryRollback:
    case kQueryCommit:
      // Both endings look the same locally, and without an open local transaction there is nothing
      // to end.
      if (inTransaction) FDataDirectory.FollowRemoteTransaction(false, false);
      break;
    default:
      break;
  }
}

}  // namespace kolvex
