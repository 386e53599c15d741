/*
 * Drives the op amp search form through entries, tick boxes, operator buttons and focus changes,
 * and compares the SQL lines it sends to a recording back end with literal text. Statement tests
 * set criteria, call Count(), which marks the criteria modified and runs the count, and check the
 * lines returned. Range tests move the focus to an entry and check which columns were queried and
 * what the range panel shows. Every test or table case builds its own fixture, so no entry, canned
 * column end or recorded statement passes from one to the next.
 */
#include "app/search/find_op_amps.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/search/tests/recording_find_queries.h"

namespace kestrova {
namespace {

using TOpAmpFixture = search_test::TFormFixture<TFindOpAmps>;
using TLines = std::vector<std::string>;

// The double blank before each "or" is part of the expected text, since lines are compared whole.
// A form starts with the three topology boxes ticked, so this line is in the statement even when
// no criterion was entered.
constexpr char kOpAmpTopologyLine[] =
    "where (compprops like '%typevf|%'  or compprops like '%typecf|%'  or compprops like "
    "'%typeo|%')";

TEST(FindOpAmpsStatement, WorkedExampleTextForText) {
  TOpAmpFixture f;
  f.Form.SetEditText("EditSupplyVoltMin", "-5");
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Form.SetEditText("EditSlewRate", "10");
  // The supply bound is the span 5 - (-5) = 10, written without a band, while the slew rate 10 is
  // lowered by 1E-6 to 9.999999. The slew rate was entered last yet comes before the supply,
  // because the form fixes the order of the lines.
  EXPECT_EQ(f.Count(), (TLines{"select * from opamps", kOpAmpTopologyLine,
                               "and sr <> null and sr >= 9.999999", "and vccmin <> null ",
                               "and vccmin <= 10 and vccmax >= 10", "order by compname"}));
  EXPECT_EQ(f.CompTable, "opamps");
  EXPECT_EQ(f.CountCaption, "7");

  f.Form.SetEditText("EditInputCmvrMin", "-5");
  f.Form.SetEditText("EditInputCmvrMax", "3.5");
  // The window is compared relative to the rails: -5 - (-5) = 0 becomes 1E-6 with the band added,
  // and 3.5 - 5 = -1.5 becomes -1.500001 with it subtracted. The iterators pick the two lines just
  // before "order by".
  const TLines lines = f.Count();
  EXPECT_EQ(TLines(lines.end() - 3, lines.end() - 1),
            (TLines{"and vinmin <> null and vinmax <> null",
                    "and vinmin <= 1E-6 and vinmax >= -1.500001"}));
}

// The lines of each case after the topology line, text for text.
TEST(FindOpAmpsStatement, EdgeCases) {
  struct TOpAmpCase {
    const char* Name;
    std::function<void(TFindBase&)> Set;
    TLines Lines;
  } const cases[] = {
      {"V+ alone: V- becomes 0",
       [](TFindBase& form) { form.SetEditText("EditSupplyVoltMax", "5"); },
       {"and vccmin <> null ", "and vccmin <= 5 and vccmax >= 5"}},
      {"equal supplies span 0",
       [](TFindBase& form) {
         // A span of 3 - 3 = 0 is still a criterion: the supply lines are written, not left out.
         form.SetEditText("EditSupplyVoltMin", "3");
         form.SetEditText("EditSupplyVoltMax", "3");
       },
       {"and vccmin <> null ", "and vccmin <= 0 and vccmax >= 0"}},
      {"a price typed from the point, never focused",
       [](TFindBase& form) {
         // The price bound has no 1E-6 band, and ".5" gains a leading zero, so the line ends in
         // 0.5 and not in 0.500001.
         form.SetEditText("EditPrice", ".5");
         form.SetFocus("EditPrice");
       },
       {"and price <> null and price <= 0.5"}},
      {"decompensated and unity gain stable together",
       [](TFindBase& form) {
         // The two boxes contradict each other, but both lines are written, so no part can match
         // this statement.
         form.SetBox("ChkDecomp", true);
         form.SetBox("ChkUnityStable", true);
       },
       {"and compprops like '%typeDCOMP|%'", "and compprops not like '%typeDCOMP|%'"}},
      {"flags, channels and packages in build order",
       [](TFindBase& form) {
         // The boxes are ticked in another order than their lines come out: the Q grade line
         // precedes the rail-to-rail one, and packs precedes pack5. Boxes of one group, such as
         // the two packages, are joined with "or" inside brackets, while the groups are joined
         // with "and".
         form.SetBox("ChkRailToRailOutput", true);
         form.SetBox("ChkQgrade", true);
         form.SetBox("ChkPackSOT553", true);
         form.SetBox("ChkPackSOIC", true);
         form.SetBox("ChkPartsQuad", true);
       },
       {"and compprops like '%typeQGRADE|%'", "and rroutput = 'Yes'",
        "and (compprops like '%partq|%')",
        "and (compprops like '%packs|%' or compprops like '%pack5|%')"}},
      {"criteria in build order, temperatures after the supply",
       [](TFindBase& form) {
         // Gain is entered first and written last. The band widens each bound in the direction of
         // its operator: -40 under "<=" rises to -39.999999, and 100 under ">=" drops to
         // 99.999999.
         form.SetEditText("EditOpenLoopGain", "100");
         form.SetEditText("EditTempMin", "-40");
         form.SetEditText("EditTcVos", "2");
         form.SetEditText("EditSupplyVoltMin", "0");
         form.SetEditText("EditSupplyVoltMax", "12");
         form.SetEditText("EditBand", "1");
         form.SetEditText("EditOutputCurr", "20");
       },
       {"and bw <> null and bw >= 0.999999", "and vccmin <> null ",
        "and vccmin <= 12 and vccmax >= 12", "and Tmin <> null and Tmin <= -39.999999",
        "and TcVos <> null and TcVos <= 2.000001", "and io <> null and io >= 19.999999",
        "and gain <> null and gain >= 99.999999"}},
      {"total supply range, three lines",
       [](TFindBase& form) {
         // Unlike the supply pair, which is reduced to one span, both ends are tested here: 3 and
         // 5 must each lie between vccmin and vccmax, with 1E-6 of slack on either side.
         form.SetEditText("EditTsvrMin", "3");
         form.SetEditText("EditTsvrMax", "5");
       },
       {"and vccmin <> null and vccmax <> null ",
        "and vccmin <= 3.000001 and vccmax >= 2.999999",
        "and vccmin <= 5.000001 and vccmax >= 4.999999"}},
      {"output swing relative to the rails",
       [](TFindBase& form) {
         // The output limits are offsets from the rails too: 0.1 - 0 = 0.1 gives 0.100001, and 4.9
         // - 5 = -0.1 gives -0.100001.
         form.SetEditText("EditSupplyVoltMin", "0");
         form.SetEditText("EditSupplyVoltMax", "5");
         form.SetEditText("EditOutputVoltMin", "0.1");
         form.SetEditText("EditOutputVoltMax", "4.9");
       },
       {"and vccmin <> null ", "and vccmin <= 5 and vccmax >= 5",
        "and voutmin <> null and voutmax <> null",
        "and voutmin <= 0.100001 and voutmax >= -0.100001"}},
      {"a window without both supplies adds nothing",
       [](TFindBase& form) {
         form.SetEditText("EditInputCmvrMin", "0");
         form.SetEditText("EditInputCmvrMax", "3");
       },
       {}},
  };
  for (const TOpAmpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpAmpFixture f;
    c.Set(f.Form);
    // A case with empty Lines still expects this complete statement, which is how the last case
    // shows that its two entries were ignored.
    TLines expected = {"select * from opamps", kOpAmpTopologyLine};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back("order by compname");
    EXPECT_EQ(f.Count(), expected);
  }
}

// Counting with V+ alone does more than assume 0 for V-: it writes the 0 into the form's entry,
// where later steps find it like a typed value.
TEST(FindOpAmpsStatement, SupplyFilledInBecomesAnEntry) {
  TOpAmpFixture f;
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Count();
  EXPECT_EQ(f.Form.EditText("EditSupplyVoltMin"), "0");
}

// With all three boxes clear the topology line disappears as a whole, and "where" goes with it.
TEST(FindOpAmpsStatement, UntickedTopologyMatchesEveryTopology) {
  TOpAmpFixture f;
  for (const char* box : {"ChkOpAmpTypeVoltFeed", "ChkOpAmpTypeCurrFeed", "ChkOpAmpTypeOther"})
    f.Form.SetBox(box, false);
  EXPECT_EQ(f.Count(), (TLines{"select * from opamps", "order by compname"}));
}

// Every criterion goes, the DC page's TcVos and common-mode rows and the
// temperature operators included: the count is that of a new form.
TEST(FindOpAmpsNewSearch, ResetsEveryCriterionOnEveryPage) {
  TOpAmpFixture f;
  f.Form.SetEditText("EditSupplyVoltMin", "-5");
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Form.SetEditText("EditTcVos", "3");
  f.Form.OperatorClick("BtnTcVosOper");
  f.Form.SetEditText("EditInputCmvrMin", "-5");
  f.Form.SetEditText("EditInputCmvrMax", "3.5");
  f.Form.SetEditText("EditSlewRate", "10");
  f.Form.SetEditText("EditPrice", "2");
  f.Form.SetEditText("EditTempMin", "-40");
  f.Form.OperatorClick("BtnTempMinOper");
  f.Form.OperatorClick("BtnVoltNoiseOper");
  f.Form.SetBox("ChkOpAmpTypeOther", false);
  f.Form.SetBox("ChkPackDIP", true);
  f.Form.PageChange("AC Parameters");
  // Taken after the whole setup, so that the comparison below sees only the counts NewSearch()
  // runs itself.
  const std::size_t countsBefore = f.Queries.Counts.size();

  f.Form.NewSearch();
  EXPECT_EQ(f.Form.ActivePage(), "OpAmp Type");
  for (const char* edit : {"EditTcVos", "EditInputCmvrMin", "EditInputCmvrMax", "EditSupplyVoltMin",
                           "EditSlewRate", "EditPrice", "EditTempMin"})
    EXPECT_EQ(f.Form.EditText(edit), "") << edit;
  for (const auto& [button, caption] :
       {std::pair{"BtnTcVosOper", "<="}, std::pair{"BtnTempMinOper", "<="},
        std::pair{"BtnVoltNoiseOper", "<="}})
    EXPECT_EQ(f.Form.OperatorCaption(button), caption) << button;
  EXPECT_TRUE(f.Form.BoxTicked("ChkOpAmpTypeOther"));
  EXPECT_FALSE(f.Form.BoxTicked("ChkPackDIP"));
  EXPECT_FALSE(f.Form.bFindParamsModified);
  // One count, of the criteria a new form starts with.
  EXPECT_EQ(f.Queries.Counts.size(), countsBefore + 1);
  EXPECT_EQ(f.Queries.Counts.back(),
            (TLines{"select * from opamps", kOpAmpTopologyLine, "order by compname"}));
}

// Derived ranges: which statements run, and what the labels show.
TEST(FindOpAmpsRange, SupplyAndWindowRanges) {
  struct TDerivedCase {
    const char* Name;
    const char* Edit;
    const char* Minus;
    const char* Plus;
    std::vector<std::string> Columns;  // statements in order
    TRangePanel DC;
  } const cases[] = {
      {"V- for the V+ typed", "EditSupplyVoltMin", "", "5", {"vccmax", "vccmin"},
       {kMinimumCaption, "-31 ", kMaximumCaption, "2.3 "}},
      {"V+ for the V- typed", "EditSupplyVoltMax", "-5", "", {"vccmin", "vccmax"},
       {kMinimumCaption, "-2.3 ", kMaximumCaption, "31 "}},
      {"lowest common-mode voltage", "EditInputCmvrMin", "0", "5", {"vinmin"},
       {kMinimumCaption, "-0.2 V", "", ""}},
      {"highest common-mode voltage", "EditInputCmvrMax", "0", "5", {"vinmax"},
       {"", "", kMaximumCaption, "4.5 V"}},
      {"highest output voltage", "EditOutputVoltMax", "0", "5", {"voutmax"},
       {"", "", kMaximumCaption, "5 V"}},
      {"V+ for a V- left empty", "EditSupplyVoltMax", "", "", {}, {}},
  };
  for (const TDerivedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpAmpFixture f;
    // The ends are given as low, then high. With V+ at 5, V- runs from 5 - 36 = -31 to 5 - 2.7 =
    // 2.3; with V- at -5, V+ runs from -5 + 2.7 = -2.3 to -5 + 36 = 31. The inner ends 4.5 and 5.5
    // reach no label.
    f.Queries.Ends["vccmin"] = {true, 2.7L, 4.5L};
    f.Queries.Ends["vccmax"] = {true, 5.5L, 36.0L};
    // Window ends are offsets from a rail: 0 + (-0.2) = -0.2 V from V-, and 5 + (-0.5) = 4.5 V
    // from V+.
    f.Queries.Ends["vinmin"] = {true, -0.2L, 1.5L};
    f.Queries.Ends["vinmax"] = {true, -2.0L, -0.5L};
    // voutmax: no part matches, so the rail shows alone.
    f.Form.SetEditText("EditSupplyVoltMin", c.Minus);
    f.Form.SetEditText("EditSupplyVoltMax", c.Plus);
    // Moving the focus is what runs the range statements, so both supplies have to be entered
    // before it.
    f.Form.SetFocus(c.Edit);
    EXPECT_EQ(f.Queries.RangeColumns, c.Columns);
    EXPECT_EQ(f.Form.DCRange, c.DC);
    // This covers the last case too: a supply entry whose partner is empty leaves the panel blank
    // without raising the message.
    EXPECT_FALSE(f.Form.bMessageInFront);
  }
}

// V- has to stay empty, so the test moves the focus without calling Count(), which would fill in
// 0. The output minimum is relative to V- and gets the message instead of a statement; the
// common-mode maximum does not depend on V-, so its focus clears the message and queries one
// column.
TEST(FindOpAmpsRange, WindowEntryWithoutItsSupplyShowsTheMessage) {
  TOpAmpFixture f;
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Form.SetFocus("EditOutputVoltMin");
  EXPECT_TRUE(f.Form.bMessageInFront);
  EXPECT_EQ(f.Form.LabMessage, kSupplyVoltageMessage);
  EXPECT_TRUE(f.Queries.Ranges.empty());
  f.Form.SetFocus("EditInputCmvrMax");  // needs V+ only
  EXPECT_FALSE(f.Form.bMessageInFront);
  EXPECT_EQ(f.Queries.RangeColumns, std::vector<std::string>{"vinmax"});
}

}  // namespace
}  // namespace kestrova
