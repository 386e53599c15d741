/*
 * Resolves column names to cell indexes and stores typed values there. The layout builds its
 * lower-case name map once, and each setter of a row goes through that map and replaces the whole
 * cell, so the last value set for a column wins.
 */
#include "data/src/table_row.h"

#include <algorithm>
#include <cctype>

#include "data/src/data_build_error.h"

namespace kestrova::data {

namespace {

// The unsigned char parameter matters, since std::tolower is undefined for negative values.
std::string LowerCaseName(std::string Name) {
  std::transform(Name.begin(), Name.end(), Name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Name;
}

}  // namespace

TRowLayout::TRowLayout(std::vector<std::string> Columns) : FColumns(std::move(Columns)) {
  // emplace reports false when the key exists, so "Id" and "ID" in one layout collide.
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (!FPositions.emplace(LowerCaseName(FColumns[i]), i).second)
      throw EDataBuildError("Column " + FColumns[i] + " is listed twice");
}

std::size_t TRowLayout::PositionOf(const std::string& Column) const {
  const auto found = FPositions.find(LowerCaseName(Column));
  if (found == FPositions.end()) throw EDataBuildError("No insert column " + Column);
  return found->second;
}

void TTableRow::SetInteger(const std::string& Column, int32_t Value) {
  // A double holds every int32_t exactly, so the shared Number field loses nothing.
  At(Column) = TCell{TCellKind::Integer, static_cast<double>(Value), {}};
}

void TTableRow::SetFloat(const std::string& Column, double Value) {
  At(Column) = TCell{TCellKind::Float, Value, {}};
}

void TTableRow::SetFloat(const std::string& Column, std::optional<double> Value) {
  // An empty Value also clears a number set earlier, because the default cell is Null.
  At(Column) = Value ? TCell{TCellKind::Float, *Value, {}} : TCell{};
}

void TTableRow::SetText(const std::string& Column, std::string Value) {
  At(Column) = TCell{TCellKind::Text, 0, std::move(Value)};
}

void TTableRow::SetMemo(const std::string& Column, std::string Value) {
  At(Column) = TCell{TCellKind::Memo, 0, std::move(Value)};
}

void TTableRow::SetBlob(const std::string& Column, std::string Value) {
  At(Column) = TCell{TCellKind::Blob, 0, std::move(Value)};
}

}  // namespace kestrova::data
