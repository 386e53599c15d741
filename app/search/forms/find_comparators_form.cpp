/*
 * Describes the comparator search as tables for TFindForm and adds what the tables cannot express:
 * four hidden radio buttons and two rows whose enabled state follows the core. A radio click goes
 * through Handle to TFindComparators; ShowDriver then refreshes the form and calls
 * ShowDriverExtras, which copies the core's two flags to the rows. The base constructor must have
 * built the pages before the radio buttons can be put on one of them.
 */
#include "app/search/forms/find_comparators_form.h"

#include <array>

#include <QRadioButton>

#include "app/search/find_comparators.h"
#include "platform/qt/event_mapping.h"

namespace kestrova {

namespace {

// Tag is the number a click passes to the core; the button with Tag 1 starts out checked.
struct TOutputTypeRadio {
  const char* Name;
  const char* Caption;
  int32_t Tag;
};

// Never shown: the type boxes took their place.
constexpr std::array<TOutputTypeRadio, 4> kOutputTypeRadios = {{
    {"RadOpAmpTypeVoltFeed", "&Push/pull", 1},
    {"RadOpAmpTypeCurrFeed", "&Open collecter/drain", 2},
    {"RadOpAmpTypeOther", "&Differential", 3},
    {"RadioButton2", "&Other", 4},
}};

// The constructor looks this page up by the name PageOutputType to place the radio buttons on it,
// so the two names must stay equal. \x91 and \x92 are the curly quotes of Windows-1252.
TPageDesign ComparatorOutputTypePage() {
  return {"PageOutputType",
          "Output Type",
          TPageKind::Boxes,
          {{"Output Type",
            {},
            {{"ChkTypePushPull", "&Push-Pull",
              "Also called \x91Totem Pole\x92 or \x91R-R\x92. Output pulls high (sources) and low "
              "(sinks)."},
             {"ChkTypeOpenCollDrain", "&Open collector/Drain",
              "Output only pulls low (sinks). Usually requires a pull-up resistor."},
             {"ChkTypeDiff", "&Differential", "Differential outputs. Usually push-pull."},
             {"ChkTypeOther", "&Other", "Other output types not covered above."},
             {"ChkStrobedDisabled", "Strobe/Disable",
              "Has input to gate/strobe the output, or shutdown the device."},
             {"ChkRailToRailInput", "Rail to Rail Input",
              "Show only devices where input common mode voltage range extends to both supply "
              "rails"}}}}};
}

// Unlike the buffer form, the temperature group has criterion rows; BuildGroup lays out rows
// before boxes, so the Q-grade box comes below them.
TPageDesign ComparatorPropertiesPage() {
  return {"PageProps",
          "Properties",
          TPageKind::Boxes,
          {{"Temperature Range", TemperatureRows(), {QgradeBox()}},
           {"Parts/Package", {}, ChannelBoxes()},
           {"Package Type", {}, PackageBoxes(false, true), 2},
           PriceGroup()}};
}

constexpr char kTphlHint[] =
    "The Typical propegation delay, in uS, at 25\xB0" "C for a High to Low output transition, "
    "typically at 20mV overdrive.";
constexpr char kTplhHint[] =
    "The Typical propagation delay, in uS, at 25\xB0" "C for a Low to High output transition, "
    "typically at 20mV overdrive.";
constexpr char kTriseHint[] =
    "The Typical output rise-time, in uS, at 25\xB0" "C for a High to Low output transition.";
constexpr char kTfallHint[] =
    "The Typical output fall-time, in uS, at 25\xB0" "C for a Low to High output transition.";

// The last three rows are hidden but fully built: their edits and operators stay registered under
// their names, and ShowDriver reads their texts from the core on each refresh.
TPageDesign ComparatorAcPage() {
  return {"PageACParams",
          "AC Parameters",
          TPageKind::AC,
          {{"",
            {SimpleRow({"tPHL (Typ):", "EditTphl", "BtnTphlOper", "BtnTphlClear", "us", kTphlHint}),
             SimpleRow({"tPLH (Typ):", "EditTplh", "BtnTplhOper", "BtnTplhClear", "us", kTplhHint}),
             SimpleRow({"trise (Typ):", "EditTrise", "BtnTriseOper", "BtnTriseClear", "us", kTriseHint}),
             SimpleRow({"tfall (Typ):", "EditTfall", "BtnTfallOper", "BtnTfallClear", "us", kTfallHint}),
             SimpleRow({"Current Noise (Typ):", "EditCurrNoise", "BtnCurrNoiseOper",
                        "BtnCurrNoiseClear", "pA/Sqrt(Hz)",
                        kCurrNoiseHint,
                        /*Hidden=*/true}),
             SimpleRow({"Differential Gain (Typ):", "EditDiffGain", "BtnDiffGainOper",
                        "BtnDiffGainClear", "%",
                        kDiffGainHint, true}),
             SimpleRow({"Differential Phase (Typ):", "EditDiffPhase", "BtnDiffPhaseOper",
                        "BtnDiffPhaseClear", "deg",
                        kDiffPhaseHint, true})},
            {}}}};
}

// ShowDriverExtras finds the output voltage and saturation voltage rows by the names of their
// Clear buttons. Both rows therefore have to stay in this table, the hidden one included, because
// SetRowEnabled expects its lookup to succeed.
TPageDesign ComparatorDcPage() {
  return {
      "PageDCParams",
      "DC Parameters",
      TPageKind::DC,
      {{"",
        {SupplyRow(),
         SimpleRow({"Offset Voltage (Max):", "EditOffsetVolt", "BtnOffsetVoltOper",
                    "BtnOffsetVoltClear", "mV",
                    kOffsetVoltHint}),
         SimpleRow({"Supply Current (Max/Ch):", "EditSupplyCurr", "BtnSupplyCurrOper",
                    "BtnSupplyCurrClear", "mA",
                    kSupplyCurrHint}),
         SimpleRow({"Bias Current (Temp Max):", "EditBiasCurr", "BtnBiasCurrOper",
                    "BtnBiasCurrClear", "pA",
                    kBiasCurrHint}),
         SimpleRow({"Output Current (Typ):", "EditOutputCurr", "BtnOutputCurrOper",
                    "BtnOutputCurrClear", "mA",
                    kOutputCurrHint}),
         SimpleRow({"Open Loop Gain (Min):", "EditOpenLoopGain", "BtnOpenLoopGainOper",
                    "BtnOpenLoopGainClear", "dB",
                    kOpenLoopGainHint}),
         InputCmvrRow(),
         OutputVoltRow(
             "The typical lower output saturation voltage at 25\xB0" "C. Enter the minimum swing "
             "as expected on the output terminal. Both fields of the supply range above must be "
             "filled in first. The negative output swing typically cannot exceed the V- voltage.",
             "The typical upper output saturation voltage swing at 25\xB0" "C. Enter the maximum "
             "swing as expected on the output terminal. Both fields of the supply range above "
             "must be filled in first. With some open-collector/drain devices, the maximum output "
             "swing can be higher than the positive supply."),
         TsvrRow(),
         SimpleRow({"Saturation Voltage:", "EditSatVoltage", "BtnSatVoltageOper",
                    "BtnSatVoltageClear", "V/mV", "", /*Hidden=*/true})},
        {}}}};
}

TFindFormDesign ComparatorDesign() {
  return {"FindComparators",
          {ComparatorOutputTypePage(), ComparatorPropertiesPage(), ComparatorAcPage(),
           ComparatorDcPage(), {"PageSQL", "SQL", TPageKind::SQL, {}}},
          {"BtnOffsetVoltOper"}};
}

}  // namespace

// The base takes ownership of the core and builds all pages from the design first; only then does
// the body have a page to put the radio buttons on.
TFindComparatorsForm::TFindComparatorsForm(const TFindEnvironment& Environment, QWidget* parent)
    : TFindForm(std::make_unique<TFindComparators>(Environment), ComparatorDesign(), parent) {
  QWidget& page = PageWidget("PageOutputType");
  for (const TOutputTypeRadio& radio : kOutputTypeRadios) {
    auto* button = new QRadioButton(radio.Caption, &page);
    button->setObjectName(radio.Name);
    // Set before the click handler is attached, so the initial choice does not reach the core as a
    // click.
    button->setChecked(radio.Tag == 1);
    // The explicit hide is needed: a child left alone would appear together with its page, and
    // this one is in no layout that would place it.
    button->setVisible(false);
    const int32_t tag = radio.Tag;
    // Handle refreshes the form after the core's method returns. A click on the button with Tag 2,
    // for example, passes 2 to the core, and the refresh then sets the enabled state of both rows
    // from its flags.
    OnClick(*button, [this, tag](QWidget*) {
      Handle([this, tag] { Comparators().RadOutputTypeVoltFeedClick(tag); });
    });
  }
  // The base constructor has already refreshed the form once, but a virtual call made there does
  // not reach this class's override. Without this call both rows would ignore the core's flags
  // until the first event.
  ShowDriverExtras();
}

// The cast holds because the constructor gives the base a TFindComparators and nothing else.
TFindComparators& TFindComparatorsForm::Comparators() {
  return static_cast<TFindComparators&>(Driver());
}

// Runs at the end of each refresh, while bShowingDriver is set, so a focus change caused by
// disabling a control is not reported back to the core. Enabling the saturation row does not make
// it visible.
void TFindComparatorsForm::ShowDriverExtras() {
  SetRowEnabled("BtnOutputVoltClear", Comparators().bOutputVoltageEnabled);
  SetRowEnabled("BtnSatVoltageClear", Comparators().bSatVoltageEnabled);
}

}  // namespace kestrova
