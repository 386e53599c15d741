// The mechanics every find form shares, driven through the op-amp form over
// a recording back end.
#include "app/search/find_base.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/search/find_buffers.h"
#include "app/search/find_comparators.h"
#include "app/search/find_op_amps.h"
#include "app/search/tests/recording_find_queries.h"
#include "engine/core/text/text_formats.h"

namespace kestrova {
namespace {

using TBaseFixture = search_test::TFormFixture<TFindOpAmps>;
using TBaseLines = std::vector<std::string>;

// A ticked topology box adds a condition of its own, so tests that compare whole statements untick
// them first. Each box change would also run a count; bSkipQuery holds those back, so
// Queries.Counts keeps only what the test itself triggers.
void UntickTopology(TFindBase& Form) {
  Form.bSkipQuery = true;
  for (const char* box : {"ChkOpAmpTypeVoltFeed", "ChkOpAmpTypeCurrFeed", "ChkOpAmpTypeOther"})
    Form.SetBox(box, false);
  Form.bSkipQuery = false;
}

// The focused criterion's line is built before any other condition when no
// box is ticked: the assembled statements still open with "where ".
TEST(FindBaseKeyWords, FirstConditionReadsWhereWhateverTheBuildOrder) {
  TBaseFixture f;
  UntickTopology(f.Form);
  f.Form.SetEditText("EditSlewRate", "5");
  f.Form.SetEditText("EditOffsetVolt", "1");
  f.Queries.Ends["sr"] = {true, 2.0L, 30.0L};
  f.Form.SetFocus("EditSlewRate");
  ASSERT_EQ(f.Queries.Ranges.size(), 1u);
  // The range statement keeps the other criteria but drops the value of the focused one: sr must
  // only be non-null, so the typed 5 does not narrow its own range. The offset voltage still does,
  // as 1 + 1e-6 = 1.000001.
  EXPECT_EQ(f.Queries.Ranges[0], (TBaseLines{"select * from opamps",
                                             "where vos <> null and vos <= 1.000001",
                                             "and sr <> null", "order by sr"}));
  // QueryComponents returns without a count while this flag is clear, so it is set here whatever
  // the focus change left in it.
  f.Form.bFindParamsModified = true;
  f.Form.QueryComponents();
  EXPECT_EQ(f.Queries.Counts.back(),
            (TBaseLines{"select * from opamps", "where vos <> null and vos <= 1.000001",
                        "and sr <> null and sr >= 4.999999", "order by compname"}));
  // The lines themselves keep the key words they were built with.
  EXPECT_EQ(f.Form.FocusedItemSQL(), TBaseLines{"where sr <> null and sr >= 4.999999"});
  // ListSQL holds the assembled text with its key words put right, not the raw lines checked
  // above.
  EXPECT_EQ(f.Form.ListSQL, f.Queries.Counts.back());
}

TEST(FindBaseLines, GroupsEmptyEditsAndBlanks) {
  struct TLineCase {
    const char* Name;
    std::function<void(TFindBase&)> Set;
    TBaseLines Lines;  // the built lines after the base line
  } const cases[] = {
      {"nothing set, no box ticked",
       [](TFindBase& form) { UntickTopology(form); },
       {}},
      {"one ticked box in parentheses",
       [](TFindBase& form) {
         UntickTopology(form);
         form.SetBox("ChkOpAmpTypeVoltFeed", true);
       },
       {"where (compprops like '%typevf|%')"}},
      {"an edit holding one blank is 0 without band",
       [](TFindBase& form) {
         // A blank is not an empty edit: the criterion stays, and FormatSearchValue gives 0
         // without subtracting 1e-6, hence ">= 0" and not ">= -1E-6".
         UntickTopology(form);
         form.SetEditText("EditSlewRate", " ");
       },
       {"where sr <> null and sr >= 0"}},
      {"an empty edit adds nothing",
       [](TFindBase& form) {
         UntickTopology(form);
         form.SetEditText("EditSlewRate", "5");
         // The 5 typed first shows that the line follows the edit's present text; "sr >= 4.999999"
         // must not linger.
         form.SetEditText("EditSlewRate", "");
       },
       {}},
      {"a number no statement holds counts as 0",
       [](TFindBase& form) {
         // IsStatementNumber reads the formatted text back as a double and finds it out of range,
         // so FormatSearchValue writes "0" in its place.
         UntickTopology(form);
         form.SetEditText("EditSlewRate", "1e999");
       },
       {"where sr <> null and sr >= 0"}},
      {"a value that is not a number counts as 0",
       [](TFindBase& form) {
         // The conversion throws before the epsilon is added, so the bound is a plain 0 and not
         // 1E-6.
         UntickTopology(form);
         form.SetEditText("EditVoltNoise", "abc");
       },
       {"where vn <> null and vn <= 0"}},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBaseFixture f;
    c.Set(f.Form);
    // The cases list only the conditions; the first line and the sort line are the same for every
    // count of this form.
    TBaseLines expected = {"select * from opamps"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back("order by compname");
    EXPECT_EQ(f.Count(), expected);
  }
}

// The caption shows "0" while the last conversion of the build failed,
// though the statement ran; a later good conversion clears the flag.
TEST(FindBaseCount, CaptionFollowsTheLastConversion) {
  // "7" is the number the recording back end answers with. The slew rate is converted before the
  // gain, so "abc" with "80" ends on a good conversion and shows "7", while "10" with "x" ends on
  // a bad one and shows "0". An empty gain is not converted at all, so the error of "abc" survives
  // to the caption.
  struct TCaptionCase {
    const char* SlewRate;
    const char* Gain;
    const char* Caption;
  } const cases[] = {
      {"abc", "", "0"},
      {"abc", "80", "7"},
      {"10", "x", "0"},
      {"1e999", "", "0"},
      {"10", "-1e999", "0"},
      {"10", "80", "7"},
  };
  for (const TCaptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.SlewRate) + " / " + c.Gain);
    TBaseFixture f;
    f.Form.SetEditText("EditSlewRate", c.SlewRate);
    f.Form.SetEditText("EditOpenLoopGain", c.Gain);
    f.Count();
    EXPECT_EQ(f.CountCaption, c.Caption);
    // The flag is cleared even where the caption reads "0", because the statement itself ran.
    EXPECT_FALSE(f.Form.bFindParamsModified);
  }
}

TEST(FindBaseCount, RunsOnlyWhenModifiedAndNotSkipped) {
  TBaseFixture f;
  f.CountCaption = "12";
  f.Form.QueryComponents();  // nothing changed since creation
  f.Form.bFindParamsModified = true;
  f.Form.bSkipQuery = true;
  f.Form.QueryComponents();
  EXPECT_TRUE(f.Queries.Counts.empty());
  EXPECT_EQ(f.CountCaption, "12");
  // A skipped call must leave the flag set; were it cleared, the change would not be counted once
  // bSkipQuery is lifted.
  EXPECT_TRUE(f.Form.bFindParamsModified);
}

// A statement the engine refuses leaves the caption and the modified flag,
// so the next trigger tries again; a refused range leaves the labels empty.
TEST(FindBaseCount, RefusedStatementKeepsCaptionAndFlag) {
  TBaseFixture f;
  f.CountCaption = "12";
  // Old text is planted so that the check below shows the panel being emptied even though the
  // range statement throws.
  f.Form.DCRange.MinValue = "old";
  f.Queries.bFail = true;
  f.Form.SetEditText("EditOffsetVolt", "1");
  EXPECT_THROW(f.Form.EditKeyPress("EditOffsetVolt", kEnterKey), std::runtime_error);
  EXPECT_THROW(f.Form.SetFocus("EditSupplyCurr"), std::runtime_error);
  EXPECT_EQ(f.Form.DCRange, TRangePanel{});
  EXPECT_EQ(f.CountCaption, "12");
  EXPECT_TRUE(f.Form.bFindParamsModified);
  f.Queries.bFail = false;
  // This Enter comes from an edit nobody changed. The flag belongs to the whole form, so the
  // offset voltage typed earlier is counted now.
  f.Form.EditKeyPress("EditSupplyCurr", kEnterKey);
  EXPECT_EQ(f.CountCaption, "7");
}

// What each user action runs: a count only when a criterion changed and
// the user leaves, presses Enter, toggles, clears or ticks; a range when an
// edit is entered.
TEST(FindBaseHandlers, EachActionRunsItsCountsAndRanges) {
  // Counts and Ranges are the statements run during the whole of Act on a fresh form. Making the
  // form adds none, as the typing case with 0 and 0 shows.
  struct THandlerCase {
    const char* Name;
    std::function<void(TFindBase&)> Act;
    std::size_t Counts, Ranges;
  } const cases[] = {
      {"typing only marks",
       [](TFindBase& form) { form.SetEditText("EditSlewRate", "10"); }, 0, 0},
      {"Tab to the next edit",
       [](TFindBase& form) {
         // Entering the edit runs the first range, leaving it changed runs the count, and entering
         // EditBand runs the second range.
         form.SetFocus("EditSlewRate");
         form.SetEditText("EditSlewRate", "10");
         form.SetFocus("EditBand");
       },
       1, 2},
      {"Enter",
       [](TFindBase& form) {
         form.SetEditText("EditSlewRate", "10");
         // A result of 0 means the key is swallowed; a key the form does not handle comes back
         // unchanged, as '0' does in the next case.
         EXPECT_EQ(form.EditKeyPress("EditSlewRate", kEnterKey), 0);
       },
       1, 0},
      {"another key",
       [](TFindBase& form) {
         form.SetEditText("EditSlewRate", "1");
         EXPECT_EQ(form.EditKeyPress("EditSlewRate", '0'), '0');
       },
       0, 0},
      {"Enter in the minimum temperature",
       [](TFindBase& form) {
         form.SetEditText("EditTempMin", "-40");
         EXPECT_EQ(form.EditKeyPress("EditTempMin", kEnterKey), 0);
       },
       1, 0},
      {"a box click", [](TFindBase& form) { form.SetBox("ChkEMI", true); }, 1, 0},
      {"a box set to the state it has", [](TFindBase& form) { form.SetBox("ChkEMI", false); },
       0, 0},
      {"entering an edit", [](TFindBase& form) { form.SetFocus("EditVoltNoise"); }, 0, 1},
      {"leaving an unchanged edit",
       [](TFindBase& form) {
         form.SetFocus("EditVoltNoise");
         form.SetFocus("EditCurrNoise");
       },
       0, 2},
      {"entering a temperature edit shows no range",
       [](TFindBase& form) { form.SetFocus("EditTempMax"); }, 0, 0},
      {"an operator click focuses its edit",
       [](TFindBase& form) {
         // The edit is empty, yet the toggle from ">=" to "<=" still counts. The range comes from
         // the focus moving into the edit.
         form.OperatorClick("BtnSlewRateOper");
         EXPECT_EQ(form.OperatorCaption("BtnSlewRateOper"), "<=");
         EXPECT_EQ(form.FocusedControl(), "EditSlewRate");
       },
       1, 1},
      {"a Clear click",
       [](TFindBase& form) {
         // One Clear button serves the whole supply row, so the click empties the maximum too and
         // settles both typed changes in a single count.
         form.SetEditText("EditSupplyVoltMin", "-5");
         form.SetEditText("EditSupplyVoltMax", "5");
         form.ClearClick("BtnSupplyVoltClear");
         EXPECT_EQ(form.EditText("EditSupplyVoltMax"), "");
       },
       1, 0},
  };
  for (const THandlerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBaseFixture f;
    c.Act(f.Form);
    EXPECT_EQ(f.Queries.Counts.size(), c.Counts);
    EXPECT_EQ(f.Queries.Ranges.size(), c.Ranges);
  }
}

TEST(FindBaseRange, LabelsByKindUnitsAndMissingValues) {
  // Ends is what the back end reports for the column: whether a row was found, then the minimum
  // and the maximum, either of which may be missing. Values show at most seven significant digits,
  // so 1/3 reads 0.3333333. The bias current is stored in amperes and scaled by 1e12 for display:
  // 2.5e-12 reads 2.5 pA.
  struct TRangeCase {
    const char* Name;
    const char* Edit;
    TColumnEnds Ends;
    char Separator;
    TRangePanel DC;
  } const cases[] = {
      {"both", "EditSupplyCurr", {true, 0.25L, 12.5L}, '.',
       {kMinimumCaption, "0.25 mA", kMaximumCaption, "12.5 mA"}},
      {"decimal comma", "EditSupplyCurr", {true, 0.25L, 12.5L}, ',',
       {kMinimumCaption, "0,25 mA", kMaximumCaption, "12,5 mA"}},
      {"seven digits", "EditOffsetVolt", {true, 1.0L / 3, 2e-7L}, '.',
       {kMinimumCaption, "0.3333333 mV", kMaximumCaption, "2E-7 mV"}},
      {"amperes shown in picoamperes", "EditBiasCurr", {true, 2.5e-12L, 1e-9L}, '.',
       {kMinimumCaption, "2.5 pA", kMaximumCaption, "1000 pA"}},
      {"no matching part", "EditSupplyCurr", {}, '.', {}},
      {"a first row without value", "EditSupplyCurr", {true, std::nullopt, 3.0L}, '.',
       {"", "", kMaximumCaption, "3 mA"}},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBaseFixture f(c.Separator);
    // Each case enters only one of these columns, so all three can share its ends. The keys are
    // spelled as the form asks for them: "Vos", though the statement text has vos.
    f.Queries.Ends["ic"] = f.Queries.Ends["Vos"] = f.Queries.Ends["ibstd"] = c.Ends;
    // Entering an edit must blank both panels, or an old AC range would stay beside the new DC
    // one.
    f.Form.ACRange.MinValue = "stale";
    f.Form.SetFocus(c.Edit);
    EXPECT_EQ(f.Form.DCRange, c.DC);
    EXPECT_EQ(f.Form.ACRange, TRangePanel{});
  }
}

TEST(FindBaseRange, PanelsClearedByPageAndClearButton) {
  TBaseFixture f;
  f.Queries.Ends["sr"] = {true, 1.0L, 2.0L};
  f.Form.SetFocus("EditSlewRate");
  ASSERT_FALSE(f.Form.ACRange.MinValue.empty());
  // Moving the focus to the Clear button is enough to blank the panel; no click is needed.
  f.Form.SetFocus("BtnSlewRateClear");
  EXPECT_EQ(f.Form.ACRange, TRangePanel{});

  f.Form.SetFocus("EditSlewRate");
  // Opening the DC page leaves the AC panel filled, while opening the AC page below empties it.
  f.Form.PageChange("DC Parameters");
  EXPECT_FALSE(f.Form.ACRange.MinValue.empty());
  f.Form.PageChange("AC Parameters");
  EXPECT_EQ(f.Form.ACRange, TRangePanel{});
  EXPECT_EQ(f.Form.FocusedControl(), "NbkFindDriver");
}

// A bias current that is not a number (or no number a statement holds)
// stops every count and range display with the conversion error, on each
// form and under either operator: the caption, the modified flag and the
// range labels stay as they were, and no statement runs until it is mended.
template <class TForm>
void ExpectBiasCurrentRefused(const std::string& Text, bool AtLeast) {
  SCOPED_TRACE("bias \"" + Text + (AtLeast ? "\" under >=" : "\" under <="));
  search_test::TFormFixture<TForm> f;
  // The operator starts as "<=", so one click gives ">=". That click also focuses the edit and
  // runs statements of its own, which is why the focus is dropped and the records are cleared
  // before the bad text goes in.
  if (AtLeast) f.Form.OperatorClick("BtnBiasCurrOper");
  f.Form.SetFocus("");
  f.Queries.Counts.clear();
  f.Queries.Ranges.clear();
  f.CountCaption = "12";
  f.Form.SetEditText("EditBiasCurr", Text);
  EXPECT_THROW(f.Form.EditKeyPress("EditBiasCurr", kEnterKey), kolvex::EConvertError);
  EXPECT_THROW(f.Form.SetFocus("EditBiasCurr"), kolvex::EConvertError);
  // The bias condition is also part of the range statement of another edit, so entering the supply
  // current fails the same way.
  EXPECT_THROW(f.Form.SetFocus("EditSupplyCurr"), kolvex::EConvertError);
  EXPECT_TRUE(f.Queries.Counts.empty());
  EXPECT_EQ(f.CountCaption, "12");
  EXPECT_TRUE(f.Form.bFindParamsModified);
  EXPECT_EQ(f.Form.DCRange, TRangePanel{});
  // Since the modified flag survived the errors, a good value and Enter are enough to count again.
  f.Form.SetEditText("EditBiasCurr", "10");
  f.Form.EditKeyPress("EditBiasCurr", kEnterKey);
  EXPECT_EQ(f.CountCaption, "7");
}

TEST(FindBaseBiasCurrent, TextThatIsNotANumberStopsEveryBuild) {
  // A lone blank is refused here, though it counts as 0 in the slew rate. "1,5" fails because the
  // fixture's default separator is not a comma. "1e400" becomes 1e388 when picoamperes turn into
  // amperes, still past the largest double of about 1.8e308.
  for (const char* text : {"abc", " ", "1.5M", "1,5", "1e999", "1e400"})
    for (const bool atLeast : {false, true}) {
      ExpectBiasCurrentRefused<TFindOpAmps>(text, atLeast);
      ExpectBiasCurrentRefused<TFindComparators>(text, atLeast);
      ExpectBiasCurrentRefused<TFindBuffers>(text, atLeast);
    }
}

// The bias current's conversion leaves the flag alone: a bad entry built
// before it still shows "0" under a good bias current.
template <class TForm>
void ExpectFlagKeptPastBiasCurrent(const char* Edit, const char* Operator) {
  SCOPED_TRACE(Edit);
  search_test::TFormFixture<TForm> f;
  // The click puts the focus in the edit, so the SetFocus("") below leaves a changed edit and
  // thereby runs the count. If the good bias current reset the error, the caption would read "7".
  f.Form.OperatorClick(Operator);
  f.Form.SetEditText(Edit, "abc");
  f.Form.SetEditText("EditBiasCurr", "100000");
  f.Form.SetFocus("");
  EXPECT_EQ(f.CountCaption, "0");
}

TEST(FindBaseBiasCurrent, GoodBiasCurrentKeepsAnEarlierConversionError) {
  // Each edit named here must be one whose line is built before the bias current's. One built
  // later would set the flag after that conversion and prove nothing.
  ExpectFlagKeptPastBiasCurrent<TFindOpAmps>("EditSupplyCurr", "BtnSupplyCurrOper");
  ExpectFlagKeptPastBiasCurrent<TFindComparators>("EditTfall", "BtnTfallOper");
  ExpectFlagKeptPastBiasCurrent<TFindBuffers>("EditSupplyCurr", "BtnSupplyCurrOper");
}

TEST(FindBaseBiasCurrent, WrittenInTheUsersLocale) {
  for (const char separator : {'.', ','}) {
    TBaseFixture f(separator);
    f.Form.SetEditText("EditBiasCurr", "100");
    const TBaseLines lines = f.Count();
    // The last condition stands just before the sort line, hence size() - 2. The typed 100 pA is
    // 1e-10 A, written with 18 decimals and without the 1e-6 band, which would be ten thousand
    // times the value itself.
    EXPECT_EQ(lines[lines.size() - 2], std::string("and ibstd <> null and ibstd <= 0") +
                                           separator + "000000000100000000");
  }
}

}  // namespace
}  // namespace kestrova
