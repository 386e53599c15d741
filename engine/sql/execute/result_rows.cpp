/*
 * Writes result rows and settles their BLOB handles with each write: when an append or rewrite
 * throws, the row's handles are released before the exception goes on.
 */
#include "engine/sql/execute/result_rows.h"

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

void DiscardRowBlobs(TDataCursor& Result, uint8_t* Record) {
  Result.ReleaseBlobHandles(Record, true);
}

void AppendResultRow(TDataCursor& Result, uint8_t* Record, bool KeepRecordID) {
  try {
    Result.AppendResultRecord(Record, KeepRecordID);
  } catch (...) {
    DiscardRowBlobs(Result, Record);
    throw;
  }
  // Without BLOB fields no row holds a BLOB value to give back.
  if (Result.BlobFieldCount() != 0) Result.CancelAllBlobs(Record);
}

void RewriteResultRow(TDataCursor& Result, uint8_t* Record) {
  try {
    Result.ModifyRecord(Record, true, true, true);
  } catch (...) {
    DiscardRowBlobs(Result, Record);
    throw;
  }
  // Reached only after a successful rewrite, since the handler above rethrows.
  Result.CancelAllBlobs(Record);
}

}  // namespace kolvex
