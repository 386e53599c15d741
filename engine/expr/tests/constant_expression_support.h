// Texts without columns through the parser, the verifier and the evaluator:
// the evaluated tree, or its value as the engine writes it as text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/tests/grammar_test_support.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex::grammar_test {

class ConstantExpressionTest : public GrammarTest {
 protected:
  ConstantExpressionTest() {
    Verifier.FErrorCode = KOLVEX_INVALIDFILTER;
    Verifier.FErrorContext = "filter expression";
  }

  // The verified tree of Text, evaluated under LocaleID.
  TExpTokenHolder Evaluated(const std::string& Text, int32_t LocaleID = 0) {
    TExpTokenHolder Tree = Parse(Text);
    Verifier.VerifyExpression(Tree.get(), false, true);
    EvaluateExpToken(Tree.get(), nullptr, nullptr, LocaleID, nullptr);
    return Tree;
  }

  // Whether the condition Text holds (NULL does not).
  bool Holds(const std::string& Text, int32_t LocaleID = 0) {
    TExpTokenHolder Tree = Evaluated(Text, LocaleID);
    return !Tree->FIsNull && Tree->Value()[0] != 0;
  }

  // The value of Text as the engine writes it as text; "NULL" when NULL.
  std::string ValueOf(const std::string& Text) {
    TExpTokenHolder Tree = Evaluated(Text);
    if (Tree->FIsNull) return "NULL";
    if (Tree->FDataType == kDataTypeString || Tree->FDataType == kDataTypeBlob)
      return reinterpret_cast<const char*>(Tree->Value());
    std::vector<uint8_t> Work(600);
    std::memcpy(Work.data(), Tree->Value(), static_cast<std::size_t>(Tree->DataSize()));
    EXPECT_TRUE(ConvertFieldValue(Tree->FDataType, Tree->DataSize(), Tree->FDataDecimals,
                                  kDataTypeString, 600, 0, Work))
        << Text;
    return reinterpret_cast<const char*>(Work.data());
  }

  TExpressionVerifier Verifier{nullptr};
};

}  // namespace kolvex::grammar_test
