/*
 * Drives the buffer form through a fixture that records the lines of its count and range
 * statements, and compares them text for text. The base line holds no condition, so whichever
 * condition comes first must open with "where" and the later ones with "and". The temperature
 * boxes start ticked and would take that first place, so cases about other rows untick them.
 * Focusing an edit builds a range statement, while counting builds the full one.
 */
#include "app/search/find_buffers.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/search/tests/recording_find_queries.h"

namespace kestrova {
namespace {

using TBufferFixture = search_test::TFormFixture<TFindBuffers>;
using TBufferLines = std::vector<std::string>;

// The doubled blanks before each "or" are part of the compared text; tidying them would break the
// tests.
constexpr char kBufferTemperatureLine[] =
    "(compprops like '%tempc|%'  or compprops like '%tempi|%'  or compprops like '%tempm|%'  or "
    "compprops like '%tempa|%'  or compprops like '%tempo|%')";

void UntickTemperatures(TFindBuffers& Form) {
  for (const char* box : {"ChkTempComm", "ChkTempInd", "ChkTempMil", "ChkTempAuto", "ChkTempOther"})
    Form.SetBox(box, false);
}

// Whole statements, text for text.
TEST(FindBuffersStatement, EdgeCases) {
  struct TBufferCase {
    const char* Name;
    std::function<void(TFindBuffers&)> Set;
    TBufferLines Lines;  // between the base line and "order by compname"
  } const cases[] = {
      {"as created: the temperature boxes ticked", [](TFindBuffers&) {},
       {std::string("where ") + kBufferTemperatureLine}},
      {"no temperature box", [](TFindBuffers& form) { UntickTemperatures(form); }, {}},
      {"rail-to-rail output before the temperature line",
       [](TFindBuffers& form) { form.SetBox("ChkRailToRailOutput", true); },
       {"where rroutput = 'Yes'", std::string("and ") + kBufferTemperatureLine}},
      {"slew rate as the first condition",
       [](TFindBuffers& form) {
         UntickTemperatures(form);
         // A ">=" bound is lowered by 0.000001, here 5 to 4.999999, so a part stored a rounding
         // error below 5 still matches.
         form.SetEditText("EditSlewRate", "5");
       },
       {"where sr <> null and sr >= 4.999999"}},
      {"price from the point",
       [](TFindBuffers& form) {
         UntickTemperatures(form);
         // Price takes no tolerance: ".5" is read as 0.5 and used as the bound unchanged.
         form.SetEditText("EditPrice", ".5");
       },
       {"where price <> null and price <= 0.5"}},
      {"split supply after the AC rows",
       [](TFindBuffers& form) {
         UntickTemperatures(form);
         // The supply is searched by its span, 5 - (-5) = 10, which must lie between vccmin and
         // vccmax. The entry order is supply, current, bandwidth, yet the bandwidth line comes
         // first in the statement.
         form.SetEditText("EditSupplyVoltMin", "-5");
         form.SetEditText("EditSupplyVoltMax", "5");
         form.SetEditText("EditOutputCurr", "50");
         form.SetEditText("EditNeg3dBBand", "100");
       },
       {"where neg3dbbw <> null and neg3dbbw >= 99.999999", "and vccmin <> null ",
        "and vccmin <= 10 and vccmax >= 10", "and io <> null and io >= 49.999999"}},
      {"V+ alone: the supply after the output current, the window on V- 0",
       [](TFindBuffers& form) {
         UntickTemperatures(form);
         // V- is left empty and counts as 0, so the span is 3.3. The supply lines now follow the
         // output current instead of preceding it as in the case above.
         form.SetEditText("EditSupplyVoltMax", "3.3");
         form.SetEditText("EditOutputCurr", "50");
         // The window is measured from the rails: 0.2 - 0 + 0.000001 gives 0.200001 for voutmin,
         // and 3.1 - 3.3 - 0.000001 gives -0.200001 for voutmax.
         form.SetEditText("EditOutputVoltMin", "0.2");
         form.SetEditText("EditOutputVoltMax", "3.1");
       },
       {"where io <> null and io >= 49.999999", "and vccmin <> null ",
        "and vccmin <= 3.3 and vccmax >= 3.3", "and voutmin <> null and voutmax <> null",
        "and voutmin <= 0.200001 and voutmax >= -0.200001"}},
  };
  for (const TBufferCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBufferFixture f;
    c.Set(f.Form);
    TBufferLines expected = {"select * from buffers"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back("order by compname");
    EXPECT_EQ(f.Count(), expected);
    EXPECT_EQ(f.CompTable, "buffers");
  }
}

TEST(FindBuffersStatement, FocusedSlewRateBuiltFirstStillFollowsWhere) {
  TBufferFixture f;
  UntickTemperatures(f.Form);
  f.Form.SetEditText("EditSlewRate", "5");
  f.Form.SetEditText("EditOffsetVolt", "1");
  f.Form.SetFocus("EditSlewRate");
  // The focused row comes last and loses its own bound, so the range covers the parts matching the
  // other criteria. Ordering by sr puts the lowest and highest values at the two ends of the
  // result.
  EXPECT_EQ(f.Queries.Ranges.back(),
            (TBufferLines{"select * from buffers", "where vos <> null and vos <= 1.000001",
                          "and sr <> null", "order by sr"}));
  EXPECT_EQ(f.Count(),
            (TBufferLines{"select * from buffers", "where vos <> null and vos <= 1.000001",
                          "and sr <> null and sr >= 4.999999", "order by compname"}));
}

// Entering V+ with V- empty: the range's own build sets V- to "0", so the
// V+ range runs from the lowest vccmin to the highest vccmax.
TEST(FindBuffersRange, VPlusRangeAfterVMinusFilledIn) {
  TBufferFixture f;
  // An entry holds whether there are rows, then the lowest and highest value. The four values
  // differ so that a mixed-up end shows: 4.5 or 5.5 in the panel would mean the wrong column end
  // was read.
  f.Queries.Ends["vccmin"] = {true, 2.7L, 4.5L};
  f.Queries.Ends["vccmax"] = {true, 5.5L, 36.0L};
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Form.SetFocus("EditSupplyVoltMax");
  EXPECT_EQ(f.Form.EditText("EditSupplyVoltMin"), "0");
  EXPECT_EQ(f.Form.DCRange, (TRangePanel{kMinimumCaption, "2.7 ", kMaximumCaption, "36 "}));
}

TEST(FindBuffersNewSearch, TicksTemperaturesUnticksTheRest) {
  TBufferFixture f;
  UntickTemperatures(f.Form);
  f.Form.SetBox("ChkDisabled", true);
  f.Form.SetBox("ChkPackLLP", true);
  f.Form.SetEditText("EditSlewRate", "5");
  // One click turns the initial ">=" into "<=", so finding ">=" after New Search shows that the
  // operator was reset too.
  f.Form.OperatorClick("BtnSlewRateOper");
  f.Form.NewSearch();
  EXPECT_EQ(f.Form.ActivePage(), "Buffer Type");
  EXPECT_TRUE(f.Form.BoxTicked("ChkTempMil"));
  EXPECT_FALSE(f.Form.BoxTicked("ChkDisabled"));
  EXPECT_FALSE(f.Form.BoxTicked("ChkPackLLP"));
  EXPECT_EQ(f.Form.OperatorCaption("BtnSlewRateOper"), ">=");
  // New Search runs this count itself, as the test never calls Count. With the slew rate, package
  // and disable conditions gone, the temperature line takes "where" again.
  EXPECT_EQ(f.Queries.Counts.back(),
            (TBufferLines{"select * from buffers", std::string("where ") + kBufferTemperatureLine,
                          "order by compname"}));
}

}  // namespace
}  // namespace kestrova
