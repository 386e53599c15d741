/*
 * Connects the expression parser to the query blocks of one statement and passes run-time reports
 * on to the caller's callbacks. The constructor hands the parser three functions that find their
 * way back to this object through ClientData. ParseStatement then resets the shared state, loads
 * the first token and lets the root block drive the parse, during which the parser calls back for
 * parameters and sub-selects. The reporting methods read callback slots that are public fields, so
 * they can be filled at any time after construction.
 */
#include "engine/sql/query/statement_context.h"

#include <memory>
#include <string>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

TStatementContext::TStatementContext(TDataDirectory* DataDirectory)
    : FDataDirectory(DataDirectory) {
  FParser.FErrorCode = KOLVEX_SQLPARSE;
  FVerifier.FErrorCode = KOLVEX_SQLPARSE;
  TStatementServices Services;
  // The lambdas capture nothing and get this raw pointer back as ClientData, so the context must
  // stay at its address while the parser can call them.
  Services.ClientData = this;
  Services.AddConstantParameter = [](void* ClientData, TExpToken* Parameter) {
    static_cast<TStatementContext*>(ClientData)->FParameters.push_back(Parameter);
  };
  Services.CreateSubQuery = [](void* ClientData, void* ParentQuery) -> void* {
    auto SubQuery = std::make_unique<TDataQuery>(*static_cast<TStatementContext*>(ClientData));
    SubQuery->FWantLiveResult = true;
    SubQuery->FSubSelectType = stSubSelect;
    // The raw pointer is taken before the move empties SubQuery; the parent block owns the
    // sub-query from then on.
    TDataQuery* const Result = SubQuery.get();
    static_cast<TDataQuery*>(ParentQuery)->AddSubQuery(std::move(SubQuery));
    return Result;
  };
  Services.ParseSubQuery = [](void*, void* SubQuery, TExpressionParser&) -> std::string {
    TDataQuery& Block = *static_cast<TDataQuery*>(SubQuery);
    TDataQuery::ParseChildQuery(Block);
    return Block.StatementText();
  };
  FParser.SetStatementServices(Services);
}

void TStatementContext::ParseStatement(TDataQuery& Root, std::string_view Text, int32_t LineOffset,
                                       int32_t ColumnOffset) {
  FParameters.clear();
  // Starts from depth 0 even when the previous parse ended in an exception partway through nested
  // blocks.
  FQueryNesting = 0;
  try {
    // Until the leading keywords are read, messages name the statement only
    // as such.
    FParser.FErrorDBName = FVerifier.FErrorDBName = ProperDataDirectoryName();
    FParser.FErrorTableName.clear();
    FVerifier.FErrorTableName.clear();
    FParser.FErrorContext = "SQL statement";
    FVerifier.FErrorContext = "SQL statement";
    FParser.SetExpression(Text, LineOffset, ColumnOffset);
    // Loads the first token, which must be current before the root block starts reading.
    FParser.NextToken();
    FParser.FObjectContext = &Root;
    Root.ParseQuery(nullptr);
    KOLVEX_DEBUG_CHECK(FQueryNesting == 0);
  } catch (...) {
    FParameters.clear();
    throw;
  }
}

std::string TStatementContext::ProperDataDirectoryName() const {
  return FDataDirectory != nullptr ? FDataDirectory->ProperDataDirectoryName() : std::string();
}

// Without a callback Abort keeps the value the caller gave it, so callers must initialize it;
// DoDataLost treats Continue and StopAsking the same way.
void TStatementContext::DoAbortProgress(uint16_t PercentDone, bool& Abort) const {
  if (FAbortProgress.Callback != nullptr)
    FAbortProgress.Callback(FAbortProgress.ClientData, PercentDone, Abort);
}

void TStatementContext::DoProgress(uint16_t PercentDone) const {
  if (FProgress.Callback != nullptr) FProgress.Callback(FProgress.ClientData, PercentDone);
}

void TStatementContext::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) const {
  if (FSteppedProgress.Callback != nullptr)
    FSteppedProgress.Callback(FSteppedProgress.ClientData, Step, PercentDone);
}

void TStatementContext::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking) const {
  if (FDataLost.Callback != nullptr)
    FDataLost.Callback(FDataLost.ClientData, Cause, ContextInfo, Continue, StopAsking);
}

void TStatementContext::DoLog(const std::string& LogMessage) const {
  if (FLog.Callback != nullptr) FLog.Callback(FLog.ClientData, LogMessage);
}

void TStatementContext::CheckCallbacks(void* NewClientData) {
  // Generic because the callback slots differ in type; an empty slot keeps its old client pointer.
  auto Repoint = [NewClientData](auto& Installed) {
    if (Installed.Callback != nullptr) Installed.ClientData = NewClientData;
  };
  Repoint(FAbortProgress);
  Repoint(FProgress);
  Repoint(FSteppedProgress);
  Repoint(FDataLost);
  Repoint(FLog);
}

void TStatementContext::ExecuteError(const std::string& ErrorMessage) const {
  RaiseEngineError(KOLVEX_SQLEXEC,
                   {.DatabaseName = ProperDataDirectoryName(), .Message = ErrorMessage});
}

}  // namespace kolvex
