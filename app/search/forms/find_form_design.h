// What a find form's widgets are, as data: its pages, the framed groups of
// check boxes and criterion rows on them, their captions and hints. The
// names are the controls' names, which the form's core knows them by.
//
// Texts are Windows-1252, as the core's are.
#pragma once

#include <string_view>
#include <vector>

namespace kestrova {

// One edit of a criterion row: a small label before it ("V-:", "Min:", or
// none), its operator or sign button (none for the price and the total
// supply range), and its hint.
struct TEditDesign {
  std::string_view Name;
  std::string_view Label;
  std::string_view Operator;
  std::string_view Hint;
  // The sign buttons "-" and "+" are never shown.
  bool OperatorHidden = false;
};

// A criterion row: its caption, one or two edits, its units label and its
// Clear button (none for the price, and for the first of two rows sharing
// one). A hidden row is built, bound and counted like the others but never
// shown, so the user cannot reach it.
struct TRowDesign {
  std::string_view Caption;
  std::vector<TEditDesign> Edits;
  std::string_view Units;
  std::string_view Clear;
  bool Hidden = false;
};

struct TBoxDesign {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
};

// A framed group: its rows, then its check boxes in Columns columns.
struct TGroupDesign {
  std::string_view Caption;
  std::vector<TRowDesign> Rows;
  std::vector<TBoxDesign> Boxes;
  int Columns = 1;
};

// The AC and DC pages carry a range panel under their rows; the DC page also
// the message panel in the same place. The SQL page shows the last count.
enum class TPageKind { Boxes, AC, DC, SQL };

struct TPageDesign {
  std::string_view Name;
  std::string_view Caption;  // the core names the active page by it
  TPageKind Kind;
  std::vector<TGroupDesign> Groups;
};

struct TFindFormDesign {
  std::string_view Name;
  std::vector<TPageDesign> Pages;
  // Operator buttons whose toggle enables the dialog's hidden Query Now.
  std::vector<std::string_view> QueryNowOperators;
};

// Hints the forms share.
inline constexpr char kRangeHint[] =
    "This displays the range of available values for the currently selected parameter.";
inline constexpr char kSlewRateHint[] = "Typical Slew Rate at 25\xB0" "C.";
inline constexpr char kVoltNoiseHint[] =
    "Typical Voltage Noise at 25\xB0" "C, typically at 1KHz for precision/low speed devices, and "
    "possibly 10KHz for high speed devices.";
inline constexpr char kCurrNoiseHint[] =
    "Typical Current Noise at 25\xB0" "C, typically at 1KHz for precision/low speed devices, and "
    "possibly 10KHz for high speed devices.";
inline constexpr char kDiffGainHint[] = "Typical maximimum gain error for NTSC analog video signals.";
inline constexpr char kDiffPhaseHint[] = "Typical maximimum phase error for NTSC analog video signals.";
inline constexpr char kOffsetVoltHint[] =
    "The maximum input referred offset voltage, in mV, at 25\xB0" "C";
inline constexpr char kSupplyCurrHint[] = "The maximum supply current, in mA, per channel at 25\xB0" "C";
inline constexpr char kBiasCurrHint[] =
    "The maximum absolute input bias current, in pA at 25\xB0" "C. For current feedback devices, "
    "this is the non-inverting input value";
inline constexpr char kOutputCurrHint[] = "The typical output short circuit current, in mA at 25\xB0" "C.";
inline constexpr char kOpenLoopGainHint[] = "The minimum open loop gain (Avol), in dB, at 25\xB0" "C ";

// The pieces the three forms have in common: the channel boxes, the package
// boxes (with or without SOT-553, where each form places it), the price, the
// temperature edits and the supply and common-mode rows.
std::vector<TBoxDesign> ChannelBoxes();
std::vector<TBoxDesign> PackageBoxes(bool WithSot553AfterTiny, bool WithSot553AfterMicroSmd);
TGroupDesign PriceGroup();
std::vector<TRowDesign> TemperatureRows();
TBoxDesign QgradeBox();
TRowDesign SupplyRow();
TRowDesign InputCmvrRow();
// The output swing, with the hints of its two edits; OutputSwingRow with the
// op amps' and buffers' hints.
TRowDesign OutputVoltRow(std::string_view HintMin, std::string_view HintMax);
TRowDesign OutputSwingRow();
// Always hidden.
TRowDesign TsvrRow();

// A criterion of one edit with its operator and Clear button.
struct TSimpleRow {
  std::string_view Caption, Edit, Operator, Clear, Units, Hint;
  bool Hidden = false;
};
TRowDesign SimpleRow(const TSimpleRow& Row);

}  // namespace kestrova
