// Parsing whole filter texts for the grammar's golden tables: the tree with
// its SQL text, or the engine error a text raises.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token_tree.h"

namespace kolvex::grammar_test {

inline const TParseOptions kAllOptions{pmAllowAggregates, pmAllowAllFields,  pmAllowExtPredicates,
                                       pmAllowParameters, pmAllowSubSelects, pmAllowTableQualifier};
// What a filter allows: everything but aggregates, `*`, parameters and
// sub-selects.
inline const TParseOptions kFilterOptions{pmAllowExtPredicates, pmAllowTableQualifier};

struct TRaised {
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
  bool operator==(const TRaised&) const = default;
};
inline std::ostream& operator<<(std::ostream& Out, const TRaised& R) {
  return Out << "{" << R.Code << ", \"" << R.Message << "\", " << R.Line << ", " << R.Column << "}";
}

inline std::string SQLTextOf(const TExpToken* Token) {
  std::string Text;
  ExpTokenToSQLText(Token, Text);
  return Text;
}

class GrammarTest : public ::testing::Test {
 protected:
  GrammarTest() {
    Parser.FErrorCode = KOLVEX_INVALIDFILTER;
    Parser.FErrorContext = "filter expression";
  }

  // The tree of the whole of Text; fails the test when the text goes on.
  TExpTokenHolder Parse(const std::string& Text, TParseOptions Options = kAllOptions) {
    Parser.SetExpression(Text, 1, 1);
    Parser.NextToken();
    TExpTokenHolder Tree(Parser.ParseExpression1(Options));
    EXPECT_EQ(Parser.Token(), TExpressionParser::kTokenEnd) << Text;
    return Tree;
  }

  // The error that parsing Text raises; code 0 when it parses.
  TRaised Raised(const std::string& Text, TParseOptions Options = kAllOptions) {
    try {
      Parse(Text, Options);
    } catch (const EKolvexEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return {};
  }

  // The filter error with Message at line 1, Column.
  static TRaised FilterError(const std::string& Message, int32_t Column) {
    return {KOLVEX_INVALIDFILTER, Message + " in filter expression", 1, Column};
  }

  TExpressionParser Parser{nullptr};
};

}  // namespace kolvex::grammar_test
