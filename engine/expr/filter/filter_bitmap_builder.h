// The bitmap of a filter's condition node, from index range scans where the
// node was rated answerable by indexes and from record evaluation elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// On entry Bitmap (sized to the table's record slots) holds the candidate
// records of Node; on exit it agrees with Node on every candidate, and the
// records it holds outside them (a NOT, an OR or a scan may add some) are
// for the AND above to drop. UpperOperator is the operator of Node's
// parent: eoAND makes only the set bits candidates, any other operator
// every record. Node belongs to Filter's tree; the scans walk views of their
// indexes, so the cursor keeps its index and position, also after an error.
// KeyBounds receives the range of every index scan that Node requires of a
// passing record (one reached from Node through ANDs alone, whose bitmap is
// the scan's range or part of it), so that navigation in that index can skip
// what lies outside.
void BuildBitmap(TExpressionFilter& Filter, TDataBitmap& Bitmap, TExpToken& Node,
                 TExpOperator UpperOperator, std::vector<TFilterKeyBound>& KeyBounds);

// The name under which the table's kept record sets hold the records that
// pass Condition (a filter tree over Cursor's table, its constants folded)
// when a filter of Condition alone builds its bitmap from one index range
// scan: a comparison other than <> (not one whose range holds candidates),
// or a BETWEEN, of an indexed column with constants. None for any other
// condition, and for one that holds for no record. Condition is rated as a
// filter's tree is (without costs, which do not change a single
// condition's rating).
std::optional<std::vector<uint8_t>> KeptRangeScanSetName(TReadCursor& Cursor,
                                                         TExpToken& Condition);

}  // namespace kolvex
