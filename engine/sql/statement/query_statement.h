// TQueryStatement: one SQL statement prepared on one open database, and the
// one entry point of the SQL engine. A caller creates it on a database, sets
// WantLiveResult and MaxNumOfRows, prepares it with the text, installs the
// callbacks its kind reports through, executes it with the values of its `?`
// parameters, and reads the result cursor, the rows affected, the execution
// time and the plan.
//
// Lifetime: registered with its database from construction to destruction;
// a database destroyed first frees the statements still registered on it,
// so a caller that owns a statement releases it before closing the database.
// A statement is prepared once; a failed prepare leaves it to be freed.
//
// Parameters: ExecuteStatement takes each `?` value from a record image at
// its definition's Offset: a null-flag byte (1: a value is present), then
// the value's DataSize bytes; for a BLOB, a 32-bit length and the address of
// the value's bytes (address-sized: the caller is in this process).
//
// Errors: parse errors are KOLVEX_SQLPARSE at the offending token, shifted
// by the offsets given to PrepareStatement; execution errors of the SQL
// engine are KOLVEX_SQLEXEC; errors of cursors and files pass unchanged.
//
// Remote: on a remote session the statement lives on the server, known by
// its RemoteID; prepare, execute, save-result and free are requests. A
// SELECT's result is a cursor that mirrors the server's result set
// (remote_result.cpp): opened by the prepare without requests of its own,
// brought to the server's state by each execution, and closed with its
// database when the statement is prepared again, reset or freed.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/registered_objects.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

class TDataCursor;

class TQueryStatement : public TRegisteredStatement {
 public:
  explicit TQueryStatement(TDataDirectory& DataDirectory);
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;
  ~TQueryStatement() override;

  // Reads and prepares the first statement of SQLText (text after its ";"
  // is left for the caller). Line numbers in messages count from
  // SQLLineOffset; on the first line, columns count from SQLColumnOffset.
  // Afterwards StatementType, IsLiveResult, InPlaceResult, SelectAllColumns,
  // ParametersCount and TableName describe it.
  //
  // A SELECT prepared again from the same text, offsets and WantLiveResult
  // keeps its preparation: its open source tables, its result table (which
  // every execution empties and refills) and the values its `?` parameters
  // last had. Its tables cannot change shape meanwhile, since altering a
  // table or its indexes takes the table exclusively and the statement keeps
  // it open.
  void PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);

  // ---- Callbacks (kept until replaced; nullptr removes one) ----
  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback* Callback);
  void SetProgressCallback(void* ClientData, pProgressCallback* Callback);
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback* Callback);
  void SetDataLostCallback(void* ClientData, pDataLostCallback* Callback);
  void SetLogCallback(void* ClientData, pLogCallback* Callback);
  void CheckCallbacks(void* NewClientData) override;

  // Runs the prepared statement. ParamDefinitions give the `?` values in
  // marker order (see the header comment); an empty list leaves the values
  // of an earlier execution, definitions beyond the markers are ignored.
  // ResultSet: the result cursor of a SELECT, else nullptr. PlanText: the
  // plan's lines when GenPlan, else empty. Afterwards RowsAffected and
  // ExecutionTime describe the run; the engine's SQL trigger has fired.
  void ExecuteStatement(TDataCursor*& ResultSet,
                        std::span<const TFieldDefinition* const> ParamDefinitions,
                        const uint8_t* RecordBuffer, bool GenPlan, std::string& PlanText);

  // Copies the executed SELECT's result into a new table NewTableName of the
  // database NewDataDirectoryName (empty: this one; "Memory"; or a path).
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName);

  // Copies the parameter values into the `?` nodes (see ExecuteStatement).
  void SetStatementParameters(std::span<const TFieldDefinition* const> ParamDefinitions,
                              const uint8_t* RecordBuffer);

  // Frees the prepared state: the root block, the parameter list and the
  // plan. The callbacks stay.
  void Reset() override;

  // ---- Properties ----
  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const { return FDataDirectory.DataSession(); }
  std::string ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
  // The root block; nullptr before a prepare and after Reset.
  TDataQuery* DataQuery() const { return FDataQuery.get(); }
  TStatementContext& Context() { return FContext; }
  int32_t ParametersCount() const { return FParametersCount; }
  uint8_t StatementType() const { return FStatementType; }
  double ExecutionTime() const { return FExecutionTime; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  // Row cap of a SELECT's result; -1 none. A changed value also reaches a
  // prepared SELECT's root block.
  int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  void SetMaxNumOfRows(int32_t Value);
  bool IsLiveResult() const { return FIsLiveResult; }
  bool InPlaceResult() const { return FInPlaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  // The table the statement works on: the target of INSERT, UPDATE and
  // DELETE; empty for the others.
  const std::string& TableName() const { return FTableName; }
  bool IsRemote() const { return FDataDirectory.IsRemote(); }
  // The server's number of the statement of a remote session.
  int32_t RemoteID() const { return FRemoteID; }
  uint16_t ProgressPercent() const { return DataSession().ProgressPercent(); }
  bool GeneratePlan() const { return FContext.FGeneratePlan; }
  const std::vector<std::string>& Plan() const { return FContext.FPlan; }

 private:
  // The remote branches: one request of this statement (its number first,
  // the server's callbacks served by the context's callbacks), and the
  // requests themselves.
  void RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                      const TRemoteUnpackBlocks& UnpackBlocks = {});
  void CreateRemoteStatement();
  void PrepareRemoteStatement();
  void ExecuteRemoteStatement(TDataCursor*& ResultSet,
                              std::span<const TFieldDefinition* const> ParamDefinitions,
                              const uint8_t* RecordBuffer, bool GenPlan, std::string& PlanText);
  // The mirror of a SELECT's result (remote_result.cpp): opened from the
  // prepare's reply after its own values (a reply that does not fit raises
  // KOLVEX_UNCOMPRESS and leaves no mirror); the fields a live result maps,
  // their computed fields' expressions kept in FRemoteResultTokens; closed
  // with its database; saved by the server into a table (request 830).
  void OpenRemoteResult(TRemoteUnpacker& Reply);
  std::vector<TFieldDefinition> UnpackResultSetFields(TRemoteUnpacker& Reply);
  void CloseRemoteResult() noexcept;
  void SaveRemoteResult(const std::string& NewDataDirectoryName, const std::string& NewTableName);
  void FreeRemoteStatement() noexcept;
  // The local database takes over the transaction a statement of this kind
  // started or ended on the server; Reply holds the started one's tables.
  void FollowRemoteTransaction(TRemoteUnpacker& Reply);

 private:
  // Whether the prepared root block is a SELECT read from these arguments.
  bool PreparedFrom(std::string_view SQLText, int32_t SQLLineOffset,
                    int32_t SQLColumnOffset) const;

  TDataDirectory& FDataDirectory;
  TStatementContext FContext;
  std::unique_ptr<TDataQuery> FDataQuery;
  std::string FSQLText;  // the whole text given to the last prepare
  int32_t FSQLLineOffset = 0;  // and its offsets
  int32_t FSQLColumnOffset = 0;
  int32_t FParametersCount = 0;
  uint8_t FStatementType = 0;
  double FExecutionTime = 0;  // seconds
  bool FWantLiveResult = false;
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInPlaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  int32_t FRemoteID = 0;
  // The mirror of a remote SELECT's result: its database (a use of it
  // counted), its cursor, and the expressions of its computed fields,
  // which the cursor's definitions point into.
  TDataDirectory* FRemoteResultDataDirectory = nullptr;
  std::unique_ptr<TDataCursor> FRemoteResultTable;
  std::vector<TExpTokenHolder> FRemoteResultTokens;
};

}  // namespace kolvex
