/*
 * Checks the comparator form's count and range statements, its New Search reset and its
 * common-mode range against recorded queries. The base line already holds a condition, so no row
 * has to handle being first. Conditions follow the form's build order, not the order of entry,
 * except that a focused row moves to the end. The tests therefore set boxes, edits and operators
 * first and then focus or count, since focusing builds a range statement and counting the full
 * one.
 */
#include "app/search/find_comparators.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/search/tests/recording_find_queries.h"

namespace kestrova {
namespace {

using TComparatorFixture = search_test::TFormFixture<TFindComparators>;
using TComparatorLines = std::vector<std::string>;

// The trailing blank belongs to the compared text.
constexpr char kComparatorBaseLine[] = "select * from comparators where compname <> '' ";

// The lines after the base line, text for text; the base line holds
// "where ", so every condition opens with "and ".
TEST(FindComparatorsStatement, EdgeCases) {
  struct TComparatorCase {
    const char* Name;
    std::function<void(TFindComparators&)> Set;
    TComparatorLines Lines;
  } const cases[] = {
      {"nothing set", [](TFindComparators&) {}, {}},
      {"two output types",
       [](TFindComparators& form) {
         // Ticked boxes of one group are joined with "or" in the form's order: ChkTypeDiff is
         // ticked first, yet typepp leads.
         form.SetBox("ChkTypeDiff", true);
         form.SetBox("ChkTypePushPull", true);
       },
       {"and (compprops like '%typepp|%' or compprops like '%typed|%')"}},
      {"tPHL under its operator, then toggled",
       [](TFindComparators& form) {
         form.SetEditText("EditTphl", "0.5");
         form.SetEditText("EditTrise", "0.5");
         // Toggling "<=" to ">=" also moves the tolerance to the other side: 0.5 gives 0.500001
         // for tphl but 0.499999 for trise.
         form.OperatorClick("BtnTriseOper");
         // An operator click focuses its edit, and a focused row is built last, so the focus is
         // dropped to get the plain build order.
         form.SetFocus("");
       },
       {"and tphl <> null and tphl <= 0.500001", "and trise <> null and trise >= 0.499999"}},
      {"price from the point",
       [](TFindComparators& form) { form.SetEditText("EditPrice", ".5"); },
       {"and price <> null and price <= 0.5"}},
      {"bias current in amperes",
       [](TFindComparators& form) { form.SetEditText("EditBiasCurr", "10"); },
       {"and ibstd <> null and ibstd <= 0.000000000010000000"}},
      {"split supply, upper-case null",
       [](TFindComparators& form) {
         // Both supply columns are compared with the span 5 - (-5) = 10, without a tolerance. The
         // comparison is case-sensitive, so "NULL" here and "null" in the other rows must stay as
         // they are.
         form.SetEditText("EditSupplyVoltMin", "-5");
         form.SetEditText("EditSupplyVoltMax", "5");
       },
       {"and vccmin <> NULL ", "and vccmin <= 10 and vccmax >= 10"}},
      {"V+ alone: V- becomes 0 and the window uses it",
       [](TFindComparators& form) {
         // With V- taken as 0, the lower limit becomes 0 - 0 + 0.000001, which the statement
         // writes as 1E-6, and the upper becomes 3 - 3.3 - 0.000001 = -0.300001.
         form.SetEditText("EditSupplyVoltMax", "3.3");
         form.SetEditText("EditInputCmvrMin", "0");
         form.SetEditText("EditInputCmvrMax", "3");
         form.SetEditText("EditOutputCurr", "10");
       },
       {"and io <> null and io >= 9.999999", "and vinmin <> null and vinmax <> null",
        "and vinmin <= 1E-6 and vinmax >= -0.300001", "and vccmin <> NULL ",
        "and vccmin <= 3.3 and vccmax >= 3.3"}},
      {"common-mode window relative to the rails",
       [](TFindComparators& form) {
         // Limits turn into distances from the rails: -4 - (-5) + 0.000001 = 1.000001 above V-,
         // and 4 - 5 - 0.000001 = -1.000001 against V+.
         form.SetEditText("EditSupplyVoltMin", "-5");
         form.SetEditText("EditSupplyVoltMax", "5");
         form.SetEditText("EditInputCmvrMin", "-4");
         form.SetEditText("EditInputCmvrMax", "4");
       },
       {"and vinmin <> null and vinmax <> null", "and vinmin <= 1.000001 and vinmax >= -1.000001",
        "and vccmin <> NULL ", "and vccmin <= 10 and vccmax >= 10"}},
      {"the last rows in build order",
       [](TFindComparators& form) {
         // Typed first but built last. The "<=" tolerance is added to the signed value, so -40
         // becomes -39.999999.
         form.SetEditText("EditTempMin", "-40");
         form.SetEditText("EditSatVoltage", "0.4");
         form.SetEditText("EditOpenLoopGain", "90");
         form.SetEditText("EditTempMax", "85");
         // Each end of this supply range gets its own line, even when both ends are 5, so the same
         // pair of bounds appears twice.
         form.SetEditText("EditTsvrMin", "5");
         form.SetEditText("EditTsvrMax", "5");
       },
       {"and vccmin <> null and vccmax <> null ", "and vccmin <= 5.000001 and vccmax >= 4.999999",
        "and vccmin <= 5.000001 and vccmax >= 4.999999", "and gain <> null and gain >= 89.999999",
        "and satvoltage <> null and satvoltage <= 0.400001",
        "and Tmax <> null and Tmax >= 84.999999", "and Tmin <> null and Tmin <= -39.999999"}},
  };
  for (const TComparatorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new form for each case keeps boxes, operators and focus from carrying over into the next.
    TComparatorFixture f;
    c.Set(f.Form);
    TComparatorLines expected = {kComparatorBaseLine};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back("order by compname");
    EXPECT_EQ(f.Count(), expected);
    EXPECT_EQ(f.CompTable, "comparators");
  }
}

// The focused row's line is counted last and left out of its own range.
TEST(FindComparatorsStatement, FocusedRowCountedLastAndOutOfItsRange) {
  TComparatorFixture f;
  f.Form.SetEditText("EditTplh", "2");
  f.Form.SetEditText("EditTfall", "1");
  f.Form.SetFocus("EditTplh");
  // The range keeps just the null test for tplh; the count below brings its bound back as 2 +
  // 0.000001.
  EXPECT_EQ(f.Queries.Ranges.back(),
            (TComparatorLines{kComparatorBaseLine, "and tfall <> null and tfall <= 1.000001",
                              "and tplh <> null", "order by tplh"}));
  EXPECT_EQ(f.Count(),
            (TComparatorLines{kComparatorBaseLine, "and tfall <> null and tfall <= 1.000001",
                              "and tplh <> null and tplh <= 2.000001", "order by compname"}));
}

TEST(FindComparatorsNewSearch, UntickedOutputTypePageAndEmptyCount) {
  TComparatorFixture f;
  // This choice outlives New Search: the selection still reads 2 and the output voltage stays
  // disabled at the end, while boxes, edits and operators are reset.
  f.Form.RadOutputTypeVoltFeedClick(2);
  f.Form.SetBox("ChkTypeOther", true);
  f.Form.SetBox("ChkQgrade", true);
  f.Form.SetEditText("EditTempMax", "85");
  // Moves the operator away from its initial ">=", so the later check cannot pass on an untouched
  // button.
  f.Form.OperatorClick("BtnTempMaxOper");
  f.Form.SetEditText("EditSatVoltage", "1");
  f.Form.NewSearch();
  EXPECT_EQ(f.Form.ActivePage(), "Output Type");
  EXPECT_FALSE(f.Form.BoxTicked("ChkTypeOther"));
  EXPECT_FALSE(f.Form.BoxTicked("ChkQgrade"));
  EXPECT_EQ(f.Form.EditText("EditTempMax"), "");
  EXPECT_EQ(f.Form.OperatorCaption("BtnTempMaxOper"), ">=");
  // The saturation row's Clear leaves ">=", not its initial "<=".
  EXPECT_EQ(f.Form.OperatorCaption("BtnSatVoltageOper"), ">=");
  EXPECT_EQ(f.Form.iOutputTypeSelection, 2);
  EXPECT_FALSE(f.Form.bOutputVoltageEnabled);
  // The last count must carry no condition beyond the base line, which shows that it ran after the
  // reset and not before it.
  EXPECT_EQ(f.Queries.Counts.back(), (TComparatorLines{kComparatorBaseLine, "order by compname"}));
}

TEST(FindComparatorsRange, CommonModeMaxNeedsVPlus) {
  TComparatorFixture f;
  // vinmax is stored relative to V+, so its highest value -1.5 shows as 5 + (-1.5) = 3.5 V. The
  // lowest, -2.0, is not shown, and the minimum half of the panel stays empty.
  f.Queries.Ends["vinmax"] = {true, -2.0L, -1.5L};
  f.Form.SetEditText("EditSupplyVoltMin", "-5");
  f.Form.SetFocus("EditInputCmvrMax");
  // With V+ still empty the stored offset cannot be turned into a voltage, so a message stands in
  // front of the range.
  EXPECT_TRUE(f.Form.bMessageInFront);
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  // The focus leaves for the other limit and comes back, so the row is entered anew now that V+ is
  // filled in.
  f.Form.SetFocus("EditInputCmvrMin");
  f.Form.SetFocus("EditInputCmvrMax");
  EXPECT_FALSE(f.Form.bMessageInFront);
  EXPECT_EQ(f.Form.DCRange, (TRangePanel{"", "", kMaximumCaption, "3.5 V"}));
}

}  // namespace
}  // namespace kestrova
