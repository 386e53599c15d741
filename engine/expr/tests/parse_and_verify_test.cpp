// Texts through the whole front end, as a filter or a select item goes: the
// parser builds the tree, the verifier types it against the columns of a
// small table, and the result is the tree's SQL text with its type and size,
// or the one error the text raises.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/expr/tests/grammar_test_support.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {
namespace {

using grammar_test::GrammarTest;
using grammar_test::kFilterOptions;
using grammar_test::SQLTextOf;
using grammar_test::TRaised;

// The columns: Name (string of 20), Gain (float), Pins (integer), Since
// (date), Notes (memo).
bool ResolveParsedColumn(void*, TExpToken* Column) {
  struct TColumn {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
  };
  static const TColumn columns[] = {{"Name", kDataTypeString, kSubTypeNone, 21},
                                    {"Gain", kDataTypeFloat, kSubTypeNone, 8},
                                    {"Pins", kDataTypeInteger, kSubTypeNone, 4},
                                    {"Since", kDataTypeDate, kSubTypeNone, 4},
                                    {"Notes", kDataTypeBlob, kSubTypeMemo, 8}};
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (Column->FFieldName != columns[i].Name) continue;
    Column->FFieldNumber = static_cast<uint16_t>(i + 1);
    Column->FDataType = columns[i].DataType;
    Column->FSubType = columns[i].SubType;
    Column->SetDataSize(columns[i].DataSize);
    return true;
  }
  return false;
}

class ParseAndVerifyTest : public GrammarTest {
 protected:
  ParseAndVerifyTest() {
    Verifier.FErrorCode = KOLVEX_INVALIDFILTER;
    Verifier.FErrorContext = "filter expression";
    Verifier.SetFieldCallback(nullptr, &ResolveParsedColumn);
  }

  // The verified tree of Text, parsed with the filter's options.
  TExpTokenHolder Verified(const std::string& Text) {
    TExpTokenHolder tree = Parse(Text, kFilterOptions);
    Verifier.VerifyExpression(tree.get(), false, true);
    return tree;
  }

  TRaised VerifyRaised(const std::string& Text) {
    try {
      Verified(Text);
    } catch (const EKolvexEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return {};
  }

  TExpressionVerifier Verifier{nullptr};
};

TEST_F(ParseAndVerifyTest, TextsTypeAsTheirOperatorsAndFunctionsSay) {
  const struct {
    const char* Text;
    const char* SQLText;
    uint8_t DataType;
    int32_t DataSize;
  } rows[] = {
      {"Pins + 1", "Pins + 1", kDataTypeInteger, 4},
      {"Gain * 2", "Gain * 2", kDataTypeFloat, 8},
      {"Pins >= 8 AND Gain < 1.5", "Pins >= 8 AND Gain < 1.5", kDataTypeBoolean, 2},
      {"UPPER(Name)", "UPPER(Name)", kDataTypeString, 21},
      {"Name LIKE 'OP%'", "Name LIKE 'OP%'", kDataTypeBoolean, 2},
      {"Pins BETWEEN 4 AND 8", "Pins BETWEEN 4 AND 8", kDataTypeBoolean, 2},
      {"EXTRACT(YEAR FROM Since)", "EXTRACT(YEAR,Since)", kDataTypeInteger, 4},
      {"LENGTH(Name)", "LENGTH(Name)", kDataTypeInteger, 4},
      {"REPEAT('ab', 3)", "REPEAT('ab',3)", kDataTypeString, 7},
      {"CONCAT(NULL WITH 'x')", "CONCAT(NULL,'x')", kDataTypeString, 2},
      {"IF(Pins > 8 THEN 'many' ELSE 'few')", "IF(Pins > 8,'many','few')", kDataTypeString, 5},
      {"CAST(Pins AS VARCHAR(10))", "CAST(Pins,VARCHAR(10))", kDataTypeString, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    TExpTokenHolder tree = Verified(row.Text);
    ASSERT_NE(tree.get(), nullptr);
    EXPECT_EQ(SQLTextOf(tree.get()), row.SQLText);
    EXPECT_EQ(tree->FDataType, row.DataType);
    EXPECT_EQ(tree->DataSize(), row.DataSize);
  }
}

TEST_F(ParseAndVerifyTest, ATextThatParsesButDoesNotTypeRaisesAtItsOperand) {
  const TRaised parsed = VerifyRaised("Pins + 'x'");
  EXPECT_EQ(parsed.Code, KOLVEX_INVALIDFILTER);
  EXPECT_EQ(parsed.Line, 1);
  EXPECT_EQ(parsed.Column, 8);
  EXPECT_EQ(parsed.Message,
            "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, "
            "Date, Time, or Timestamp expression but instead found 'x' in filter expression");
  EXPECT_EQ(VerifyRaised("Nowhere = 1").Code, KOLVEX_INVALIDFILTER);
}

}  // namespace
}  // namespace kolvex
