// What the merge fields of a part's detail page show: the part's column
// values with a few fixed display rules.
//
// Rules, for field name N and the source row's text V of column N:
// - N "@hasprop(code)": "Yes" when the row's CompProps holds the property
//   code, else "No". A code is stored followed by "|", as the find's
//   conditions test it ("compprops like '%code|%'"); a code followed by ","
//   counts as well, so rows written with commas keep their answer.
// - no column N: "????", and one log line names N and the source.
// - N "Price": V read as a number (the user's decimal separator or ".")
//   shown as "$" + integer digits + separator + two decimals; an empty V
//   (no price) shows "Contact Sales".
// - an empty V shows "--" (Notes excepted: it stays empty), and so does a
//   stored "-".
// Column names and "@hasprop" match in any letter case; the codes match
// exactly, as the find's conditions do.
//
// Errors: a Price that is not a number raises kolvex::EConvertError, which
// ends the merge (merge_field_resolver.h). Texts are Windows-1252.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/richtext/merge_field_resolver.h"

namespace kolvex {
class TKolvexQuery;
}

namespace kestrova {

// The current part's column values by name.
class TMergeSourceRow {
 public:
  virtual ~TMergeSourceRow() = default;
  // The column's value as text (empty for NULL); nullopt when the row has no
  // column of that name (any letter case).
  virtual std::optional<std::string> ColumnText(const std::string& columnName) const = 0;
  // The first line of the statement that read the row, naming it in the log.
  virtual std::string SourceFirstLine() const = 0;
};

// The current record of an open query. The query must outlive the row.
class TQueryMergeRow : public TMergeSourceRow {
 public:
  explicit TQueryMergeRow(kolvex::TKolvexQuery& query) : FQuery(query) {}
  std::optional<std::string> ColumnText(const std::string& columnName) const override;
  std::string SourceFirstLine() const override;

 private:
  kolvex::TKolvexQuery& FQuery;
};

inline constexpr char kUnresolvedMergeText[] = "????";
inline constexpr char kNoPriceText[] = "Contact Sales";
inline constexpr char kNoValueText[] = "--";

class TMergeVariables : public TMergeFieldResolver {
 public:
  using TLog = std::function<void(const std::string&)>;

  // decimalSeparator: the user's, for reading and showing a price.
  TMergeVariables(const TMergeSourceRow& row, char decimalSeparator, TLog log)
      : FRow(row), FDecimalSeparator(decimalSeparator), FLog(std::move(log)) {}

  std::string ResolveMergeVariable(const std::string& name) const;
  std::string ResolveMergeField(const std::string& FieldName) override {
    return ResolveMergeVariable(FieldName);
  }

 private:
  std::string HasProperty(const std::string& code) const;

  const TMergeSourceRow& FRow;
  const char FDecimalSeparator;
  const TLog FLog;
};

// Value as "$0.00": a "-" before the "$" when negative, at least one integer
// digit, two decimals after decimalSeparator, rounded half away from zero
// at the value's 15 significant digits (so 2.675 shows $2.68).
std::string FormatDollarPrice(double value, char decimalSeparator);

}  // namespace kestrova
