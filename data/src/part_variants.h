// The orderable variants of a part family: channel counts, packages,
// temperature grades and accuracy grades, with the CompProps code, the
// part-number suffix and the display texts each of them brings.
#pragma once

#include <string>
#include <vector>

#include "data/src/seeded_random.h"

namespace kestrova::data {

struct TChannelCount {
  int Count;
  const char* PropsCode;  // CompProps code of the channels group
  char Digit;             // last digit of the part number's core
  const char* Word;       // "Dual", as descriptions write it
};

struct TPackage {
  const char* PropsCode;  // CompProps code of the package group
  const char* Suffix;     // part-number suffix after the "-"
  const char* Type;       // PackageType, e.g. "SOIC-8"
  const char* Desc;       // PackageDesc
  const char* Drawing;    // ORVDrawing: our outline drawing
};

struct TTemperatureGrade {
  char Letter;            // part-number letter
  const char* Range;      // TempRange
  double Tmin, Tmax;      // degrees C
  const char* PropsCode;  // the temperature code the buffer form queries
  bool Automotive;        // Q-grade qualified: typeQGRADE
};

// What a family is offered in. Packages[i] are those of Channels[i].
struct TFamilyShape {
  std::vector<const TChannelCount*> Channels;
  std::vector<std::vector<const TPackage*>> Packages;
  std::vector<const TTemperatureGrade*> Temperatures;
  bool PremiumGrade = false;  // also sold as a selected "A" grade
};

struct TVariant {
  const TChannelCount* Channels;
  const TPackage* Package;
  const TTemperatureGrade* Temperature;
  bool Premium;
};

// How a kind of family tends to be packaged and graded.
enum class TPackagingStyle { Classic, Modern, Micropower, HighSpeed, Military };

struct TShapeWeights {
  // Relative chances of the channel sets {1}, {2}, {1,2}, {1,2,4}, {2,4},
  // {4}, {3} and {8}.
  double ChannelSets[8];
  TPackagingStyle Packaging;
  double PremiumChance;
  double AutomotiveChance;
  double MilitaryChance;
  double CommercialChance;
  double OtherTemperatureChance;
};

TFamilyShape ChooseFamilyShape(TSeededRandom& Random, const TShapeWeights& Weights);
std::vector<TVariant> ExpandVariants(const TFamilyShape& Shape);

}  // namespace kestrova::data
