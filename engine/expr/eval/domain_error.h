// The one engine error of a value the expression functions cannot compute.
#pragma once

#include <string>

namespace kolvex {

// Raises engine error 11950 (KOLVEX_SQLEXEC, "SQL execution error - " and
// Message) for arithmetic with no representable result: a square root or a
// power without a real value, an overflowing power, a Currency or integer
// result beyond its range, a date or time value outside the calendar. The
// routines that raise it would otherwise invoke undefined arithmetic.
[[noreturn]] void RaiseDomainError(const std::string& Message);

}  // namespace kolvex
