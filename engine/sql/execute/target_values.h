// Storing the values of INSERT and UPDATE into the target's record image,
// column by column, each in its column's type. The values are evaluated
// first, all of them, so that a value that reads a column of the target
// sees the record as it was before the statement changed it.
//
// BLOB columns are written through the target's cursor: the value opened
// for writing in the record image (emptied first, so an UPDATE never keeps
// the tail of a longer old value) stays open until the record is appended
// or modified; the caller then gives it back (CancelAllBlobs), or releases
// it (ReleaseBlobHandles) when the change fails. An UPDATE to NULL empties
// the BLOB; an INSERT of NULL leaves the column blank.
//
// Errors: a value that does not convert to its column's type raises
// KOLVEX_SQLEXEC "Internal error: type mismatch between column <column> and
// constant value <value as written> in INSERT statement" (or UPDATE).
#pragma once

#include <cstdint>

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Stores the evaluated value trees of Query (FUpdateValues) into their
// columns (FUpdateFields) of Record, an image of the target's records.
void StoreTargetValues(const TDataQuery& Query, uint8_t* Record);

}  // namespace kolvex
