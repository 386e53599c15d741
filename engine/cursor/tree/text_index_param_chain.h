// The chain of raw data pages of the index file that holds a table's
// full-text word parameters (the stop words, the space and include character
// sets); it starts at slot 31's data root.
//
// Chain layout: every page has type 4; RightNumber names the next page (0
// or less ends the chain). The data areas hold, one value after another,
// the int32 stop-word count, each stop word as an int32 length and its
// bytes, then the int32 length (32) and the 32 bytes of the space set and
// of the include set. A value never straddles two pages: one that does not
// fit in the rest of a page's data area starts at offset 0 of the next.
#pragma once

#include <cstdint>

#include "engine/core/text/char_classes.h"

namespace kolvex {

// Bytes of a length in the chain, and of a character set after its length.
inline constexpr int32_t kTextParamLengthBytes = 4;
inline constexpr int32_t kTextParamCharSetBytes = static_cast<int32_t>(sizeof(TCharSet));

}  // namespace kolvex
