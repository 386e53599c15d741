// Integers written as text, read the way settings files and options are:
// decimal with an optional sign, or hexadecimal after "$" or "0x"; nothing
// else around the number, and the value within 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

std::optional<int32_t> IntegerFromText(std::string_view text);

}  // namespace kestrova
