// Locating a record of a cursor by the values of some of its fields: the
// first record, in the cursor's current order, whose fields equal those of a
// record, the last field possibly over its first characters only.
//
// An index that the fields lead (with the case sensitivity asked) finds it
// when the cursor has no range, or its range is on that index
// (TReadCursor::LocateByIndex); otherwise a temporary filter of the
// fields' equalities does, positioned in the cursor's own order. Both run
// as one reading operation of the cursor. A locate that finds nothing
// through the filter leaves the cursor where it stood.
//
// Errors: those of the layers below (index corruption, the filter's).
#pragma once

#include <cstdint>

#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// Fields[0..NumberOfFields-1] are physical field numbers; RecordBuffer is
// a record image holding the values sought (a NULL value finds NULL
// fields). A string field that is last matches over its first
// LastPartialLength characters when that is not 0; IsCaseInsensitive
// compares strings without regard to case. True when found: the record is
// current and copied to NewRecordBuffer when that is not null. A null
// RecordBuffer gives false.
bool Locate(TReadCursor& Cursor, uint16_t NumberOfFields, const TReadCursor::TKeyFields& Fields,
            const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
            uint8_t* NewRecordBuffer);

// Locate through a temporary filter, inside the caller's reading operation.
bool LocateByFilter(TReadCursor& Cursor, uint16_t NumberOfFields,
                    const TReadCursor::TKeyFields& Fields, uint8_t* NewRecordBuffer,
                    uint16_t LastPartialLength, bool IsCaseInsensitive,
                    const uint8_t* RecordBuffer);

}  // namespace kolvex
