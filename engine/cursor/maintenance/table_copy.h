// Copying an open table: TTableCopier makes a new table like the source's
// and fills it with the source's records, for the copy (TTableCopy) and the
// rewrite in an index's order (TTableOptimize); TTableCopy copies a table
// to another name or database.
//
// Errors: the source cursor's and the target's engine errors; the target is
// created with errors naming the source table. Lifetime: made for one copy
// and used by the source cursor's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableCopier {
 public:
  // Source is an open cursor.
  explicit TTableCopier(TDataCursor& Source) : FSource(Source) {}

  // Creates Target's table TargetTableName (closed, exclusive, errors naming
  // the source table) with the source table's settings and word parameters,
  // the fields Fields and, with CopyIndexes, the source table's indexes
  // whose key fields it keeps.
  void CreateTableLike(TDataCursor& Target, const std::string& TargetTableName,
                       std::vector<TFieldDefinition>& Fields, bool CopyIndexes);
  // Opens Target, made by CreateTableLike, and appends the source cursor's
  // live records to it from the first on (AppendRecordsTo); Target then keeps
  // the source table's last RecordID and auto-increment value and is closed.
  // Returns the number appended.
  int32_t FillTableLike(TDataCursor& Target, std::span<const uint16_t> SourcePositions,
                        bool KeepRecords);

 private:
  // Appends the source cursor's live records from its position on, in its
  // order, to Target (open, in physical order, RecordIDs and triggers
  // suppressed): the fields at SourcePositions become Target's fields 1..n,
  // each record keeps its RecordID and, with KeepRecords, its hash and
  // auto-increment values (else it gets the hash of its new image).
  // Progress in the session's steps, 100 last. Returns the number appended.
  int32_t AppendRecordsTo(TDataCursor& Target, std::span<const uint16_t> SourcePositions,
                          bool KeepRecords);

  TDataCursor& FSource;
};

class TTableCopy {
 public:
  explicit TTableCopy(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Copies the open cursor's table as NewTableName into the database
  // NewDataDirectoryName (empty: this one; "Memory": the in-memory one;
  // else a directory path). Hidden fields are left out, computed fields
  // become stored ones. Without CopyIndexes the copy has only the automatic
  // primary index and no text index. With CopyData the visible records are
  // appended in the cursor's order with their RecordIDs, each with the hash
  // of its new image; progress goes to the progress callback in the
  // session's steps, 100 last. SendProgress matters only to a remote session.
  void Run(const std::string& NewDataDirectoryName, const std::string& NewTableName,
           bool CopyIndexes, bool SendProgress, bool CopyData);

 private:
  TDataCursor& FCursor;
};

}  // namespace kolvex
