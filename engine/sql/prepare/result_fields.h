// The final select list of a SELECT block: hidden aggregate columns moved
// behind the items, stars expanded into the columns of their tables, every
// column resolved, typed, numbered and named, and the rules of the list
// checked (at most kMaxResultColumns columns, aggregates with plain columns
// only under GROUP BY, one column for an IN sub-query, matching columns in
// set operations).
//
// Errors: KOLVEX_SQLPARSE from the statement's verifier at the offending
// column, with the messages of the select list's rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sql/query/data_query.h"

namespace kolvex {

inline constexpr std::size_t kMaxResultColumns = 1024;
// Largest value of a BYTES or VARBYTES result column, in bytes.
inline constexpr uint16_t kMaxResultBytesSize = 512;

// The source tables must be open.
void BuildResultFields(TDataQuery& Query);

// Inserts at Position one result column per visible field of Table, in
// field order, each with a column node at Line and Column; Position ends
// after them.
void AddTableColumns(TDataQuery& Query, TSourceTable& Table, std::size_t& Position, int32_t Line,
                     int32_t Column);

}  // namespace kolvex
