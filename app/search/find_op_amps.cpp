/*
 * Describes the op amp search as tables of controls and SQL text and builds its select over table
 * opamps. OpAmpLayout supplies TFindBase with the edits, ranges, operators, clear actions and
 * boxes at construction. BuildQuerySQL then hands the condition tables to the inherited helpers
 * one after another, which fixes the order of the statement's lines. The tables are split where
 * another line has to come between their rows, so merging two of them would reorder the statement.
 */
#include "app/search/find_op_amps.h"

#include <array>

#include "app/search/find_box_conditions.h"

namespace kestrova {

namespace {

// These conditions end in a space after the closing quote, unlike the flags below, and that space
// becomes part of the statement text.
constexpr std::array<TBoxCondition, 3> kOpAmpTopology = {{
    {"ChkOpAmpTypeVoltFeed", "compprops like '%typevf|%' "},
    {"ChkOpAmpTypeCurrFeed", "compprops like '%typecf|%' "},
    {"ChkOpAmpTypeOther", "compprops like '%typeo|%' "},
}};

// In build order.
constexpr std::array<TBoxCondition, 10> kOpAmpFlags = {{
    {"ChkDisabled", "compprops like '%typesd|%'"},
    {"ChkChopper", "compprops like '%typechop|%'"},
    {"ChkEMI", "compprops like '%typeEMI|%'"},
    {"ChkQgrade", "compprops like '%typeQGRADE|%'"},
    {"ChkDecomp", "compprops like '%typeDCOMP|%'"},
    {"ChkUnityStable", "compprops not like '%typeDCOMP|%'"},
    {"ChkHiC", "compprops like '%typeHIC|%'"},
    {"ChkMulti", "compprops like '%typeMULT|%'"},
    {"ChkRailToRailInput", "rrinput = 'Yes'"},
    {"ChkRailToRailOutput", "rroutput = 'Yes'"},
}};

// ChkPackTiny is third in the shared table, so ChkPackSOT553 is inserted fourth and ChkPackCan
// moves to fifth. The shared table itself stays unchanged for the other forms.
constexpr auto kOpAmpPackages = PackagesWithSot553After("ChkPackTiny");

// Standard SQL treats a comparison with null as unknown, so these texts depend on the engine
// reading "<> null" as a test that a value is present. Each row repeats its column: once for that
// test, once for the comparison to be completed.
constexpr std::array<TNumericCriterion, 6> kOpAmpAcCriteria = {{
    {"EditSlewRate", "BtnSlewRateOper", "sr <> null and sr "},
    {"EditBand", "BtnBandOper", "bw <> null and bw "},
    {"EditVoltNoise", "BtnVoltNoiseOper", "vn <> null and vn "},
    {"EditCurrNoise", "BtnCurrNoiseOper", "cn <> null and cn "},
    {"EditDiffGain", "BtnDiffGainOper", "diffgain <> null and diffgain "},
    {"EditDiffPhase", "BtnDiffPhaseOper", "diffphase <> null and diffphase "},
}};

// A table of its own because this form places temperature between the supply and the total-supply
// lines, while the comparators put it at the very end.
constexpr std::array<TNumericCriterion, 2> kOpAmpTemperatures = {{
    {"EditTempMax", "BtnTempMaxOper", "Tmax <> null and Tmax "},
    {"EditTempMin", "BtnTempMinOper", "Tmin <> null and Tmin "},
}};

// EditTcVos is found in this form alone; its line goes between offset voltage and supply current.
constexpr std::array<TNumericCriterion, 3> kOpAmpDcCriteria = {{
    {"EditOffsetVolt", "BtnOffsetVoltOper", "vos <> null and vos "},
    {"EditTcVos", "BtnTcVosOper", "TcVos <> null and TcVos "},
    {"EditSupplyCurr", "BtnSupplyCurrOper", "ic <> null and ic "},
}};

constexpr std::array<TNumericCriterion, 1> kOpAmpOutputCurrent = {{
    {"EditOutputCurr", "BtnOutputCurrOper", "io <> null and io "},
}};

constexpr std::array<TNumericCriterion, 1> kOpAmpGain = {{
    {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain <> null and gain "},
}};

// A free function because the layout has to be complete before the TFindBase part of the object is
// constructed, when no member could be used yet.
TFindLayout OpAmpLayout() {
  using enum TRangeKind;
  using enum TRangePage;
  TFindLayout layout;
  layout.ComponentTable = "opamps";
  layout.InitialPage = "DC Parameters";
  layout.NewSearchPage = "OpAmp Type";
  layout.Edits = {"EditSlewRate",     "EditBand",          "EditNeg3dBBand",    "EditVoltNoise",
                  "EditCurrNoise",    "EditDiffGain",      "EditDiffPhase",     "EditOffsetVolt",
                  "EditTcVos",        "EditSupplyCurr",    "EditSupplyVoltMin", "EditSupplyVoltMax",
                  "EditBiasCurr",     "EditOutputCurr",    "EditInputCmvrMin",  "EditInputCmvrMax",
                  "EditOutputVoltMin", "EditOutputVoltMax", "EditOpenLoopGain", "EditTsvrMin",
                  "EditTsvrMax",      "EditPrice",         "EditTempMax",       "EditTempMin"};
  // Temperature has no row in Ranges below, and its clear action names no page.
  layout.EditsMarkedOnEnter = {"EditTempMax", "EditTempMin"};
  // The unit of TcVos is written as two adjacent literals because C is also a hex digit: joined
  // up, the escape would be read as \xB0C, too large for a char. The byte B0 is the degree sign in
  // Latin-1 and Windows-1252, so the text is not UTF-8.
  layout.Ranges = {
      {"EditSlewRate", "sr", "V/us", Both, AC},
      {"EditBand", "bw", "MHz", Both, AC},
      {"EditNeg3dBBand", "neg3dbband", "MHz", Both, AC},
      {"EditVoltNoise", "vn", "nV/Sqrt(Hz)", Both, AC},
      {"EditCurrNoise", "cn", "pA/Sqrt(Hz)", Both, AC},
      {"EditDiffGain", "diffgain", "%", Both, AC},
      {"EditDiffPhase", "diffphase", "deg", Both, AC},
      {"EditSupplyVoltMin", "vccmin", "", Both, DC},
      {"EditSupplyVoltMax", "vccmax", "", Both, DC},
      {"EditOffsetVolt", "Vos", "mV", Both, DC},
      {"EditTcVos", "TcVos", "uV/\xB0" "C", Both, DC},
      {"EditSupplyCurr", "ic", "mA", Both, DC},
      {"EditBiasCurr", "ibstd", "pA", Both, DC},
      {"EditOutputCurr", "io", "mA", Both, DC},
      {"EditOpenLoopGain", "gain", "dB", Both, DC},
      {"EditTsvrMin", "tsvrmin", "V", Both, DC},
      {"EditTsvrMax", "tsvrmax", "V", Both, DC},
      {"EditInputCmvrMin", "cmvr-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditInputCmvrMax", "cmvr+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
      {"EditOutputVoltMin", "vout-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditOutputVoltMax", "vout+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
  };
  // The temperature buttons start with >= for the maximum and <= for the minimum, so 70 and 0
  // accept a part rated -40 to 85, whose range encloses both values.
  layout.Operators = {
      {"BtnSlewRateOper", "EditSlewRate", ">="},
      {"BtnBandOper", "EditBand", ">="},
      {"BtnNeg3dBBandOper", "EditNeg3dBBand", ">="},
      {"BtnVoltNoiseOper", "EditVoltNoise", "<="},
      {"BtnCurrNoiseOper", "EditCurrNoise", "<="},
      {"BtnDiffGainOper", "EditDiffGain", "<="},
      {"BtnDiffPhaseOper", "EditDiffPhase", "<="},
      {"BtnOffsetVoltOper", "EditOffsetVolt", "<="},
      {"BtnTcVosOper", "EditTcVos", "<="},
      {"BtnSupplyCurrOper", "EditSupplyCurr", "<="},
      {"BtnBiasCurrOper", "EditBiasCurr", "<="},
      {"BtnOutputCurrOper", "EditOutputCurr", ">="},
      {"BtnOpenLoopGainOper", "EditOpenLoopGain", ">="},
      {"BtnTempMaxOper", "EditTempMax", ">="},
      {"BtnTempMinOper", "EditTempMin", "<="},
      {"BtnSupplyVoltMinOper", "EditSupplyVoltMin", "-"},
      {"BtnSupplyVoltMaxOper", "EditSupplyVoltMax", "+"},
      {"BtnInputCmvrMinOper", "EditInputCmvrMin", "-"},
      {"BtnInputCmvrMaxOper", "EditInputCmvrMax", "+"},
      {"BtnOutputVoltMinOper", "EditOutputVoltMin", "-"},
      {"BtnOutputVoltMaxOper", "EditOutputVoltMax", "+"},
  };
  // Each symbol here equals the starting symbol of the same button in Operators, so clearing a row
  // brings back its initial comparison. Change the two lists together.
  layout.Clears = {
      {"BtnSlewRateClear", {{"BtnSlewRateOper", ">="}}, {"EditSlewRate"}, AC},
      {"BtnBandClear", {{"BtnBandOper", ">="}}, {"EditBand"}, AC},
      {"BtnNeg3dBBandClear", {{"BtnNeg3dBBandOper", ">="}}, {"EditNeg3dBBand"}, AC},
      {"BtnVoltNoiseClear", {{"BtnVoltNoiseOper", "<="}}, {"EditVoltNoise"}, AC},
      {"BtnCurrNoiseClear", {{"BtnCurrNoiseOper", "<="}}, {"EditCurrNoise"}, AC},
      {"BtnDiffGainClear", {{"BtnDiffGainOper", "<="}}, {"EditDiffGain"}, AC},
      {"BtnDiffPhaseClear", {{"BtnDiffPhaseOper", "<="}}, {"EditDiffPhase"}, AC},
      {"BtnOffsetVoltClear", {{"BtnOffsetVoltOper", "<="}}, {"EditOffsetVolt"}, DC},
      {"BtnTcVosClear", {{"BtnTcVosOper", "<="}}, {"EditTcVos"}, DC},
      {"BtnSupplyCurrClear", {{"BtnSupplyCurrOper", "<="}}, {"EditSupplyCurr"}, DC},
      {"BtnBiasCurrClear", {{"BtnBiasCurrOper", "<="}}, {"EditBiasCurr"}, DC},
      {"BtnOutputCurrClear", {{"BtnOutputCurrOper", ">="}}, {"EditOutputCurr"}, DC},
      {"BtnOpenLoopGainClear", {{"BtnOpenLoopGainOper", ">="}}, {"EditOpenLoopGain"}, DC},
      {"BtnSupplyVoltClear",
       {{"BtnSupplyVoltMinOper", "-"}, {"BtnSupplyVoltMaxOper", "+"}},
       {"EditSupplyVoltMin", "EditSupplyVoltMax"},
       DC},
      {"BtnInputCmvrClear",
       {{"BtnInputCmvrMinOper", "-"}, {"BtnInputCmvrMaxOper", "+"}},
       {"EditInputCmvrMin", "EditInputCmvrMax"},
       DC},
      {"BtnOutputVoltClear",
       {{"BtnOutputVoltMinOper", "-"}, {"BtnOutputVoltMaxOper", "+"}},
       {"EditOutputVoltMin", "EditOutputVoltMax"},
       DC},
      {"BtnTsvrClear", {}, {"EditTsvrMin", "EditTsvrMax"}, DC},
      {"BtnTempClear",
       {{"BtnTempMaxOper", ">="}, {"BtnTempMinOper", "<="}},
       {"EditTempMax", "EditTempMin"},
       std::nullopt},
  };
  // The topology boxes start ticked; flags, channels and packages in the loop below start clear. A
  // box left out of these loops would be missing from the layout even if BuildQuerySQL tests its
  // condition.
  for (const TBoxCondition& box : kOpAmpTopology) layout.Boxes.emplace_back(box.Box, true);
  for (const auto group : {std::span<const TBoxCondition>(kOpAmpFlags),
                           std::span<const TBoxCondition>(kChannelConditions),
                           std::span<const TBoxCondition>(kOpAmpPackages)})
    for (const TBoxCondition& box : group) layout.Boxes.emplace_back(box.Box, false);
  return layout;
}

}  // namespace

TFindOpAmps::TFindOpAmps(const TFindEnvironment& Environment)
    : TFindBase(Environment, OpAmpLayout()) {}

// The parameter is left unnamed because this statement does not depend on it.
void TFindOpAmps::BuildQuerySQL(const std::string& /*sFocusParam*/) {
  StartBuild("select * from opamps");
  AddGroupLine("type", kOpAmpTopology);
  // ChkUnityStable is the one condition written with "not like": it asks for parts without the
  // typeDCOMP token that ChkDecomp looks for, so the two boxes select opposite sets.
  AddFlagLines(kOpAmpFlags);
  AddGroupLine("part", kChannelConditions);
  AddGroupLine("pack", kOpAmpPackages);
  AddPriceLine();
  AddNumericLines(kOpAmpAcCriteria);
  // Comes before the supply lines so that a maximum typed alone is already paired when they are
  // built. Here one pass is enough, while the buffer form adds its supply lines a second time
  // after the fill.
  FillMissingSupplyMin();
  AddSupplyLines("vccmin <> null ");
  AddNumericLines(kOpAmpTemperatures);
  // Follows the fill in this form; the comparators add these lines before it.
  AddTotalSupplyLines();
  AddNumericLines(kOpAmpDcCriteria);
  AddBiasCurrentLine();
  AddNumericLines(kOpAmpOutputCurrent);
  // Both columns of a window are tested for null together, so a part that records only one of
  // vinmin and vinmax is left out once the condition applies.
  AddRailWindowLines("EditInputCmvrMin", "EditInputCmvrMax", "vinmin <> null and vinmax <> null",
                     "vinmin", "vinmax");
  AddRailWindowLines("EditOutputVoltMin", "EditOutputVoltMax",
                     "voutmin <> null and voutmax <> null", "voutmin", "voutmax");
  // Gain closes the statement, which is why it is not part of the DC table.
  AddNumericLines(kOpAmpGain);
}

}  // namespace kestrova
