/*
 * Checks how SQL text is scanned into statements, with "?" in place of each named parameter, and
 * how a parameter list is filled from the names found. The scan starts at a position the caller
 * holds and leaves it where it stopped, so another call with the same position reads the next
 * statement. Positions count from 1, so a scan that uses up the whole text stops at its size plus
 * 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/params/kolvex_params.h"

namespace kolvex {
namespace {

struct TParserCase {
  const char* Name;
  std::string SQL;
  std::string Text;
  // Names in order of appearance, repeats kept, quotes and brackets removed. A lone colon gives a
  // "?" in Text but no entry here, so there can be fewer names than marks.
  std::vector<std::string> ParamNames;
  // Where the scan stops.
  int32_t Pos, Line, Column;
};

// One statement scanned from the start of each text.
TEST(ParamParserTest, StatementTextNamesAndEndPosition) {
  const TParserCase cases[] = {
      {"three name forms", "select * from t where a = :a and b = :\"x y\" and c = :[z]",
       "select * from t where a = ? and b = ? and c = ?", {"a", "x y", "z"}, 57, 1, 57},
      {"colons in strings, brackets and comments",
       "select ':no', \":no\", [a:b] -- :c\n/* :d */ where x = :e",
       "select ':no', \":no\", [a:b] -- :c\n/* :d */ where x = ?", {"e"}, 55, 2, 22},
      {"doubled quotes inside a string and a name", "select 'it'':s', :\"a\"\"b\"",
       "select 'it'':s', ?", {"a\"b"}, 25, 1, 25},
      {"a lone colon", "a = : and b", "a = ? and b", {}, 12, 1, 12},
      {"a name used twice", ":p + :p", "? + ?", {"p", "p"}, 8, 1, 8},
      {"CR LF counts one line", "select\r\n:p", "select\r\n?", {"p"}, 11, 2, 3},
      {"a lone CR and a lone LF count a line each", "a\rb\nc", "a\rb\nc", {}, 6, 3, 2},
      {"line breaks in strings and brackets count",
       "select 'a\nb', [c\r\nd], :x\nfrom t", "select 'a\nb', [c\r\nd], ?\nfrom t", {"x"}, 32,
       4, 7},
      {"an open comment runs to the end", "select /* :x\n", "select /* :x\n", {}, 14, 2, 1},
      {"name characters: high codes but not 255", "w=:a_1$@!\xE9\xFF",
       "w=?\xFF", {"a_1$@!\xE9"}, 12, 1, 12},
      {"a line comment stops at the line end", "a -- :x\r\n:y", "a -- :x\r\n?", {"y"}, 12, 2, 3},
  };
  for (const TParserCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLTextPosition position;
    const TParsedStatement statement = ParseSQLStatement(c.SQL, position);
    EXPECT_EQ(statement.Text, c.Text);
    EXPECT_EQ(statement.ParamNames, c.ParamNames);
    EXPECT_EQ(position.Pos, c.Pos);
    EXPECT_EQ(position.Line, c.Line);
    EXPECT_EQ(position.Column, c.Column);
  }
}

// Statements follow one another: each keeps the layout after its semicolon,
// the next starts at its first word, and each knows where it began.
TEST(ParamParserTest, StatementsAreCutAtSemicolons) {
  const std::string sql = "select 1; select :a;\r\n  -- next\r\n  select 3";
  TSQLTextPosition position;
  TParsedStatement first = ParseSQLStatement(sql, position);
  // The semicolon is dropped but the blank after it stays, and the scan stops on the next "s", at
  // 11.
  EXPECT_EQ(first.Text, "select 1 ");
  EXPECT_EQ(position.Pos, 11);
  EXPECT_EQ(sql[position.Pos - 1], 's');
  EXPECT_EQ(position.Column, 11);

  TParsedStatement second = ParseSQLStatement(sql, position);
  EXPECT_EQ(second.FirstLine, 1);
  EXPECT_EQ(second.FirstColumn, 11);
  EXPECT_EQ(second.Text, "select ?\r\n  -- next\r\n  ");
  EXPECT_EQ(second.ParamNames, std::vector<std::string>{"a"});
  EXPECT_EQ(position.Line, 3);
  EXPECT_EQ(position.Column, 3);

  TParsedStatement third = ParseSQLStatement(sql, position);
  EXPECT_EQ(third.Text, "select 3");
  EXPECT_EQ(third.FirstLine, 3);
  EXPECT_EQ(third.FirstColumn, 3);
  EXPECT_EQ(position.Pos, static_cast<int32_t>(sql.size()) + 1);
  EXPECT_EQ(position.Column, 11);
}

// The collection's form of the parser: items per named occurrence, the
// earlier items gone.
TEST(ParamParserTest, ParseSQLCreatesOneItemPerOccurrence) {
  TKolvexParams params;
  params.CreateParam(ftInteger, "old");
  TSQLTextPosition position;
  int32_t lastLine = 0, lastColumn = 0;
  std::string text;
  params.ParseSQL("update t set a = :v where b = :[k] or c = :v", position, lastLine, lastColumn,
                  /*CreateParams=*/true, text);
  EXPECT_EQ(text, "update t set a = ? where b = ? or c = ?");
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Param(0)->Name(), "v");
  EXPECT_EQ(params.Param(1)->Name(), "k");
  EXPECT_EQ(params.Param(2)->Name(), "v");
  // These tell where the statement began, not where the scan ended.
  EXPECT_EQ(lastLine, 1);
  EXPECT_EQ(lastColumn, 1);

  // Without CreateParams the items stay.
  position = {};
  // The position is reset first because the call before left it at the end of its own text.
  params.ParseSQL("select :other", position, lastLine, lastColumn, /*CreateParams=*/false, text);
  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(text, "select ?");
}

}  // namespace
}  // namespace kolvex
