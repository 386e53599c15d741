// The lexer: golden tables of texts and the tokens, lines and columns they
// read as, and of texts and the exact messages and positions they raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/tests/grammar_test_support.h"

namespace kolvex {
namespace {

// Runs the lexer by itself, without the grammar, and compares every token it yields or error it
// raises with literal expectations. ReadAll turns a text into a list of TReadToken records for the
// token table, while the error fixture runs a text until something is thrown and returns the code,
// message and position. The last test walks a single parser through keywords, marks, a new node
// and clearing, so its steps depend on their order.
struct TReadToken {
  int Code;
  std::string Literal;
  std::string Value;
  int32_t Line;
  int32_t Column;
  bool operator==(const TReadToken&) const = default;
};

// Lets a failed comparison print the token's fields in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const TReadToken& T) {
  return Out << "{" << T.Code << ", \"" << T.Literal << "\", \"" << T.Value << "\", " << T.Line
             << ", " << T.Column << "}";
}

// Every token up to and including the end of the text.
std::vector<TReadToken> ReadAll(const std::string& Text, int32_t LineOffset = 1,
                                int32_t ColumnOffset = 1) {
  TExpressionParser Parser(nullptr);
  Parser.SetExpression(Text, LineOffset, ColumnOffset);
  std::vector<TReadToken> Tokens;
  // The end token is recorded before the loop tests for it, so every list closes with code 0. The
  // cap of 100 tokens keeps a lexer that fails to advance from looping forever.
  do {
    Parser.NextToken();
    // The cast keeps bytes above 127 positive where char is signed: the byte 0xFF is expected as
    // 255, not -1.
    Tokens.push_back({static_cast<uint8_t>(Parser.Token()), Parser.TokenLiteralString(),
                      Parser.TokenAsString(), Parser.CurLine(), Parser.GetCurColumn()});
  } while (Parser.Token() != TExpressionParser::kTokenEnd && Tokens.size() < 100);
  return Tokens;
}

TEST(ExpressionLexer, TextsReadAsTokensWithTheirPositions) {
  struct TCase {
    std::string Text;
    std::vector<TReadToken> Tokens;
    // Shifts columns on the first line only. In the first row a is reported in column 5, while the
    // plus sign after the line break is back in column 1.
    int32_t ColumnOffset = 1;
  };
  const std::vector<TCase> Cases{
      {"a--x\r\n+1",
       {{1, "a", "a", 1, 5}, {'+', "+", "+", 2, 1}, {6, "1", "1", 2, 2}, {0, "", "", 2, 3}},
       5},
      {"'It''s' [a''b] [x\"\"y] \"na\"\"me\"",
       {{3, "'It''s'", "It's", 1, 1},
        {2, "[a''b]", "a'b", 1, 9},
        {2, "[x\"\"y]", "x\"y", 1, 16},
        {4, "\"na\"\"me\"", "na\"me", 1, 23},
        {0, "", "", 1, 31}}},
      {"# #65x",
       {{5, "#", "#", 1, 1}, {5, "#65", "#65", 1, 3}, {1, "x", "x", 1, 6}, {0, "", "", 1, 7}}},
      {"1e+5 1e5+3",
       {{7, "1e+5", "1e+5", 1, 1},
        {7, "1e5", "1e5", 1, 6},
        {'+', "+", "+", 1, 9},
        {6, "3", "3", 1, 10},
        {0, "", "", 1, 11}}},
      {"12-3",
       {{6, "12", "12", 1, 1}, {'-', "-", "-", 1, 3}, {6, "3", "3", 1, 4}, {0, "", "", 1, 5}}},
      {".5 .x 1.2.3 1e .5.5",
       {{7, ".5", ".5", 1, 1},
        {'.', ".", ".", 1, 4},
        {1, "x", "x", 1, 5},
        {7, "1.2.3", "1.2.3", 1, 7},
        {7, "1e", "1e", 1, 13},
        {7, ".5", ".5", 1, 16},
        {7, ".5", ".5", 1, 18},
        {0, "", "", 1, 20}}},
      {"/* a\nb */ c", {{1, "c", "c", 2, 6}, {0, "", "", 2, 7}}},
      {"x$@!y \xE9t\xE9 _1 \xFF",
       {{1, "x$@!y", "x$@!y", 1, 1},
        {1, "\xE9t\xE9", "\xE9t\xE9", 1, 7},
        {1, "_1", "_1", 1, 11},
        {0xFF, "\xFF", "\xFF", 1, 14},
        {0, "", "", 1, 15}}},
      {"<>=(),*/?|",
       {{'<', "<", "<", 1, 1},
        {'>', ">", ">", 1, 2},
        {'=', "=", "=", 1, 3},
        {'(', "(", "(", 1, 4},
        {')', ")", ")", 1, 5},
        {',', ",", ",", 1, 6},
        {'*', "*", "*", 1, 7},
        {'/', "/", "/", 1, 8},
        {'?', "?", "?", 1, 9},
        {'|', "|", "|", 1, 10},
        {0, "", "", 1, 11}}},
      {"ab\rcd\ne\r\n\r\nf",
       {{1, "ab", "ab", 1, 1},
        {1, "cd", "cd", 2, 1},
        {1, "e", "e", 3, 1},
        {1, "f", "f", 5, 1},
        {0, "", "", 5, 2}}},
      {"\t\x01 -- only a comment", {{0, "", "", 1, 21}}},
      {"a/b-/*c*/-d",
       {{1, "a", "a", 1, 1},
        {'/', "/", "/", 1, 2},
        {1, "b", "b", 1, 3},
        {'-', "-", "-", 1, 4},
        {'-', "-", "-", 1, 10},
        {1, "d", "d", 1, 11},
        {0, "", "", 1, 12}}},
      {std::string("a\0b", 3), {{1, "a", "a", 1, 1}, {0, "", "", 1, 2}}},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ReadAll(Case.Text, 1, Case.ColumnOffset), Case.Tokens) << Case.Text;
  // The line offset carries on past a break, 10 becoming 11, but the column offset of 3 is dropped
  // there.
  EXPECT_EQ(ReadAll("\nx", 10, 3).front(), (TReadToken{1, "x", "x", 11, 1}));
}

using grammar_test::TRaised;

// Gives the parser a full error context, so that tests can check that each exception carries the
// table and database names besides its message.
class ExpressionLexerErrors : public ::testing::Test {
 protected:
  ExpressionLexerErrors() {
    Parser.FErrorCode = KOLVEX_INVALIDFILTER;
    Parser.FErrorDBName = "Stock";
    Parser.FErrorTableName = "Parts";
    // This ends up at the close of every message, as "in filter expression".
    Parser.FErrorContext = "filter expression";
  }

  // Loads the text, then runs Body, which must read its own tokens. If nothing is thrown the
  // result is an empty TRaised, so a missing error shows up as a mismatch in the caller.
  template <class TBody>
  TRaised Raised(const std::string& Text, TBody Body) {
    Parser.SetExpression(Text, 1, 1);
    try {
      Body();
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorTableName, "Parts");
      EXPECT_EQ(e.ErrorDatabaseName, "Stock");
      return {e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return {};
  }
  // Reads tokens until an error is raised.
  TRaised Scanned(const std::string& Text) {
    return Raised(Text, [&] {
      // The body is empty because reading is the whole point; a text without errors ends the loop
      // at the end token.
      while (Parser.NextToken() != TExpressionParser::kTokenEnd) {
      }
    });
  }

  TExpressionParser Parser{nullptr};
};

TEST_F(ExpressionLexerErrors, UnterminatedTokensAndComments) {
  struct TCase {
    std::string Text;
    TRaised Error;
  };
  const uint16_t Code = KOLVEX_INVALIDFILTER;
  // The position is where the unfinished token or comment opens, not where the text ran out, so
  // the string in the second row is reported at column 5. A line break ends a string but not a
  // comment. Comment errors quote the text from its very start, here including the a before the
  // comment.
  const std::vector<TCase> Cases{
      {"'abc", {Code, "Expected ' but instead found 'ab in filter expression", 1, 1}},
      {"x = 'abc\r\ny", {Code, "Expected ' but instead found 'ab in filter expression", 1, 5}},
      {"'", {Code, "Expected ' but instead found  in filter expression", 1, 1}},
      {"[abc", {Code, "Expected ] but instead found [ab in filter expression", 1, 1}},
      {"a\n  \"ab", {Code, "Expected \" but instead found \"a in filter expression", 2, 3}},
      {"a /* x", {Code, "Expected / but instead found a /* x in filter expression", 1, 3}},
      {"/* x\n y", {Code, "Expected / but instead found /* x\n y in filter expression", 1, 1}},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Scanned(Case.Text), Case.Error) << Case.Text;
}

TEST_F(ExpressionLexerErrors, ExpectedAndInvalidExpressionMessages) {
  const uint16_t Code = KOLVEX_INVALIDFILTER;
  // Wraps a raising call so that it runs with the first token marked as saved and the second one
  // current. Raise is captured by copy because the returned lambda outlives this parameter.
  auto AtSecondToken = [&](auto Raise) {
    return [&, Raise] {
      Parser.NextToken();
      Parser.MarkSaveToken();
      Parser.NextToken();
      Raise();
    };
  };
  EXPECT_EQ(Raised("a\n b", AtSecondToken([&] { Parser.ExpectedExpressionError("AND"); })),
            (TRaised{Code, "Expected AND but instead found b in filter expression", 2, 2}));
  EXPECT_EQ(Raised("a", AtSecondToken([&] { Parser.ExpectedExpressionError("AND"); })),
            (TRaised{Code, "Missing AND in filter expression", 1, 2}));
  // With true the message quotes the span from the saved token to the current one and takes the
  // saved token's position, so column 1 instead of 3.
  EXPECT_EQ(Raised("a b", AtSecondToken([&] { Parser.ExpectedExpressionError("NULL", true); })),
            (TRaised{Code, "Expected NULL but instead found a b in filter expression", 1, 1}));
  EXPECT_EQ(Raised("a b", AtSecondToken([&] { Parser.InvalidExpressionError(); })),
            (TRaised{Code, "Invalid expression b found  in filter expression", 1, 3}));
  EXPECT_EQ(Raised("a  LIKE", AtSecondToken([&] { Parser.InvalidExpressionError(true); })),
            (TRaised{Code, "Invalid expression a  LIKE found  in filter expression", 1, 1}));
  EXPECT_EQ(Raised("(", AtSecondToken([&] { Parser.ErrorIfNotSkipToken(')'); })),
            (TRaised{Code, "Missing ) in filter expression", 1, 2}));
  // One more token is read here, since the error is about what follows the first bar: b, in column
  // 5.
  EXPECT_EQ(Raised("a | b", AtSecondToken([&] {
                     Parser.NextToken();
                     Parser.ErrorIfNotToken('|');
                   })),
            (TRaised{Code, "Expected | but instead found b in filter expression", 1, 5}));
  // Brackets make a word a name, so [BETWEEN] does not satisfy the keyword, and the message quotes
  // it with its brackets.
  EXPECT_EQ(
      Raised("x [BETWEEN]", AtSecondToken([&] { Parser.ErrorIfNotSymbol("BETWEEN"); })),
      (TRaised{Code, "Expected BETWEEN but instead found [BETWEEN] in filter expression", 1, 3}));

  // The whole message of a filter error names the table and the position.
  try {
    Parser.SetExpression("'abc", 1, 1);
    Parser.NextToken();
    FAIL();
  } catch (const EKolvexEngineError& e) {
    // ErrorMessage holds just the middle part; what() adds the error number, the table name and
    // the position around it.
    EXPECT_STREQ(e.what(),
                 "Kolvex Engine Error # 10051 Filter error for the table 'Parts' - Expected ' but "
                 "instead found 'ab in filter "
                 "expression at line 1, column 1");
  }
}

TEST(ExpressionLexerTests, KeywordsNamesMarksAndNewNodes) {
  TExpressionParser Parser(nullptr);
  int Context = 0;
  Parser.FObjectContext = &Context;
  // With a column offset of 5, the two leading blanks put select in column 7, which the node is
  // expected to report at the end.
  Parser.SetExpression("  select [and] \"Or\" 'Abc'\r\n  + x", 1, 5);
  Parser.NextToken();
  EXPECT_TRUE(Parser.CheckTokenSymbol("SELECT"));
  EXPECT_TRUE(Parser.TokenIsSymbol());
  // All three marks are set on the same token, so the differences between the texts read back
  // later come from how each is extracted, not from where it starts.
  Parser.MarkStatement();
  Parser.MarkExpression();
  Parser.MarkSaveToken();
  // A mismatch returns false without moving on, which is why the next line still finds the
  // identifier.
  EXPECT_FALSE(Parser.SkipToken('('));
  EXPECT_TRUE(Parser.SkipToken(TExpressionParser::kTokenIdentifier));
  EXPECT_FALSE(Parser.CheckTokenSymbol("AND"));  // a keyword in brackets is a name
  EXPECT_TRUE(Parser.TokenIsSymbol());
  EXPECT_EQ(Parser.TokenAsString(), "and");
  Parser.NextToken();
  EXPECT_FALSE(Parser.CheckTokenSymbol("OR"));
  EXPECT_TRUE(Parser.TokenIsSymbol());
  Parser.NextToken();
  EXPECT_TRUE(Parser.TokenIsString());
  // String contents are compared without regard to case, and a string never passes as a keyword,
  // as the next line shows.
  EXPECT_TRUE(Parser.CheckTokenString("ABC"));
  EXPECT_FALSE(Parser.CheckTokenSymbol("Abc"));
  Parser.NextToken();  // + on line 2
  // The text runs up to the current token but leaves it out, and the line break and blanks before
  // it are trimmed.
  EXPECT_EQ(Parser.StatementAsString(), "select [and] \"Or\" 'Abc'");
  Parser.NextToken();
  // Inside the extracted text the line break is removed while the two blanks after it stay.
  EXPECT_EQ(Parser.ExpressionAsString(), "select [and] \"Or\" 'Abc'  +");

  // The node takes the saved token's text and position, and the saved column
  // keeps the first line's offset after the scan moved to the next line.
  TExpToken* Node = Parser.GetNewExpToken();
  // Unlike the two texts above, the node's literal keeps the line break and includes the current
  // token x.
  EXPECT_EQ(Node->FTokenLiteral, "select [and] \"Or\" 'Abc'\r\n  + x");
  EXPECT_EQ(Node->FLine, 1);
  EXPECT_EQ(Node->FColumn, 7);
  EXPECT_EQ(Node->FSourceObject, &Context);
  // The node was never put in a tree or holder, so the test has to free it.
  delete Node;

  Parser.ClearExpression();
  EXPECT_EQ(Parser.Token(), TExpressionParser::kTokenEnd);
  EXPECT_EQ(Parser.CurLine(), 0);
  EXPECT_EQ(Parser.GetExpression(), "");
}

}  // namespace
}  // namespace kolvex
