// Feeds arbitrary text through the whole expression front end, the grammar
// and then the verifier: every outcome must be a typed tree (which then
// prints, copies and compares equal to its copy) or an engine error, never a
// crash, a leak or unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"

namespace {

// Every column exists; its first letter chooses its type, so that the
// verifier meets every type group.
bool ResolveColumn(void*, kolvex::TExpToken* Column) {
  using namespace kolvex;
  struct TColumnType {
    uint8_t DataType, SubType;
    int32_t DataSize;
  };
  TColumnType type{kDataTypeInteger, kSubTypeNone, 4};
  switch (Column->FFieldName.empty() ? 'i' : Column->FFieldName[0]) {
    case 's':
      type = {kDataTypeString, kSubTypeNone, 21};
      break;
    case 'f':
      type = {kDataTypeFloat, kSubTypeNone, 8};
      break;
    case 'd':
      type = {kDataTypeDate, kSubTypeNone, 4};
      break;
    case 'b':
      type = {kDataTypeBoolean, kSubTypeNone, 2};
      break;
    case 'm':
      type = {kDataTypeBlob, kSubTypeMemo, 8};
      break;
  }
  Column->FFieldNumber = 1;
  Column->FDataType = type.DataType;
  Column->FSubType = type.SubType;
  Column->SetDataSize(type.DataSize);
  return true;
}

}  // namespace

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
      kolvex::TExpressionVerifier Verifier(nullptr);
      Verifier.FErrorCode = kolvex::KOLVEX_INVALIDFILTER;
      Verifier.FErrorContext = "filter expression";
      Verifier.SetFieldCallback(nullptr, &ResolveColumn);
      Verifier.VerifyExpression(Tree.get(), (Data[0] & 0x40) != 0, true);
    }
    std::string SQLText;
    kolvex::ExpTokenToSQLText(Tree.get(), SQLText);
    const kolvex::TExpTokenHolder Copy(kolvex::CopyExpTokenTree(Tree.get()));
    if (!kolvex::CompareExpTokenTrees(Tree.get(), Copy.get())) std::abort();
  } catch (const kolvex::EKolvexEngineError&) {
  }
  return 0;
}
