// The op-amp catalogue: families of a dozen kinds, each kind with the
// supply ranges, speed, precision and packaging real parts of that kind
// have.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/src/catalogues.h"
#include "data/src/part_rows.h"
#include "data/src/table_writer.h"

namespace kestrova::data {

namespace {

// One row of the recipe table below; TOpAmpFamilies::Next picks a kind for a family and draws its
// values around these medians. kOpAmpKinds fills the fields by position, so inserting or moving a
// field means changing the rows in step. Many fields are plain doubles, which the compiler cannot
// tell apart.
struct TOpAmpKind {
  const char* Words;  // the description after the bandwidth
  // Relative, not a percentage: the twelve weights add up to 87, so the CMOS kind with 12 makes
  // about 14 % of the families. The share of rows differs, since families vary in their number of
  // variants.
  double Weight;      // share of the families
  const char* Prefix;
  const char* Series;
  const char* Topology;      // CompProps topology code
  const char* FeedbackType;  // FeedbackType column
  std::vector<TSupplyCluster> Supplies;
  double BwMedian, BwSigma;     // gain-bandwidth, MHz; spread of its logarithm
  double SrPerMHz;              // slew rate per MHz of bandwidth, V/us
  double IcAt1MHz, IcExponent;  // supply current per channel, mA
  double VosMedian, VosSigma;   // maximum offset, mV
  double TcVosMedian;           // typical drift, uV/C; 0: never specified
  double IbMedian, IbSigma;     // maximum bias current, A
  double VnAt1mA;               // voltage noise at 1 mA of supply current, nV/rtHz
  double CnMedian;              // current noise, pA/rtHz; 0: never specified
  double GainMedian;            // open-loop gain, dB; 0: not specified
  double IoMedian;              // short-circuit output current, mA
  double Headroom;              // volts a non-rail-to-rail stage stays from the rails
  // Counts only where the input is not rail-to-rail: the lower input limit then reaches V- or
  // slightly below, while the upper one still stays about Headroom away from V+.
  bool GroundSensing;
  // RroChance is asked only when the input is not rail-to-rail, because Next gives a rail-to-rail
  // input such an output too. The CMOS kind's 0.6 and 0.9 thus make 0.6 + 0.4 * 0.9 = 96 % of its
  // families rail-to-rail at the output.
  double RriChance, RroChance;
  double SdChance, ChopChance, EmiChance, DcompChance, HicChance, MultChance;
  double VideoChance;  // differential gain and phase specified
  double PriceMedian;  // dollars at 1,000 pieces, single in the cheapest package
  TShapeWeights Shape;
};

// Channel sets: {1}, {2}, {1,2}, {1,2,4}, {2,4}, {4}, {3}, {8}.
const std::vector<TOpAmpKind> kOpAmpKinds{
    {"general-purpose bipolar op amp", 10, "KV", "1", "typevf", "Voltage Feedback",
     {{10, 36, 3}, {6, 36, 2}, {10, 40, 1}}, 3, 0.6, 0.5, 0.7, 0.4, 3, 0.5, 6, 80e-9, 0.8, 14, 0.6,
     100, 25, 1.8, false, 0, 0, 0.03, 0, 0, 0, 0.05, 0.02, 0, 0.22,
     {{3, 4, 2, 3, 2, 2, 0, 0}, TPackagingStyle::Classic, 0.3, 0.1, 0.08, 0.7, 0.05}},
    {"single-supply bipolar op amp", 8, "KV", "2", "typevf", "Voltage Feedback",
     {{3, 32, 4}, {3, 36, 2}, {2.7, 30, 1}}, 1, 0.5, 0.5, 0.35, 0.3, 4, 0.4, 7, 45e-9, 0.6, 30, 0,
     100, 30, 1.5, true, 0, 0.2, 0.02, 0, 0.05, 0, 0.05, 0, 0, 0.12,
     {{2, 4, 1, 3, 2, 2, 0, 0}, TPackagingStyle::Classic, 0.2, 0.2, 0.03, 0.6, 0.05}},
    {"precision bipolar op amp", 7, "KV", "4", "typevf", "Voltage Feedback",
     {{4.5, 36, 3}, {8, 36, 2}, {5, 44, 1}}, 1.2, 0.8, 0.4, 0.5, 0.4, 0.06, 0.7, 0.4, 2e-9, 1.0,
     4, 0.4, 126, 20, 1.5, false, 0, 0.2, 0.03, 0, 0.05, 0.06, 0.02, 0, 0, 2.4,
     {{4, 4, 2, 1, 1, 1, 0, 0}, TPackagingStyle::Classic, 0.6, 0.1, 0.12, 0.3, 0.05}},
    {"JFET-input op amp", 6, "KV", "3", "typevf", "Voltage Feedback",
     {{9, 36, 3}, {7, 36, 1}, {4.5, 36, 1}}, 5, 0.6, 3, 0.35, 0.4, 1.2, 0.6, 8, 30e-12, 1.0, 12,
     0.01, 106, 25, 2.5, false, 0, 0.3, 0.03, 0, 0.05, 0.05, 0.03, 0, 0, 0.9,
     {{3, 4, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Classic, 0.4, 0.05, 0.06, 0.5, 0.03}},
    {"CMOS op amp", 12, "KV", "5", "typevf", "Voltage Feedback",
     {{2.7, 5.5, 4}, {2.5, 5.5, 3}, {2.2, 5.5, 2}, {1.8, 5.5, 1}}, 2, 1.0, 0.8, 0.25, 0.4, 1.5,
     0.6, 2, 1e-12, 0.8, 18, 0.0005, 110, 40, 1.2, false, 0.6, 0.9, 0.15, 0, 0.15, 0.02, 0.05,
     0.02, 0, 0.35, {{3, 3, 2, 3, 1, 1, 0, 0}, TPackagingStyle::Modern, 0.15, 0.25, 0.01, 0.1, 0.1}},
    {"micropower op amp", 9, "KV", "6", "typevf", "Voltage Feedback",
     {{1.8, 5.5, 4}, {1.6, 5.5, 2}, {1.8, 6, 1}, {2.7, 12, 1}}, 0.08, 1.0, 0.5, 0.12, 0.6, 2, 0.6,
     3, 2e-12, 1.0, 60, 0, 105, 8, 1.0, false, 0.85, 1.0, 0.35, 0, 0.1, 0, 0.02, 0.1, 0, 0.45,
     {{4, 3, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Micropower, 0.1, 0.15, 0, 0.05, 0.1}},
    {"36 V rail-to-rail op amp", 7, "KV", "7", "typevf", "Voltage Feedback",
     {{4.5, 36, 3}, {2.7, 36, 2}, {3, 40, 1}}, 4, 0.7, 0.7, 0.5, 0.4, 0.5, 0.8, 1.5, 10e-12, 1.5,
     10, 0.005, 115, 40, 1.5, false, 0.8, 1.0, 0.15, 0, 0.3, 0.02, 0.1, 0.03, 0, 0.85,
     {{3, 4, 2, 3, 1, 1, 0, 0}, TPackagingStyle::Modern, 0.3, 0.35, 0.02, 0.05, 0.05}},
    {"zero-drift op amp", 6, "KV", "8", "typevf", "Voltage Feedback",
     {{1.8, 5.5, 3}, {4.5, 36, 2}, {2.2, 5.5, 1}}, 1.5, 0.8, 0.6, 0.4, 0.5, 0.012, 0.5, 0.02,
     100e-12, 1.0, 25, 0.1, 130, 30, 1.0, false, 0.7, 1.0, 0.1, 1.0, 0.3, 0, 0, 0.03, 0, 1.6,
     {{4, 3, 2, 2, 1, 1, 0, 0}, TPackagingStyle::Modern, 0.2, 0.3, 0, 0.05, 0.05}},
    {"high-speed op amp", 10, "KV", "9", "typevf", "Voltage Feedback",
     {{5, 12, 3}, {4.5, 12.6, 2}, {2.7, 5.5, 2}, {10, 36, 1}}, 250, 1.0, 1.4, 0.5, 0.55, 2.5,
     0.6, 5, 5e-6, 1.0, 12, 2, 70, 90, 1.3, false, 0.1, 0.4, 0.3, 0, 0.05, 0.2, 0.15, 0, 0.4, 2.2,
     {{5, 4, 2, 2, 1, 1, 1, 0}, TPackagingStyle::HighSpeed, 0.1, 0.05, 0.03, 0.2, 0.05}},
    {"current-feedback op amp", 5, "KV", "C", "typecf", "Current Feedback",
     {{5, 12, 2}, {10, 30, 2}, {9, 33, 1}}, 400, 0.7, 5, 0.5, 0.5, 3, 0.5, 0, 8e-6, 0.8, 8, 15,
     0, 120, 1.4, false, 0, 0.1, 0.4, 0, 0, 0, 0.2, 0, 0.6, 2.6,
     {{5, 3, 2, 1, 1, 1, 2, 0}, TPackagingStyle::HighSpeed, 0, 0.05, 0.03, 0.25, 0.05}},
    {"programmable multi-function amplifier", 4, "KV", "X", "typeo", "Other",
     {{2.7, 5.5, 2}, {4.5, 36, 2}, {1.8, 5.5, 1}}, 2, 1.2, 0.7, 0.4, 0.4, 1, 0.7, 2, 20e-12, 1.5,
     20, 0.01, 100, 30, 1.2, false, 0.4, 0.8, 0.3, 0.05, 0.05, 0, 0.05, 0.6, 0.1, 1.2,
     {{3, 3, 1, 1, 1, 1, 0, 1}, TPackagingStyle::Modern, 0.1, 0.1, 0.02, 0.1, 0.1}},
    {"fully differential amplifier", 3, "KV", "D", "typeo", "Other",
     {{2.7, 5.5, 2}, {4.5, 12, 2}, {3, 36, 1}}, 150, 1.2, 1.2, 0.8, 0.5, 1.5, 0.6, 0, 3e-6, 1.0,
     10, 1.5, 80, 50, 1.2, false, 0.2, 0.7, 0.4, 0, 0.1, 0, 0, 0, 0, 2.8,
     {{6, 3, 1, 0, 0, 0, 0, 0}, TPackagingStyle::HighSpeed, 0, 0.05, 0, 0.05, 0.05}},
};

// FillCommonColumns also writes Price, Notes and SpiceModelAvail, which CommonPartColumns does not
// list, so they have to be added here.
std::vector<std::string> OpAmpColumns() {
  std::vector<std::string> columns = CommonPartColumns();
  for (const char* column : {"SR", "BW", "Vn", "Cn", "DiffGain", "DiffPhase", "SpiceModelAvail",
                             "UnityGainStable", "RRInput", "RROutput", "FeedbackType", "Notes",
                             "Price", "TcVos", "Tmin", "Tmax"})
    columns.emplace_back(column);
  return columns;
}

// The single-property codes of a family, in the order the find form lists
// them, at most two: with the topology, Q grade, channels and package codes
// the longest run still fits CompProps' 50 characters.
std::vector<std::string> OpAmpFlags(TSeededRandom& Random, const TOpAmpKind& Kind) {
  const std::pair<const char*, double> candidates[] = {
      {"typesd", Kind.SdChance},       {"typechop", Kind.ChopChance},
      {"typeEMI", Kind.EmiChance},     {"typeDCOMP", Kind.DcompChance},
      {"typeHIC", Kind.HicChance},     {"typeMULT", Kind.MultChance}};
  std::vector<std::string> flags;
  // The chance is drawn before the size test, so later candidates are still asked once two flags
  // are held. Order decides which are kept: typechop stands second and cannot be squeezed out,
  // whereas typeDCOMP is dropped after, say, typesd and typeEMI.
  for (const auto& [code, chance] : candidates)
    if (Random.Chance(chance) && flags.size() < 2) flags.emplace_back(code);
  return flags;
}

bool HasFlag(const std::vector<std::string>& Flags, const char* Code) {
  for (const std::string& flag : Flags)
    if (flag == Code) return true;
  return false;
}

// Makes one op-amp family per call of Next from a borrowed generator, which must outlive the
// object. FNumbers remembers the last number of each series, so one object has to serve the whole
// table; a fresh one would start the numbers over.
class TOpAmpFamilies {
 public:
  explicit TOpAmpFamilies(TSeededRandom& Random) : FRandom(Random), FLayout(OpAmpColumns()) {}

  const TRowLayout& Layout() const { return FLayout; }
  std::vector<TTableRow> Next();

 private:
  TSeededRandom& FRandom;
  TRowLayout FLayout;
  TFamilyNumbers FNumbers;
};

// Draws the family's shared values first, then its shape, and turns each variant into a row. The
// result depends on the order of the draws: adding, dropping or moving one shifts those after it,
// in this family and the following ones. The result is empty when the shape has no package.
std::vector<TTableRow> TOpAmpFamilies::Next() {
  std::vector<double> weights;
  for (const TOpAmpKind& kind : kOpAmpKinds) weights.push_back(kind.Weight);
  const TOpAmpKind& kind = kOpAmpKinds[FRandom.Weighted(weights)];
  TSeededRandom& random = FRandom;

  const TFamilyName name{kind.Prefix, kind.Series, FNumbers.Next(random, kind.Series)};
  const TSupplyCluster& supply = PickSupply(random, kind.Supplies);
  TCommonSpecs specs;
  specs.VccMin = supply.VccMin;
  specs.VccMax = supply.VccMax;
  const bool rri = random.Chance(kind.RriChance);
  const bool rro = rri || random.Chance(kind.RroChance);
  // Needs specs.VccMin, set above, to limit the room kept from the rails. The two lines that blank
  // limits have to come after it, because the limiting step reads all four values without testing
  // whether they are present.
  SetRailLimits(random, specs, rri, rro, kind.GroundSensing, kind.Headroom);
  if (random.Chance(0.03)) specs.VinMin = specs.VinMax = std::nullopt;
  if (random.Chance(0.03)) specs.VoutMin = specs.VoutMax = std::nullopt;

  const std::vector<std::string> flags = OpAmpFlags(random, kind);
  // Read from the kept flags, not from the draws, so a code dropped by the limit of two changes
  // neither the values nor UnityGainStable.
  const bool chopper = HasFlag(flags, "typechop");
  const bool decompensated = HasFlag(flags, "typeDCOMP");

  // Speed, current and noise move together; a decompensated part trades
  // stability at unity gain for several times the bandwidth and slew rate.
  const double bw = Significant(random.LogNormal(kind.BwMedian, kind.BwSigma) * (decompensated ? 4 : 1), 2);
  // Starts from the rounded bandwidth, so the factor of four reaches the slew rate through bw: a
  // decompensated CMOS draw of 2.34 MHz becomes 9.36, rounds to 9.4, and gives about 7.5 V/us
  // before the spread.
  const double sr = Significant(bw * kind.SrPerMHz * random.LogNormal(1.0, 0.45), 2);
  // Has to precede the noise, which divides by the square root of *specs.Ic: at 4 mA a part has
  // half the noise it has at 1 mA.
  specs.Ic = SupplyCurrentFor(random, bw, kind.IcAt1MHz, kind.IcExponent);
  std::optional<double> vn;
  if (!random.Chance(0.04))
    vn = Significant(kind.VnAt1mA / std::sqrt(*specs.Ic) * random.LogNormal(1.0, 0.3), 2);
  // The cap holds a chopper from a kind with ordinary offset, such as the multi-function amplifier
  // with its median of 1 mV, at 0.025 mV or less. The value stays unrounded until
  // FillCommonColumns has applied the premium grade.
  specs.Vos = chopper ? std::min(0.025, random.LogNormal(kind.VosMedian, kind.VosSigma))
                      : random.LogNormal(kind.VosMedian, kind.VosSigma);
  specs.IbStd = BiasCurrentFor(random, kind.IbMedian, kind.IbSigma);
  specs.Io = Significant(random.LogNormal(kind.IoMedian, 0.4), 2);
  if (random.Chance(0.04)) specs.Io = std::nullopt;
  // A median of 0, as the current-feedback kind has, leaves the gain empty and makes no draw.
  if (kind.GainMedian > 0) specs.Gain = std::round(kind.GainMedian + 6 * random.Normal());
  specs.Price = random.LogNormal(kind.PriceMedian, 0.45);
  if (random.Chance(0.07)) specs.Price = std::nullopt;  // "Contact Sales"
  specs.SpiceModel = random.Chance(0.75);
  specs.Notes = FamilyNote(random, 0.12);

  std::optional<double> tcVos;
  if (kind.TcVosMedian > 0 && random.Chance(0.8))
    tcVos = Significant(random.LogNormal(kind.TcVosMedian, 0.6), 2);
  std::optional<double> cn;
  if (kind.CnMedian > 0 && random.Chance(0.65)) cn = Significant(random.LogNormal(kind.CnMedian, 0.5), 2);
  std::optional<double> diffGain, diffPhase;
  // Both values are set or neither, so testing diffGain alone is enough when the template is
  // chosen.
  if (random.Chance(kind.VideoChance)) {
    diffGain = Significant(random.LogNormal(0.02, 0.6), 2);
    diffPhase = Significant(random.LogNormal(0.03, 0.6), 2);
  }

  TFamilyWords words{FrequencyText(bw) + " " + kind.Words, {}};
  if (rri && rro) words.Features.emplace_back("rail-to-rail I/O");
  else if (rro) words.Features.emplace_back("rail-to-rail output");
  if (HasFlag(flags, "typesd")) words.Features.emplace_back("shutdown");
  // The first match wins, so a video part with a tiny offset still gets the video template. The
  // test uses the family's offset before the premium halving: at 0.15 mV a family without video
  // figures takes the standard template throughout, though its premium rows show 0.075.
  const char* templateName = diffGain                     ? kOpAmpVideoTemplate
                             : *specs.Vos <= 0.1 || chopper ? kOpAmpPrecisionTemplate
                                                          : kOpAmpStandardTemplate;

  std::vector<TTableRow> rows;
  const TFamilyShape shape = ChooseFamilyShape(random, kind.Shape);
  for (const TVariant& variant : ExpandVariants(shape)) {
    // The longest run, typevf|typeDCOMP|typeMULT|typeQGRADE|partsp|packt|, has exactly 50
    // characters, so a longer code or a third flag would no longer fit the column.
    std::vector<std::string> codes{kind.Topology};
    codes.insert(codes.end(), flags.begin(), flags.end());
    if (variant.Temperature->Automotive) codes.emplace_back("typeQGRADE");
    codes.emplace_back(variant.Channels->PropsCode);
    codes.emplace_back(variant.Package->PropsCode);

    // The reference holds only until the next emplace_back, which may move the rows, so it is
    // taken anew for each variant.
    TTableRow& row = rows.emplace_back(FLayout);
    FillCommonColumns(row, name, variant, specs, words, templateName, PropsText(codes));
    row.SetFloat("SR", sr);
    row.SetFloat("BW", bw);
    row.SetFloat("Vn", vn);
    row.SetFloat("Cn", cn);
    row.SetFloat("DiffGain", diffGain);
    row.SetFloat("DiffPhase", diffPhase);
    row.SetText("UnityGainStable", decompensated ? "No" : "Yes");
    row.SetText("RRInput", rri ? "Yes" : "No");
    row.SetText("RROutput", rro ? "Yes" : "No");
    row.SetText("FeedbackType", kind.FeedbackType);
    row.SetFloat("TcVos", tcVos);
    row.SetFloat("Tmin", variant.Temperature->Tmin);
    row.SetFloat("Tmax", variant.Temperature->Tmax);
  }
  return rows;
}

}  // namespace

// The writer takes its layout from families and the lambda holds families by reference, so
// families is declared first and outlives both.
void WriteOpAmps(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count) {
  TOpAmpFamilies families(Random);
  TTableWriter writer(Database, "OpAmps", families.Layout());
  WriteFamilies(writer, Count, [&] { return families.Next(); });
}

}  // namespace kestrova::data
