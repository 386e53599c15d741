/*
 * Turns the parsed clauses of CREATE TABLE, CREATE INDEX and ALTER TABLE into field and index
 * definitions held by the query, before execution touches the table. Each entry point first clears
 * what an earlier preparation left and binds the target through OpenResultDirectory. CREATE TABLE
 * works from the clauses alone, while the other two open the target's cursor, read its present
 * structure and close it again on leaving. Fields are settled before indexes throughout, because
 * index columns are looked up by name in the finished field list. ALTER TABLE also records in
 * FStructureAltered that a clause or setting asks for a change.
 */
#include "engine/sql/prepare/table_definition_preparation.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/text/charset_1252.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/prepare/result_table.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {
namespace {

// Closes a cursor that preparation opened, however preparation ends.
struct TCursorClose {
  TDataCursor& Cursor;
  ~TCursorClose() { Cursor.CloseCursor(); }
};

// A field's stored values from the clause; the cursor computes sizes and
// offsets.
void ApplyFieldClause(TFieldDefinition& Field, const TCreateField& Clause) {
  Field.FieldName = CutName(Clause.FFieldName, kMaxFieldNameLength);
  Field.Description = CutName(Clause.FDescription, kMaxFieldTextLength);
  Field.DataType = Clause.FDataType;
  Field.SubType = Clause.FSubType;
  Field.Length = Clause.FLength;
  Field.Decimals = Clause.FDecimals;
  Field.Required = Clause.FRequired;
  Field.CharCase = Clause.FCharCase;
  Field.Default = CutName(Clause.FDefaultValue, kMaxFieldTextLength);
  Field.Minimum = CutName(Clause.FMinimumValue, kMaxFieldTextLength);
  Field.Maximum = CutName(Clause.FMaximumValue, kMaxFieldTextLength);
  Field.Compression = Clause.FCompression;
  Field.ExpressionField = false;
}

// Only what REDEFINE gives replaces the old value.
void RedefineField(TDataQuery& Query, TFieldDefinition& Field, const TCreateField& Clause) {
  bool Changed = false;
  // Marks a change without comparing, so giving a field the value it already has still counts as
  // one.
  auto Replace = [&Changed](auto& Target, const auto& Value) {
    Target = Value;
    Changed = true;
  };
  // Type 0 means that REDEFINE gave no type. The four values are replaced together, so a new type
  // does not inherit the length or decimals of the old one.
  if (Clause.FDataType != 0) {
    Replace(Field.DataType, Clause.FDataType);
    Replace(Field.SubType, Clause.FSubType);
    Replace(Field.Length, Clause.FLength);
    Replace(Field.Decimals, Clause.FDecimals);
  }
  // Only the name changes, not FieldNum, so index definitions that hold the number still point at
  // this field. Later clauses of the statement must use the new name.
  if (!Clause.FNewFieldName.empty())
    Replace(Field.FieldName, CutName(Clause.FNewFieldName, kMaxFieldNameLength));
  if (Clause.FDescriptionSet)
    Replace(Field.Description, CutName(Clause.FDescription, kMaxFieldTextLength));
  if (Clause.FCharCaseSet) Replace(Field.CharCase, static_cast<uint8_t>(Clause.FCharCase));
  if (Clause.FRequiredSet) Replace(Field.Required, Clause.FRequired);
  if (Clause.FDefaultValueSet)
    Replace(Field.Default, CutName(Clause.FDefaultValue, kMaxFieldTextLength));
  if (Clause.FMinimumValueSet)
    Replace(Field.Minimum, CutName(Clause.FMinimumValue, kMaxFieldTextLength));
  if (Clause.FMaximumValueSet)
    Replace(Field.Maximum, CutName(Clause.FMaximumValue, kMaxFieldTextLength));
  if (Clause.FCompressionSet) Replace(Field.Compression, Clause.FCompression);
  if (Changed) Query.FStructureAltered = true;
}

// The number of the field an index column names: the first of Fields with
// that name, or the hidden RecordID and RecordHash.
uint16_t KeyFieldNumber(const TDataQuery& Query, const TCreateIndexField& Key,
                        std::span<const TFieldDefinition> Fields) {
  for (const TFieldDefinition& Field : Fields)
    if (SameTextNoCase(Field.FieldName, Key.FFieldName)) return Field.FieldNum;
  if (SameTextNoCase(Key.FFieldName, "RecordID")) return kRecordIDFieldNum;
  if (SameTextNoCase(Key.FFieldName, "RecordHash")) return kRecordHashFieldNum;
  // Raises the error and does not return, which is why no value follows.
  Query.Verifier().ExpectedTokenTypesError(Key.FExpressionTokens.get(), ExpTokenTypeBit(etFIELD));
}

// Index is cleared first: a redefined slot keeps nothing of the old index.
void FillIndexDefinition(const TDataQuery& Query, TIndexDefinition& Index,
                         const TCreateIndex& Clause, std::span<const TFieldDefinition> Fields) {
  Index = TIndexDefinition{};
  Index.IndexName = CutName(Clause.FIndexName, kMaxIndexNameLength);
  Index.KeyUnique = Clause.FUnique;
  Index.KeyCaseInsensitive = Clause.FCaseInsensitive;
  Index.KeyCompressionType = Clause.FCompressionLevel;
  Index.NoKeyStatistics = Clause.FNoKeyStats;
  // Must come before the loop, which writes one element of the key arrays per column, and before
  // the count is narrowed to eight bits. Element kMaxKeyFields, counted from zero, is the first
  // column too many, so the error points at it.
  if (Clause.FFieldsList.size() > static_cast<std::size_t>(kMaxKeyFields))
    Query.Verifier().GeneralError(
        Clause.FFieldsList[kMaxKeyFields]->FExpressionTokens.get(),
        "More than " + std::to_string(kMaxKeyFields) + " index columns not allowed");
  Index.KeyFieldCount = static_cast<uint8_t>(Clause.FFieldsList.size());
  for (std::size_t i = 0; i < Clause.FFieldsList.size(); ++i) {
    const TCreateIndexField& Key = *Clause.FFieldsList[i];
    Index.KeyFields[i] = KeyFieldNumber(Query, Key, Fields);
    // KeyDescending tells that at least one column descends, KeyDescendingFields which ones: for
    // (A, B DESC) the flag is true and the array starts false, true.
    if (Key.FDescending) {
      Index.KeyDescending = true;
      Index.KeyDescendingFields[i] = true;
    }
  }
}

// The primary index on RecordID that a table has when none is defined.
TIndexDefinition AutomaticPrimaryIndex() {
  TIndexDefinition Index;
  Index.KeyUnique = true;
  Index.KeyFieldCount = 1;
  Index.KeyFields[0] = kRecordIDFieldNum;
  return Index;
}

// Takes only the columns from the clause. FillIndexDefinition resets the slot and writes the
// clause's own name and options, so the fixed values have to be set after it. The field
// definitions must be complete by then.
void FillTextIndex(TDataQuery& Query) {
  TIndexDefinition& Text = Query.FIndexDefinitions[kTextIndexPos];
  FillIndexDefinition(Query, Text, *Query.FCreateTextIndex, Query.FFieldDefinitions);
  Text.IndexName = std::string(kTextIndexName);
  Text.KeyUnique = false;
  Text.KeyCaseInsensitive = false;
  Text.KeyCompressionType = kCompressionFull;
  Text.NoKeyStatistics = true;
}

// Without this a second preparation would append its fields to those of the first and keep index
// slots that the new clauses do not fill.
void FreeDefinitions(TDataQuery& Query) {
  Query.FFieldDefinitions.clear();
  Query.FIndexDefinitions.fill(TIndexDefinition{});
  Query.FIndexCount = 0;
}

// The position among Fields of the field named Name, ignoring case; -1 when
// none.
int32_t FieldPosition(std::span<const TFieldDefinition> Fields, const std::string& Name) {
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (SameTextNoCase(Fields[i].FieldName, Name)) return static_cast<int32_t>(i);
  return -1;
}

// Moves one field and keeps the order of the others. With A B C D, moving 0 to 2 gives B C A D,
// and moving 3 to 1 gives A D B C. Equal positions change nothing.
void MoveField(std::vector<TFieldDefinition>& Fields, std::size_t From, std::size_t To) {
  if (From < To)
    std::rotate(Fields.begin() + From, Fields.begin() + From + 1, Fields.begin() + To + 1);
  else if (To < From)
    std::rotate(Fields.begin() + To, Fields.begin() + From, Fields.begin() + From + 1);
}

// Applies the clauses in text order, each to the list the previous one left, so a column dropped
// by one clause can be added again by the next, and AT counts positions in the list as it then
// stands.
void AlterFields(TDataQuery& Query, uint16_t HighestFieldNum) {
  std::vector<TFieldDefinition>& Fields = Query.FFieldDefinitions;
  TExpressionVerifier& Verifier = Query.Verifier();
  for (const auto& ClausePointer : Query.FCreateFields) {
    TCreateField& Clause = *ClausePointer;
    const TExpToken* Column = Clause.FExpressionTokens.get();
    const int32_t Existing = FieldPosition(Fields, Clause.FFieldName);
    if (Clause.FAddField) {
      if (Existing >= 0) {
        if (Clause.FOnlyIfNotExists) continue;
        Verifier.GeneralError(Column->FLine, Column->FColumn,
                              "Duplicate " + Clause.FFieldName + " column not allowed");
      }
      Query.FStructureAltered = true;
      TFieldDefinition Field;
      ApplyFieldClause(Field, Clause);
      // Counts on from the highest number the table had at the start, so a number dropped in this
      // statement is not given out again: with fields 1, 2 and 5, the first new field gets 6 even
      // if 5 was dropped before it.
      Field.FieldNum = ++HighestFieldNum;
      Clause.FFieldNum = Field.FieldNum;
      // AT n places the new field n-th; past the new count it is appended.
      const std::size_t NewCount = Fields.size() + 1;
      // With four fields, AT 2 gives index 1 and AT 5 gives index 4, the end; AT 9 or no position
      // also gives 4.
      const std::size_t At =
          Clause.FAtPos >= 1 && Clause.FAtPos <= NewCount ? Clause.FAtPos - 1u : Fields.size();
      Fields.insert(Fields.begin() + static_cast<std::ptrdiff_t>(At), std::move(Field));
      continue;
    }
    if (Existing < 0) {
      if (Clause.FOnlyIfExists) continue;
      Verifier.ExpectedTokenTypesError(Column, ExpTokenTypeBit(etFIELD));
    }
    if (Clause.FDropField) {
      Fields.erase(Fields.begin() + Existing);
      Query.FStructureAltered = true;
      continue;
    }
    // REDEFINE keeps the field's number, so that its data follow it.
    Clause.FFieldNum = Fields[Existing].FieldNum;
    std::size_t Position = static_cast<std::size_t>(Existing);
    // A position past the end means the last place: with four fields, AT 9 gives index 3. The list
    // holds at least the field just found, so subtracting one cannot wrap.
    if (Clause.FAtPos >= 1) {
      const std::size_t To = std::min<std::size_t>(Clause.FAtPos, Fields.size()) - 1;
      MoveField(Fields, Position, To);
      // The move has shifted the elements, so the old index may now name another field.
      Position = To;
    }
    RedefineField(Query, Fields[Position], Clause);
  }
}

// Works on the primary slot alone, which the caller must have loaded from the table; the secondary
// slots stay as they were copied. ADD is accepted when the table's primary index is the automatic
// one or when an earlier clause of the same statement dropped it.
void AlterIndexes(TDataQuery& Query, bool TableHasAutomaticPrimary) {
  bool PrimaryDropped = false;
  for (const auto& ClausePointer : Query.FCreateIndexes) {
    const TCreateIndex& Clause = *ClausePointer;
    Query.FStructureAltered = true;
    TIndexDefinition& Primary = Query.FIndexDefinitions[kPrimaryIndexPos];
    if (Clause.FDropIndex) {
      // A drop puts the automatic index in the slot rather than leaving it empty, and a later ADD
      // may then replace it.
      Primary = AutomaticPrimaryIndex();
      PrimaryDropped = true;
      continue;
    }
    if (Clause.FAddIndex && !TableHasAutomaticPrimary && !PrimaryDropped)
      Query.Verifier().GeneralError(
          Clause.FLine, Clause.FColumn,
          "Cannot REDEFINE an existing primary index using the ADD keyword");
    // Resolved against the altered fields, so a column added by this statement can be a key and
    // one it dropped is not found.
    FillIndexDefinition(Query, Primary, Clause, Query.FFieldDefinitions);
  }
}

// The table's settings that the statement does not give, so that AlterTable
// keeps them; each given one counts as a change, even to the same value.
void TakeTableSettings(TDataQuery& Query, const TDataCursor& Table) {
  auto Keep = [&Query](bool Given, auto& Setting, const auto& Current) {
    if (Given)
      Query.FStructureAltered = true;
    else
      Setting = Current;
  };
  // The encryption flag and the password go together under one test, so the table's password is
  // not mixed with a flag from the statement.
  if (Query.FEncryptedSet) {
    Query.FStructureAltered = true;
  } else {
    Query.FEncrypted = Table.Encrypted();
    Query.FEncryptionPassword = Table.Password();
  }
  Keep(Query.FLocaleIDSet, Query.FLocaleID, Table.LocaleID());
  Keep(Query.FIndexPageSizeSet, Query.FIndexPageSize, Table.IndexPageSize());
  Keep(Query.FBlobBlockSizeSet, Query.FBlobBlockSize, Table.BlobBlockSize());
  Keep(Query.FDescriptionSet, Query.FDescription, Table.Description());
  Keep(Query.FUserMajorVersionSet, Query.FUserMajorVersion, Table.UserMajorVersion());
  Keep(Query.FUserMinorVersionSet, Query.FUserMinorVersion, Table.UserMinorVersion());
  if (Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet)
    Query.FStructureAltered = true;
}

}  // namespace

// Numbers the fields from 1 in clause order and finishes them before any index clause is read,
// since the key columns are looked up among them.
void PrepareCreateTable(TDataQuery& Query) {
  FreeDefinitions(Query);
  OpenResultDirectory(Query);
  uint16_t FieldNum = 0;
  for (const auto& Clause : Query.FCreateFields) {
    Clause->FFieldNum = ++FieldNum;
    TFieldDefinition Field;
    ApplyFieldClause(Field, *Clause);
    Field.FieldNum = FieldNum;
    Query.FFieldDefinitions.push_back(std::move(Field));
  }
  // Slots follow the text: the first index clause is the primary index.
  if (Query.FCreateIndexes.empty()) {
    Query.FIndexDefinitions[kPrimaryIndexPos] = AutomaticPrimaryIndex();
  } else {
    // The limit counts secondary indexes, and the primary takes one slot more. The element at
    // kMaxSecondaryIndexes + 1 is therefore the first clause without a slot, and it is caught
    // before the loop writes to the slots.
    if (Query.FCreateIndexes.size() > kMaxSecondaryIndexes + 1u) {
      const TCreateIndex& Extra = *Query.FCreateIndexes[kMaxSecondaryIndexes + 1u];
      Query.Verifier().GeneralError(
          Extra.FLine, Extra.FColumn,
          "More than " + std::to_string(kMaxSecondaryIndexes) + " secondary indexes not allowed");
    }
    for (std::size_t Slot = 0; Slot < Query.FCreateIndexes.size(); ++Slot)
      FillIndexDefinition(Query, Query.FIndexDefinitions[Slot], *Query.FCreateIndexes[Slot],
                          Query.FFieldDefinitions);
    // Counts the secondary indexes only: three clauses fill slots 0 to 2 and give 2. The text
    // index has its own slot and is not counted.
    Query.FIndexCount = static_cast<uint8_t>(Query.FCreateIndexes.size() - 1);
  }
  if (Query.FCreateTextIndex) FillTextIndex(Query);
}

namespace {

// The target bound, freshly, as a system cursor of its own, exclusive.
TDataCursor& BindSystemTarget(TDataQuery& Query) {
  FreeDefinitions(Query);
  OpenResultDirectory(Query);
  TDataCursor& Table = *Query.FResultTable;
  // These modes are set while the cursor is still closed; the callers open it afterwards.
  Table.SetSystemOpen(true);
  Table.SetExclusive(true);
  Table.SetTemporary(false);
  Table.SetResultSet(false);
  return Table;
}

}  // namespace

void PrepareCreateIndex(TDataQuery& Query) {
  TDataCursor& Table = BindSystemTarget(Query);
  Table.OpenCursor();
  // Declared after the open, so it closes the cursor on normal return and on an error in a clause,
  // but does not run when the open itself fails.
  TCursorClose Close{Table};
  // Index columns name the table's fields by position.
  std::vector<TFieldDefinition> Fields;
  for (uint16_t Position = 1; Position <= Table.FieldCount(); ++Position) {
    TFieldDefinition Field = *Table.GetFieldDefinition(Position);
    // Changes the number in the local copy only, so KeyFieldNumber returns positions here, where
    // ALTER TABLE gets stored field numbers.
    Field.FieldNum = Position;
    Fields.push_back(std::move(Field));
  }
  // BindSystemTarget has reset FIndexCount to 0, so the single definition goes into slot 0. The
  // statement must hold at least one index clause.
  FillIndexDefinition(Query, Query.FIndexDefinitions[Query.FIndexCount],
                      *Query.FCreateIndexes.front(), Fields);
}

void PrepareAlterTable(TDataQuery& Query) {
  TDataCursor& Table = BindSystemTarget(Query);
  // Tested before the open, which needs the table to be there. A missing table leaves the
  // definitions empty and is no error under IF EXISTS.
  if (Query.FOnlyIfExists &&
      !Query.FResultDataDirectory->DataTableExists(Table.TableName(), false, false))
    return;
  Table.OpenCursor();
  TCursorClose Close{Table};
  TakeTableSettings(Query, Table);
  uint16_t HighestFieldNum = 0;
  for (uint16_t Position = 1; Position <= Table.FieldCount(); ++Position) {
    const TFieldDefinition& Field = *Table.GetFieldDefinition(Position);
    // Hidden fields stay out of the list, so clauses cannot alter or drop them; index columns
    // still reach RecordID and RecordHash through KeyFieldNumber.
    if (Field.Hidden) continue;
    HighestFieldNum = std::max(HighestFieldNum, Field.FieldNum);
    Query.FFieldDefinitions.push_back(Field);
  }
  AlterFields(Query, HighestFieldNum);
  Query.FIndexCount = Table.IndexCount();
  // The bound is inclusive because the count leaves out the primary index: with two secondary
  // indexes, slots 0, 1 and 2 are copied. This has to precede AlterIndexes, whose changes it would
  // otherwise overwrite.
  for (uint8_t Slot = 0; Slot <= Query.FIndexCount; ++Slot)
    Query.FIndexDefinitions[Slot] = Table.GetIndexDefinition(Slot);
  AlterIndexes(Query, Table.AutoPrimaryIndex());
  // The loop above does not count this slot, so it is copied separately to keep the table's text
  // index when the statement gives none.
  Query.FIndexDefinitions[kTextIndexPos] = Table.GetIndexDefinition(kTextIndexPos);
  if (Query.FCreateTextIndex) {
    FillTextIndex(Query);
    Query.FStructureAltered = true;
  }
}

}  // namespace kolvex
