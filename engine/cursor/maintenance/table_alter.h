// TTableAlter: gives a closed table a new structure through the cursor it
// is made over (the cursor the user set up on the table's name).
//
// Errors: the guards' and the validation's errors, then those of the work,
// each naming the cursor's table and database; nothing is half-done (see
// table_alter.cpp). Lifetime: made for one alteration and used by the
// cursor's thread; it keeps nothing between two calls.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/char_classes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableAlter {
 public:
  explicit TTableAlter(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Gives the closed table (exclusive, writable cursor; an open transaction
  // is committed first) new settings, field and index definitions, checked
  // and normalised in place by ValidateTableDefinition after the page and
  // block sizes are rounded up to multiples of 8. A new field definition
  // that carries the FieldNum of a current field takes its values; a
  // current field no definition names is dropped; index key entries name
  // new FieldNums. NewLastAutoIncID -1 keeps the table's counter; a null
  // stop-word list or an all-clear character set keeps the table's text
  // parameter. The cheapest way is taken: when the fields, encryption,
  // password, locale, page or block size change, every live record is
  // copied, converted field by field, into a new table of this database
  // whose files then replace the table's (kept as backups unless
  // SuppressBackups or in memory); else when the indexes or the text
  // parameters change, the changed indexes are rebuilt in place (the index
  // file kept as a backup unless SuppressBackups); else only the
  // definitions and the header are rewritten. IndexChanged of each new
  // index definition tells whether it was rebuilt in place. What cannot be
  // carried over asks the data-lost callback (dlFieldDeletion,
  // dlFieldConversion with the field's name, dlKeyViolation with the
  // index's, dlValidityCheckFail with the field's, dlUnknown); Continue
  // leaves the value at the new default or the record out, a stop leaves
  // the table as it was. Without a callback everything goes on. Progress
  // through DoProgress in the session's steps, 100 at the end. The cursor
  // is left closed. SendProgress and SendDataLost matter only to a remote
  // session.
  void Run(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
           bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
           int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
           const std::vector<std::string>* NewTextIndexStopWords,
           const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars,
           bool SuppressBackups, bool SendProgress, bool SendDataLost,
           std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
           std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);

  // After a restructuring of Cursor's open table: every index's key entries
  // become field positions (MapIndexKeyFields), then every field's number
  // becomes its position; the selected index is loaded again.
  static void RenumberFields(TDataCursor& Cursor);

 private:
  struct TAlterPlan;
  class TDataLossAnswers;
  // Copies the live records into Rebuilt, a new table opened with the
  // structure being altered; false when the data-lost callback stopped it.
  bool CopyRecordsRestructured(TDataCursor& Rebuilt, TDataLossAnswers& Answers);
  // The rebuilt table in place of this one; closes the cursor.
  void RestructureTable(const TAlterPlan& Plan, TDataLossAnswers& Answers);
  // The changed indexes rebuilt in place, then the definitions stored; the
  // index file is left as it was when the callback stops the rebuild.
  void RebuildAlteredIndexes(const TAlterPlan& Plan, TDataLossAnswers& Answers);
  // Gives every live record its keys in the slots of Changed (and its
  // word keys with Text); the records to drop, with the slots that hold
  // their keys, gather in Dropped. False when the callback stopped it.
  bool BuildAlteredKeys(const std::bitset<kIndexSlotCount>& Changed, bool Text,
                        TDataLossAnswers& Answers,
                        std::vector<std::pair<int32_t, std::bitset<kIndexSlotCount>>>& Dropped);
  // Slot's pages released and its definition replaced by Definition, whose
  // key entries name FieldNums.
  void ReplaceIndexSlot(uint8_t Slot, const TIndexDefinition& Definition);
  void StoreAlteredDefinitions(const TAlterPlan& Plan);

  TDataCursor& FCursor;
};

}  // namespace kolvex
