#include "app/shell/merge_variables.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/components/query/kolvex_query.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/text_formats.h"

namespace kestrova {

namespace {

constexpr std::string_view kHasPropertyPrefix = "@hasprop(";
constexpr char kPropertyColumn[] = "CompProps";
constexpr char kPriceColumn[] = "Price";
constexpr char kNotesColumn[] = "Notes";
// The separators a stored property code may be followed by: the one the
// find's conditions test, then the one of rows written with commas.
constexpr char kPropertyCodeEnds[] = {'|', ','};

// The code of a name "@hasprop(code)", else nullopt.
std::optional<std::string> PropertyCodeOf(const std::string& name) {
  if (name.size() <= kHasPropertyPrefix.size() || name.back() != ')') return std::nullopt;
  if (!kolvex::SameTextNoCase(std::string_view(name).substr(0, kHasPropertyPrefix.size()),
                              kHasPropertyPrefix))
    return std::nullopt;
  return name.substr(kHasPropertyPrefix.size(), name.size() - kHasPropertyPrefix.size() - 1);
}

// Adds one unit in the last place of a run of decimal digits; true when it
// carries out of the first digit.
bool IncrementDecimalDigits(std::string& digits) {
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    if (*digit != '9') {
      ++*digit;
      return false;
    }
    *digit = '0';
  }
  return true;
}

}  // namespace

std::optional<std::string> TQueryMergeRow::ColumnText(const std::string& columnName) const {
  const kolvex::TField* field = FQuery.FindField(columnName);
  if (field == nullptr) return std::nullopt;
  return field->AsString();
}

std::string TQueryMergeRow::SourceFirstLine() const {
  return FQuery.SQL().Count() > 0 ? FQuery.SQL().Strings(0) : std::string();
}

std::string TMergeVariables::ResolveMergeVariable(const std::string& name) const {
  if (const auto code = PropertyCodeOf(name)) return HasProperty(*code);

  const std::optional<std::string> columnText = FRow.ColumnText(name);
  if (!columnText) {
    FLog("Unable to resolve merge variable '" + name + "' from (" + FRow.SourceFirstLine() + ")");
    return kUnresolvedMergeText;
  }
  const std::string& value = *columnText;
  const bool isPrice = kolvex::SameTextNoCase(name, kPriceColumn);
  if (isPrice && !value.empty()) {
    const auto price = static_cast<double>(kolvex::FloatFromTextWithSeparator(value, FDecimalSeparator));
    // A text beyond the range of a double is no price either.
    if (!std::isfinite(price)) kolvex::RaiseConvertError("'%s' is not a valid float", value);
    return FormatDollarPrice(price, FDecimalSeparator);
  }
  if (value.empty()) {
    if (isPrice) return kNoPriceText;
    if (kolvex::SameTextNoCase(name, kNotesColumn)) return value;
    return kNoValueText;
  }
  return value == "-" ? kNoValueText : value;
}

std::string TMergeVariables::HasProperty(const std::string& code) const {
  const std::string properties = FRow.ColumnText(kPropertyColumn).value_or(std::string());
  if (!code.empty())
    for (const char codeEnd : kPropertyCodeEnds)
      if (properties.find(code + codeEnd) != std::string::npos) return "Yes";
  return "No";
}

std::string FormatDollarPrice(double value, char decimalSeparator) {
  // 15 significant digits "d.dddddddddddddde+XX": the digits a stored
  // double stands for, so that rounding below sees 2.675 and not the
  // binary 2.67499999...
  constexpr int kSignificantDigits = 15;
  char scientific[32];
  const auto converted = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                       std::chars_format::scientific, kSignificantDigits - 1);
  const std::string_view text(scientific, converted.ptr - scientific);
  const size_t exponentAt = text.find('e');
  std::string digits = std::string(text.substr(0, 1)) + std::string(text.substr(2, exponentAt - 2));
  const int exponent = std::atoi(std::string(text.substr(exponentAt + 1)).c_str());

  // Fixed form with at least one integer digit and three decimals, the
  // third deciding the rounding.
  int integerDigits = exponent + 1;
  if (integerDigits < 1) {
    digits.insert(0, static_cast<size_t>(1 - integerDigits), '0');
    integerDigits = 1;
  }
  const size_t fixedLength = static_cast<size_t>(integerDigits) + 3;
  if (digits.size() < fixedLength) digits.append(fixedLength - digits.size(), '0');
  const bool roundUp = digits[fixedLength - 1] >= '5';
  digits.resize(fixedLength - 1);
  if (roundUp && IncrementDecimalDigits(digits)) {
    digits.insert(0, 1, '1');
    ++integerDigits;
  }

  const bool negative = value < 0 && digits.find_first_not_of('0') != std::string::npos;
  return std::string(negative ? "-$" : "$") + digits.substr(0, integerDigits) + decimalSeparator +
         digits.substr(integerDigits);
}

}  // namespace kestrova
