// Folding the candidate rows of a grouped result into their groups.
//
// A group's row in the result table is its accumulator (see aggregates.h).
// Folding each row into the table would find the group through the group
// index and rewrite its record, every index kept, for every row. Instead
// the groups are held in memory, keyed by the bytes of their key in the
// result's group index, and written to the table when the memory allotted
// to them is full and at the end; written groups meet their later rows
// through the index. Without a locale, equal key bytes are equal keys, so
// the groups are those the index would form. A result whose group key
// compares by a locale, or whose rows hold BLOB values (LIST, memos),
// folds in the table itself.
//
// Groups reach the table in the order their first rows came, as when each
// group is appended at its first row: their RecordIDs keep that order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TDataCursor;

class TGroupFolder {
 public:
  // The result table's current index must be its group index.
  explicit TGroupFolder(const TDataQuery& Query);

  // Folds the built row Row (a result record) into its group. Row's BLOB
  // values, if any, are given back.
  void Fold(uint8_t* Row);
  // Writes the groups held in memory to the result table.
  void Flush();

 private:
  void FoldIntoTable(uint8_t* Row);

  const TDataQuery& FQuery;
  TDataCursor& FResult;
  bool FInMemory = false;
  TIndexKeyDescription FKey;
  std::size_t FRecordSize = 0;
  std::size_t FMaxGroups = 0;
  std::unordered_map<std::string, std::size_t> FGroupOfKey;
  // The groups' records, RecordSize bytes each, in the order of their first
  // rows.
  std::vector<uint8_t> FGroups;
  std::string FKeyBytes;
  std::vector<uint8_t> FFound;
};

}  // namespace kolvex
