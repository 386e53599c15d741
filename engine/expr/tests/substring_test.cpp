// SUBSTRING(text FROM start) without a count: the rest of the text from
// start, start below 1 counting as 1, and NULL (the empty text) once start
// is past the last character; the rest is measured on the text, not on the
// room of its operand.
#include <string>

#include "engine/expr/tests/constant_expression_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using SubstringTest = grammar_test::ConstantExpressionTest;

TEST_F(SubstringTest, FromAStartWithoutACountGivesTheRestOfTheText) {
  const struct {
    int Start;
    const char* Rest;
  } rows[] = {
      {1, "abcdef"}, {3, "cdef"}, {6, "f"}, {7, "NULL"}, {8, "NULL"}, {0, "abcdef"}, {-2, "abcdef"},
  };
  // The same text as a constant and in a cast whose room exceeds it.
  for (const char* Text : {"'abcdef'", "CAST('abcdef' AS VARCHAR(40))"}) {
    for (const auto& Row : rows) {
      const std::string Expression =
          "SUBSTRING(" + std::string(Text) + " FROM " + std::to_string(Row.Start) + ")";
      EXPECT_EQ(ValueOf(Expression), Row.Rest) << Expression;
    }
  }
  EXPECT_EQ(ValueOf("SUBSTRING('x' FROM 1)"), "x");
  EXPECT_EQ(ValueOf("SUBSTRING('x' FROM 2)"), "NULL");
}

}  // namespace
}  // namespace kolvex
