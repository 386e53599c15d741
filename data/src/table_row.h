// TTableRow: the values of one row to insert, by column name, for the
// columns its layout lists; a column never set stays NULL.
//
// TRowLayout: the insert columns of one table, in the order the INSERT
// statement names them, found by name without regard to case (as the
// engine finds columns).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::data {

enum class TCellKind : uint8_t { Null, Integer, Float, Text, Memo, Blob };

struct TCell {
  TCellKind Kind = TCellKind::Null;
  double Number = 0;  // Integer and Float
  std::string Text;   // Text, Memo and Blob
};

class TRowLayout {
 public:
  explicit TRowLayout(std::vector<std::string> Columns);

  const std::vector<std::string>& Columns() const { return FColumns; }
  // Raises EDataBuildError for a name the layout does not list.
  std::size_t PositionOf(const std::string& Column) const;

 private:
  std::vector<std::string> FColumns;
  std::unordered_map<std::string, std::size_t> FPositions;  // lower-case names
};

class TTableRow {
 public:
  explicit TTableRow(const TRowLayout& Layout) : FLayout(&Layout), FCells(Layout.Columns().size()) {}

  void SetInteger(const std::string& Column, int32_t Value);
  void SetFloat(const std::string& Column, double Value);
  // NULL when Value is empty.
  void SetFloat(const std::string& Column, std::optional<double> Value);
  // An empty text is stored as NULL by the engine.
  void SetText(const std::string& Column, std::string Value);
  void SetMemo(const std::string& Column, std::string Value);
  void SetBlob(const std::string& Column, std::string Value);

  const TRowLayout& Layout() const { return *FLayout; }
  const std::vector<TCell>& Cells() const { return FCells; }

 private:
  TCell& At(const std::string& Column) { return FCells[FLayout->PositionOf(Column)]; }

  const TRowLayout* FLayout;
  std::vector<TCell> FCells;
};

}  // namespace kestrova::data
