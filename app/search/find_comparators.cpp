/*
 * Describes the comparator search as tables of controls and SQL text and builds its select over
 * table comparators. ComparatorLayout gives TFindBase the controls, ranges, operators and clear
 * actions once, at construction, while BuildQuerySQL reads the condition tables on each build and
 * finishes by storing the statement in ListSQL. The output-type radio handler stands beside this:
 * it switches two row flags and starts a new count, but adds no condition of its own.
 */
#include "app/search/find_comparators.h"

#include <array>

#include "app/search/find_box_conditions.h"

namespace kestrova {

namespace {

// The closing bar keeps similar tokens apart. Without it, '%typeo%' for the other types would also
// match typeocd, the open collector/drain token; with it, "typeocd|" does not contain "typeo|".
constexpr std::array<TBoxCondition, 4> kComparatorOutputTypes = {{
    {"ChkTypePushPull", "compprops like '%typepp|%'"},
    {"ChkTypeOpenCollDrain", "compprops like '%typeocd|%'"},
    {"ChkTypeDiff", "compprops like '%typed|%'"},
    {"ChkTypeOther", "compprops like '%typeo|%'"},
}};

// Rail-to-rail input is a compprops token here, whereas the buffer and op amp forms test a column
// named rrinput. The conditions cannot be swapped between the forms.
constexpr std::array<TBoxCondition, 3> kComparatorFlags = {{
    {"ChkStrobedDisabled", "compprops like '%typesd|%'"},
    {"ChkRailToRailInput", "compprops like '%typerri|%'"},
    {"ChkQgrade", "compprops like '%typeQGRADE|%'"},
}};

// Thirteen entries: ChkPackMicroSMD is the seventh shared package, so ChkPackSOT553 becomes the
// eighth and ChkPackSC70 moves to ninth. The function is consteval, so a box name missing from the
// shared table stops the build instead of failing at run time.
constexpr auto kComparatorPackages = PackagesWithSot553After("ChkPackMicroSMD");

constexpr std::array<TNumericCriterion, 4> kComparatorTimings = {{
    {"EditTphl", "BtnTphlOper", "tphl <> null and tphl "},
    {"EditTplh", "BtnTplhOper", "tplh <> null and tplh "},
    {"EditTrise", "BtnTriseOper", "trise <> null and trise "},
    {"EditTfall", "BtnTfallOper", "tfall <> null and tfall "},
}};

// Output current has a table of its own below because the bias-current line goes between these
// rows and it.
constexpr std::array<TNumericCriterion, 2> kComparatorDcCriteria = {{
    {"EditOffsetVolt", "BtnOffsetVoltOper", "vos <> null and vos "},
    {"EditSupplyCurr", "BtnSupplyCurrOper", "ic <> null and ic "},
}};

constexpr std::array<TNumericCriterion, 1> kComparatorOutputCurrent = {{
    {"EditOutputCurr", "BtnOutputCurrOper", "io <> null and io "},
}};

// With the starting operators the two temperature rows ask for a part whose range covers the typed
// one. For 85 and -40, a part rated -40 to 125 passes, while one rated 0 to 70 fails on both
// limits.
constexpr std::array<TNumericCriterion, 4> kComparatorLastCriteria = {{
    {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain <> null and gain "},
    {"EditSatVoltage", "BtnSatVoltageOper", "satvoltage <> null and satvoltage "},
    {"EditTempMax", "BtnTempMaxOper", "Tmax <> null and Tmax "},
    {"EditTempMin", "BtnTempMinOper", "Tmin <> null and Tmin "},
}};

TFindLayout ComparatorLayout() {
  using enum TRangeKind;
  using enum TRangePage;
  TFindLayout layout;
  layout.ComponentTable = "comparators";
  layout.InitialPage = "DC Parameters";
  layout.NewSearchPage = "Output Type";
  layout.Edits = {"EditTphl",         "EditTplh",          "EditTrise",         "EditTfall",
                  "EditCurrNoise",    "EditDiffGain",      "EditDiffPhase",     "EditSupplyVoltMin",
                  "EditSupplyVoltMax", "EditOffsetVolt",   "EditSupplyCurr",    "EditBiasCurr",
                  "EditOutputCurr",   "EditOpenLoopGain",  "EditInputCmvrMin",  "EditInputCmvrMax",
                  "EditOutputVoltMin", "EditOutputVoltMax", "EditTsvrMin",      "EditTsvrMax",
                  "EditSatVoltage",   "EditTempMax",       "EditTempMin",       "EditPrice"};
  // These two edits, together with EditPrice, are the ones that have no row in Ranges below.
  layout.EditsMarkedOnEnter = {"EditTempMax", "EditTempMin"};
  // The names given for the rail rows, such as cmvr-, are not the columns the statement tests;
  // BuildQuerySQL passes vinmin, vinmax, voutmin and voutmax for those.
  layout.Ranges = {
      {"EditTphl", "tphl", "us", Both, AC},
      {"EditTplh", "tplh", "us", Both, AC},
      {"EditTrise", "trise", "us", Both, AC},
      {"EditTfall", "tfall", "us", Both, AC},
      {"EditCurrNoise", "cn", "pA/Sqrt(Hz)", Both, AC},
      {"EditDiffGain", "diffgain", "%", Both, AC},
      {"EditDiffPhase", "diffphase", "deg", Both, AC},
      {"EditSupplyVoltMin", "vccmin", "", Both, DC},
      {"EditSupplyVoltMax", "vccmax", "", Both, DC},
      {"EditOffsetVolt", "vos", "mV", Both, DC},
      {"EditSupplyCurr", "ic", "mA", Both, DC},
      {"EditBiasCurr", "ibstd", "pA", Both, DC},
      {"EditOutputCurr", "io", "mA", Both, DC},
      {"EditOpenLoopGain", "gain", "dB", Both, DC},
      {"EditInputCmvrMin", "cmvr-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditInputCmvrMax", "cmvr+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
      {"EditOutputVoltMin", "vout-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditOutputVoltMax", "vout+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
      {"EditTsvrMin", "tsvrmin", "V", Both, DC},
      {"EditTsvrMax", "tsvrmax", "V", Both, DC},
      {"EditSatVoltage", "satvoltage", "V/mV", Both, DC},
  };
  // Propagation, rise and fall times start with <=, so a typed time is the slowest one accepted.
  // Output current and gain start with >=, which makes the typed figure a minimum.
  layout.Operators = {
      {"BtnTphlOper", "EditTphl", "<="},
      {"BtnTplhOper", "EditTplh", "<="},
      {"BtnTriseOper", "EditTrise", "<="},
      {"BtnTfallOper", "EditTfall", "<="},
      {"BtnCurrNoiseOper", "EditCurrNoise", "<="},
      {"BtnDiffGainOper", "EditDiffGain", "<="},
      {"BtnDiffPhaseOper", "EditDiffPhase", "<="},
      {"BtnOffsetVoltOper", "EditOffsetVolt", "<="},
      {"BtnSupplyCurrOper", "EditSupplyCurr", "<="},
      {"BtnBiasCurrOper", "EditBiasCurr", "<="},
      {"BtnOutputCurrOper", "EditOutputCurr", ">="},
      {"BtnOpenLoopGainOper", "EditOpenLoopGain", ">="},
      {"BtnSatVoltageOper", "EditSatVoltage", "<="},
      {"BtnTempMaxOper", "EditTempMax", ">="},
      {"BtnTempMinOper", "EditTempMin", "<="},
      {"BtnSupplyVoltMinOper", "EditSupplyVoltMin", "-"},
      {"BtnSupplyVoltMaxOper", "EditSupplyVoltMax", "+"},
      {"BtnInputCmvrMinOper", "EditInputCmvrMin", "-"},
      {"BtnInputCmvrMaxOper", "EditInputCmvrMax", "+"},
      {"BtnOutputVoltMinOper", "EditOutputVoltMin", "-"},
      {"BtnOutputVoltMaxOper", "EditOutputVoltMax", "+"},
  };
  // One button may reset several controls: the supply and rail rows clear a minimum and a maximum
  // together. The temperature row gives std::nullopt for its page, as it belongs to neither the AC
  // nor the DC ranges.
  layout.Clears = {
      {"BtnTphlClear", {{"BtnTphlOper", "<="}}, {"EditTphl"}, AC},
      {"BtnTplhClear", {{"BtnTplhOper", "<="}}, {"EditTplh"}, AC},
      {"BtnTriseClear", {{"BtnTriseOper", "<="}}, {"EditTrise"}, AC},
      {"BtnTfallClear", {{"BtnTfallOper", "<="}}, {"EditTfall"}, AC},
      {"BtnCurrNoiseClear", {{"BtnCurrNoiseOper", "<="}}, {"EditCurrNoise"}, AC},
      {"BtnDiffGainClear", {{"BtnDiffGainOper", "<="}}, {"EditDiffGain"}, AC},
      {"BtnDiffPhaseClear", {{"BtnDiffPhaseOper", "<="}}, {"EditDiffPhase"}, AC},
      {"BtnSupplyVoltClear",
       {{"BtnSupplyVoltMinOper", "-"}, {"BtnSupplyVoltMaxOper", "+"}},
       {"EditSupplyVoltMin", "EditSupplyVoltMax"},
       DC},
      {"BtnOffsetVoltClear", {{"BtnOffsetVoltOper", "<="}}, {"EditOffsetVolt"}, DC},
      {"BtnSupplyCurrClear", {{"BtnSupplyCurrOper", "<="}}, {"EditSupplyCurr"}, DC},
      {"BtnBiasCurrClear", {{"BtnBiasCurrOper", "<="}}, {"EditBiasCurr"}, DC},
      {"BtnOutputCurrClear", {{"BtnOutputCurrOper", ">="}}, {"EditOutputCurr"}, DC},
      {"BtnOpenLoopGainClear", {{"BtnOpenLoopGainOper", ">="}}, {"EditOpenLoopGain"}, DC},
      {"BtnInputCmvrClear",
       {{"BtnInputCmvrMinOper", "-"}, {"BtnInputCmvrMaxOper", "+"}},
       {"EditInputCmvrMin", "EditInputCmvrMax"},
       DC},
      {"BtnOutputVoltClear",
       {{"BtnOutputVoltMinOper", "-"}, {"BtnOutputVoltMaxOper", "+"}},
       {"EditOutputVoltMin", "EditOutputVoltMax"},
       DC},
      {"BtnTsvrClear", {}, {"EditTsvrMin", "EditTsvrMax"}, DC},
      // The saturation row's Clear sets ">=", though the row starts with "<=".
      {"BtnSatVoltageClear", {{"BtnSatVoltageOper", ">="}}, {"EditSatVoltage"}, DC},
      {"BtnTempClear",
       {{"BtnTempMaxOper", ">="}, {"BtnTempMinOper", "<="}},
       {"EditTempMax", "EditTempMin"},
       std::nullopt},
  };
  // All boxes start unticked in this form. The order here sets the order of layout.Boxes; the
  // order of the statement comes from the calls in BuildQuerySQL.
  for (const auto group : {std::span<const TBoxCondition>(kComparatorOutputTypes),
                           std::span<const TBoxCondition>(kComparatorFlags),
                           std::span<const TBoxCondition>(kChannelConditions),
                           std::span<const TBoxCondition>(kComparatorPackages)})
    for (const TBoxCondition& box : group) layout.Boxes.emplace_back(box.Box, false);
  return layout;
}

}  // namespace

TFindComparators::TFindComparators(const TFindEnvironment& Environment)
    : TFindBase(Environment, ComparatorLayout()) {}

void TFindComparators::BuildQuerySQL(const std::string& /*sFocusParam*/) {
  // Unlike the bare select of the buffer and op amp forms, this line already carries a condition,
  // so whatever is added next has to extend an existing where clause.
  StartBuild("select * from comparators where compname <> '' ");
  AddGroupLine("type", kComparatorOutputTypes);
  AddFlagLines(kComparatorFlags);
  AddGroupLine("part", kChannelConditions);
  AddGroupLine("pack", kComparatorPackages);
  AddPriceLine();
  AddNumericLines(kComparatorTimings);
  AddTotalSupplyLines();
  AddNumericLines(kComparatorDcCriteria);
  AddBiasCurrentLine();
  AddNumericLines(kComparatorOutputCurrent);
  // Called without a test of the edits, and before both rail windows and the supply lines, so
  // those three run after the fill. The total-supply lines have already been added by then; moving
  // this call up would change what they are built from.
  FillMissingSupplyMin();
  AddRailWindowLines("EditInputCmvrMin", "EditInputCmvrMax", "vinmin <> null and vinmax <> null",
                     "vinmin", "vinmax");
  // Sits between the two rail windows in this form. NULL in capitals means the same in SQL but is
  // part of the statement text.
  AddSupplyLines("vccmin <> NULL ");
  AddRailWindowLines("EditOutputVoltMin", "EditOutputVoltMax",
                     "voutmin <> null and voutmax <> null", "voutmin", "voutmax");
  AddNumericLines(kComparatorLastCriteria);
  // Has to stay last: a copy taken earlier would lack the lines added after it.
  ListSQL = QuerySQL();
}

// Tags other than 1 and 2 record the selection but leave both flags as they were. After a click on
// 2 and then on 3, the selection is 3 while the saturation row is still enabled and the
// output-swing row still disabled.
void TFindComparators::RadOutputTypeVoltFeedClick(int32_t Tag) {
  iOutputTypeSelection = Tag;
  if (Tag == 1) {
    bSatVoltageEnabled = false;
    bOutputVoltageEnabled = true;
  } else if (Tag == 2) {
    bOutputVoltageEnabled = false;
    bSatVoltageEnabled = true;
  }
  // Set before the query call, so that QueryComponents already runs with the form marked as
  // modified.
  bFindParamsModified = true;
  QueryComponents();
}

}  // namespace kestrova
