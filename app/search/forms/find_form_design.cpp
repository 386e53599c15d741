/*
 * Supplies the shared parts of the find forms' designs as plain values: hint texts, check box
 * lists, the price group and criterion rows. Each function builds a new aggregate on every call,
 * so a form can place the result in its own pages without affecting another form. The aggregates
 * hold string views, not strings, so the characters behind them must outlive the design; literals
 * and the static arrays here do. SimpleRow and OutputVoltRow pass on the views their caller gives
 * them, and the other row functions use fixed texts.
 */
#include "app/search/forms/find_form_design.h"

namespace kestrova {

namespace {

// The literal is split after \xB1 because a hex escape takes every hex digit that follows:
// unsplit, the 5 of "5V" would join the escape instead of being text.
constexpr char kSupplyMinHint[] =
    "Enter the actual supply voltage on the V- pin, including sign. For a \xB1" "5V split supply, "
    "enter -5. For a single supply where V- is grounded, enter 0. Both V+ and V- entries must be "
    "filled-in.";
constexpr char kSupplyMaxHint[] =
    "Enter the actual supply voltage on the V+ pin, including sign. For a \xB1" "5V split supply, "
    "enter +5. For a single supply where V- is grounded, enter the total supply voltage (i.e: "
    "3.3V for a single 3.3V supply). Both V+ and V- entries must be filled-in.";
// The split after \xB0 is needed here too, since the C of the unit is itself a hex digit.
constexpr char kInputCmvrMinHint[] =
    "The typical lower Input Common Mode Voltage at 25\xB0" "C. Enter the actual voltage as "
    "expected at the amplifer inputs. Both fields of the supply range above must be filled in "
    "first. The input voltage may exceed the negative supply voltage.";
constexpr char kInputCmvrMaxHint[] =
    "The typical upper Input Common Mode Voltage at 25\xB0" "C. Enter the actual voltage as "
    "expected at the amplifer inputs. Both fields of the supply range above must be filled in "
    "first. The input voltage may exceed the positive supply voltage.";
constexpr char kPriceHint[] =
    "Budgetary 1,000 unit OEM price at the time of database update. Check with your sales "
    "representative for current price.";
constexpr char kTempMaxHint[] = "Maximum Specified Operating temperature. Blank equals any.";
constexpr char kTempMinHint[] =
    "Minimum Specified Operating Temperature. Blank equals any. Don't forget negative sign!";

}  // namespace

std::vector<TBoxDesign> ChannelBoxes() {
  return {{"ChkPartsSingle", "Single", ""},
          {"ChkPartsDual", "Dual", ""},
          {"ChkPartsTriple", "Triple", ""},
          {"ChkPartsQuad", "Quad", ""},
          {"ChkPartsOther", "Other", ""}};
}

// The flags choose where the SOT-553 box goes: after SOT-23 or after CSP/BGA. Pass at most one as
// true, because both would put two boxes with the name ChkPackSOT553 in the list. With both false
// the list has 12 boxes, with one flag 13.
std::vector<TBoxDesign> PackageBoxes(bool WithSot553AfterTiny, bool WithSot553AfterMicroSmd) {
  const TBoxDesign sot553{"ChkPackSOT553", "SOT-553", ""};
  std::vector<TBoxDesign> boxes = {{"ChkPackSOIC", "SOIC/SOP/SSOP", ""},
                                   {"ChkPackDIP", "DIP", ""},
                                   {"ChkPackTiny", "SOT-23", ""}};
  if (WithSot553AfterTiny) boxes.push_back(sot553);
  boxes.insert(boxes.end(), {{"ChkPackCan", "Can", ""},
                             {"ChkPackFlatpack", "Flatpack", ""},
                             {"ChkPackLCC", "LCC", ""},
                             {"ChkPackMicroSMD", "CSP/BGA (uSMD)", ""}});
  if (WithSot553AfterMicroSmd) boxes.push_back(sot553);
  boxes.insert(boxes.end(), {{"ChkPackSC70", "SC-70", ""},
                             {"ChkPackTSSOP", "TSSOP", ""},
                             {"ChkPackMSOP", "MSOP/VSSOP", ""},
                             {"ChkPackLLP", "DFN/QFN/SON", ""},
                             {"ChkPackOther", "Other", ""}});
  return boxes;
}

TGroupDesign PriceGroup() {
  // The single edit has no label, operator or Clear button, and the closing empty braces mean the
  // group has no check boxes.
  return {"Price", {{"<=  $", {{"EditPrice", "", "", kPriceHint}}, "in 1K OEM quantity", ""}}, {}};
}

std::vector<TRowDesign> TemperatureRows() {
  // The row with BtnTempClear has to stay second, as the first of two rows sharing a button leaves
  // its Clear name empty.
  return {{"Max:", {{"EditTempMax", "", "BtnTempMaxOper", kTempMaxHint}}, "\xB0" "C", ""},
          {"Min:", {{"EditTempMin", "", "BtnTempMinOper", kTempMinHint}}, "\xB0" "C", "BtnTempClear"}};
}

TBoxDesign QgradeBox() {
  return {"ChkQgrade", "Q Grade Qualified", "Select Automotive Q-Grade qualified devices"};
}

TRowDesign SupplyRow() {
  // The last value of each edit is OperatorHidden: the sign buttons keep their names but are not
  // shown.
  return {"Supply Voltages:",
          {{"EditSupplyVoltMin", "V-:", "BtnSupplyVoltMinOper", kSupplyMinHint, true},
           {"EditSupplyVoltMax", "V+:", "BtnSupplyVoltMaxOper", kSupplyMaxHint, true}},
          "V",
          "BtnSupplyVoltClear"};
}

TRowDesign InputCmvrRow() {
  return {"Input CMVR (Min):",
          {{"EditInputCmvrMin", "Min:", "BtnInputCmvrMinOper", kInputCmvrMinHint, true},
           {"EditInputCmvrMax", "Max:", "BtnInputCmvrMaxOper", kInputCmvrMaxHint, true}},
          "V",
          "BtnInputCmvrClear"};
}

// The hints are stored as views, so pass literals or other text of static lifetime, never a
// temporary string.
TRowDesign OutputVoltRow(std::string_view HintMin, std::string_view HintMax) {
  return {"Output Voltage (Typ):",
          {{"EditOutputVoltMin", "Min:", "BtnOutputVoltMinOper", HintMin, true},
           {"EditOutputVoltMax", "Max:", "BtnOutputVoltMaxOper", HintMax, true}},
          "V",
          "BtnOutputVoltClear"};
}

TRowDesign OutputSwingRow() {
  return OutputVoltRow(
      "The typical lower output voltage swing at 25\xB0" "C. Enter the minimum swing as expected on "
      "the output terminal. Both fields of the supply range above must be filled in first. "
      "Typically the output voltage cannot exceed or equal the negative supply voltage.",
      "The typical upper output voltage swing at 25\xB0" "C. Enter the maximum swing as expected on "
      "the output terminal. Both fields of the supply range above must be filled in first. "
      "Typically the output voltage cannot exceed or equal the positive supply voltage.");
}

TRowDesign TsvrRow() {
  return {"Total Supply Voltage Range:",
          {{"EditTsvrMin", "From:", "", ""}, {"EditTsvrMax", "To:", "", ""}},
          "V",
          "BtnTsvrClear",
          /*Hidden=*/true};
}

TRowDesign SimpleRow(const TSimpleRow& Row) {
  // The edit gets no label, and OperatorHidden keeps its default of false, so the operator button
  // shows. Row may be a temporary, since only its views are copied and they point at the caller's
  // texts.
  return {Row.Caption, {{Row.Edit, "", Row.Operator, Row.Hint}}, Row.Units, Row.Clear, Row.Hidden};
}

}  // namespace kestrova
