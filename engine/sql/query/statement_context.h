// TStatementContext: what every query block of one SQL statement shares:
// the database the statement works on, the expression parser and verifier
// set to the statement's error code, the `?` parameters in order of
// appearance, the callbacks through which a running statement reports, and
// the plan lines of the last execution. It installs itself as the parser's
// statement services, so IN (SELECT ...) creates and parses a sub-query
// block of the block being parsed.
//
// The statement handle (TQueryStatement) owns one of these and its root
// TDataQuery; every block reaches the statement through it.
//
// Errors: parse errors are KOLVEX_SQLPARSE from the parser or verifier at the
// offending token; ExecuteError raises KOLVEX_SQLEXEC naming the database.
//
// Threading: one statement on one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/token/exp_token.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

class TDataQuery;

// Progress of a running statement in percent; setting Abort stops it.
using pAbortProgressCallback = bool(void* ClientData, uint16_t PercentDone, bool& Abort);

class TStatementContext {
 public:
  // DataDirectory is the statement's database; nullptr only where a text is
  // parsed without one (the grammar's own tests and fuzzing), which leaves
  // the database out of messages.
  explicit TStatementContext(TDataDirectory* DataDirectory);
  TStatementContext(const TStatementContext&) = delete;
  TStatementContext& operator=(const TStatementContext&) = delete;

  // Parses Text into Root; positions count lines from LineOffset and, on the
  // first line, columns from ColumnOffset. The parameter list is emptied
  // first and again when the parse fails (its nodes then are freed).
  void ParseStatement(TDataQuery& Root, std::string_view Text, int32_t LineOffset,
                      int32_t ColumnOffset);

  // The `?` nodes in order of appearance; owned by the blocks' trees.
  const std::vector<TExpToken*>& Parameters() const { return FParameters; }
  // Forgets the `?` nodes, when the blocks that own them go.
  void ClearParameters() { FParameters.clear(); }
  TDataDirectory* DataDirectory() const { return FDataDirectory; }
  // The database as messages name it; empty without a database.
  std::string ProperDataDirectoryName() const;

  // ---- Reporting while the statement runs ----
  // Each calls its callback with the installed client object, or does
  // nothing when none is installed.
  void DoAbortProgress(uint16_t PercentDone, bool& Abort) const;
  void DoProgress(uint16_t PercentDone) const;
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone) const;
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking) const;
  void DoLog(const std::string& LogMessage) const;
  // Points the client object of every installed callback at NewClientData.
  void CheckCallbacks(void* NewClientData);

  // Raises KOLVEX_SQLEXEC ("SQL execution error - " + ErrorMessage) naming
  // the statement's database.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

  // Deepest nesting of query blocks within one another (sub-selects within
  // sub-selects, their set operands): far beyond written statements, and
  // within the stack with the sanitizers' larger frames, so that no text
  // exhausts it.
  static constexpr int32_t kMaxQueryNesting = 64;

  TExpressionParser FParser{this};
  TExpressionVerifier FVerifier{this};
  TCursorCallback<pAbortProgressCallback> FAbortProgress;
  TCursorCallback<pProgressCallback> FProgress;
  TCursorCallback<pSteppedProgressCallback> FSteppedProgress;
  TCursorCallback<pDataLostCallback> FDataLost;
  TCursorCallback<pLogCallback> FLog;
  bool FGeneratePlan = false;      // the running execution collects plan lines
  std::vector<std::string> FPlan;  // plan lines of the last execution

 private:
  friend class TDataQuery;

  TDataDirectory* const FDataDirectory;
  std::vector<TExpToken*> FParameters;
  int32_t FQueryNesting = 0;  // child blocks being parsed within one another
};

}  // namespace kolvex
