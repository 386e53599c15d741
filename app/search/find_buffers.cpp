/*
 * Describes the buffer search as tables of controls and SQL text, then turns the form's state into
 * the lines of one select over table buffers. BufferLayout lists the edits, ranges, starting
 * operators, clear actions and boxes, and the constructor hands that layout to TFindBase.
 * BuildQuerySQL passes the condition tables to the inherited line helpers, and the order of those
 * calls is the order of the statement. Controls are tied to rows by name alone, so a renamed edit
 * or button must change in each table that mentions it.
 */
#include "app/search/find_buffers.h"

#include <array>

#include "app/search/find_box_conditions.h"

namespace kestrova {

namespace {

// The first two conditions test columns of their own, the other two look for a token in compprops.
// The bar closes the token, so '%typesd|%' does not match a longer name that merely starts with
// typesd.
constexpr std::array<TBoxCondition, 4> kBufferFlags = {{
    {"ChkRailToRailInput", "rrinput = 'Yes'"},
    {"ChkRailToRailOutput", "rroutput = 'Yes'"},
    {"ChkDisabled", "compprops like '%typesd|%'"},
    {"ChkQgrade", "compprops like '%typeQGRADE|%'"},
}};

constexpr std::array<TBoxCondition, 5> kBufferTemperatures = {{
    {"ChkTempComm", "compprops like '%tempc|%' "},
    {"ChkTempInd", "compprops like '%tempi|%' "},
    {"ChkTempMil", "compprops like '%tempm|%' "},
    {"ChkTempAuto", "compprops like '%tempa|%' "},
    {"ChkTempOther", "compprops like '%tempo|%' "},
}};

// Each text stops after the column name and a space, ready for an operator and a value: with >=
// and 20 the slew-rate row would read "sr <> null and sr >= 20". The null test in front leaves out
// parts that have no figure recorded.
constexpr std::array<TNumericCriterion, 6> kBufferAcCriteria = {{
    {"EditSlewRate", "BtnSlewRateOper", "sr <> null and sr "},
    {"EditNeg3dBBand", "BtnNeg3dBBandOper", "neg3dbbw <> null and neg3dbbw "},
    {"EditVoltNoise", "BtnVoltNoiseOper", "vn <> null and vn "},
    {"EditCurrNoise", "BtnCurrNoiseOper", "cn <> null and cn "},
    {"EditDiffGain", "BtnDiffGainOper", "diffgain <> null and diffgain "},
    {"EditDiffPhase", "BtnDiffPhaseOper", "diffphase <> null and diffphase "},
}};

// Kept apart from the output-current table below because BuildQuerySQL puts the bias-current line
// between the two.
constexpr std::array<TNumericCriterion, 2> kBufferDcCriteria = {{
    {"EditOffsetVolt", "BtnOffsetVoltOper", "vos <> null and vos "},
    {"EditSupplyCurr", "BtnSupplyCurrOper", "ic <> null and ic "},
}};

constexpr std::array<TNumericCriterion, 1> kBufferOutputCurrent = {{
    {"EditOutputCurr", "BtnOutputCurrOper", "io <> null and io "},
}};

// A table of one row, since the gain line closes the statement, after both rail windows.
constexpr std::array<TNumericCriterion, 1> kBufferGain = {{
    {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain <> null and gain "},
}};

// Shared by the two AddSupplyLines calls in BuildQuerySQL, so both passes use the same text.
constexpr char kBufferSupplyNullTest[] = "vccmin <> null ";

TFindLayout BufferLayout() {
  using enum TRangeKind;
  using enum TRangePage;
  TFindLayout layout;
  layout.ComponentTable = "buffers";
  layout.InitialPage = "DC Parameters";
  layout.NewSearchPage = "Buffer Type";
  layout.Edits = {"EditSlewRate",     "EditNeg3dBBand",    "EditVoltNoise",     "EditCurrNoise",
                  "EditDiffGain",     "EditDiffPhase",     "EditSupplyVoltMin", "EditSupplyVoltMax",
                  "EditOffsetVolt",   "EditSupplyCurr",    "EditBiasCurr",      "EditOutputCurr",
                  "EditInputCmvrMin", "EditInputCmvrMax",  "EditOutputVoltMin", "EditOutputVoltMax",
                  "EditOpenLoopGain", "EditTsvrMin",       "EditTsvrMax",       "EditPrice"};
  // Every edit except EditPrice has a row. The four rail rows are one-sided and also name the
  // supply edit of their side: cmvr- and vout- go with EditSupplyVoltMin, cmvr+ and vout+ with
  // EditSupplyVoltMax.
  layout.Ranges = {
      {"EditSlewRate", "sr", "V/us", Both, AC},
      {"EditNeg3dBBand", "neg3dbbw", "MHz", Both, AC},
      {"EditVoltNoise", "vn", "nV/Sqrt(Hz)", Both, AC},
      {"EditCurrNoise", "cn", "pA/Sqrt(Hz)", Both, AC},
      {"EditDiffGain", "diffgain", "%", Both, AC},
      {"EditDiffPhase", "diffphase", "deg", Both, AC},
      {"EditSupplyVoltMin", "vccmin", "", Both, DC},
      {"EditSupplyVoltMax", "vccmax", "", Both, DC},
      {"EditOffsetVolt", "vos", "mV", Both, DC},
      {"EditSupplyCurr", "ic", "mA", Both, DC},
      {"EditBiasCurr", "ibstd", "pA", Both, DC},
      {"EditOutputCurr", "io", "mA", Both, DC},
      {"EditInputCmvrMin", "cmvr-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditInputCmvrMax", "cmvr+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
      {"EditOutputVoltMin", "vout-", "V", MinimumOnly, DC, "EditSupplyVoltMin"},
      {"EditOutputVoltMax", "vout+", "V", MaximumOnly, DC, "EditSupplyVoltMax"},
      {"EditOpenLoopGain", "gain", "dB", Both, DC},
      {"EditTsvrMin", "tsvrmin", "V", Both, DC},
      {"EditTsvrMax", "tsvrmax", "V", Both, DC},
  };
  // Gives each button its edit and its starting symbol. For slew rate or gain, >= makes the typed
  // figure a floor; for noise or offset, <= makes it a ceiling. The supply and rail rows carry -
  // and +, which mark a side and are not comparisons.
  layout.Operators = {
      {"BtnSlewRateOper", "EditSlewRate", ">="},
      {"BtnNeg3dBBandOper", "EditNeg3dBBand", ">="},
      {"BtnVoltNoiseOper", "EditVoltNoise", "<="},
      {"BtnCurrNoiseOper", "EditCurrNoise", "<="},
      {"BtnDiffGainOper", "EditDiffGain", "<="},
      {"BtnDiffPhaseOper", "EditDiffPhase", "<="},
      {"BtnOffsetVoltOper", "EditOffsetVolt", "<="},
      {"BtnSupplyCurrOper", "EditSupplyCurr", "<="},
      {"BtnBiasCurrOper", "EditBiasCurr", "<="},
      {"BtnOutputCurrOper", "EditOutputCurr", ">="},
      {"BtnOpenLoopGainOper", "EditOpenLoopGain", ">="},
      {"BtnSupplyVoltMinOper", "EditSupplyVoltMin", "-"},
      {"BtnSupplyVoltMaxOper", "EditSupplyVoltMax", "+"},
      {"BtnInputCmvrMinOper", "EditInputCmvrMin", "-"},
      {"BtnInputCmvrMaxOper", "EditInputCmvrMax", "+"},
      {"BtnOutputVoltMinOper", "EditOutputVoltMin", "-"},
      {"BtnOutputVoltMaxOper", "EditOutputVoltMax", "+"},
  };
  // The symbols a clear button restores repeat the ones in Operators, so a changed default has to
  // be edited in both lists. BtnTsvrClear has no operator buttons to reset, hence its empty list.
  layout.Clears = {
      {"BtnSlewRateClear", {{"BtnSlewRateOper", ">="}}, {"EditSlewRate"}, AC},
      {"BtnNeg3dBBandClear", {{"BtnNeg3dBBandOper", ">="}}, {"EditNeg3dBBand"}, AC},
      {"BtnVoltNoiseClear", {{"BtnVoltNoiseOper", "<="}}, {"EditVoltNoise"}, AC},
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
      {"BtnInputCmvrClear",
       {{"BtnInputCmvrMinOper", "-"}, {"BtnInputCmvrMaxOper", "+"}},
       {"EditInputCmvrMin", "EditInputCmvrMax"},
       DC},
      {"BtnOutputVoltClear",
       {{"BtnOutputVoltMinOper", "-"}, {"BtnOutputVoltMaxOper", "+"}},
       {"EditOutputVoltMin", "EditOutputVoltMax"},
       DC},
      {"BtnOpenLoopGainClear", {{"BtnOpenLoopGainOper", ">="}}, {"EditOpenLoopGain"}, DC},
      {"BtnTsvrClear", {}, {"EditTsvrMin", "EditTsvrMax"}, DC},
  };
  // True means ticked at the start; the groups in the next loop get false. That loop goes through
  // spans because arrays of 4, 5 and 12 entries are different types and could not share one list.
  for (const TBoxCondition& box : kBufferTemperatures) layout.Boxes.emplace_back(box.Box, true);
  for (const auto group : {std::span<const TBoxCondition>(kBufferFlags),
                           std::span<const TBoxCondition>(kChannelConditions),
                           std::span<const TBoxCondition>(kPackageConditions)})
    for (const TBoxCondition& box : group) layout.Boxes.emplace_back(box.Box, false);
  return layout;
}

}  // namespace

TFindBuffers::TFindBuffers(const TFindEnvironment& Environment)
    : TFindBase(Environment, BufferLayout()) {}

void TFindBuffers::BuildQuerySQL(const std::string& /*sFocusParam*/) {
  // Must come first, as the calls below add to the statement it starts. This base has no where
  // clause, so the first condition has to bring one.
  StartBuild("select * from buffers");
  AddFlagLines(kBufferFlags);
  AddGroupLine("temp", kBufferTemperatures);
  AddGroupLine("part", kChannelConditions);
  AddGroupLine("pack", kPackageConditions);
  AddPriceLine();
  AddNumericLines(kBufferAcCriteria);
  AddSupplyLines(kBufferSupplyNullTest);
  AddTotalSupplyLines();
  AddNumericLines(kBufferDcCriteria);
  AddBiasCurrentLine();
  AddNumericLines(kBufferOutputCurrent);
  // A single supply typed as V+ alone: its lines come after the DC rows.
  if (EditEmpty("EditSupplyVoltMin") && !EditEmpty("EditSupplyVoltMax")) {
    // With an empty minimum and 5 as the maximum this runs; with both empty, or a minimum typed,
    // it does not. The fill has to precede the second AddSupplyLines, and the rail windows below
    // also run after it.
    FillMissingSupplyMin();
    AddSupplyLines(kBufferSupplyNullTest);
  }
  AddRailWindowLines("EditInputCmvrMin", "EditInputCmvrMax", "vinmin <> null and vinmax <> null",
                     "vinmin", "vinmax");
  AddRailWindowLines("EditOutputVoltMin", "EditOutputVoltMax",
                     "voutmin <> null and voutmax <> null", "voutmin", "voutmax");
  AddNumericLines(kBufferGain);
}

}  // namespace kestrova
