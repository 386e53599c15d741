// The bitmap of a filter's condition node, from index range scans where the
// node was rated answerable by indexes and from record evaluation elsewhere.
#pragma once

#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// On entry Bitmap (sized to the table's record slots) holds the candidate
// records of Node. UpperOperator is the operator of Node's parent: under
// eoAND only the set bits are candidates, and on exit Bitmap holds exactly
// those of them that pass Node; under any other operator every record is
// one, and on exit Bitmap agrees with Node on every candidate. Node belongs
// to Filter's tree; the scans walk views of their indexes, so the cursor
// keeps its index and position, also after an error. KeyBounds receives the
// range of every index scan that Node requires of a passing record (one
// reached from Node through ANDs alone, whose bitmap is the scan's range or
// part of it), so that navigation in that index can skip what lies outside.
void BuildBitmap(TExpressionFilter& Filter, TDataBitmap& Bitmap, TExpToken& Node,
                 TExpOperator UpperOperator, std::vector<TFilterKeyBound>& KeyBounds);

}  // namespace kolvex
