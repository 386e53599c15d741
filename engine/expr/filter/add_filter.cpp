// Adding a filter to a cursor: a filter text parsed, typed and rewritten
// into a filter tree, a tree handed over, or a callback; and the reset of a
// filter's outer values.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

constexpr const char* kFilterContext = "filter expression";

// The filter tree of the text FilterExpr: parsed, typed against the
// table's fields (a Boolean result required), its root comparison
// normalised, then rewritten; the parsed tree is freed however it ends.
TExpTokenHolder BuildFilterTreeFromText(TReadCursor& Cursor, const char* FilterExpr,
                                        bool CaseInsensitive, bool NoPartialMatch) {
  const std::string databaseName = Cursor.ProperDataDirectoryName();
  const std::string& tableName = Cursor.ProperTableName();
  TExpressionParser parser(&Cursor);
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorDBName = databaseName;
  parser.FErrorTableName = tableName;
  parser.FErrorContext = kFilterContext;
  parser.FObjectContext = &Cursor;
  parser.SetExpression(FilterExpr, 1, 1);
  parser.NextToken();
  // Text after the first complete expression is not read.
  TExpTokenHolder parsed(parser.ParseExpression1(TParseOptions{pmAllowExtPredicates}));

  TExpressionVerifier verifier(&Cursor);
  verifier.FErrorCode = KOLVEX_INVALIDFILTER;
  verifier.FErrorDBName = databaseName;
  verifier.FErrorTableName = tableName;
  verifier.FErrorContext = kFilterContext;
  verifier.SetFieldCallback(&Cursor, &GetFilterFieldInfo);
  verifier.VerifyExpression(parsed.get(), true, true);
  if (parsed->FDataType != kDataTypeBoolean)
    RaiseEngineError(KOLVEX_INVALIDFILTER,
                     {.DatabaseName = databaseName,
                      .TableName = tableName,
                      .Message = "filter expression must be a boolean expression"});
  NormalizeFilterCompare(parsed.get());
  TExpTokenHolder tree =
      BuildFilterExpTokenTree(parsed.get(), &Cursor, &GetFilterFieldValue, NoPartialMatch,
                              CaseInsensitive, Cursor.LocaleID());
  if (tree == nullptr)
    RaiseEngineError(KOLVEX_INVALIDFILTER, {.DatabaseName = databaseName,
                                            .TableName = tableName,
                                            .Message = "invalid filter specified"});
  return tree;
}

// Sends the filter's condition to the server, in the token numbering of
// servers of kOldExpTokenTypesEngineVersion and below when the server is
// one; the filter's own tree stays in the current numbering.
void AddServerExpressionFilter(TReadCursor& Cursor, TExpressionFilter& Filter, bool FreeTokens) {
  TExpTokenHolder sent(CopyExpTokenTree(Filter.FilterTokens()));
  if (Cursor.DataSession().RemoteChannel().RemoteEngineVersion() <=
      kOldExpTokenTypesEngineVersion)
    ConvertToOldExpTokenTypes(sent.get());
  std::vector<uint8_t> packed;
  packed.resize(static_cast<std::size_t>(PackExpTokenTree(sent.get(), packed)));
  Cursor.AddServerFilter(Filter, &packed, FreeTokens);
}

}  // namespace

void AddFilter(TReadCursor& Cursor, void* ClientData, const char* FilterExpr, TExpToken* NextToken,
               bool FreeTokens, pFilterFunction* FilterCallBack, bool UseExisting,
               bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
               int32_t& FilterHandle) {
  Cursor.CheckFilterLimit();
  const bool hasText = FilterExpr != nullptr && FilterExpr[0] != 0;
  if (!hasText && NextToken == nullptr) {
    Cursor.AddCallbackFilter(ClientData, FilterCallBack, UseExisting, FilterHandle);
    return;
  }
  std::unique_ptr<TExpressionFilter> filter;
  if (hasText) {
    // The tree built from the text is the filter's own.
    TExpTokenHolder tree =
        BuildFilterTreeFromText(Cursor, FilterExpr, CaseInsensitive, NoPartialMatch);
    filter = std::make_unique<TExpressionFilter>(Cursor, FilterExpr, tree.release(), true,
                                                 UseExisting, CalculateCosts);
  } else {
    filter = std::make_unique<TExpressionFilter>(Cursor, std::string(), NextToken, FreeTokens,
                                                 UseExisting, CalculateCosts);
  }
  // The server frees its tree as the filter here frees its own.
  if (Cursor.IsRemote()) AddServerExpressionFilter(Cursor, *filter, hasText || FreeTokens);
  FilterHandle = Cursor.InsertFilter(std::move(filter));
}

namespace {

// The comparison NormalizeFilterCompare turns round: the one at the root
// (below any NOT nodes) whose column stands on the right alone.
template <class TToken>
TToken* ComparisonToTurn(TToken* ExpToken) {
  TToken* node = ExpToken;
  while (node != nullptr && node->FTokenType == etUNARY && node->FTokenOperator == eoNOT)
    node = node->FLeftExpToken;
  if (node == nullptr || node->FTokenType != etBINARY ||
      !IsComparisonOperator(node->FTokenOperator))
    return nullptr;
  if (!ExpTokenContainsField(node->FLeftExpToken) && ExpTokenContainsField(node->FRightExpToken))
    return node;
  return nullptr;
}

}  // namespace

void NormalizeFilterCompare(TExpToken* ExpToken) {
  if (TExpToken* node = ComparisonToTurn(ExpToken)) FlipCompareExpToken(*node);
}

bool IsFilterCompareNormal(const TExpToken* ExpToken) {
  return ComparisonToTurn(ExpToken) == nullptr;
}

void ResetFilter(TReadCursor& Cursor, int32_t FilterHandle, const uint8_t* RecordBuffer,
                 void* ClientData, pEvaluateFieldCallback* FieldCallback, int32_t LocaleID) {
  Cursor.ResetFilter(FilterHandle, [&](TFilter& Filter) {
    if (auto* expression = dynamic_cast<TExpressionFilter*>(&Filter))
      expression->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  });
}

}  // namespace kolvex
