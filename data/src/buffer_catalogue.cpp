// The buffer catalogue: video buffers with their differential gain and
// phase, fast unity-gain line drivers, and precision buffers.
#include <cmath>
#include <string>
#include <vector>

#include "data/src/catalogues.h"
#include "data/src/part_rows.h"
#include "data/src/table_writer.h"

namespace kestrova::data {

namespace {

// The table below fills this struct by position, so a field added or moved here shifts the
// initialisers of all four kinds, and two swapped doubles would still compile.
struct TBufferKind {
  const char* Words;
  // Relative to the other kinds: the weights add up to 14, so 5 stands for about 36 percent of the
  // families.
  double Weight;
  const char* Series;
  std::vector<TSupplyCluster> Supplies;
  double BwMedian, BwSigma;  // -3 dB bandwidth, MHz
  double SrPerMHz;           // V/us per MHz of bandwidth
  double IcAt1MHz, IcExponent;
  double VosMedian;  // mV
  double IbMedian;   // A
  // Divided by the square root of the supply current in mA: 30 becomes 15 at 4 mA, before the
  // random spread.
  double VnAt1mA;    // nV/rtHz
  double CnMedian;   // pA/rtHz
  double IoMedian;   // mA
  double Headroom;
  double RriChance, RroChance, SdChance;
  double VideoChance;
  double PriceMedian;
  TShapeWeights Shape;
};

// Channel sets: {1}, {2}, {1,2}, {1,2,4}, {2,4}, {4}, {3}, {8}.
const std::vector<TBufferKind> kBufferKinds{
    {"video buffer with a gain of 2", 5, "2", {{2.7, 5.5, 3}, {3, 5.5, 2}, {4.5, 12, 1}}, 150, 0.6,
     4, 0.6, 0.5, 10, 5e-6, 30, 2, 60, 1.0, 0.1, 0.7, 0.5, 1.0, 0.8,
     {{4, 2, 1, 0, 0, 0, 4, 0}, TPackagingStyle::HighSpeed, 0, 0.2, 0.02, 0.4, 0.15}},
    {"high-speed unity-gain buffer", 4, "8", {{10, 36, 2}, {5, 12, 2}, {9, 33, 1}}, 800, 0.6, 4, 0.6,
     0.5, 15, 10e-6, 10, 3, 200, 1.5, 0, 0.2, 0.3, 0.3, 2.5,
     {{5, 3, 1, 0, 0, 0, 1, 0}, TPackagingStyle::HighSpeed, 0.1, 0.1, 0.15, 0.2, 0.1}},
    {"precision unity-gain buffer", 3, "4", {{2.7, 36, 2}, {4.5, 36, 2}, {1.8, 5.5, 1}}, 3, 0.7,
     0.6, 0.5, 0.4, 0.5, 50e-12, 15, 0.01, 40, 1.2, 0.6, 0.9, 0.2, 0, 1.1,
     {{3, 3, 2, 1, 1, 1, 0, 2}, TPackagingStyle::Classic, 0.3, 0.2, 0.2, 0.3, 0.1}},
    {"line driver buffer", 2, "6", {{4.5, 36, 2}, {2.7, 12, 1}}, 20, 0.6, 2, 0.8, 0.5, 8, 1e-6, 8,
     1.5, 150, 1.4, 0, 0.5, 0.2, 0, 1.5,
     {{3, 3, 1, 1, 1, 1, 0, 1}, TPackagingStyle::Classic, 0, 0.15, 0.2, 0.3, 0.1}},
};

// Next makes no Set call for SpiceModelAvail, Notes and Price; their values travel in specs to
// FillCommonColumns.
std::vector<std::string> BufferColumns() {
  std::vector<std::string> columns = CommonPartColumns();
  for (const char* column : {"SR", "Neg3dBBW", "Vn", "Cn", "DiffGain", "DiffPhase",
                             "SpiceModelAvail", "UnityGainStable", "RRInput", "RROutput", "Notes",
                             "Price"})
    columns.emplace_back(column);
  return columns;
}

// Keeps the generator, the row layout and the family numbers between calls of Next. The generator
// is a reference, so it must outlive this object, and draws made here advance it for the caller
// too.
class TBufferFamilies {
 public:
  explicit TBufferFamilies(TSeededRandom& Random) : FRandom(Random), FLayout(BufferColumns()) {}

  const TRowLayout& Layout() const { return FLayout; }
  std::vector<TTableRow> Next();

 private:
  TSeededRandom& FRandom;
  TRowLayout FLayout;
  TFamilyNumbers FNumbers;
};

// Draws one family and returns its variants as rows. The electrical values are drawn before the
// loop, so the rows of a family share them. The order of the draws is part of the result: one
// added or moved changes what the later ones yield for the same seed.
std::vector<TTableRow> TBufferFamilies::Next() {
  TSeededRandom& random = FRandom;
  std::vector<double> weights;
  for (const TBufferKind& kind : kBufferKinds) weights.push_back(kind.Weight);
  const TBufferKind& kind = kBufferKinds[random.Weighted(weights)];

  const TFamilyName name{"KB", kind.Series, FNumbers.Next(random, kind.Series)};
  const TSupplyCluster& supply = PickSupply(random, kind.Supplies);
  TCommonSpecs specs;
  specs.VccMin = supply.VccMin;
  specs.VccMax = supply.VccMax;
  const bool rri = random.Chance(kind.RriChance);
  // A rail-to-rail input implies a rail-to-rail output, and the short circuit then skips the
  // second draw. For the video buffer, 0.1 and 0.7 combine to 0.1 + 0.9 * 0.7 = 0.73.
  const bool rro = rri || random.Chance(kind.RroChance);
  SetRailLimits(random, specs, rri, rro, /*GroundSensing=*/false, kind.Headroom);

  // Rounded before use, so that slew rate, supply current and the frequency in the description
  // start from the figure in the Neg3dBBW column. At 150 MHz and 4 V/us per MHz the slew rate
  // centres on 600 V/us.
  const double bw = Significant(random.LogNormal(kind.BwMedian, kind.BwSigma), 2);
  const double sr = Significant(bw * kind.SrPerMHz * random.LogNormal(1.0, 0.4), 2);
  specs.Ic = SupplyCurrentFor(random, bw, kind.IcAt1MHz, kind.IcExponent);
  const double vn = Significant(kind.VnAt1mA / std::sqrt(*specs.Ic) * random.LogNormal(1.0, 0.3), 2);
  std::optional<double> cn;
  if (random.Chance(0.7)) cn = Significant(random.LogNormal(kind.CnMedian, 0.5), 2);
  specs.Vos = random.LogNormal(kind.VosMedian, 0.5);
  specs.IbStd = BiasCurrentFor(random, kind.IbMedian, 0.8);
  specs.Io = Significant(random.LogNormal(kind.IoMedian, 0.35), 2);
  specs.Price = random.LogNormal(kind.PriceMedian, 0.4);
  if (random.Chance(0.07)) specs.Price = std::nullopt;
  specs.SpiceModel = random.Chance(0.7);
  specs.Notes = FamilyNote(random, 0.12);
  const bool disable = random.Chance(kind.SdChance);
  std::optional<double> diffGain, diffPhase;
  // One draw decides both figures, so a family has the pair or neither. The chance is 1 for the
  // video buffer, 0.3 for the high-speed kind and 0 for the other two.
  if (random.Chance(kind.VideoChance)) {
    diffGain = Significant(random.LogNormal(0.04, 0.6), 2);
    diffPhase = Significant(random.LogNormal(0.05, 0.6), 2);
  }

  TFamilyWords words{FrequencyText(bw) + " " + kind.Words, {}};
  if (rri && rro) words.Features.emplace_back("rail-to-rail I/O");
  else if (rro) words.Features.emplace_back("rail-to-rail output");
  if (disable) words.Features.emplace_back("disable");

  std::vector<TTableRow> rows;
  for (const TVariant& variant : ExpandVariants(ChooseFamilyShape(random, kind.Shape))) {
    std::vector<std::string> codes;
    if (disable) codes.emplace_back("typesd");
    if (variant.Temperature->Automotive) codes.emplace_back("typeQGRADE");
    codes.emplace_back(variant.Temperature->PropsCode);
    codes.emplace_back(variant.Channels->PropsCode);
    codes.emplace_back(variant.Package->PropsCode);

    // The reference is good only until the next emplace_back, which may move the rows.
    TTableRow& row = rows.emplace_back(FLayout);
    FillCommonColumns(row, name, variant, specs, words, kBufferTemplate, PropsText(codes));
    row.SetFloat("SR", sr);
    row.SetFloat("Neg3dBBW", bw);
    row.SetFloat("Vn", vn);
    row.SetFloat("Cn", cn);
    row.SetFloat("DiffGain", diffGain);
    row.SetFloat("DiffPhase", diffPhase);
    row.SetText("UnityGainStable", "Yes");
    row.SetText("RRInput", rri ? "Yes" : "No");
    row.SetText("RROutput", rro ? "Yes" : "No");
  }
  return rows;
}

}  // namespace

void WriteBuffers(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count) {
  TBufferFamilies families(Random);
  TTableWriter writer(Database, "Buffers", families.Layout());
  WriteFamilies(writer, Count, [&] { return families.Next(); });
}

}  // namespace kestrova::data
