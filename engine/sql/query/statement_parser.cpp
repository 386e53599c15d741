/*
 * Runs the parse of one statement: it resets the parameter list and nesting count, loads the first
 * token and hands control to the root block. While that block parses, the expression parser calls
 * back through the services installed by the constructor, which record parameters and attach
 * sub-select blocks to their parent.
 */
#include "engine/sql/query/statement_parser.h"

#include <memory>
#include <string>

#include "engine/core/base/error_codes.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

TStatementParser::TStatementParser() {
  FParser.FErrorCode = KOLVEX_SQLPARSE;
  FVerifier.FErrorCode = KOLVEX_SQLPARSE;
  TStatementServices Services;
  // A raw pointer to this object, so the object must stay in place as long as the parser may call
  // the services.
  Services.ClientData = this;
  Services.AddConstantParameter = [](void* ClientData, TExpToken* Parameter) {
    static_cast<TStatementParser*>(ClientData)->FParameters.push_back(Parameter);
  };
  Services.CreateSubQuery = [](void* ClientData, void* ParentQuery) -> void* {
    auto SubQuery = std::make_unique<TDataQuery>(*static_cast<TStatementParser*>(ClientData));
    SubQuery->FWantLiveResult = true;
    SubQuery->FSubSelectType = stSubSelect;
    // Taken before the move, since the parent block then owns the sub-query.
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

void TStatementParser::ParseStatement(TDataQuery& Root, std::string_view Text, int32_t LineOffset,
                                      int32_t ColumnOffset) {
  FParameters.clear();
  // Clears any depth left by a parse that ended in an exception.
  FQueryNesting = 0;
  try {
    // Until the leading keywords are read, messages name the statement only
    // as such.
    FParser.FErrorContext = "SQL statement";
    FVerifier.FErrorContext = "SQL statement";
    FParser.SetExpression(Text, LineOffset, ColumnOffset);
    FParser.NextToken();
    FParser.FObjectContext = &Root;
    Root.ParseQuery(nullptr);
  } catch (...) {
    FParameters.clear();
    throw;
  }
}

}  // namespace kolvex
