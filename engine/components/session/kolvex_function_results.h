// A custom function's result as the SQL evaluator takes it: the value
// image of the declared result type, or no block for NULL.
//
// BLOB results (declared type 3), and string results longer than
// kLongestStringParam characters, take the text whole: with a terminating
// zero when declared as a string or a memo, else its bytes alone; a result
// that is not text is NULL there. Any other result is written in its own
// engine type (16-bit, 32-bit and 64-bit integers, doubles, currency as
// BCD with 4 decimals, dates as timestamps, Booleans, text) and converted by
// the engine's value conversion to the declared type. NULL, a kind with no
// engine type (bytes, arrays) and a value that does not convert give no
// block at all, never an empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dataset/variant.h"

namespace kolvex {

std::optional<std::vector<uint8_t>> FunctionResultImage(const Variant& Result,
                                                        uint8_t ResultDataType,
                                                        uint8_t ResultSubType);

}  // namespace kolvex
