/*
 * Describes the buffer search as tables and hands them to TFindForm, which turns them into tabs,
 * check boxes and criterion rows. The page functions return plain data, BufferDesign puts the
 * pages in tab order, and the constructor passes them on with a new TFindBuffers core. The control
 * names are the link between widgets and core: events are sent and state is read back under them,
 * so a name changed here must change in the core too.
 */
#include "app/search/forms/find_buffers_form.h"

#include <string>

#include "app/search/find_buffers.h"

namespace kestrova {

namespace {

TPageDesign BufferTypePage() {
  return {"PageBufferType",
          "Buffer Type",
          TPageKind::Boxes,
          {{"Buffer Type",
            {},
            {{"ChkRailToRailInput", "Rail to Rail Input",
              "Select only devices where input common mode voltage range extends to both supply "
              "rails"},
             {"ChkRailToRailOutput", "Rail to Rail Output",
              "Select only devices where output swing extends close to both supply rails"},
             {"ChkDisabled", "Disable/Shutdown",
              "Device has shutdown, disable or lower-power mode functionality"}}}}};
}

// The four groups stand two and two: BuildPage puts the first (4 + 1) / 2 = 2 on the left, the
// rest on the right. The literals are cut after \xB0, the degree sign in Windows-1252, because C
// is a hex digit and \xB0C would be read as one escape.
TPageDesign BufferPropertiesPage() {
  return {"PageProps",
          "Properties",
          TPageKind::Boxes,
          {{"Temperature",
            {},
            {{"ChkTempComm", "Commercial", "Temperature range of 0\xB0" "C to 70\xB0" "C minimum"},
             {"ChkTempInd", "Industrial",
              "Temperature range of -20\xB0" "C to 85\xB0" "C minimum, typically -40\xB0" "C to "
              "+85\xB0" "C or +125\xB0" "C"},
             {"ChkTempMil", "Military", "Temperature range of -55\xB0" "C to +125\xB0" "C minimum"},
             {"ChkTempAuto", "Automotive", "Q-grade qualified, many temp ranges"},
             {"ChkTempOther", "Other", "Temperature ranges outside of above"},
             QgradeBox()}},
           {"Parts/Package", {}, ChannelBoxes()},
           {"Package Type", {}, PackageBoxes(false, false), 2},
           PriceGroup()}};
}

// The group has no caption, so it gets no frame. In a row with one edit the units label starts at
// column 1 + 3 = 4 and spans 7 - 4 + 1 = 4 columns, which keeps every Clear button in column 8.
TPageDesign BufferAcPage() {
  return {"PageACParams",
          "AC Parameters",
          TPageKind::AC,
          {{"",
            {SimpleRow({"Slew Rate (Typ):", "EditSlewRate", "BtnSlewRateOper", "BtnSlewRateClear",
                        "V/us", kSlewRateHint}),
             SimpleRow({"-3dB Bandwidth (Typ):", "EditNeg3dBBand", "BtnNeg3dBBandOper",
                        "BtnNeg3dBBandClear", "MHz",
                        "The typical -3db small signal bandwidth at 25\xB0" "C."}),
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

// AddRow builds the hidden Open Loop Gain row like the others. Its edit and operator are
// registered, and ShowDriver asks the core for their texts on each refresh, so the core has to
// know these names as well.
TPageDesign BufferDcPage() {
  return {
      "PageDCParams",
      "DC Parameters",
      TPageKind::DC,
      {{"",
        {SupplyRow(),
         SimpleRow({"Offset Voltage (Max):", "EditOffsetVolt", "BtnOffsetVoltOper",
                    "BtnOffsetVoltClear", "mV",
                    kOffsetVoltHint}),
         SimpleRow({"Supply Current (MaxCh):", "EditSupplyCurr", "BtnSupplyCurrOper",
                    "BtnSupplyCurrClear", "mA",
                    "The maximum supply current, in mA, per channel at 25\xB0" "C "}),
         SimpleRow({"Bias Current (Temp Max):", "EditBiasCurr", "BtnBiasCurrOper",
                    "BtnBiasCurrClear", "pA",
                    kBiasCurrHint}),
         SimpleRow({"Output Current (Typ):", "EditOutputCurr", "BtnOutputCurrOper",
                    "BtnOutputCurrClear", "mA",
                    "The typical output short circuit current, in mA at 25\xB0" "C. "}),
         InputCmvrRow(),
         OutputSwingRow(),
         SimpleRow({"Open Loop Gain (Min):", "EditOpenLoopGain", "BtnOpenLoopGainOper",
                    "BtnOpenLoopGainClear", "dB", "", /*Hidden=*/true}),
         TsvrRow()},
        {}}}};
}

// ShowDriver writes to the AC labels, the DC area and the SQL list on each refresh, so a design
// needs a page of each of these kinds.
TFindFormDesign BufferDesign() {
  return {"FindBuffers",
          {BufferTypePage(), BufferPropertiesPage(), BufferAcPage(), BufferDcPage(),
           {"PageSQL", "SQL", TPageKind::SQL, {}}},
          {"BtnOffsetVoltOper"}};
}

}  // namespace

TFindBuffersForm::TFindBuffersForm(const TFindEnvironment& Environment, QWidget* parent)
    : TFindForm(std::make_unique<TFindBuffers>(Environment), BufferDesign(), parent) {}

}  // namespace kestrova
