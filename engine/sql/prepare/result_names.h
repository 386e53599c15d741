// Names of result columns: a column keeps its AS name, or is named after
// its column and aggregate ("Sum Of x", "Expression"); a name taken by an
// earlier column of the block, or the hidden names RecordID and RecordHash,
// gets "_1", "_2", ... Names hold at most 60 characters, keeping their end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/sql/query/data_query.h"

namespace kolvex {

inline constexpr std::size_t kMaxResultNameLength = 60;

// The names of one block's result columns, given in select-list order:
// each column's name is made unique among those given before it.
class TResultNames {
 public:
  TResultNames();
  // The next column's name: from GivenName when not empty, else from
  // ColumnName (empty for an expression) and Calculation.
  std::string Take(std::string_view ColumnName, std::string_view GivenName,
                   TResultCalculation Calculation);

 private:
  // The names taken, folded as the engine compares names: the hidden
  // fields' and those of the columns given so far. Kept across the list,
  // so that naming a list costs one look-up per name tried, not a set of
  // every earlier name per column.
  std::unordered_set<std::string> FTaken;
};

// Base + "_" + Number, Base cut at its start so that the whole holds at most
// kMaxResultNameLength characters.
std::string AppendNameSuffix(std::string_view Base, std::string_view Number);

}  // namespace kolvex
