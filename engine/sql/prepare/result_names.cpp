#include "engine/sql/prepare/result_names.h"

#include <array>

#include "engine/core/text/charset_1252.h"

namespace kolvex {

namespace {

struct TCalculationNames {
  std::string_view OfColumn;      // prefix of the column's name
  std::string_view OfExpression;  // the whole name for an expression
};

// By TResultCalculation, rcNone to rcList.
constexpr std::array<TCalculationNames, 10> kCalculationNames = {{
    {"", "Expression"},
    {"Sum Of ", "Sum Of Expr"},
    {"Running Sum Of ", "Running Sum Of Expr"},
    {"Min Of ", "Min Of Expr"},
    {"Max Of ", "Max Of Expr"},
    {"Average Of ", "Average Of Expr"},
    {"StdDev Of ", "StdDev Of Expr"},
    {"StdDev Of ", "StdDev Of Expr"},
    {"Count Of ", "Count Of Expr"},
    {"List Of ", "List of Expr"},
}};

std::string LastCharacters(std::string_view Text, std::size_t Count) {
  return std::string(Text.size() > Count ? Text.substr(Text.size() - Count) : Text);
}

// A name as the engine compares names: case-insensitive names are equal
// exactly when their Windows-1252 upper-case forms are.
std::string FoldedName(std::string_view Name) {
  std::string Folded(Name);
  for (char& C : Folded) C = UpperCase1252(C);
  return Folded;
}

}  // namespace

std::string AppendNameSuffix(std::string_view Base, std::string_view Number) {
  const std::string Suffix = "_" + std::string(Number);
  if (Base.size() + Suffix.size() <= kMaxResultNameLength) return std::string(Base) + Suffix;
  return LastCharacters(Base, kMaxResultNameLength - Suffix.size()) + Suffix;
}

TResultNames::TResultNames() : FTaken{FoldedName("RecordID"), FoldedName("RecordHash")} {}

std::string TResultNames::Take(std::string_view ColumnName, std::string_view GivenName,
                               TResultCalculation Calculation) {
  std::string Base = LastCharacters(GivenName, kMaxResultNameLength);
  if (Base.empty()) {
    const TCalculationNames& Names = kCalculationNames[Calculation];
    // A name made from a long column name keeps its end too.
    Base = ColumnName.empty()
               ? std::string(Names.OfExpression)
               : LastCharacters(std::string(Names.OfColumn) + std::string(ColumnName),
                                kMaxResultNameLength);
  }
  std::string Name = Base;
  for (int32_t Suffix = 1; FTaken.contains(FoldedName(Name)); ++Suffix)
    Name = AppendNameSuffix(Base, std::to_string(Suffix));
  FTaken.insert(FoldedName(Name));
  return Name;
}

}  // namespace kolvex
