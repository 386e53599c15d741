// Feeds arbitrary text through the whole expression grammar: every outcome
// must be a tree (which then prints, copies and compares equal to its copy) or
// an engine error, never a crash, a leak or unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  // The first byte's low six bits choose the parse options; its top bit reads
  // an SQL type name instead of an expression.
  kolvex::TParseOptions Options;
  Options.Bits = Data[0] & 0x3F;
  const bool TypeName = (Data[0] & 0x80) != 0;
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  kolvex::TExpressionParser Parser(nullptr);
  Parser.FErrorCode = kolvex::KOLVEX_INVALIDFILTER;
  Parser.FErrorContext = "filter expression";
  Parser.SetExpression(Text, 1, 1);
  try {
    Parser.NextToken();
    kolvex::TExpTokenHolder Tree;
    if (TypeName) {
      Tree.reset(new kolvex::TExpToken);
      Parser.ParseDataTypeExpression(*Tree, Options, (Data[0] & 0x40) != 0);
    } else {
      Tree.reset(Parser.ParseExpression1(Options));
    }
    std::string SQLText;
    kolvex::ExpTokenToSQLText(Tree.get(), SQLText);
    const kolvex::TExpTokenHolder Copy(kolvex::CopyExpTokenTree(Tree.get()));
    if (!kolvex::CompareExpTokenTrees(Tree.get(), Copy.get())) std::abort();
  } catch (const kolvex::EKolvexEngineError&) {
  }
  return 0;
}
