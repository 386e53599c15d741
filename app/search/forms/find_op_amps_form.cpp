/*
 * Describes the op-amp form's five pages as nested data and hands them, with a new TFindOpAmps
 * core, to TFindForm, which turns them into widgets. The constructor then adds a read-only memo to
 * the SQL page. From there on ShowDriverExtras copies the core's ListSQL into the memo whenever
 * the base form shows its extras, so the memo is output only. Control and page names tie the parts
 * together: one written here must match wherever it is looked up again.
 */
#include "app/search/forms/find_op_amps_form.h"

#include <string>

#include <QLayout>
#include <QPlainTextEdit>

#include "app/search/find_op_amps.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

// The page caption and the group caption are the same text, but only the page's is the core's name
// for the active page. The & in the first three captions marks the Alt key shortcut of the box,
// for example Alt+V for Voltage Feedback.
TPageDesign OpAmpTypePage() {
  return {"PageOpAmpType",
          "OpAmp Type",
          TPageKind::Boxes,
          {{"OpAmp Type",
            {},
            {{"ChkOpAmpTypeVoltFeed", "&Voltage Feedback", "Voltage Feedback Topology"},
             {"ChkOpAmpTypeCurrFeed", "&Current Feedback", "Current Feedback Topology"},
             {"ChkOpAmpTypeOther", "&Other", "Other topologies other than VFB or CFB"},
             {"ChkRailToRailInput", "Rail to Rail Input",
              "Select only devices where input common mode voltage range extends to both supply "
              "rails"},
             {"ChkRailToRailOutput", "Rail to Rail Output",
              "Select only devices where output swing extends close to both supply rails"},
             {"ChkDisabled", "Disable/Shutdown",
              "Device has shutdown, disable or lower-power mode functionality"},
             {"ChkChopper", "Chopper/Zero-Drift/Auto-Zero for automatic offset correction",
              "Device has \"Chopper\", Zero-Drift or Auto-Zero function"},
             {"ChkEMI", "EMI Hardened", "Device has built-in EMI filtering"},
             {"ChkDecomp", "Decompensated",
              "Device is decompensated, requiring a closed loop gain greater than 1"},
             {"ChkHiC", "High Cap Load Drive Capability",
              "Device designed to drive high capacitive loads"},
             {"ChkMulti", "Muti-Function (+Comp, +Reference)",
              "Has additional functions, like comparator or reference"},
             {"ChkUnityStable", "Unity Gain Stable",
              "Device is compensated for a unity gain (Av=1)"}}}}};
}

// PackageBoxes(true, false) puts SOT-553 right after SOT-23. The 2 after it is the group's column
// count, so the 13 package boxes need at least seven lines; the other groups keep the default of
// one column.
TPageDesign OpAmpPropertiesPage() {
  return {"PageProps",
          "Properties",
          TPageKind::Boxes,
          {{"Temperature Range", TemperatureRows(), {QgradeBox()}},
           PriceGroup(),
           {"Parts/Package", {}, ChannelBoxes()},
           {"Package Type", {}, PackageBoxes(true, false), 2}}};
}

// All rows sit in one group without a caption, and the empty braces at the end are its check
// boxes. The -3dB row is marked hidden, so it takes part like the others without being shown.
TPageDesign OpAmpAcPage() {
  return {"PageACParams",
          "AC Parameters",
          TPageKind::AC,
          {{"",
            {SimpleRow({"Slew Rate (Typ):", "EditSlewRate", "BtnSlewRateOper", "BtnSlewRateClear",
                        "V/us", kSlewRateHint}),
             SimpleRow({"Bandwidth (Typ):", "EditBand", "BtnBandOper", "BtnBandClear", "MHz",
                        "This is the typical Gain-Bandwidth product at 25\xB0" "C."}),
             SimpleRow({"-3dB Bandwidth (Av=+2):", "EditNeg3dBBand", "BtnNeg3dBBandOper",
                        "BtnNeg3dBBandClear", "MHz", "", /*Hidden=*/true}),
             SimpleRow({"Voltage Noise (Typ):", "EditVoltNoise", "BtnVoltNoiseOper",
                        "BtnVoltNoiseClear", "nV/Sqrt(Hz)", kVoltNoiseHint}),
             SimpleRow({"Current Noise (Typ):", "EditCurrNoise", "BtnCurrNoiseOper",
                        "BtnCurrNoiseClear", "pA/Sqrt(Hz)", kCurrNoiseHint}),
             SimpleRow({"Differential Gain (Typ):", "EditDiffGain", "BtnDiffGainOper",
                        "BtnDiffGainClear", "%",
                        kDiffGainHint}),
             SimpleRow({"Differential Phase (Typ):", "EditDiffPhase", "BtnDiffPhaseOper",
                        "BtnDiffPhaseClear", "deg",
                        kDiffPhaseHint})},
            {}}}};
}

// The supply row has to stay above the input common-mode and output swing rows: the hints of those
// two send the user to "the supply range above", which must be filled in first.
TPageDesign OpAmpDcPage() {
  return {
      "PageDCParams",
      "DC Parameters",
      TPageKind::DC,
      {{"",
        {SupplyRow(),
         TsvrRow(),
         SimpleRow({"Offset Voltage (Max):", "EditOffsetVolt", "BtnOffsetVoltOper",
                    "BtnOffsetVoltClear", "mV",
                    kOffsetVoltHint}),
         SimpleRow({"TcVos (Typ):", "EditTcVos", "BtnTcVosOper", "BtnTcVosClear",
                    "uV/\xB0" "C",
                    "The typical offset drift over temperature, microvolts per degrees C"}),
         SimpleRow({"Supply Current (Max/Ch):", "EditSupplyCurr", "BtnSupplyCurrOper",
                    "BtnSupplyCurrClear", "mA",
                    kSupplyCurrHint}),
         SimpleRow({"Bias Current (Temp Max):", "EditBiasCurr", "BtnBiasCurrOper",
                    "BtnBiasCurrClear", "pA",
                    kBiasCurrHint}),
         SimpleRow({"Output Current (Typ):", "EditOutputCurr", "BtnOutputCurrOper",
                    "BtnOutputCurrClear", "mA",
                    kOutputCurrHint}),
         InputCmvrRow(),
         OutputSwingRow(),
         SimpleRow({"Open Loop Gain (Min):", "EditOpenLoopGain", "BtnOpenLoopGainOper",
                    "BtnOpenLoopGainClear", "dB",
                    kOpenLoopGainHint})},
        {}}}};
}

// The SQL page has no groups, as its content comes from the core. The two operator names at the
// end must be spelled as in the rows of the DC page, or toggling those buttons would no longer
// enable Query Now.
TFindFormDesign OpAmpDesign() {
  return {"FindOpAmps",
          {OpAmpTypePage(), OpAmpPropertiesPage(), OpAmpAcPage(), OpAmpDcPage(),
           {"PageSQL", "SQL", TPageKind::SQL, {}}},
          {"BtnOffsetVoltOper", "BtnTcVosOper"}};
}

}  // namespace

// The base constructor runs first and has to build the pages, because the body looks up PageSQL
// among them. FMemoSQL is set only after that, so nothing in the base constructor may rely on it.
TFindOpAmpsForm::TFindOpAmpsForm(const TFindEnvironment& Environment, QWidget* parent)
    : TFindForm(std::make_unique<TFindOpAmps>(Environment), OpAmpDesign(), parent),
      FMemoSQL(new QPlainTextEdit) {
  FMemoSQL->setObjectName("MemoSQL");
  FMemoSQL->setReadOnly(true);
  // The memo was created without a parent; adding it to the layout makes the page its parent,
  // which then deletes it.
  PageWidget("PageSQL").layout()->addWidget(FMemoSQL);
  // While the base constructor runs, a virtual call reaches only the base's empty
  // ShowDriverExtras, so the memo is filled here for the first time.
  ShowDriverExtras();
}

// Rebuilds the whole text on each call, so an empty ListSQL clears the memo. Every line gets a
// newline, the last one too: lines "a" and "b" become "a\nb\n". The text is converted from
// Windows-1252 once, after joining.
void TFindOpAmpsForm::ShowDriverExtras() {
  std::string text;
  for (const std::string& line : Driver().ListSQL) text += line + "\n";
  FMemoSQL->setPlainText(QStringFrom1252(text));
}

}  // namespace kestrova
