// Copying one BLOB value between the records of two cursors, as the table
// copies and restructurings do.
#pragma once

#include <cstdint>

namespace kolvex {

class TReadCursor;

// The whole value of logical field SourceField of Source's record, written
// whole into a value of TargetField opened for writing on Target's record.
// The source value is given back however the copy ends; the target value
// stays open, for the caller's append and CancelAllBlobs.
void CopyBlobValue(TReadCursor& Source, uint16_t SourceField, uint8_t* SourceRecord,
                   TReadCursor& Target, uint16_t TargetField, uint8_t* TargetRecord);

}  // namespace kolvex
