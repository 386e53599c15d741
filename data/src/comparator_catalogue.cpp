// The comparator catalogue: families by output stage and speed, from
// nanoamp micropower parts to differential-output parts of a few
// nanoseconds.
#include <cmath>
#include <string>
#include <vector>

#include "data/src/catalogues.h"
#include "data/src/part_rows.h"
#include "data/src/table_writer.h"

namespace kestrova::data {

namespace {

struct TComparatorKind {
  const char* Words;
  // Relative again: the weights add up to 35, so 8 stands for about 23 percent of the families.
  double Weight;
  const char* Series;
  const char* OutputCode;  // CompProps output-type code
  // Must agree with OutputCode: the two typeocd kinds set it, the others do not. OutputCode only
  // reaches the property codes, while this flag brings the saturation voltage and removes the
  // upper swing and the rise time.
  bool OpenCollector;      // the output only sinks: a saturation voltage, no upper swing
  std::vector<TSupplyCluster> Supplies;
  double TpdMedian, TpdSigma;  // propagation delay, us
  // Multiplied by the delay to the power -0.6, so a part ten times faster draws about four times
  // the current. A value of 0.25 at 0.007 us gives about 4.9 mA before the spread.
  double IcAt1us;              // supply current per channel at 1 us delay, mA
  double VosMedian;            // mV
  double IbMedian;             // A
  double IoMedian;             // mA
  double GainMedian;           // dB; 0: not specified
  double Headroom;
  bool GroundSensing;
  double RriChance, SdChance;
  double PriceMedian;
  TShapeWeights Shape;
};

// Channel sets: {1}, {2}, {1,2}, {1,2,4}, {2,4}, {4}, {3}, {8}.
const std::vector<TComparatorKind> kComparatorKinds{
    {"general-purpose open-collector comparator", 8, "3", "typeocd", true,
     {{2, 36, 3}, {3, 36, 1}, {4.5, 30, 1}}, 1.3, 0.4, 0.5, 3, 50e-9, 16, 106, 1.5, true, 0, 0.05, 0.12,
     {{2, 4, 2, 3, 2, 2, 0.4, 0.4}, TPackagingStyle::Classic, 0.3, 0.15, 0.15, 0.6, 0.05}},
    {"micropower push-pull comparator", 7, "6", "typepp", false,
     {{1.6, 5.5, 3}, {1.8, 5.5, 2}, {2.5, 5.5, 1}}, 6, 0.8, 0.04, 5, 1e-12, 20, 0, 1.0, false, 0.7, 0.2,
     0.35, {{4, 3, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Micropower, 0.1, 0.2, 0, 0.05, 0.1}},
    {"micropower open-drain comparator", 5, "7", "typeocd", true,
     {{1.6, 5.5, 3}, {1.8, 5.5, 2}, {2.5, 5.5, 1}}, 8, 0.8, 0.04, 5, 1e-12, 15, 0, 1.0, false, 0.6, 0.15,
     0.32, {{4, 3, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Micropower, 0.1, 0.2, 0, 0.05, 0.1}},
    {"high-speed push-pull comparator", 5, "9", "typepp", false,
     {{2.7, 5.5, 3}, {4.5, 12, 1}}, 0.007, 0.6, 0.25, 3, 2e-6, 30, 0, 1.2, false, 0.3, 0.5, 2.2,
     {{4, 3, 2, 1, 1, 1, 0, 0}, TPackagingStyle::HighSpeed, 0.1, 0.1, 0.05, 0.2, 0.05}},
    {"high-speed differential-output comparator", 3, "D", "typed", false,
     {{2.7, 5.5, 2}, {4.5, 5.5, 1}, {5, 10, 1}}, 0.0015, 0.4, 0.25, 4, 10e-6, 25, 0, 1.3, false, 0.2,
     0.6, 4.5, {{5, 3, 1, 0, 0, 0, 0, 0}, TPackagingStyle::HighSpeed, 0, 0.05, 0.05, 0.2, 0.05}},
    {"comparator with reference and latch", 3, "X", "typeo", false,
     {{1.8, 5.5, 2}, {2.5, 36, 1}}, 10, 0.8, 0.08, 0.6, 10e-12, 10, 0, 1.0, false, 0.4, 0.6, 0.8,
     {{4, 3, 1, 1, 0, 0, 1, 1}, TPackagingStyle::Modern, 0.2, 0.2, 0.02, 0.1, 0.15}},
    {"36 V push-pull comparator", 4, "5", "typepp", false,
     {{2.7, 36, 2}, {4.5, 36, 1}}, 0.45, 0.5, 0.15, 2, 20e-12, 25, 0, 1.5, false, 0.3, 0.1, 0.45,
     {{3, 4, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Modern, 0.2, 0.3, 0.1, 0.1, 0.05}},
};

std::vector<std::string> ComparatorColumns() {
  std::vector<std::string> columns = CommonPartColumns();
  for (const char* column : {"SpiceModelAvail", "TPHL", "TPLH", "Trise", "Tfall", "RRInput", "Notes",
                             "Price", "SatVoltage", "Tmin", "Tmax"})
    columns.emplace_back(column);
  return columns;
}

// Hands out one family per call of Next, from a generator it shares with the caller and does not
// own. The layout lives here because both the rows and the table writer are built from it.
class TComparatorFamilies {
 public:
  explicit TComparatorFamilies(TSeededRandom& Random)
      : FRandom(Random), FLayout(ComparatorColumns()) {}

  const TRowLayout& Layout() const { return FLayout; }
  std::vector<TTableRow> Next();

 private:
  TSeededRandom& FRandom;
  TRowLayout FLayout;
  TFamilyNumbers FNumbers;
};

// Picks a kind, draws the values its variants share, then expands the variants into rows. Some
// draws happen only for some kinds, such as the saturation voltage or the gain, so changing a flag
// in the table shifts the values drawn after it, including those of the buffers when they are
// written later from the same generator.
std::vector<TTableRow> TComparatorFamilies::Next() {
  TSeededRandom& random = FRandom;
  std::vector<double> weights;
  for (const TComparatorKind& kind : kComparatorKinds) weights.push_back(kind.Weight);
  const TComparatorKind& kind = kComparatorKinds[random.Weighted(weights)];

  const TFamilyName name{"KC", kind.Series, FNumbers.Next(random, kind.Series)};
  const TSupplyCluster& supply = PickSupply(random, kind.Supplies);
  TCommonSpecs specs;
  specs.VccMin = supply.VccMin;
  specs.VccMax = supply.VccMax;
  const bool rri = random.Chance(kind.RriChance);
  // The output counts as rail-to-rail for every kind here. The call comes before the
  // open-collector block so that the limits set there stand, whatever this one stored.
  SetRailLimits(random, specs, rri, /*RailToRailOutput=*/true, kind.GroundSensing, kind.Headroom);
  std::optional<double> satVoltage;
  if (kind.OpenCollector) {
    // An open collector or drain swings up to its pull-up, not to a rail of
    // its own: only its low level is specified.
    satVoltage = Significant(random.LogNormal(0.25, 0.35), 2);
    specs.VoutMin = satVoltage;
    specs.VoutMax = std::nullopt;
  }

  // Faster comparators draw more current.
  const double tpd = random.LogNormal(kind.TpdMedian, kind.TpdSigma);
  specs.Ic = Significant(kind.IcAt1us * std::pow(tpd, -0.6) * random.LogNormal(1.0, 0.3), 2);
  specs.Vos = random.LogNormal(kind.VosMedian, 0.5);
  specs.IbStd = BiasCurrentFor(random, kind.IbMedian, 0.8);
  specs.Io = Significant(random.LogNormal(kind.IoMedian, 0.35), 2);
  // A median of 0 takes no draw and leaves Gain alone. The general-purpose kind is the only one
  // with a figure: 106 and a normal draw of 0.5 give 108 dB.
  if (kind.GainMedian > 0) specs.Gain = std::round(kind.GainMedian + 4 * random.Normal());
  specs.Price = random.LogNormal(kind.PriceMedian, 0.4);
  if (random.Chance(0.07)) specs.Price = std::nullopt;
  specs.SpiceModel = random.Chance(0.6);
  specs.Notes = FamilyNote(random, 0.12);
  const bool strobe = random.Chance(kind.SdChance);

  // tpd stays unrounded up to here, so that the figures derived from it are rounded once. A delay
  // of 0.1 us gives a TPLH between 0.08 and 0.13 us.
  const double tphl = Significant(tpd, 2);
  const double tplh = Significant(tpd * random.Between(0.8, 1.3), 2);
  std::optional<double> trise, tfall;
  // About one family in five states no edge times. The fall time centres on 8 percent of the
  // delay: 100 ns gives about 8 ns, and then a rise time of 6.4 to 12 ns. An output that only
  // sinks gets no rise time, since it does not drive the rising edge itself.
  if (random.Chance(0.8)) {
    tfall = Significant(tpd * random.LogNormal(0.08, 0.4), 2);
    if (!kind.OpenCollector) trise = Significant(*tfall * random.Between(0.8, 1.5), 2);
  }

  // Whole units only: 0.45 us reads "450 ns", and 1.3 us reads "1 us" although TPHL keeps 1.3.
  const std::string delay = tpd < 1 ? std::to_string(std::lround(tpd * 1000)) + " ns"
                                     : std::to_string(std::lround(tpd)) + " us";
  TFamilyWords words{delay + " " + kind.Words, {}};
  if (rri) words.Features.emplace_back("rail-to-rail input");
  if (strobe) words.Features.emplace_back("strobe");

  std::vector<TTableRow> rows;
  for (const TVariant& variant : ExpandVariants(ChooseFamilyShape(random, kind.Shape))) {
    // The temperature range has no code of its own here, unlike in the buffer table; its limits go
    // into Tmin and Tmax as numbers.
    std::vector<std::string> codes{kind.OutputCode};
    if (strobe) codes.emplace_back("typesd");
    if (rri) codes.emplace_back("typerri");
    if (variant.Temperature->Automotive) codes.emplace_back("typeQGRADE");
    codes.emplace_back(variant.Channels->PropsCode);
    codes.emplace_back(variant.Package->PropsCode);

    TTableRow& row = rows.emplace_back(FLayout);
    FillCommonColumns(row, name, variant, specs, words, kComparatorTemplate, PropsText(codes));
    row.SetFloat("TPHL", tphl);
    row.SetFloat("TPLH", tplh);
    row.SetFloat("Trise", trise);
    row.SetFloat("Tfall", tfall);
    row.SetText("RRInput", rri ? "Yes" : "No");
    row.SetFloat("SatVoltage", satVoltage);
    row.SetFloat("Tmin", variant.Temperature->Tmin);
    row.SetFloat("Tmax", variant.Temperature->Tmax);
  }
  return rows;
}

}  // namespace

void WriteComparators(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count) {
  // Declared before the writer, and so destroyed after it: the layout passed to the writer belongs
  // to this object.
  TComparatorFamilies families(Random);
  TTableWriter writer(Database, "Comparators", families.Layout());
  WriteFamilies(writer, Count, [&] { return families.Next(); });
}

}  // namespace kestrova::data
