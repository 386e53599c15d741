// What the three component tables share: their common columns, the naming
// scheme of part numbers, family names, data sheets and links, those
// columns of a row filled from a family's values and one of its variants,
// and the helpers every catalogue generator draws its families with.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/src/part_variants.h"
#include "data/src/seeded_random.h"
#include "data/src/table_row.h"

namespace kestrova::data {

// The columns every component table starts with, CompId (assigned by the
// engine) left out.
std::vector<std::string> CommonPartColumns();

// One family's names: prefix "KV", series "3" and number 12 name the family
// "KV312x"; its dual part is "KV3122", sold as "KV3122AI-SO8" (premium grade,
// industrial, SOIC-8).
struct TFamilyName {
  std::string Prefix;
  std::string Series;
  int Number;

  std::string Base() const;        // "KV312"
  std::string FamilyName() const;  // "KV312x"
  std::string DataSheet() const;   // "KV312x.pdf"
  std::string CoreName(const TVariant& Variant) const;   // "KV3122"
  std::string PartNumber(const TVariant& Variant) const; // "KV3122AI-SO8"
};

// The values a family's parts share before their variant adjusts them
// (the common columns, and Price, Notes and SpiceModelAvail, which all
// three tables have).
// Units: volts, millivolts (Vos), amperes (IbStd), milliamperes per channel
// (Ic, Io), decibels (Gain), dollars at 1,000 pieces (Price).
struct TCommonSpecs {
  double VccMin = 0, VccMax = 0;
  // Common-mode and output limits relative to the rails: the lower limit
  // minus V-, the upper limit minus V+.
  std::optional<double> VinMin, VinMax, VoutMin, VoutMax;
  std::optional<double> Vos, IbStd, Ic, Io, Gain, Price;
  bool SpiceModel = false;
  std::string Notes;
};

// The widest description a part may have: the part-number search copies
// CompDesc into Merged, whose column holds 80 characters.
inline constexpr std::size_t kDescriptionWidth = 80;

// A family's words for its description: what it is ("10 MHz CMOS op amp")
// and the features that set it apart ("rail-to-rail I/O", "shutdown"), in
// the order they are written.
struct TFamilyWords {
  std::string Main;
  std::vector<std::string> Features;
};

// CompProps: the codes in order, each followed by "|".
std::string PropsText(const std::vector<std::string>& Codes);

// Sets the common columns of Row for Variant of the family. CompDesc reads
// the channel count, the family's main words, its features and the package
// ("Dual 10 MHz CMOS op amp, rail-to-rail I/O, SOIC-8"), within
// kDescriptionWidth: a feature that no longer fits is left out (its columns
// still say it); main words that do not fit are a fault of the catalogue
// (EDataBuildError). A premium variant has half the family's offset and
// costs more; packages and grades move the price as real price lists do.
void FillCommonColumns(TTableRow& Row, const TFamilyName& Name, const TVariant& Variant,
                       const TCommonSpecs& Specs, const TFamilyWords& Words,
                       const std::string& Template, const std::string& Props);

// A maximum bias current in amperes, two significant digits: log-normal
// about Median with the spread Sigma, held within a factor of four of the
// median, the band that parts of one input architecture share.
double BiasCurrentFor(TSeededRandom& Random, double Median, double Sigma);

// Value rounded to Digits significant digits, as data sheets print them.
double Significant(double Value, int Digits);

}  // namespace kestrova::data

namespace kestrova::data {

// A supply range parts are specified for, in volts of total supply, and how
// often a kind of part has it.
struct TSupplyCluster {
  double VccMin, VccMax, Weight;
};
const TSupplyCluster& PickSupply(TSeededRandom& Random, const std::vector<TSupplyCluster>& Clusters);

// Common-mode and output limits relative to the rails (see TCommonSpecs):
// rail-to-rail inputs reach a little beyond both rails, other inputs stop
// Headroom volts short of V+ (and, unless GroundSensing, of V-);
// rail-to-rail outputs swing within tens of millivolts, others a volt or two.
// A part works over its whole supply range: at Specs.VccMin the room its
// input and its output give up to the rails is at most 60 % of that supply,
// so both windows stay open there.
void SetRailLimits(TSeededRandom& Random, TCommonSpecs& Specs, bool RailToRailInput,
                   bool RailToRailOutput, bool GroundSensing, double Headroom);

// A remark for the Notes column, for about Chance of the families; empty
// otherwise.
std::string FamilyNote(TSeededRandom& Random, double Chance);

// Supply current, noise and speed of a part move together: a family's
// supply current per channel in mA for bandwidth BwMHz, given the current
// at 1 MHz and how steeply it grows with bandwidth.
double SupplyCurrentFor(TSeededRandom& Random, double BwMHz, double IcAt1MHz, double Exponent);

// "850 kHz", "12 MHz", "1.2 GHz".
std::string FrequencyText(double MHz);

class TTableWriter;

// Appends the rows of family after family, as MakeFamily gives them, until
// Count rows are written; the family that passes Count is cut there.
using TFamilyMaker = std::function<std::vector<TTableRow>()>;
void WriteFamilies(TTableWriter& Writer, int32_t Count, const TFamilyMaker& MakeFamily);

// Hands out family numbers per series: increasing, with small gaps as a
// real numbering has, never twice.
class TFamilyNumbers {
 public:
  int Next(TSeededRandom& Random, const std::string& Series);

 private:
  std::map<std::string, int> FLast;
};

}  // namespace kestrova::data
