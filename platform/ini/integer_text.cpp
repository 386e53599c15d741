/*
 * Strips one sign and then one base prefix and parses the rest as a 64-bit magnitude, so that the
 * sign can be applied and the 32-bit range checked without overflow.
 */
#include "platform/ini/integer_text.h"

#include <charconv>

namespace kestrova {

std::optional<int32_t> IntegerFromText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars would take a second sign.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "-2147483648" passes: its magnitude is one beyond the int32_t maximum, but is negated before
  // the range check.
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace kestrova
