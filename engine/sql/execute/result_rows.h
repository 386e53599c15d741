// Writing built rows to a result table. A row's BLOB values are opened in
// its record image while it is built; they are given back whether or not
// the write succeeds.
#pragma once

#include <cstdint>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TDataCursor;

// Gives back the BLOB values a row opened without writing them: a value
// left open and changed would be written with the next record appended.
void DiscardRowBlobs(TDataCursor& Result, uint8_t* Record);

// Appends a built row (key checks and auto-increment skipped, the record
// hash set); KeepRecordID keeps the RecordID the row holds. A temporary
// result table takes the rows without undo (TDataCursor::
// AppendResultRecord): a failure leaves it for the statement to empty.
void AppendResultRow(TDataCursor& Result, uint8_t* Record, bool KeepRecordID);

// Writes a changed row of the table back over the current record.
void RewriteResultRow(TDataCursor& Result, uint8_t* Record);

}  // namespace kolvex
