/*
 * Carries one SQL statement through preparation, parameter binding, execution and release on a
 * single database. Preparing parses the text into a root block, readies it through PrepareQuery
 * and copies its traits into members; executing writes parameter values into the parsed nodes,
 * runs the block through ExecuteQuery and copies back its figures. FContext outlives the blocks
 * and holds what they share: parameter list, plan and callbacks. On a remote session the same
 * public calls branch off to requests instead, so a local block must exist only on the local path.
 */
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

#include <cstring>
#include <string>

#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/sql/execute/select_execution.h"
#include "engine/sql/statement/query_dispatch.h"

namespace kolvex {

// Registration comes last: if creating the server's statement throws, the destructor does not run,
// and the database must not be left holding a reference to this object.
TQueryStatement::TQueryStatement(TDataDirectory& DataDirectory)
    : FDataDirectory(DataDirectory), FContext(&DataDirectory) {
  if (IsRemote()) CreateRemoteStatement();
  FDataDirectory.AddQueryStatement(*this);
}

// Leaves the database's list before any state is freed, so the database cannot reach a statement
// that is half torn down.
TQueryStatement::~TQueryStatement() {
  FDataDirectory.RemoveQueryStatement(*this);
  Reset();
}

void TQueryStatement::Reset() {
  if (IsRemote()) {
    FreeRemoteStatement();
    CloseRemoteResult();
  }
  // The list holds raw pointers to parameter nodes, so it is emptied before the block is
  // destroyed.
  FContext.ClearParameters();
  FDataQuery.reset();
  FContext.FPlan.clear();
  FParametersCount = 0;
}

bool TQueryStatement::PreparedFrom(std::string_view SQLText, int32_t SQLLineOffset,
                                   int32_t SQLColumnOffset) const {
  // The null test comes first because Reset keeps the old text and type, which alone could still
  // match. The row cap is not compared, as SetMaxNumOfRows passes it to the prepared block itself.
  return FDataQuery != nullptr && FStatementType == kQuerySelect && SQLText == FSQLText &&
         SQLLineOffset == FSQLLineOffset && SQLColumnOffset == FSQLColumnOffset &&
         FDataQuery->FWantLiveResult == FWantLiveResult;
}

void TQueryStatement::PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset,
                                       int32_t SQLColumnOffset) {
  if (PreparedFrom(SQLText, SQLLineOffset, SQLColumnOffset)) return;
  // The server's statement is prepared anew in place: freeing it would
  // lose its number.
  if (!IsRemote()) Reset();
  FSQLText = SQLText;
  FSQLLineOffset = SQLLineOffset;
  FSQLColumnOffset = SQLColumnOffset;
  if (IsRemote()) return PrepareRemoteStatement();
  FDataQuery = std::make_unique<TDataQuery>(FContext);
  TDataQuery& Root = *FDataQuery;
  try {
    // The kind is known only after parsing, so the result options are set between this call and
    // PrepareQuery. They go to the root block alone.
    FContext.ParseStatement(Root, FSQLText, SQLLineOffset, SQLColumnOffset);
    FStatementType = Root.QueryType();
    // Statements that change data always run on live cursors without a cap.
    if (FStatementType == kQuerySelect) {
      Root.FWantLiveResult = FWantLiveResult;
      Root.FMaxNumOfRows = FMaxNumOfRows;
    } else {
      Root.FWantLiveResult = true;
      Root.FMaxNumOfRows = -1;
    }
    PrepareQuery(Root);
  } catch (...) {
    // A half-prepared block must not be executed.
    Reset();
    // The caller receives the original error. With the block gone, the same text is parsed afresh
    // next time instead of matching PreparedFrom.
    throw;
  }
  FIsLiveResult = Root.FLiveResult;
  FInPlaceResult = Root.FInPlaceResult;
  FSelectAllColumns = Root.FSelectAllColumns;
  FParametersCount = static_cast<int32_t>(FContext.Parameters().size());
  // Cleared first so that a SELECT prepared after an INSERT does not keep the INSERT's table.
  FTableName.clear();
  if ((FStatementType == kQueryInsert || FStatementType == kQueryUpdate ||
       FStatementType == kQueryDelete) &&
      Root.MasterSourceTable() != nullptr)
    FTableName = Root.MasterSourceTable()->TableName();
}

void TQueryStatement::SetMaxNumOfRows(int32_t Value) {
  if (Value == FMaxNumOfRows) return;
  FMaxNumOfRows = Value;
  // A prepared UPDATE keeps its cap of -1 when 10 is set here; the 10 waits in FMaxNumOfRows for
  // the next SELECT.
  if (FDataQuery != nullptr && FStatementType == kQuerySelect) FDataQuery->FMaxNumOfRows = Value;
}

// This setter and those below store into FContext, not the block, so callbacks carry over to later
// preparations.
void TQueryStatement::SetAbortProgressCallback(void* ClientData, pAbortProgressCallback* Callback) {
  FContext.FAbortProgress = {ClientData, Callback};
}
void TQueryStatement::SetProgressCallback(void* ClientData, pProgressCallback* Callback) {
  FContext.FProgress = {ClientData, Callback};
}
void TQueryStatement::SetSteppedProgressCallback(void* ClientData,
                                                 pSteppedProgressCallback* Callback) {
  FContext.FSteppedProgress = {ClientData, Callback};
}
void TQueryStatement::SetDataLostCallback(void* ClientData, pDataLostCallback* Callback) {
  FContext.FDataLost = {ClientData, Callback};
}
void TQueryStatement::SetLogCallback(void* ClientData, pLogCallback* Callback) {
  FContext.FLog = {ClientData, Callback};
}
void TQueryStatement::CheckCallbacks(void* NewClientData) {
  FContext.CheckCallbacks(NewClientData);
}

void TQueryStatement::SetStatementParameters(
    std::span<const TFieldDefinition* const> ParamDefinitions, const uint8_t* RecordBuffer) {
  const std::vector<TExpToken*>& Parameters = FContext.Parameters();
  // Pairs definitions with markers by position and stops at the shorter list; markers left over
  // keep their earlier values.
  for (std::size_t i = 0; i < ParamDefinitions.size() && i < Parameters.size(); ++i) {
    const TFieldDefinition& Definition = *ParamDefinitions[i];
    TExpToken& Parameter = *Parameters[i];
    // With Offset 10, the null flag is byte 10 and the value starts at byte 11.
    const uint8_t* Field = RecordBuffer + Definition.Offset;
    Parameter.FDataType = Definition.DataType;
    Parameter.FSubType = Definition.SubType;
    Parameter.FIsNull = Field[0] == 0;
    if (Definition.DataType != kDataTypeBlob) {
      Parameter.SetDataSize(Definition.DataSize);
      Parameter.FDataDecimals = Definition.DataDecimals;
      // Runs for a null value too, so the record must hold DataSize bytes whatever the flag says.
      // The size is set beforehand because the copy fills Value() to that length.
      std::memcpy(Parameter.Value(), Field + 1, Definition.DataSize);
      continue;
    }
    // A BLOB arrives by reference. A null one may carry no valid address, so
    // nothing is read through it.
    int32_t Length = 0;
    const uint8_t* Bytes = nullptr;
    // With Offset 10, the length takes bytes 11 to 14 and the address starts at 15. Neither need
    // be aligned, hence memcpy. A null address is accepted when the length is 0.
    if (!Parameter.FIsNull) {
      std::memcpy(&Length, Field + 1, sizeof Length);
      std::memcpy(&Bytes, Field + 1 + sizeof Length, sizeof Bytes);
      if (Length < 0 || (Length > 0 && Bytes == nullptr))
        FContext.ExecuteError("Invalid value of parameter " + std::to_string(i + 1) + ": length " +
                              std::to_string(Length));
    }
    Parameter.FDataDecimals = 0;
    // A memo is text: its value ends with a terminator, written here so
    // that a shorter value never shows the tail of a longer one before it.
    const bool Memo = Definition.SubType == kSubTypeMemo;
    // A memo 'abc' has Length 3, so 4 bytes are set and byte 3 becomes the terminator. A null memo
    // still gets 1 byte, the terminator alone; other BLOBs get exactly Length.
    Parameter.SetDataSize(Memo ? Length + 1 : Length);
    if (Length > 0) std::memcpy(Parameter.Value(), Bytes, static_cast<std::size_t>(Length));
    if (Memo) Parameter.Value()[Length] = 0;
  }
}

void TQueryStatement::SaveResultToTable(const std::string& NewDataDirectoryName,
                                        const std::string& NewTableName) {
  if (IsRemote()) return SaveRemoteResult(NewDataDirectoryName, NewTableName);
  if (FDataQuery == nullptr) FContext.ExecuteError("No query result to save");
  // The qualifier is needed: inside this class the plain name finds the member function, which
  // hides the free one.
  kolvex::SaveResultToTable(*FDataQuery, NewDataDirectoryName, NewTableName);
}

void TQueryStatement::ExecuteStatement(TDataCursor*& ResultSet,
                                       std::span<const TFieldDefinition* const> ParamDefinitions,
                                       const uint8_t* RecordBuffer, bool GenPlan,
                                       std::string& PlanText) {
  // Both outputs are cleared before anything can throw, so a failed run leaves no earlier cursor
  // or plan with the caller.
  ResultSet = nullptr;
  PlanText.clear();
  if (IsRemote())
    return ExecuteRemoteStatement(ResultSet, ParamDefinitions, RecordBuffer, GenPlan, PlanText);
  if (FDataQuery == nullptr) FContext.ExecuteError("No SQL statement has been prepared");
  // Set before ExecuteQuery, which writes the plan header as it starts; clearing the plan keeps an
  // earlier run's lines out.
  FContext.FGeneratePlan = GenPlan;
  FContext.FPlan.clear();
  if (!ParamDefinitions.empty()) SetStatementParameters(ParamDefinitions, RecordBuffer);
  ExecuteQuery(*FDataQuery, ResultSet);
  // Reached only if ExecuteQuery did not throw. After an exception both figures stay those of the
  // previous run and the trigger does not fire.
  FExecutionTime = FDataQuery->FExecutionTime;
  FRowsAffected = FDataQuery->FRowsAffected;
  GetDataEngine().SQLTrigger(&DataSession(), &FDataDirectory, FStatementType, FSQLText,
                             FExecutionTime, FRowsAffected);
  if (GenPlan)
    for (const std::string& Line : FContext.FPlan) PlanText += Line + "\n";
}

}  // namespace kolvex
