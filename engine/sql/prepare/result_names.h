// Names of result columns: a column keeps its AS name, or is named after
// its column and aggregate ("Sum Of x", "Expression"); a name taken by an
// earlier column of the block, or the hidden names RecordID and RecordHash,
// gets "_1", "_2", ... Names hold at most 60 characters, keeping their end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/sql/query/data_query.h"

namespace kolvex {

inline constexpr std::size_t kMaxResultNameLength = 60;

// The name of the result column at Position in Query's select list: from
// GivenName when not empty, else from ColumnName (empty for an expression)
// and Calculation; unique among the columns before it.
std::string MakeResultName(const TDataQuery& Query, std::size_t Position,
                           std::string_view ColumnName, std::string_view GivenName,
                           TResultCalculation Calculation);

// Base + "_" + Number, Base cut at its start so that the whole holds at most
// kMaxResultNameLength characters.
std::string AppendNameSuffix(std::string_view Base, std::string_view Number);

}  // namespace kolvex
