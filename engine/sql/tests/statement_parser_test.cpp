// What the golden tables cannot show: positions under line offsets, the
// links between blocks and the nodes they own, the parameters of a whole
// statement, and the state a parse leaves in the shared parser.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/sql/tests/statement_dump.h"

namespace kolvex::sql_test {
namespace {

TEST(StatementParserTest, LineOffsetShiftsReportedLines) {
  EXPECT_EQ(ParseAndDump("SELECT a\nFROM t,\n  t", 1),
            "error 2:6 Duplicate table or table correlation name t in SELECT SQL statement");
  EXPECT_EQ(ParseAndDump("SELECT a\nFROM t,\n  t", 40),
            "error 41:6 Duplicate table or table correlation name t in SELECT SQL statement");
  EXPECT_EQ(ParseAndDump("DELETE FROM t\nCOMMIT INTERVAL 0", 10),
            "error 11:17 Expected Integer but instead found 0 in DELETE SQL statement");
}

// Each nested sub-select costs stack in the grammar's recursion; the nesting
// is bounded so that a text cannot exhaust it.
TEST(StatementParserTest, SubSelectNestingIsBounded) {
  auto Nested = [](int Depth) {
    std::string Text;
    for (int i = 0; i < Depth; ++i) Text += "SELECT a FROM t WHERE a IN (";
    Text += "SELECT b FROM u";
    return Text + std::string(Depth, ')');
  };
  const int Limit = TStatementContext::kMaxQueryNesting;
  EXPECT_EQ(ParseAndDump(Nested(Limit)).find("error"), std::string::npos);
  const std::string Deep = ParseAndDump(Nested(5000));
  const std::string Column = std::to_string((Limit + 1) * 28 + 1);
  EXPECT_EQ(Deep, "error 1:" + Column + " Query nested deeper than " + std::to_string(Limit) +
                      " levels in SELECT SQL statement");
}

class BlockLinksTest : public ::testing::Test {
 protected:
  void Parse(const std::string& Text) { Statement.ParseStatement(Root, Text, 1, 1); }

  TStatementContext Statement{nullptr};
  TDataQuery Root{Statement};
};

TEST_F(BlockLinksTest, SubSelectIsAChildWithItsOwnTextAndNodes) {
  Parse("SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) ; SELECT x");
  ASSERT_EQ(Root.FSubQueries.size(), 1u);
  TDataQuery& Sub = *Root.FSubQueries[0];
  EXPECT_EQ(Sub.ParentQuery(), &Root);
  EXPECT_EQ(Sub.FSubSelectType, stSubSelect);
  EXPECT_TRUE(Sub.FWantLiveResult);
  EXPECT_EQ(Sub.StatementText(), "SELECT c FROM u WHERE d = ?");
  EXPECT_EQ(Root.StatementText(),
            "SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) ;");
  // Nodes belong to the block that was being parsed when they were made.
  EXPECT_EQ(Sub.FWhereExpressionTokens->FSourceObject, &Sub);
  EXPECT_EQ(Root.FWhereExpressionTokens->FSourceObject, &Root);
  // Parameters are numbered across blocks in order of appearance.
  ASSERT_EQ(Statement.Parameters().size(), 2u);
  EXPECT_EQ(Statement.Parameters()[0]->FSourceObject, &Root);
  EXPECT_EQ(Statement.Parameters()[1]->FSourceObject, &Sub);
  // The text after ";" is left for the next statement.
  EXPECT_TRUE(Statement.FParser.CheckTokenSymbol("SELECT"));
}

TEST_F(BlockLinksTest, HiddenAggregatesFeedTheirExpression) {
  Parse("SELECT SUM(a) / COUNT(*) AS mean FROM t");
  ASSERT_EQ(Root.FResultFields.size(), 1u);
  const TResultField& Item = *Root.FResultFields[0];
  EXPECT_EQ(Item.FResultName, "mean");
  ASSERT_EQ(Root.FHiddenResultFields.size(), 2u);
  const TExpToken& Division = *Item.FExpressionTokens;
  EXPECT_EQ(Division.FLeftExpToken->FDataSource, Root.FHiddenResultFields[0].get());
  EXPECT_EQ(Division.FRightExpToken->FDataSource, Root.FHiddenResultFields[1].get());
  EXPECT_EQ(Root.FHiddenResultFields[0]->FExpressionLiteral, "SUM(a)");
  EXPECT_TRUE(Root.FHiddenResultFields[1]->FIsHidden);
  EXPECT_TRUE(Root.FHasAggregateCalcs);
}

TEST_F(BlockLinksTest, AggregateKeepsItsGivenNameAndDropsTheDefaultOne) {
  Parse("SELECT SUM(a) AS total, MAX(b) FROM t");
  EXPECT_EQ(Root.FResultFields[0]->FResultName, "total");
  EXPECT_EQ(Root.FResultFields[1]->FResultName, "");
  EXPECT_EQ(Root.FResultFields[1]->FieldName(), "b");
}

TEST_F(BlockLinksTest, ChildParseFailureLeavesTheParserAtTheEnclosingBlock) {
  EXPECT_THROW(Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER x)"), EKolvexEngineError);
  EXPECT_EQ(Statement.FParser.FObjectContext, &Root);
  EXPECT_EQ(Statement.Parameters().size(), 0u);
}

TEST_F(BlockLinksTest, OpenBlockIsNotParsedAgain) {
  Parse("SELECT a FROM t");
  Root.FIsOpen = true;
  Statement.FParser.SetExpression("SELECT b, c FROM u", 1, 1);
  Statement.FParser.NextToken();
  Root.ParseQuery(nullptr);
  EXPECT_EQ(Dump(Root), "SELECT items(a) tables(t)");
}

}  // namespace
}  // namespace kolvex::sql_test
