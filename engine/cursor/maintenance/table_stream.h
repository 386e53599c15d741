// Table streams: the records of a cursor with a description of its fields in
// one memory buffer, and the loading of such a buffer into a table.
//
// A stream holds records with a description of the writer's fields:
// the signature digest (16 bytes), the writer's version * 10000 (int64),
// the field count (uint16, at most kMaxStreamFields), per field its data
// type, DataSize, DataDecimals and name (a length byte, then the name),
// then records to the end: in kStreamWithHeaders and kStreamChanges a
// header (record number, RecordID, record hash, status) before each;
// then per field a present flag and, when 1, a BLOB's int32 length and
// bytes or another field's DataSize bytes. Little-endian, unpadded. The
// modes (kStreamRecords, kStreamWithHeaders, kStreamChanges) are the
// cursor's, since its cached updates pass them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

// Saves the cursor's records to a stream and loads a stream into its table.
// Errors are engine errors naming the cursor's table and database. The
// object only refers to the cursor, which must outlive it, and is used on
// the cursor's thread.
class TTableStream {
 public:
  static constexpr int64_t kStreamVersion = 43600;
  static constexpr uint16_t kMaxStreamFields = 1024;

  explicit TTableStream(TDataCursor& Cursor) : FCursor(Cursor) {}

  // DestBuffer becomes the stream of the visible records in the current
  // order (kStreamChanges: of every slot whose status is not 0, in slot
  // order; a deleted slot's values are written blank). Progress through
  // DoProgress in the session's steps, 100 at the end.
  void SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode);
  // Adds the stream's records to the table, matching the writer's fields by
  // name (ignoring case; KOLVEX_OUTOFRANGE for a name the cursor lacks) and
  // converting values whose type or size differ. kStreamRecords appends
  // with new RecordIDs; kStreamWithHeaders keeps the header's record
  // number, RecordID and hash; kStreamChanges deletes (status 1) or
  // modifies the slot the header names while it holds the record of the
  // header's hash (else KOLVEX_KEYORRECDELETED, which the cache-error
  // callback answers), or appends a record whose number is 0 under the
  // table's next RecordID. A stream that is damaged or cut short raises
  // KOLVEX_LOADSTREAMERROR, every length checked against the bytes left;
  // records added before the error stay. An empty stream adds nothing.
  void LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode);

 private:
  TDataCursor& FCursor;
};

}  // namespace kolvex
