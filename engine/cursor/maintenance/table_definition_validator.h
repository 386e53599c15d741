// TTableDefinitionValidator: checks a table's whole definition before it is
// created or restructured, normalising it in place; for a restructuring it
// compares old and new definitions and maps key entries to field positions.
//
// Definitions are caller-owned and changed in place. A failure raises the
// engine error of the first violation, naming the cursor's database and
// table (and the field or index); definitions checked before it keep their
// normalisation. Nothing is written to disk.
//
// Lifetime: the validator refers to the cursor it is made over and must not
// outlive it; the cursor need not be open, except for IndexDefinitionChanged
// and MapIndexKeyFields, which read the open table's stored definitions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableDefinitionValidator {
 public:
  explicit TTableDefinitionValidator(const TDataCursor& Cursor) : FCursor(Cursor) {}

  // The whole definition of a table before it is created or restructured:
  // the password of an encrypted table (KOLVEX_INVALIDPASSWORD), the locale
  // (KOLVEX_CANNOTLOADLDDRV), the field count (KOLVEX_FLDLIMIT), the index
  // page size and index count (KOLVEX_INDEXLIMIT), the BLOB block size
  // (KOLVEX_BLOBLIMIT), then the fields with offsets and the indexes.
  // IndexDefinitions are the 32 slots: 0 primary, 1..NumberOfIndexes
  // secondary, 31 the full-text index. LastAutoIncID is not checked.
  void ValidateTableDefinition(int32_t LocaleID, bool Encrypted, const std::string& Password,
                               int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncID,
                               std::span<TFieldDefinition* const> FieldDefinitions,
                               uint8_t NumberOfIndexes,
                               std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions,
                               bool AllowExpressionFields) const;
  // Each field in order: its name trimmed and cut to 60 characters, checked
  // and unique (KOLVEX_INVALIDFIELDNAME), its number unique, its type,
  // length, compression and expression flag valid (KOLVEX_INVALIDFLDTYPE),
  // its Default, Minimum and Maximum texts of its type
  // (KOLVEX_INVALIDVCHKSTRUCT); then Length, Decimals, DataSize and
  // DataDecimals set and, with AssignOffsets, Offset: the record layout after
  // the 25-byte header, a flag byte and the value of each field that is not
  // an expression field.
  void ValidateFieldDefinitions(bool AssignOffsets,
                                std::span<TFieldDefinition* const> FieldDefinitions,
                                bool AllowExpressionFields) const;
  // Slots 0..NumberOfIndexes, then 31: slot 0 made unique and unnamed, or
  // the automatic index on RecordID when it has no key fields; secondary
  // names trimmed, cut, valid (KOLVEX_INVALIDINDEXNAME) and unique
  // (KOLVEX_INDEXEXISTS); key entries without gaps naming fields
  // (KOLVEX_INVALIDIDXDESC) that may be keyed (KOLVEX_SEARCHCOLREQD); the
  // key size within its limits (KOLVEX_INVALIDKEY) and set with the field
  // count; slot 31 named "Sys Text" with its fixed key. LocaleID is unused.
  void ValidateIndexDefinitions(
      int32_t LocaleID, int32_t IndexPageSize, std::span<TFieldDefinition* const> FieldDefinitions,
      uint8_t NumberOfIndexes,
      std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions) const;
  // The smallest index page size (4096, 8192 or 16384) suited to the
  // largest key of slots 0..NumberOfIndexes: at most 256 bytes, 512 bytes,
  // or more. Completes slot 0 as ValidateIndexDefinitions does and
  // recomputes the DataSize of every key field; raises nothing (a key entry
  // that names no field counts nothing, a gap ends the key list).
  static int32_t GetMaxPageSize(
      std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
      std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);
  // Whether a restructuring changes what a field stores: its number, type,
  // sizes, Required, CharCase, Compression, or its Default, Minimum or
  // Maximum compared without case; or a field of the same type that becomes
  // an autoincrement field.
  static bool FieldDefinitionChanged(const TFieldDefinition& Old, const TFieldDefinition& New);
  // Whether an index must be rebuilt: Old is the open table's stored
  // definition (key entries are table field positions), New the new one
  // (key entries are FieldNums of NewFieldDefinitions). Raises
  // KOLVEX_OUTOFRANGE for a key entry of New that names no new field.
  bool IndexDefinitionChanged(const TIndexDefinition& Old, const TIndexDefinition& New,
                              std::span<const TFieldDefinition* const> NewFieldDefinitions) const;
  // Replaces each key entry by the position of the open table's field of
  // that number; the hidden fields' entries stay.
  void MapIndexKeyFields(TIndexDefinition& IndexDefinition) const;

 private:
  const TDataCursor& FCursor;
};

}  // namespace kolvex
