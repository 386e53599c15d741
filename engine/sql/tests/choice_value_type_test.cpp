// NULLIF, COALESCE, IFNULL, IF and CASE under a unary minus or plus, ABS and
// ROUND, with arguments of every numeric type: the choice takes the type the
// verifier gives it from all its arguments (the larger size, else the first
// one's), its value is converted to that type whichever argument it comes
// from, and the operator above reads it as such. An unconverted INTEGER
// image read as a FLOAT gave values like 2.1e-314.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/text/sql_text.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

class ChoiceValueTypeTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    RunAll(
        {"CREATE TABLE one (i INTEGER, s SMALLINT, l LARGEINT, f FLOAT, m MONEY, "
         "b DECIMAL(10,2), n INTEGER)",
         "INSERT INTO one (i, s, l, f, m, b) VALUES (48, -7, -5000000000, 2.5, -3.75, 12.35)"});
  }

  // The types of the result's visible columns, "|" between them.
  std::string ResultTypes() {
    std::string Types;
    for (uint16_t Pos = 1; Pos <= result_->FieldCount(); ++Pos) {
      const TFieldDefinition& Field = result_->GetFieldDefinitionByPos(Pos);
      if (Field.Hidden) continue;
      Types += (Types.empty() ? "" : "|") +
               DataTypeToSQLStr(Field.DataType, Field.SubType, Field.DataSize, Field.DataDecimals);
    }
    return Types;
  }
};

TEST_F(ChoiceValueTypeTest, SignsAbsAndRoundReadTheChoiceInItsOwnType) {
  const struct {
    const char* Choice;
    const char* Type;  // of the choice, and so of each of the four columns
    const char* Rows;  // -choice|+choice|ABS(choice)|ROUND(choice)
  } cases[] = {
      {"NULLIF(48, 0.5)", "FLOAT", "-48|48|48|48"},
      {"NULLIF(i, 0.5)", "FLOAT", "-48|48|48|48"},
      {"NULLIF(s, i)", "INTEGER", "7|-7|7|-7"},
      {"NULLIF(i, l)", "LARGEINT", "-48|48|48|48"},
      {"NULLIF(i, f)", "FLOAT", "-48|48|48|48"},
      {"NULLIF(l, f)", "LARGEINT", "5000000000|-5000000000|5000000000|-5000000000"},
      {"NULLIF(f, l)", "FLOAT", "-2.5|2.5|2.5|3"},
      {"NULLIF(s, m)", "MONEY", "7|-7|7|-7"},
      {"NULLIF(i, m)", "MONEY", "-48|48|48|48"},
      {"NULLIF(m, f)", "MONEY", "3.75|-3.75|3.75|-4"},
      {"NULLIF(f, m)", "FLOAT", "-2.5|2.5|2.5|3"},
      {"NULLIF(s, b)", "DECIMAL(0,2)", "7.00|-7.00|7.00|-7.00"},
      {"NULLIF(i, b)", "DECIMAL(0,2)", "-48.00|48.00|48.00|48.00"},
      {"NULLIF(l, b)", "DECIMAL(0,2)", "5000000000.00|-5000000000.00|5000000000.00|-5000000000.00"},
      {"NULLIF(f, b)", "DECIMAL(0,2)", "-2.50|2.50|2.50|3.00"},
      {"NULLIF(m, b)", "DECIMAL(0,2)", "3.75|-3.75|3.75|-4.00"},
      {"NULLIF(b, i)", "DECIMAL(0,2)", "-12.35|12.35|12.35|12.00"},
      {"NULLIF(b, f)", "DECIMAL(0,2)", "-12.35|12.35|12.35|12.00"},
      {"NULLIF(i, 48)", "INTEGER", "NULL|NULL|NULL|NULL"},
      {"NULLIF(s, 2.5 - 9.5)", "FLOAT", "NULL|NULL|NULL|NULL"},
      {"COALESCE(n, s, f)", "FLOAT", "7|-7|7|-7"},
      {"COALESCE(n, l, b)", "DECIMAL(0,2)",
       "5000000000.00|-5000000000.00|5000000000.00|-5000000000.00"},
      {"IFNULL(n THEN b ELSE s)", "DECIMAL(0,2)", "-12.35|12.35|12.35|12.00"},
      {"IF(i > 0 THEN s ELSE m)", "MONEY", "7|-7|7|-7"},
      {"CASE WHEN i < 0 THEN b ELSE m END", "DECIMAL(0,2)", "3.75|-3.75|3.75|-4.00"},
      {"CASE WHEN i > 0 THEN s ELSE l END", "LARGEINT", "7|-7|7|-7"},
  };
  for (const auto& Case : cases) {
    const std::string C = Case.Choice;
    EXPECT_EQ(Run("SELECT -" + C + ", +" + C + ", ABS(" + C + "), ROUND(" + C + ") FROM one"),
              Case.Rows)
        << C;
    EXPECT_EQ(ResultTypes(),
              std::string(Case.Type) + "|" + Case.Type + "|" + Case.Type + "|" + Case.Type)
        << C;
  }
}

}  // namespace
}  // namespace kolvex::sql_test
