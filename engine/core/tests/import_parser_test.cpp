/*
 * Checks how TImportParser splits import text into tokens and what its errors report. Tokens
 * collects the stream of one text up to and including the end token. ErrorOf runs an action on a
 * parser prepared for errors and returns the message, line and column raised. Both set the text
 * last, after the delimiter or the error details.
 */
#include "engine/core/text/import_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/base/engine_error.h"

namespace kolvex {
namespace {

using Token = std::pair<int, std::string>;  // code, value

std::vector<Token> Tokens(const char* Text, char Delimiter = ',') {
  TImportParser parser;
  parser.SetFieldDelimiter(Delimiter);
  parser.SetExpression(Text);
  std::vector<Token> tokens;
  for (;;) {
    const char code = parser.NextToken();
    // Stored before the loop stops, so an expected list closes with the end token, code 0 and
    // empty text.
    tokens.emplace_back(code, parser.TokenAsString());
    if (code == 0) break;
  }
  return tokens;
}

TEST(ImportParserTest, TokenStreams) {
  // Code 1 is unquoted text, 3 and 4 are text in single and double quotes, and a delimiter or line
  // end is its own character code. Blanks before a value are dropped, those after it are kept. A
  // doubled quote yields one quote even in unquoted text: a''b gives a'b.
  struct {
    const char* Text;
    char Delimiter;
    std::vector<Token> Expected;
  } const cases[] = {
      {"'it''s',12\r", ',', {{3, "it's"}, {',', ","}, {1, "12"}, {13, "\r"}, {0, ""}}},
      {"\"say \"\"hi\"\"\";x\n",
       ';',
       {{4, "say \"hi\""}, {';', ";"}, {1, "x"}, {10, "\n"}, {0, ""}}},
      {"a,,b", ',', {{1, "a"}, {',', ","}, {',', ","}, {1, "b"}, {0, ""}}},
      {"  lead, trail  \r\n",
       ',',
       {{1, "lead"}, {',', ","}, {1, "trail  "}, {13, "\r"}, {10, "\n"}, {0, ""}}},
      {"x\"y'z\tw|v", '|', {{1, "x\"y'z\tw"}, {'|', "|"}, {1, "v"}, {0, ""}}},
      {"'a''b'''", ',', {{3, "a'b'"}, {0, ""}}},
      {"a''b\"\"c", ',', {{1, "a'b\"c"}, {0, ""}}},
      {"", ',', {{0, ""}}},
      // A delimiter whose code is also a token code is still only a delimiter.
      {"m\x04\x04x", '\x04', {{1, "m"}, {4, "\x04"}, {4, "\x04"}, {1, "x"}, {0, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Tokens(c.Text, c.Delimiter), c.Expected);
  }
}

TEST(ImportParserTest, TheEndOfTheBufferIsStickyAndLinesAreCounted) {
  TImportParser parser;
  parser.SetExpression("ab\r\n  cd");
  EXPECT_EQ(parser.CurLine(), 1);
  parser.NextToken();
  parser.NextToken();
  parser.NextToken();
  parser.IncLine();
  EXPECT_EQ(parser.NextToken(), TImportParser::kUnquotedToken);
  EXPECT_EQ(parser.CurLine(), 2);
  EXPECT_EQ(parser.CurColumn(), 3);
  EXPECT_TRUE(parser.CheckTokenSymbol("CD"));
  EXPECT_FALSE(parser.CheckTokenString("cd"));
  // Two characters past the start of cd is the end of the text, where TokenPtr has to stay however
  // often NextToken is called.
  const char* end = parser.TokenPtr() + 2;
  EXPECT_EQ(parser.NextToken(), 0);
  EXPECT_EQ(parser.NextToken(), 0);
  EXPECT_EQ(parser.TokenPtr(), end);
}

// The message, line and column of the error raised by Action.
std::tuple<std::string, int, int> ErrorOf(const std::function<void(TImportParser&)>& Action,
                                          const char* Text) {
  TImportParser parser;
  parser.SetErrorCode(KOLVEX_IMPORTERROR);
  parser.SetErrorTableName("parts");
  parser.SetErrorContext("import");
  parser.SetExpression(Text);
  try {
    Action(parser);
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_IMPORTERROR);
    EXPECT_EQ(e.ErrorTableName, "parts");
    return {e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
  }
  // Reached when Action raised nothing, so the comparison fails with a readable text.
  return {"no error", 0, 0};
}

TEST(ImportParserTest, ErrorMessagesWithTheirPositions) {
  using Result = std::tuple<std::string, int, int>;
  // The position is where the token starts, not where the text ran out: the quote stands at column
  // 3, after the 1 and the comma.
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  while (p.NextToken() != 0) {
                  }
                },
                "1,'open\r\n"),
            Result("Expected ' but instead found 'open in import", 1, 3));
  // A line end counts as nothing found, so the message says Missing, as it does for an empty text
  // below.
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  p.NextToken();
                  p.ExpectedTokenError(',');
                },
                "\r"),
            Result("Missing , in import", 1, 1));
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  p.NextToken();
                  p.ExpectedExpressionError("a value");
                },
                "x"),
            Result("Expected a value but instead found x in import", 1, 1));
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  p.NextToken();
                  p.ExpectedExpressionError("a value");
                },
                ""),
            Result("Missing a value in import", 1, 1));
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  p.NextToken();
                  p.InvalidExpressionError();
                },
                ""),
            Result("Invalid expression  found  in import", 1, 1));
  EXPECT_EQ(ErrorOf(
                [](TImportParser& p) {
                  p.NextToken();
                  p.InvalidError("Bad date");
                },
                " d"),
            Result("Bad date in import", 1, 2));
}

}  // namespace
}  // namespace kolvex
