/*
 * Decides which parts a family consists of. ChooseFamilyShape draws its channel counts, the
 * packages of each, the temperature grades and whether a premium grade exists; ExpandVariants then
 * lists the combinations without drawing anything more. Shapes and variants hold pointers to the
 * constants defined here, which live as long as the program, so nothing needs freeing. A packaging
 * style, settled once per family, selects the weight column by which packages are drawn.
 */
#include "data/src/part_variants.h"

#include <algorithm>
#include <array>

namespace kestrova::data {

namespace {

constexpr TChannelCount kSingle{1, "parts", '1', "Single"};
constexpr TChannelCount kDual{2, "partd", '2', "Dual"};
constexpr TChannelCount kTriple{3, "partt", '3', "Triple"};
constexpr TChannelCount kQuad{4, "partq", '4', "Quad"};
// The code partsp begins with the single's code parts; the bar that PropsText puts after each code
// keeps the two apart.
constexpr TChannelCount kOctal{8, "partsp", '8', "Octal"};

// Packages by pin count; a family picks among those that fit its channels.
constexpr TPackage kSot23_5{"packt", "T5", "SOT-23-5", "5-pin small-outline transistor package", "KT05A"};
constexpr TPackage kSot23_6{"packt", "T6", "SOT-23-6", "6-pin small-outline transistor package", "KT06A"};
constexpr TPackage kSot553{"pack5", "W5", "SOT-553", "5-pin 1.6 mm x 1.6 mm ultra-small package", "KW05A"};
constexpr TPackage kSc70_5{"packa", "K5", "SC-70-5", "5-pin 2.0 mm x 1.25 mm small-outline package", "KK05A"};
constexpr TPackage kSoic8{"packs", "SO8", "SOIC-8", "8-pin small-outline IC, 3.9 mm body", "KS08A"};
constexpr TPackage kSoic14{"packs", "SO14", "SOIC-14", "14-pin small-outline IC, 3.9 mm body", "KS14A"};
constexpr TPackage kSoic16{"packs", "SO16", "SOIC-16", "16-pin small-outline IC, 3.9 mm body", "KS16A"};
constexpr TPackage kDip8{"packd", "DP8", "PDIP-8", "8-pin plastic dual in-line package", "KN08E"};
constexpr TPackage kDip14{"packd", "DP14", "PDIP-14", "14-pin plastic dual in-line package", "KN14A"};
// PriceFactor recognises packages by their codes: packc, packf and packl triple the price and
// packu adds 15 %, so changing a code here also changes prices.
constexpr TPackage kCan8{"packc", "H8", "TO-99-8", "8-lead metal can", "KH08C"};
constexpr TPackage kFlat10{"packf", "F10", "CFP-10", "10-lead ceramic flatpack", "KW10A"};
constexpr TPackage kFlat14{"packf", "F14", "CFP-14", "14-lead ceramic flatpack", "KW14B"};
constexpr TPackage kLcc20{"packl", "L20", "LCC-20", "20-pad ceramic leadless chip carrier", "KE20A"};
constexpr TPackage kCsp5{"packu", "U5", "WCSP-5", "5-ball wafer-level chip-scale package", "KU05B"};
constexpr TPackage kCsp8{"packu", "U8", "WCSP-8", "8-ball wafer-level chip-scale package", "KU08B"};
constexpr TPackage kTssop8{"packp", "TS8", "TSSOP-8", "8-pin thin shrink small-outline package", "KP08A"};
constexpr TPackage kTssop14{"packp", "TS14", "TSSOP-14", "14-pin thin shrink small-outline package", "KP14A"};
constexpr TPackage kTssop20{"packp", "TS20", "TSSOP-20", "20-pin thin shrink small-outline package", "KP20A"};
constexpr TPackage kMsop8{"packm", "MS8", "MSOP-8", "8-pin mini small-outline package", "KM08A"};
constexpr TPackage kMsop10{"packm", "MS10", "MSOP-10", "10-pin mini small-outline package", "KM10A"};
constexpr TPackage kDfn6{"packq", "Q6", "DFN-6", "6-pin 2 mm x 2 mm dual flat no-lead", "KQ06A"};
constexpr TPackage kDfn8{"packq", "Q8", "DFN-8", "8-pin 3 mm x 3 mm dual flat no-lead", "KQ08A"};
constexpr TPackage kQfn16{"packq", "Q16", "QFN-16", "16-pin 3 mm x 3 mm quad flat no-lead", "KQ16B"};
constexpr TPackage kSip8{"packo", "Z8", "SIP-8", "8-pin single in-line package", "KZ08A"};
constexpr TPackage kDie{"packo", "DIE", "Bare die", "Tested bare die, waffle pack", "NONE"};

// A zero weight rules the package out for that style. The style's numeric value is the index, so
// reordering TPackagingStyle would silently shift the meaning of the columns.
struct TPackageChoice {
  const TPackage* Package;
  // Chance weight per packaging style, in the order of TPackagingStyle.
  std::array<double, 5> Weights;
};

// Candidate packages per channel count, with their weights by style.
//                                              Classic Modern Micro HighSp Military
const std::vector<TPackageChoice> kSinglePackages{
    {&kSot23_5, {2, 6, 6, 4, 0}}, {&kSot23_6, {0, 1, 2, 2, 0}}, {&kSot553, {0, 1, 4, 0, 0}},
    {&kSc70_5, {0, 4, 6, 1, 0}},  {&kSoic8, {6, 4, 2, 6, 1}},   {&kDip8, {4, 1, 0, 1, 1}},
    {&kCan8, {1, 0, 0, 0, 4}},    {&kFlat10, {0, 0, 0, 0, 3}},  {&kLcc20, {0, 0, 0, 0, 2}},
    {&kCsp5, {0, 1, 4, 2, 0}},    {&kDfn6, {0, 2, 3, 3, 0}},    {&kSip8, {1, 0, 0, 0, 0}},
    {&kDie, {0.3, 0.2, 0, 0.3, 1}}};
const std::vector<TPackageChoice> kDualPackages{
    {&kSoic8, {6, 5, 3, 6, 1}},  {&kDip8, {4, 1, 0, 1, 2}},   {&kMsop8, {2, 5, 4, 4, 0}},
    {&kTssop8, {1, 3, 2, 1, 0}}, {&kDfn8, {0, 3, 3, 3, 0}},   {&kCsp8, {0, 1, 3, 2, 0}},
    {&kCan8, {0.5, 0, 0, 0, 3}}, {&kFlat10, {0, 0, 0, 0, 3}}, {&kLcc20, {0, 0, 0, 0, 2}},
    {&kMsop10, {0, 1, 1, 2, 0}}, {&kSip8, {1, 0, 0, 0, 0}}};
const std::vector<TPackageChoice> kQuadPackages{
    {&kSoic14, {6, 5, 3, 5, 1}}, {&kDip14, {4, 1, 0, 1, 2}},  {&kTssop14, {2, 5, 4, 4, 0}},
    {&kQfn16, {0, 3, 3, 3, 0}},  {&kFlat14, {0, 0, 0, 0, 3}}, {&kLcc20, {0, 0, 0, 0, 3}}};
// The military column is all zero here and in the octal list, so a triple or octal family drawn in
// that style gets no package and thus no rows.
const std::vector<TPackageChoice> kTriplePackages{
    {&kSoic8, {1, 1, 1, 3, 0}}, {&kSoic14, {2, 2, 1, 4, 0}}, {&kTssop14, {1, 2, 1, 3, 0}},
    {&kQfn16, {0, 2, 1, 3, 0}}, {&kMsop10, {0, 1, 1, 2, 0}}};
const std::vector<TPackageChoice> kOctalPackages{
    {&kSoic16, {3, 2, 1, 2, 0}}, {&kTssop20, {2, 4, 2, 3, 0}}, {&kQfn16, {0, 3, 2, 3, 0}}};

constexpr TTemperatureGrade kCommercial{'C', "0C to +70C", 0, 70, "tempc", false};
constexpr TTemperatureGrade kIndustrial{'I', "-40C to +85C", -40, 85, "tempi", false};
constexpr TTemperatureGrade kExtended{'E', "-40C to +125C", -40, 125, "tempi", false};
constexpr TTemperatureGrade kMilitary{'M', "-55C to +125C", -55, 125, "tempm", false};
// Same range as kExtended; the letter Q and the automotive flag set it apart, which adds
// typeQGRADE to an op amp's codes and 25 % to the price.
constexpr TTemperatureGrade kAutomotive{'Q', "-40C to +125C", -40, 125, "tempa", true};
constexpr TTemperatureGrade kOtherRange{'X', "-25C to +85C", -25, 85, "tempo", false};

// Goes by the count alone, and a count without a case gets the octal list, so a new channel count
// needs its own case.
const std::vector<TPackageChoice>& PackagesFor(const TChannelCount& Channels) {
  switch (Channels.Count) {
    case 1: return kSinglePackages;
    case 2: return kDualPackages;
    case 3: return kTriplePackages;
    case 4: return kQuadPackages;
    default: return kOctalPackages;
  }
}

// One to four distinct packages of Choices, drawn by the style's weights.
std::vector<const TPackage*> ChoosePackages(TSeededRandom& Random,
                                            const std::vector<TPackageChoice>& Choices,
                                            TPackagingStyle Style) {
  std::vector<double> weights;
  for (const TPackageChoice& choice : Choices)
    weights.push_back(choice.Weights[static_cast<std::size_t>(Style)]);
  // Weights 3, 4, 2 and 1 ask for one to four packages in 30, 40, 20 and 10 % of draws. The cap by
  // the number of positive weights keeps the loop from wanting more packages than the style
  // offers; with none, the result is empty.
  const double wanted = std::min<double>(1 + Random.Weighted(std::array{3.0, 4.0, 2.0, 1.0}),
                                         std::count_if(weights.begin(), weights.end(),
                                                       [](double w) { return w > 0; }));
  std::vector<const TPackage*> chosen;
  while (chosen.size() < wanted) {
    const std::size_t pick = Random.Weighted(weights);
    weights[pick] = 0;  // each package once
    chosen.push_back(Choices[pick].Package);
  }
  return chosen;
}

}  // namespace

TFamilyShape ChooseFamilyShape(TSeededRandom& Random, const TShapeWeights& Weights) {
  // The position in this list is the index drawn from Weights.ChannelSets, so the two must keep
  // the same order and length.
  static const std::vector<std::vector<const TChannelCount*>> kChannelSets{
      {&kSingle}, {&kDual}, {&kSingle, &kDual}, {&kSingle, &kDual, &kQuad}, {&kDual, &kQuad},
      {&kQuad},   {&kTriple}, {&kOctal}};
  TFamilyShape shape;
  shape.Channels = kChannelSets[Random.Weighted(Weights.ChannelSets)];
  // Drawn once for the family, so its channel counts are all military or all in the kind's usual
  // style.
  const TPackagingStyle style = Random.Chance(Weights.MilitaryChance) ? TPackagingStyle::Military
                                                                      : Weights.Packaging;
  // Adds one package list per channel count in the same order, which ExpandVariants relies on when
  // it pairs Packages[c] with Channels[c]. Each count draws separately, so a single and its dual
  // may come in different packages.
  for (const TChannelCount* channels : shape.Channels)
    shape.Packages.push_back(ChoosePackages(Random, PackagesFor(*channels), style));

  if (style == TPackagingStyle::Military) {
    shape.Temperatures = {&kMilitary};
  } else {
    if (Random.Chance(Weights.CommercialChance)) shape.Temperatures.push_back(&kCommercial);
    // Testing for an empty list first guarantees at least one grade. After a commercial grade, 70
    // % of families add a second, which is industrial in 60 % of cases and extended otherwise.
    if (shape.Temperatures.empty() || Random.Chance(0.7))
      shape.Temperatures.push_back(Random.Chance(0.6) ? &kIndustrial : &kExtended);
    if (Random.Chance(Weights.OtherTemperatureChance)) shape.Temperatures.push_back(&kOtherRange);
  }
  // Stands outside the branch above, so a military family can get the automotive grade too.
  if (Random.Chance(Weights.AutomotiveChance)) shape.Temperatures.push_back(&kAutomotive);
  shape.PremiumGrade = Random.Chance(Weights.PremiumChance);
  return shape;
}

// Nested by channels, package, grade and premium, with the standard part before its premium twin.
// A single in two packages and a dual in three, with two grades and a premium grade, give (2 + 3)
// * 2 * 2 = 20 variants, or 10 without the premium. An empty package list adds none.
std::vector<TVariant> ExpandVariants(const TFamilyShape& Shape) {
  std::vector<TVariant> variants;
  for (std::size_t c = 0; c < Shape.Channels.size(); ++c)
    for (const TPackage* package : Shape.Packages[c])
      for (const TTemperatureGrade* temperature : Shape.Temperatures)
        for (const bool premium : {false, true})
          if (!premium || Shape.PremiumGrade)
            variants.push_back({Shape.Channels[c], package, temperature, premium});
  return variants;
}

}  // namespace kestrova::data
