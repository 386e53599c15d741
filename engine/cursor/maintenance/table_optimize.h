// TTableOptimize: rewrites a closed table in the order of one of its indexes
// through the cursor it is made over (exclusive, writable).
//
// Errors: the guards', the index name's and the copy's engine errors, each
// naming the cursor's table and database. Lifetime: made for one rewrite and
// used by the cursor's thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableOptimize {
 public:
  explicit TTableOptimize(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Rewrites the closed table (exclusive, writable) in the order of the
  // index OptimizeIndexName: every live record, with its RecordID and hash,
  // appended to a new table of the same definition in this database, whose
  // files then replace the table's (kept as backups unless
  // SuppressBackups). A process killed at any moment leaves the old table or
  // the new one whole; a failure before the replacement leaves the old one
  // and no new one. Progress as CopyTable's. Returns the number of records
  // copied. SendProgress matters only to a remote session.
  int32_t Run(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress);

 private:
  TDataCursor& FCursor;
};

}  // namespace kolvex
