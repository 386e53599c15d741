// TKolvexQuery: the dataset that runs SQL text on a database component.
//
// The text (SQL, as lines) may hold several statements separated by ";".
// The query cuts out one statement at a time, each named parameter turned
// into a "?", prepares it as an engine statement on its database's
// directory, runs it with the parameters' values and frees it before the
// next; the result cursor of the last statement becomes the dataset's
// cursor. Between runs the current statement (Text, Params) is the first
// one of the text again.
//
// Statement life: unprepared (no statement) -> prepared (the statement of
// Text) -> open (the dataset over its result) -> closed -> unprepared.
// Prepare holds the database through use flag kDBFlagPrepared, so the
// statement survives Close; without it, closing lets go of the last flag,
// which unprepares. A SELECT's live result is a source table's own cursor
// and a canned one a result table: the statement owns either, so the
// dataset never frees its cursor, and the statement is freed only once the
// dataset has let go of it.
//
// Errors: misuse raises EDatabaseError naming the query ("No SQL statement
// available", "Circular data links are not allowed", and the dataset's
// "Cannot perform this operation on an open dataset"); failures of
// preparation or execution arrive as EKolvexEngineError. OnQueryError may
// answer each failed statement: aaContinue goes on with the next one,
// aaRetry runs the same one again, aaAbort raises EAbort. An abort, or a
// failure without the handler, first rolls back a transaction that a START
// TRANSACTION of the same run began. A failed prepare leaves no statement.
//
// Lifetime: the destructor closes and unprepares; a database that closes
// under a prepared query unprepares it first (CloseOnDisconnect).
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_db_data_set.h"
#include "engine/components/params/kolvex_params.h"
#include "engine/components/query/statement_type_map.h"
#include "engine/components/session/engine_instance.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "platform/dataset/data_links.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

class TDataSource;
class TKolvexQuery;
class TQueryStatement;

// What a query does after a statement failed (OnQueryError).
enum TAbortAction : uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

// The link to a master data source whose current record supplies the
// query's unbound parameters: the query runs again whenever the master
// opens, closes or moves.
class TKolvexQueryDataLink : public TDetailDataLink {
 public:
  explicit TKolvexQueryDataLink(TKolvexQuery* AQuery) : FQuery(AQuery) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;
  TDataSet* GetDetailDataSet() const override;

 private:
  TKolvexQuery* FQuery;
};

class TKolvexQuery : public TKolvexDBDataSet {
 public:
  using TNotifyEvent = std::function<void(TKolvexQuery* Sender)>;
  using TAbortProgressEvent =
      std::function<void(TKolvexQuery* Sender, uint16_t PercentDone, bool& Abort)>;
  using TProgressEvent = std::function<void(TKolvexQuery* Sender, uint16_t PercentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TKolvexQuery* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKolvexQuery* Sender, const std::string& LogMessage)>;
  // Continue false stops the statement; StopAsking true keeps the answer
  // for the rest of it.
  using TDataLostEvent =
      std::function<void(TKolvexQuery* Sender, TDataLossCause Cause, const std::string& ContextInfo,
                         bool& Continue, bool& StopAsking)>;
  using TQueryErrorEvent =
      std::function<void(TKolvexQuery* Sender, const std::exception& E, TAbortAction& Action)>;

  // The database-use flag an explicit Prepare holds.
  static constexpr int kDBFlagPrepared = 1;

  static const char* EngineVersion() { return kEngineVersion; }

  explicit TKolvexQuery(TComponent* AOwner);
  ~TKolvexQuery() override;

  // ---- The text ---------------------------------------------------------------
  // Changing the lines closes and unprepares the query and makes the first
  // statement current. Assigning equal text changes nothing.
  TStringList& SQL() { return FSQL; }
  void SetSQL(const TStringList& Value);
  // The current statement with every parameter as "?".
  const std::string& Text() const { return FText; }

  // ---- Parameters of the current statement ----------------------------------------
  // Rebuilt from the text when it changes (ParamCheck); values given before
  // stay with their names.
  TKolvexParams& Params() { return FParams; }
  // Copies Value's values into the parameters of the same names.
  void SetParams(const TParams& Value) { FParams.AssignValues(Value); }
  TKolvexParam* ParamByName(const std::string& Name) const { return FParams.ParamByName(Name); }
  int ParamCount() const { return FParams.Count(); }

  // ---- Preparing and running ----------------------------------------------------
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void Prepare();
  void UnPrepare();
  // Runs every statement of the text; a SELECT last leaves the dataset open
  // on its result, anything else leaves it closed.
  void ExecSQL();
  // Saves the result of the last statement as table NewTableName of the
  // database NewDatabaseName (empty: this one); nothing without a result.
  void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

  // ---- Settings ---------------------------------------------------------------------
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  // Rows a SELECT may give at most; -1 none. Reaches a prepared statement
  // at once.
  int32_t MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t Value);
  bool ReadOnly() const { return FReadOnly; }
  // A change needs the dataset closed.
  void SetReadOnly(bool Value);
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool GeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }

  // ---- The master ---------------------------------------------------------------------
  // The master's current record gives each parameter not bound to a value
  // the value of the master's field of the same name.
  TDataSource* GetDataSource() const override;
  // "Circular data links are not allowed" when Value is fed by this query.
  void SetDataSource(TDataSource* Value);
  // The master's fields named like a parameter, and this query's fields of
  // those names.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;

  // ---- What the last run and the statement report --------------------------------
  // The plan of the last statement run (GeneratePlan).
  TStringList& Plan() { return FPlan; }
  // Summed over the statements of the last run; seconds.
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  // Of the prepared statement; stUnknown, empty, 0 and false without one.
  TSQLStatementType SQLStatementType() const;
  std::string TableName() const;
  int32_t LocaleID() const;
  bool ResultIsLive() const;
  TQueryStatement* StmtHandle() const { return FStmtHandle.get(); }

  // ---- Events ---------------------------------------------------------------------------
  // SELECT, INSERT, UPDATE and DELETE report through OnQueryProgress; the
  // table statements through the events of their kind (CREATE INDEX and
  // ALTER TABLE also through OnDataLost); SaveToTable through
  // OnSaveProgress.
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TProgressEvent OnAlterProgress, OnOptimizeProgress, OnExportProgress, OnImportProgress,
      OnIndexProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  TQueryErrorEvent OnQueryError;

  // Closes, then unprepares: a database closing frees its statements.
  void CloseOnDisconnect() override;

  // ---- Provider calls ----------------------------------------------------------------
  // Sets the SQL text unless CommandText is empty.
  void PSSetCommandText(const std::string& CommandText) override;
  // Takes the given parameters (none given: the query's stay), then closes.
  void PSSetParams(TParams* AParams) override;

 protected:
  TDataCursor* CreateHandle() override;
  bool GetCanModify() const override;
  // Clearing the last flag unprepares first.
  bool SetDBFlag(int Flag, bool Value) override;

 private:
  friend class TKolvexQueryDataLink;

  // Where the next statement begins in the whole text (Next), and the line
  // and column where the current one began; all 1-based.
  struct TStatementPosition {
    TSQLTextPosition Next;
    int32_t LastLine = 1;
    int32_t LastColumn = 1;
  };

  // The lines changed: start again from the first statement.
  void QueryChanged();
  // Makes the statement at the position current (Text, and Params when
  // CreateParams), keeping the position it started from for a retry.
  void NextStatement(bool CreateParams);
  // Cutting a statement rebuilds Params (ParamCheck, or while designed).
  bool RebuildsParams() const { return FParamCheck || IsDesigning(); }
  // Back to the first statement of the text.
  void RestartText();
  // Text remains after the current statement.
  bool MoreStatements() const;
  void SetPrepState(bool On);
  // Runs every statement; the result cursor of the last one, or nullptr.
  TDataCursor* ExecuteSQL();
  // Installs the statement's callbacks and notes what its kind starts.
  void InstallCallbacks(bool& StartedTransaction);
  // Fire the events FRunningEvents names; ClientData is the query.
  static bool FireAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort);
  static bool FireProgress(void* ClientData, uint16_t PercentDone);
  static bool FireSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone);
  static bool FireLog(void* ClientData, const std::string& LogMessage);
  static bool FireDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                           bool& Continue, bool& StopAsking);
  // Executes the prepared statement and adds up what it reports; the
  // callbacks are removed on every path.
  TDataCursor* RunStatement();
  // Parameters not bound to a value take the master's field values.
  void FillParamsFromMaster();
  // Rolls back the database's transaction when this run started it.
  void RollbackStartedTransaction(bool StartedTransaction);
  // Runs the query again for the master's new record.
  void RefreshFromMaster();

  std::unique_ptr<TQueryStatement> FStmtHandle;
  TStringList FPlan;
  TStringList FSQL;
  // FSQL's lines as one text, as the statements are cut from it.
  std::string FSQLText;
  std::string FText;
  TStatementPosition FPosition;
  // FPosition before the current statement was cut, to cut it again.
  TStatementPosition FSavePosition;
  TKolvexParams FParams{this};
  TKolvexQueryDataLink FDataLink{this};

  bool FGeneratePlan = false;
  bool FPrepared = false;
  bool FRequestLive = false;
  bool FParamCheck = true;
  bool FReadOnly = false;
  // The next CreateHandle takes the cursor already in FHandle (ExecSQL of
  // a SELECT).
  bool FUseExistingHandle = false;
  int32_t FMaxRowCount = -1;

  // The events the installed callbacks fire, by the kind of the statement
  // running (or OnSaveProgress while a result is saved).
  struct TRunningEvents {
    const TProgressEvent* Progress = nullptr;
    const TSteppedProgressEvent* SteppedProgress = nullptr;
    const TLogEvent* Log = nullptr;
  };
  TRunningEvents FRunningEvents;

  // ---- Written by each run ----
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
};

}  // namespace kolvex
