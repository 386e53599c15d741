// The condition-tree tests and edits, on parsed trees.
#include "engine/expr/token/exp_token_conditions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/core/base/data_types.h"
#include "engine/expr/tests/grammar_test_support.h"

namespace kolvex {
namespace {

using grammar_test::GrammarTest;
using grammar_test::SQLTextOf;

// Checks the yes/no searches over a condition tree and the edits that change such a tree in place,
// on trees parsed from SQL text. The searches run from a table of texts and expected answers. The
// edits flip a comparison, exchange two nodes or join conditions with AND, and are judged by the
// SQL text the tree gives afterwards and by the upper links between nodes.
struct TPredicateCase {
  const char* Text;
  bool Field, NonAggregateField, Constant, Not, TextSearch, Aggregate;
};

class ExpTokenConditionsTest : public GrammarTest {};

TEST_F(ExpTokenConditionsTest, PredicatesFollowTheirWalks) {
  // The two field flags part on aggregates: in SUM(Qty) > 5 the field lies inside SUM, so
  // NonAggregateField is false, and adding Qty beside the SUM turns it true.
  const TPredicateCase kCases[] = {
      {"1 = 1", false, false, true, false, false, false},
      {"Qty > 5", true, true, true, false, false, false},
      {"SUM(Qty) > 5", true, false, true, false, false, true},
      {"SUM(Qty) + Qty > 5", true, true, true, false, false, true},
      // The operand of a unary node is not searched for a NOT.
      {"NOT (NOT (Qty = 1))", true, true, true, true, false, false},
      {"-(NOT (Qty = 1)) = 1", true, true, true, false, false, false},
      {"Qty BETWEEN 1 AND 2", true, true, true, false, false, false},
      {"TEXTSEARCH('red' IN Notes)", true, true, true, false, true, false},
      {"UPPER(Name) IN ('A', 'B')", true, true, true, false, false, false},
  };
  for (const TPredicateCase& c : kCases) {
    TExpTokenHolder tree = Parse(c.Text);
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ExpTokenContainsField(tree.get()), c.Field);
    EXPECT_EQ(ExpTokenContainsNonAggregateField(tree.get()), c.NonAggregateField);
    EXPECT_EQ(ExpTokenContainsConstant(tree.get()), c.Constant);
    EXPECT_EQ(ExpTokenContainsNot(tree.get()), c.Not);
    EXPECT_EQ(ExpTokenContainsTextSearch(tree.get()), c.TextSearch);
    EXPECT_EQ(ExpTokenContainsAggregate(tree.get()), c.Aggregate);
  }
}

TEST_F(ExpTokenConditionsTest, AggregatesBelowACompareNodeAreNotSearched) {
  TExpTokenHolder tree = Parse("SUM(Qty) > 5");
  // The type is overwritten after parsing, so the same SUM still lies below the root and the node
  // type alone changes the answer from the table's true.
  tree->FTokenType = etCOMPARE;
  EXPECT_FALSE(ExpTokenContainsAggregate(tree.get()));
}

TEST_F(ExpTokenConditionsTest, FlippingKeepsTheMeaning) {
  const std::pair<const char*, const char*> kCases[] = {
      {"5 < x", "x > 5"}, {"5 >= x", "x <= 5"}, {"5 = x", "x = 5"}, {"5 <> x", "x <> 5"}};
  for (const auto& [text, flipped] : kCases) {
    TExpTokenHolder tree = Parse(text);
    FlipCompareExpToken(*tree);
    EXPECT_EQ(SQLTextOf(tree.get()), flipped);
  }
}

TEST_F(ExpTokenConditionsTest, ExchangedNodesTakeEachOthersPlaces) {
  TExpTokenHolder tree = Parse("(a = 1 AND b = 2) AND c = 3");
  TExpToken* inner = tree->FLeftExpToken;
  TExpToken* a = inner->FLeftExpToken;
  TExpToken* c = tree->FRightExpToken;
  // The exchange is handed just the two nodes, so these links tell it which parents hold them.
  a->FUpperExpToken = inner;
  c->FUpperExpToken = tree.get();
  ExchangeExpTokens(*a, *c);
  EXPECT_EQ(SQLTextOf(tree.get()), "c = 3 AND b = 2 AND a = 1");
  EXPECT_EQ(a->FUpperExpToken, tree.get());
  EXPECT_EQ(c->FUpperExpToken, inner);
  // Two operands of one parent swap sides.
  TExpToken* b = inner->FRightExpToken;
  b->FUpperExpToken = inner;
  ExchangeExpTokens(*c, *b);
  EXPECT_EQ(SQLTextOf(tree.get()), "b = 2 AND c = 3 AND a = 1");
}

TEST_F(ExpTokenConditionsTest, AppendAndBuildsALeftDeepChain) {
  TExpToken* expression = nullptr;
  TExpTokenHolder first = Parse("a = 1");
  TExpTokenHolder second = Parse("b = 2");
  // The first append finds a null expression and makes the condition itself the root; the second
  // puts that root on the left of a new AND node. Ownership passes with release().
  AppendAndExpToken(expression, first.release());
  AppendAndExpToken(expression, second.release());
  TExpTokenHolder whole(expression);
  EXPECT_EQ(SQLTextOf(whole.get()), "a = 1 AND b = 2");
  EXPECT_EQ(whole->FTokenOperator, eoAND);
  EXPECT_EQ(whole->FDataType, kDataTypeBoolean);
  EXPECT_EQ(whole->FLeftExpToken->FUpperExpToken, whole.get());
}

}  // namespace
}  // namespace kolvex
