// Feeds arbitrary text to the SQL statement parser: every outcome must be a
// tree of query blocks or an engine error, never a crash, a leak or
// unbounded recursion. A parsed block's text must be a piece of the input,
// and every child must name its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/base/engine_error.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace {

void CheckBlock(const kolvex::TDataQuery& Block, std::string_view Input) {
  if (Input.find(Block.StatementText()) == std::string_view::npos) std::abort();
  std::string Text;
  kolvex::ExpTokenToSQLText(Block.FWhereExpressionTokens.get(), Text);
  kolvex::ExpTokenToSQLText(Block.FHavingExpressionTokens.get(), Text);
  for (const auto& Field : Block.FResultFields)
    kolvex::ExpTokenToSQLText(Field->FExpressionTokens.get(), Text);
  for (const auto& Join : Block.FJoinExpressions)
    kolvex::ExpTokenToSQLText(Join->FJoinTokens.get(), Text);
  for (const auto& Children : {&Block.FSubQueries, &Block.FMergeQueries})
    for (const auto& Child : *Children) {
      if (Child->ParentQuery() != &Block) std::abort();
      CheckBlock(*Child, Input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  kolvex::TStatementContext Statement{nullptr};
  kolvex::TDataQuery Root(Statement);
  try {
    Statement.ParseStatement(Root, Input, 1, 1);
  } catch (const kolvex::EKolvexEngineError&) {
    return 0;
  }
  CheckBlock(Root, Input);
  return 0;
}
