// TTableFileOperations: the whole-table operations on a table's three files
// through the cursor they are made over: deleting, renaming and emptying a
// table, and the file swaps that put a rebuilt table in place of the old one.
//
// Errors: the guards' and the directory's engine errors, each naming the
// cursor's table and database. Lifetime: refers to the cursor and is used by
// its thread; it keeps nothing between two calls.
#pragma once

#include <string>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TDataDirectory;

class TTableFileOperations {
 public:
  explicit TTableFileOperations(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Remove / rename the files of the closed table TableName, after reading
  // its header (a damaged file or a missing password refuses).
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  // Open, exclusive, writable cursor: no records, empty indexes, the
  // text-index parameters kept; the cursor stands before the first record.
  // Whole or not at all: a failure leaves the table as it was (see
  // TDataTable::EmptyTable).
  void EmptyTable();
  // Swapping files for a rebuilt table: the closed table's files take the
  // backup extensions; this (rebuilt) table becomes ActualTableName in
  // ActualDataDirectory; the index file is saved to / put back from
  // TempDataDirectory with the index-backup extension.
  void InternalBackupTable();
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                            const std::string& ActualTableName);
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);

 private:
  TDataCursor& FCursor;
};

}  // namespace kolvex
