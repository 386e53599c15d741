/*
 * Turns a family's drawn values and one of its variants into the columns the component tables have
 * in common, and supplies the draws those values come from. A generator picks a supply range
 * first, then the rail limits that depend on it, and hands the finished specs to FillCommonColumns
 * once per variant. The premium offset and the price factors are applied only there, so the shared
 * specs stay unchanged from variant to variant. WriteFamilies drives the generators and stops at
 * the wanted row count.
 */
#include "data/src/part_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "data/src/data_build_error.h"
#include "data/src/table_writer.h"

namespace kestrova::data {

std::vector<std::string> CommonPartColumns() {
  return {"CompName", "CompDesc",  "CompProps",   "CompWebRef", "CompCDRef", "CompTemplate",
          "FamilyName", "DataSheet", "TempRange", "PartsCount", "PackageType", "PackageDesc",
          "ORVDrawing", "VccMin",    "VccMax",    "VinMin",     "VinMax",    "VoutMin",
          "VoutMax",    "Vos",       "IbStd",     "Ib",         "IbUnits",   "Ic",
          "Io",         "Gain"};
}

std::string TFamilyName::Base() const {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", Number);
  return Prefix + Series + number;
}

std::string TFamilyName::FamilyName() const { return Base() + "x"; }

std::string TFamilyName::DataSheet() const { return FamilyName() + ".pdf"; }

std::string TFamilyName::CoreName(const TVariant& Variant) const {
  return Base() + Variant.Channels->Digit;
}

// Each property in which two variants of a family can differ enters the name: channel digit,
// premium A, grade letter and package suffix. Two variants therefore never share a part number, as
// long as digits, letters and suffixes stay distinct.
std::string TFamilyName::PartNumber(const TVariant& Variant) const {
  return CoreName(Variant) + (Variant.Premium ? "A" : "") + Variant.Temperature->Letter + "-" +
         Variant.Package->Suffix;
}

std::string PropsText(const std::vector<std::string>& Codes) {
  std::string text;
  for (const std::string& code : Codes) text += code + "|";
  return text;
}

double Significant(double Value, int Digits) {
  // Zero has no finite logarithm, and infinities and NaN have no digits to round, so they pass
  // unchanged.
  if (Value == 0 || !std::isfinite(Value)) return Value;
  // For 0.0347 and two digits the logarithm's floor is -2 and the scale 10^3; 34.7 rounds to 35,
  // giving 0.035.
  const double scale = std::pow(10.0, Digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(Value)))));
  return std::round(Value * scale) / scale;
}

namespace {

// "pA", "nA" or "uA" and the value of Amperes in that unit, for Ib and
// IbUnits.
std::pair<const char*, double> BiasCurrentDisplay(double Amperes) {
  if (Amperes < 1e-9) return {"pA", Amperes * 1e12};
  if (Amperes < 1e-6) return {"nA", Amperes * 1e9};
  return {"uA", Amperes * 1e6};
}

// The package is measured first so that room is left for it at the end. A feature that does not
// fit is skipped, and a shorter one after it may still go in. "Single 2.5 MHz programmable
// multi-function amplifier" has 52 characters; ", rail-to-rail I/O" adds 18 and ", SOT-23-5" 10,
// exactly 80, so "shutdown" is left out.
std::string PartDescription(const TVariant& Variant, const TFamilyWords& Words) {
  const std::string package = std::string(", ") + Variant.Package->Type;
  std::string text = std::string(Variant.Channels->Word) + " " + Words.Main;
  if (text.size() + package.size() > kDescriptionWidth)
    throw EDataBuildError("the description '" + text + package + "' is longer than " +
                          std::to_string(kDescriptionWidth) + " characters");
  for (const std::string& feature : Words.Features)
    if (text.size() + 2 + feature.size() + package.size() <= kDescriptionWidth)
      text += ", " + feature;
  return text + package;
}

// The factors multiply: a dual premium military part in a ceramic flatpack costs 1.35 * 1.6 * 5 *
// 3 = 32.4 times the family price.
double PriceFactor(const TVariant& Variant) {
  double factor = 1.0;
  if (Variant.Channels->Count == 2) factor *= 1.35;
  if (Variant.Channels->Count >= 3) factor *= 1.8;
  if (Variant.Premium) factor *= 1.6;
  if (Variant.Temperature->Letter == 'M') factor *= 5.0;
  if (Variant.Temperature->Automotive) factor *= 1.25;
  // Made a std::string so that == compares the text and not the pointers.
  const std::string code = Variant.Package->PropsCode;
  if (code == "packc" || code == "packf" || code == "packl") factor *= 3.0;
  if (code == "packu") factor *= 1.15;
  return factor;
}

}  // namespace

void FillCommonColumns(TTableRow& Row, const TFamilyName& Name, const TVariant& Variant,
                       const TCommonSpecs& Specs, const TFamilyWords& Words,
                       const std::string& Template, const std::string& Props) {
  const std::string core = Name.CoreName(Variant);
  Row.SetText("CompName", Name.PartNumber(Variant));
  Row.SetText("CompDesc", PartDescription(Variant, Words));
  Row.SetText("CompProps", Props);
  // The product link goes by core name, so packages and grades of the same channel count share it,
  // while the data sheet link is one for the whole family. %base% is written as it stands.
  Row.SetText("CompWebRef", "%base%/products/" + core);
  Row.SetText("CompCDRef", "%base%/datasheets/" + Name.DataSheet());
  Row.SetText("CompTemplate", Template);
  Row.SetText("FamilyName", Name.FamilyName());
  Row.SetText("DataSheet", Name.DataSheet());
  Row.SetText("TempRange", Variant.Temperature->Range);
  Row.SetText("PartsCount", std::to_string(Variant.Channels->Count));
  Row.SetText("PackageType", Variant.Package->Type);
  Row.SetText("PackageDesc", Variant.Package->Desc);
  Row.SetText("ORVDrawing", Variant.Package->Drawing);
  Row.SetFloat("VccMin", Specs.VccMin);
  Row.SetFloat("VccMax", Specs.VccMax);
  Row.SetFloat("VinMin", Specs.VinMin);
  Row.SetFloat("VinMax", Specs.VinMax);
  Row.SetFloat("VoutMin", Specs.VoutMin);
  Row.SetFloat("VoutMax", Specs.VoutMax);
  // Halved before rounding: 2.68 mV becomes 1.34 and shows as 1.3, where halving the rounded 2.7
  // would give 1.4.
  if (Specs.Vos) Row.SetFloat("Vos", Significant(*Specs.Vos * (Variant.Premium ? 0.5 : 1.0), 2));
  if (Specs.IbStd) {
    Row.SetFloat("IbStd", *Specs.IbStd);
    const auto [units, value] = BiasCurrentDisplay(*Specs.IbStd);
    Row.SetFloat("Ib", Significant(value, 3));
    Row.SetText("IbUnits", units);
  }
  Row.SetFloat("Ic", Specs.Ic);
  Row.SetFloat("Io", Specs.Io);
  Row.SetFloat("Gain", Specs.Gain);
  // Rounded to whole cents after the factor: a dual from a family at 0.22 dollars comes to 0.297
  // and is stored as 0.30.
  if (Specs.Price) Row.SetFloat("Price", std::round(*Specs.Price * PriceFactor(Variant) * 100) / 100);
  Row.SetText("SpiceModelAvail", Specs.SpiceModel ? "Yes" : "No");
  if (!Specs.Notes.empty()) Row.SetMemo("Notes", Specs.Notes);
}

}  // namespace kestrova::data

namespace kestrova::data {

// Returns a reference into Clusters, which must not be empty and has to outlive the result.
const TSupplyCluster& PickSupply(TSeededRandom& Random, const std::vector<TSupplyCluster>& Clusters) {
  std::vector<double> weights;
  for (const TSupplyCluster& cluster : Clusters) weights.push_back(cluster.Weight);
  return Clusters[Random.Weighted(weights)];
}

namespace {

// The share of its lowest supply that a part's input or output gives up to
// the rails at most.
constexpr double kRailRoomShare = 0.6;
// How far a bias current lies from its architecture's median at most.
constexpr double kBiasCurrentSpread = 4.0;

// Shrinks the room Lower and Upper (rail offsets, see TCommonSpecs) keep
// from the rails in proportion, so that together it is at most
// kRailRoomShare of Supply; limits past a rail keep their reach.
void KeepWindowOpen(std::optional<double>& Lower, std::optional<double>& Upper, double Supply) {
  // Both limits must be present here. Only distance kept inside the rails counts: with a lower
  // limit of 1.2, an upper of -1.5 and 3 V of supply, the room is 2.7 and 1.8 is allowed, so
  // scaling by 2/3 gives 0.8 and -1.0.
  const double room = std::max(*Lower, 0.0) + std::max(-*Upper, 0.0);
  const double allowed = kRailRoomShare * Supply;
  if (room <= allowed) return;
  const double scale = allowed / room;
  if (*Lower > 0) Lower = Significant(*Lower * scale, 2);
  if (*Upper < 0) Upper = Significant(*Upper * scale, 2);
}

}  // namespace

double BiasCurrentFor(TSeededRandom& Random, double Median, double Sigma) {
  // The log-normal deviate squeezed smoothly into the band: near the median
  // the spread is Sigma's, and the tails end inside instead of piling up at
  // its edges.
  const double reach = std::log(kBiasCurrentSpread);
  // With a median of 80 nA the result lies between 20 and 320 nA. A deviate of ln 4, which would
  // reach 320 unsqueezed, is scaled by tanh(1) = 0.76 and gives about 230 nA.
  return Significant(Median * std::exp(reach * std::tanh(Sigma * Random.Normal() / reach)), 2);
}

void SetRailLimits(TSeededRandom& Random, TCommonSpecs& Specs, bool RailToRailInput,
                   bool RailToRailOutput, bool GroundSensing, double Headroom) {
  if (RailToRailInput) {
    // Negative at the bottom and positive at the top puts both limits outside the rails, so
    // KeepWindowOpen counts them as no room and leaves them alone.
    Specs.VinMin = -Significant(Random.Between(0.05, 0.3), 2);
    Specs.VinMax = Significant(Random.Between(0.05, 0.3), 2);
  } else {
    Specs.VinMin = GroundSensing ? -Significant(Random.Between(0.0, 0.3), 2)
                                 : Significant(Headroom * Random.Between(0.7, 1.3), 2);
    Specs.VinMax = -Significant(Headroom * Random.Between(0.7, 1.3), 2);
  }
  if (RailToRailOutput) {
    Specs.VoutMin = Significant(Random.LogNormal(0.02, 0.6), 2);
    Specs.VoutMax = -Significant(Random.LogNormal(0.02, 0.6), 2);
  } else {
    Specs.VoutMin = Significant(Headroom * Random.Between(0.5, 1.1), 2);
    Specs.VoutMax = -Significant(Headroom * Random.Between(0.5, 1.1), 2);
  }
  KeepWindowOpen(Specs.VinMin, Specs.VinMax, Specs.VccMin);
  KeepWindowOpen(Specs.VoutMin, Specs.VoutMax, Specs.VccMin);
}

std::string FamilyNote(TSeededRandom& Random, double Chance) {
  static const char* const kNotes[] = {
      "Not recommended for new designs.",
      "Evaluation board available; ask your sales office.",
      "Also sold as tested bare die.",
      "Lifetime buy: last orders are accepted until the end of the year.",
      "Second-source compatible pinout.",
      "Improved replacement for the earlier family; same pinout, lower offset.",
      "Samples ship within 24 hours.",
      "Reliability report and qualification data on request.",
  };
  if (!Random.Chance(Chance)) return {};
  return kNotes[Random.Whole(0, static_cast<int32_t>(std::size(kNotes)) - 1)];
}

double SupplyCurrentFor(TSeededRandom& Random, double BwMHz, double IcAt1MHz, double Exponent) {
  // A power law in bandwidth: 0.25 mA at 1 MHz with exponent 0.4 gives 0.25 * 10^0.4, about 0.63
  // mA, at 10 MHz before the spread.
  return Significant(IcAt1MHz * std::pow(BwMHz, Exponent) * Random.LogNormal(1.0, 0.35), 2);
}

std::string FrequencyText(double MHz) {
  char text[32];
  if (MHz < 1)
    std::snprintf(text, sizeof text, "%g kHz", Significant(MHz * 1000, 2));
  else if (MHz < 1000)
    std::snprintf(text, sizeof text, "%g MHz", Significant(MHz, 2));
  else
    std::snprintf(text, sizeof text, "%g GHz", Significant(MHz / 1000, 2));
  return text;
}

// An empty family just leads to another call, but MakeFamily must yield rows sooner or later or
// the loop never ends. With 2,998 of 3,000 rows written, a family of twelve gives its first two.
void WriteFamilies(TTableWriter& Writer, int32_t Count, const TFamilyMaker& MakeFamily) {
  while (Writer.RowsWritten() < Count)
    for (const TTableRow& row : MakeFamily()) {
      if (Writer.RowsWritten() == Count) break;
      Writer.Append(row);
    }
}

int TFamilyNumbers::Next(TSeededRandom& Random, const std::string& Series) {
  // An existing entry is left alone by emplace, so the 9 only seeds a new series; its first number
  // is then 10 to 12, and steps of 1 to 3 keep the numbers rising.
  auto [last, added] = FLast.emplace(Series, 10 - 1);
  last->second += Random.Whole(1, 3);
  return last->second;
}

}  // namespace kestrova::data
