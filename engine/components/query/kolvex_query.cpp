/*
 * Runs SQL text of one or more statements and hands the last statement's cursor to the dataset. A
 * change of the lines goes through QueryChanged to NextStatement, which cuts one statement into
 * FText and FParams and moves FPosition past it. ExecuteSQL then loops: prepare FText into
 * FStmtHandle, install the callbacks, run, cut the next. The engine calls back through static
 * functions that get the query from ClientData. The dataset must be closed before a statement is
 * prepared or freed, and a statement must be freed before its database is let go.
 */
#include "engine/components/query/kolvex_query.h"

#include "engine/components/session/database.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/query_types.h"
#include "engine/sql/statement/query_statement.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/errors.h"

namespace kolvex {

namespace {

// Clears all five whatever the statement's kind, so RunStatement need not know which ones
// InstallCallbacks set. A prepared statement outlives its run and would otherwise carry them into
// the next.
void RemoveStatementCallbacks(TQueryStatement& Statement) {
  Statement.SetAbortProgressCallback(nullptr, nullptr);
  Statement.SetProgressCallback(nullptr, nullptr);
  Statement.SetSteppedProgressCallback(nullptr, nullptr);
  Statement.SetDataLostCallback(nullptr, nullptr);
  Statement.SetLogCallback(nullptr, nullptr);
}

}  // namespace

bool TKolvexQuery::FireAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort) {
  auto* query = static_cast<TKolvexQuery*>(ClientData);
  if (query->OnQueryProgress) query->OnQueryProgress(query, PercentDone, Abort);
  return true;
}

bool TKolvexQuery::FireProgress(void* ClientData, uint16_t PercentDone) {
  auto* query = static_cast<TKolvexQuery*>(ClientData);
  const TProgressEvent* event = query->FRunningEvents.Progress;
  // The pointer is null when no event was named. The function behind it may also have been emptied
  // while the statement runs, and calling an empty std::function throws.
  if (event != nullptr && *event) (*event)(query, PercentDone);
  return true;
}

bool TKolvexQuery::FireSteppedProgress(void* ClientData, const std::string& Step,
                                       uint16_t PercentDone) {
  auto* query = static_cast<TKolvexQuery*>(ClientData);
  const TSteppedProgressEvent* event = query->FRunningEvents.SteppedProgress;
  if (event != nullptr && *event) (*event)(query, Step, PercentDone);
  return true;
}

bool TKolvexQuery::FireLog(void* ClientData, const std::string& LogMessage) {
  auto* query = static_cast<TKolvexQuery*>(ClientData);
  const TLogEvent* event = query->FRunningEvents.Log;
  if (event != nullptr && *event) (*event)(query, LogMessage);
  return true;
}

bool TKolvexQuery::FireDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                                bool& Continue, bool& StopAsking) {
  auto* query = static_cast<TKolvexQuery*>(ClientData);
  if (query->OnDataLost) {
    query->OnDataLost(query, static_cast<TDataLossCause>(Cause), ContextInfo, Continue, StopAsking);
  }
  return true;
}

// ---- The master link -----------------------------------------------------------

void TKolvexQueryDataLink::ActiveChanged() {
  // This also runs when the master closes; RefreshFromMaster then finds it inactive and leaves the
  // query's records as they are.
  if (FQuery->Active()) FQuery->RefreshFromMaster();
}

void TKolvexQueryDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshFromMaster();
}

void TKolvexQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

TDataSet* TKolvexQueryDataLink::GetDetailDataSet() const {
  return FQuery;
}

// ---- Life ------------------------------------------------------------------------

TKolvexQuery::TKolvexQuery(TComponent* AOwner) : TKolvexDBDataSet(AOwner) {
  FSQL.OnChange = [this](TStringList*) { QueryChanged(); };
}

TKolvexQuery::~TKolvexQuery() {
  Destroying();
  // Not left to the base destructor, because by then calls no longer reach this class's SetDBFlag,
  // which frees the statement before the database is let go.
  CloseOnDisconnect();
  FSQL.OnChange = nullptr;
}

void TKolvexQuery::CloseOnDisconnect() {
  Close();
  UnPrepare();
}

// ---- The text ----------------------------------------------------------------------

void TKolvexQuery::SetSQL(const TStringList& Value) {
  if (FSQL.Text() == Value.Text()) return;
  CloseOnDisconnect();
  FSQL.Assign(Value);
}

void TKolvexQuery::QueryChanged() {
  FSQLText = FSQL.Text();
  FPosition = TStatementPosition{};
  if (IsLoading()) {
    NextStatement(/*CreateParams=*/false);
    return;
  }
  CloseOnDisconnect();
  NextStatement(/*CreateParams=*/RebuildsParams());
  DataEvent(dePropertyChange, 0);
}

void TKolvexQuery::NextStatement(bool CreateParams) {
  FSavePosition = FPosition;
  std::string text;
  if (!CreateParams) {
    // Parsing without creating leaves the collection as it is.
    FParams.ParseSQL(FSQLText, FPosition.Next, FPosition.LastLine, FPosition.LastColumn,
                     /*CreateParams=*/false, text);
  } else {
    // The new statement's parameters keep the values given by name before.
    TKolvexParams parsed(this);
    // Parsed into a separate collection because FParams must still hold the old values for
    // AssignValues. If FParams has a = 1 and b = 2 and the new statement names b and c, it ends
    // with b = 2 and c without a value from before.
    parsed.ParseSQL(FSQLText, FPosition.Next, FPosition.LastLine, FPosition.LastColumn,
                    /*CreateParams=*/true, text);
    parsed.AssignValues(FParams);
    FParams.Assign(parsed);
  }
  FText = std::move(text);
}

void TKolvexQuery::RestartText() {
  FPosition = TStatementPosition{};
  NextStatement(/*CreateParams=*/RebuildsParams());
}

// Next.Pos is 1-based: in a text of 20 characters, 20 means the last one is still uncut and 21
// means the end. Only the position is compared, so blanks left over count as more.
bool TKolvexQuery::MoreStatements() const {
  return FPosition.Next.Pos <= static_cast<int32_t>(FSQLText.size());
}

// ---- Preparing ---------------------------------------------------------------------------

void TKolvexQuery::SetPrepared(bool Value) {
  if (Value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

void TKolvexQuery::Prepare() {
  // The flag goes up first because SetPrepState builds the statement on DBHandle(), so the
  // database must be held by then.
  const bool wasHeld = SetDBFlag(kDBFlagPrepared, true);
  try {
    SetPrepState(true);
  } catch (...) {
    // A failed prepare holds the database no more than before.
    SetDBFlag(kDBFlagPrepared, wasHeld);
    throw;
  }
}

void TKolvexQuery::UnPrepare() {
  SetPrepState(false);
  SetDBFlag(kDBFlagPrepared, false);
}

// A query opened without Prepare holds kDBFlagOpen alone, so clearing it frees the statement;
// after Prepare, kDBFlagPrepared is still set and the statement stays for the next run.
// SetPrepState raises on an open dataset, so the last flag can be cleared only once the dataset is
// inactive.
bool TKolvexQuery::SetDBFlag(int Flag, bool Value) {
  if (!Value && DBFlag(Flag)) {
    bool otherFlagSet = false;
    for (int other = 0; other < kDBFlagCount && !otherFlagSet; ++other) {
      otherFlagSet = other != Flag && DBFlag(other);
    }
    // The statement goes before the database it was prepared on.
    if (!otherFlagSet) SetPrepState(false);
  }
  return TKolvexDBDataSet::SetDBFlag(Flag, Value);
}

void TKolvexQuery::SetPrepState(bool On) {
  CheckInactive();
  if (FPrepared == On) return;
  if (On) {
    if (FText.empty()) DatabaseError("No SQL statement available", this);
    // Kept in a local until PrepareStatement succeeds, so a failure leaves FStmtHandle null and
    // FPrepared false. FRequestLive is read here, so a later SetRequestLive waits for the next
    // prepare, while SetMaxRowCount also reaches an existing statement.
    auto statement = std::make_unique<TQueryStatement>(*DBHandle());
    statement->SetWantLiveResult(FRequestLive);
    statement->SetMaxNumOfRows(FMaxRowCount);
    // Positions in messages count from the start of the whole text.
    statement->PrepareStatement(FText, FPosition.LastLine, FPosition.LastColumn);
    FStmtHandle = std::move(statement);
  } else {
    FStmtHandle.reset();
  }
  FPrepared = On;
}

// ---- Running ---------------------------------------------------------------------------

void TKolvexQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(kDBFlagOpen, true);
  try {
    TDataCursor* result = ExecuteSQL();
    // FStmtHandle is still the last statement run, even if RestartText has put the first one back
    // in FText. It is null when the last statement failed to prepare and OnQueryError let the run
    // go on.
    if (FStmtHandle != nullptr && FStmtHandle->StatementType() == kQuerySelect) {
      // The dataset opens over the result just made instead of running the
      // text again.
      FHandle = result;
      // Up for this one Open and lowered on both paths; otherwise a later Open would get the old
      // FHandle from CreateHandle without running the text.
      FUseExistingHandle = true;
      try {
        Open();
      } catch (...) {
        FUseExistingHandle = false;
        throw;
      }
      FUseExistingHandle = false;
    } else {
      SetDBFlag(kDBFlagOpen, false);
    }
  } catch (...) {
    SetDBFlag(kDBFlagOpen, false);
    throw;
  }
}

TDataCursor* TKolvexQuery::CreateHandle() {
  if (FUseExistingHandle) return FHandle;
  return ExecuteSQL();
}

TDataCursor* TKolvexQuery::ExecuteSQL() {
  if (FSQL.Count() == 0) DatabaseError("No SQL statement available", this);
  // After an earlier run of several statements, FStmtHandle is the last of them while FText is the
  // first again, so the loop must prepare anew. A single prepared statement is used again as it
  // is.
  if (FPrepared && MoreStatements()) SetPrepState(false);
  FRowsAffected = 0;
  FExecutionTime = 0;
  TDataCursor* result = nullptr;
  TAbortAction action = aaContinue;
  bool severalStatements = false;
  bool startedTransaction = false;
  try {
    while (true) {
      result = nullptr;
      try {
        SetPrepState(true);
        if (MoreStatements()) severalStatements = true;
        InstallCallbacks(startedTransaction);
        // RunStatement builds the parameter images after this, so values set in this event or in
        // OnGetParams still reach the statement.
        if (BeforeExecute) BeforeExecute(this);
        FPlan.Clear();
        result = RunStatement();
      } catch (const std::exception& error) {
        result = nullptr;
        if (IsDesigning() || !OnQueryError) {
          RollbackStartedTransaction(startedTransaction);
          throw;
        }
        OnQueryError(this, error, action);
        // Abort leaves by an exception, which the outer handler passes on after RestartText. The
        // other answers fall through, so AfterExecute fires for a failed statement too.
        if (action == aaAbort) {
          RollbackStartedTransaction(startedTransaction);
          Abort();
        }
        // The next cut takes the failed statement again.
        if (action == aaRetry) FPosition = FSavePosition;
      }
      if (AfterExecute) AfterExecute(this);
      if (!MoreStatements()) break;
      NextStatement(/*CreateParams=*/RebuildsParams());
      // When the rest of the text holds no statement, the loop must end before
      // SetPrepState(false), because the result still belongs to the statement that would be
      // freed.
      if (FText.empty()) break;
      SetPrepState(false);
    }
  } catch (...) {
    // Puts the first statement back for the next run. A single statement needs no new cut: FText
    // and FParams still describe it.
    if (severalStatements) RestartText();
    throw;
  }
  if (result != nullptr && result->ReadOnly()) FReadOnly = true;
  if (severalStatements) RestartText();
  return result;
}

void TKolvexQuery::InstallCallbacks(bool& StartedTransaction) {
  FRunningEvents = {};
  // The events are taken by reference because their addresses are kept; a copy made for the call
  // would be gone when the engine calls back.
  auto reportProgress = [this](const TProgressEvent& Event) {
    if (!Event) return;
    FRunningEvents.Progress = &Event;
    FStmtHandle->SetProgressCallback(this, &FireProgress);
  };
  auto reportSteps = [this](const TSteppedProgressEvent& Progress, const TLogEvent& Log) {
    if (Progress) {
      FRunningEvents.SteppedProgress = &Progress;
      FStmtHandle->SetSteppedProgressCallback(this, &FireSteppedProgress);
    }
    if (Log) {
      FRunningEvents.Log = &Log;
      FStmtHandle->SetLogCallback(this, &FireLog);
    }
  };
  auto reportDataLost = [this] {
    if (OnDataLost) FStmtHandle->SetDataLostCallback(this, &FireDataLost);
  };
  switch (FStmtHandle->StatementType()) {
    case kQuerySelect:
    case kQueryInsert:
    case kQueryUpdate:
    case kQueryDelete:
      if (OnQueryProgress) FStmtHandle->SetAbortProgressCallback(this, &FireAbortProgress);
      // The handler goes before the master, so a parameter it leaves bound is passed over by
      // FillParamsFromMaster.
      if (FParams.Count() != 0 && OnGetParams) OnGetParams(this);
      if (FDataLink.DataSource() != nullptr) FillParamsFromMaster();
      break;
    case kQueryAlterTable:
      reportProgress(OnAlterProgress);
      reportDataLost();
      break;
    case kQueryOptimizeTable:
      reportProgress(OnOptimizeProgress);
      break;
    case kQueryExportTable:
      reportProgress(OnExportProgress);
      break;
    case kQueryImportTable:
      reportProgress(OnImportProgress);
      break;
    case kQueryVerifyTable:
      reportSteps(OnVerifyProgress, OnVerifyLog);
      break;
    case kQueryRepairTable:
      reportSteps(OnRepairProgress, OnRepairLog);
      break;
    case kQueryUpgradeTable:
      reportSteps(OnUpgradeProgress, OnUpgradeLog);
      break;
    case kQueryCreateIndex:
      reportProgress(OnIndexProgress);
      reportDataLost();
      break;
    case kQueryStartTransaction:
      // The flag belongs to ExecuteSQL and lasts over its statements: in START TRANSACTION;
      // INSERT; DELETE, a failure of the DELETE still finds it true and rolls back.
      StartedTransaction = true;
      break;
    case kQueryRollback:
    case kQueryCommit:
      StartedTransaction = false;
      break;
    default:
      break;
  }
}

TDataCursor* TKolvexQuery::RunStatement() {
  TDataCursor* result = nullptr;
  std::string planText;
  try {
    // The images hold the BLOB values the definitions point at until the
    // statement has run.
    const TParamImages images = FParams.GetParamDefinitions();
    const std::vector<const TFieldDefinition*> definitions = images.DefinitionList();
    FStmtHandle->ExecuteStatement(result, definitions, images.ValueBuffer.data(), FGeneratePlan,
                                  planText);
  } catch (...) {
    RemoveStatementCallbacks(*FStmtHandle);
    throw;
  }
  // Summed over the run: 3 rows from an UPDATE and 5 from a DELETE give 8. ExecuteSQL sets both
  // sums to 0 before its loop, while the plan is replaced by each statement.
  FRowsAffected += FStmtHandle->RowsAffected();
  FExecutionTime += FStmtHandle->ExecutionTime();
  FPlan.SetText(planText);
  RemoveStatementCallbacks(*FStmtHandle);
  return result;
}

void TKolvexQuery::RollbackStartedTransaction(bool StartedTransaction) {
  TKolvexDatabase* database = Database();
  if (StartedTransaction && database != nullptr && database->InTransaction()) database->Rollback();
}

void TKolvexQuery::SaveToTable(const std::string& NewDatabaseName,
                               const std::string& NewTableName) {
  if (FStmtHandle == nullptr || FHandle == nullptr) return;
  FRunningEvents = {.Progress = &OnSaveProgress};
  if (OnSaveProgress) FStmtHandle->SetProgressCallback(this, &FireProgress);
  try {
    FStmtHandle->SaveResultToTable(NewDatabaseName, NewTableName);
  } catch (...) {
    FStmtHandle->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  FStmtHandle->SetProgressCallback(nullptr, nullptr);
}

// ---- Settings and what the statement reports ---------------------------------------

void TKolvexQuery::SetMaxRowCount(int32_t Value) {
  FMaxRowCount = Value;
  if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(Value);
}

void TKolvexQuery::SetReadOnly(bool Value) {
  // Compared before the check, so assigning the present value is allowed on an open dataset.
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TKolvexQuery::GetCanModify() const {
  return TKolvexDBDataSet::GetCanModify() && !FReadOnly;
}

TSQLStatementType TKolvexQuery::SQLStatementType() const {
  return FStmtHandle != nullptr ? SQLStatementTypeOf(FStmtHandle->StatementType()) : stUnknown;
}

std::string TKolvexQuery::TableName() const {
  return FStmtHandle != nullptr ? FStmtHandle->TableName() : std::string();
}

int32_t TKolvexQuery::LocaleID() const {
  TDataQuery* root = FStmtHandle != nullptr ? FStmtHandle->DataQuery() : nullptr;
  return root != nullptr ? root->FLocaleID : 0;
}

bool TKolvexQuery::ResultIsLive() const {
  return FStmtHandle != nullptr && FStmtHandle->IsLiveResult();
}

// ---- Provider calls ------------------------------------------------------------------

void TKolvexQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) FSQL.SetText(CommandText);
}

void TKolvexQuery::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() != 0) FParams.Assign(*AParams);
  // Closes even when no parameters came, so the next Open runs the text again instead of keeping
  // the old result.
  Close();
}

// ---- The master ----------------------------------------------------------------------

TDataSource* TKolvexQuery::GetDataSource() const {
  return FDataLink.DataSource();
}

void TKolvexQuery::SetDataSource(TDataSource* Value) {
  // Tested before the link changes, so the error leaves the old master in place.
  if (Value != nullptr && Value->IsLinkedTo(this)) {
    DatabaseError("Circular data links are not allowed", this);
  }
  FDataLink.SetDataSource(Value);
}

void TKolvexQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                       std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = FDataLink.DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    const std::string& name = FParams.Param(i)->Name();
    TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    MasterFields.push_back(masterField);
    if (TField* detailField = FindField(name)) DetailFields.push_back(detailField);
  }
}

void TKolvexQuery::FillParamsFromMaster() {
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams.Count(); ++i) {
    // Through the reference: a name used twice takes the value once.
    TKolvexParam* param = FParams.Items(i);
    if (param->Bound()) continue;
    param->AssignField(*master->FieldByName(param->Name()));
    // A value from the master must not count as binding. If the parameter stayed bound, the test
    // above would skip it, and after the master moved from key 7 to key 8 the query would still
    // run with 7.
    param->SetBound(false);
  }
}

// Reopening is what fetches the new values: Open leads through CreateHandle and ExecuteSQL to
// FillParamsFromMaster. Controls are disabled so that they do not show the closed state in
// between, and both paths enable them again to keep the calls paired.
void TKolvexQuery::RefreshFromMaster() {
  DisableControls();
  try {
    TDataSet* master = FDataLink.DataSet();
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace kolvex
