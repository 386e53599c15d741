// Feeds arbitrary text through the expression lexer and its error routines:
// every outcome must be a token stream or an engine error, never a crash or a
// read past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/parse/expression_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  // The first byte chooses the column offset; the rest is the text.
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  kolvex::TExpressionParser Parser(nullptr);
  Parser.FErrorCode = kolvex::KOLVEX_INVALIDFILTER;
  Parser.FErrorContext = "filter expression";
  Parser.SetExpression(Text, 1, Data[0]);
  try {
    for (std::size_t Tokens = 0; Tokens <= Size; ++Tokens) {
      const char Token = Parser.NextToken();
      Parser.TokenAsString();
      Parser.GetCurColumn();
      if (Tokens == 1) Parser.MarkSaveToken();
      if (Tokens == 2) Parser.MarkExpression();
      if (Token == kolvex::TExpressionParser::kTokenEnd) break;
    }
    Parser.SaveTokenLiteralString();
    Parser.ExpressionAsString();
    Parser.ExpectedExpressionError("expression", (Data[0] & 1) != 0);
  } catch (const kolvex::EKolvexEngineError&) {
  }
  return 0;
}
