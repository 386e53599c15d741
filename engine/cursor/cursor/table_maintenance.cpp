// Whole-table operations: creating a table from definitions, deleting,
// renaming and emptying it, copying it to another name or database,
// rewriting it in an index's order, and the file swaps that put a rebuilt
// table in place of the old one.
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/cursor/blob_copy.h"
#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex {

namespace {

// Creates, copies, empties and replaces whole tables. CopyTable and OptimizeTable share one path:
// CreateTableLike builds an empty, closed table through CreateTable, then FillTableLike reopens it
// and has AppendRecordsTo stream the source's records into it. They differ in what is kept: a copy
// drops hidden fields and gets new record hashes, while an optimized table keeps the fields and
// hashes and finally takes the old table's place. The remaining methods mostly check the cursor's
// state and hand the work to the data directory or the shared table.
int32_t RoundUpToMultipleOf8(int32_t Value) {
  // Integer division drops the remainder after 7 is added: 4096 stays 4096, while 4097 becomes
  // 4104 / 8 * 8 = 4104.
  return (Value + 7) / 8 * 8;
}

std::vector<std::string> StringsOf(const TLocaleStringList& List) {
  std::vector<std::string> strings;
  for (int32_t i = 0; i < List.Count(); ++i) strings.push_back(List[i]);
  return strings;
}

// The database a copy goes to, closed again when the copy ends unless it is
// the source's own.
class TCopyTarget {
 public:
  // Trailing backslashes are cut before the name is judged, so a name made only of them counts as
  // empty and means the source's own database.
  TCopyTarget(TDataDirectory& Source, std::string Name) {
    while (!Name.empty() && Name.back() == '\\') Name.pop_back();
    if (Name.empty()) {
      FDirectory = &Source;
      return;
    }
    TDataSession& session = Source.DataSession();
    if (Name == "Memory")
      FDirectory = &session.OpenDataDirectory(Name, "", false, false);
    else
      FDirectory = &session.OpenDataDirectory(Name, Name + "/", false, false);
    // Set only for a directory opened here; the source's own directory belongs to the caller and
    // must stay open.
    FOpened = true;
  }
  ~TCopyTarget() {
    if (FOpened) FDirectory->DataSession().CloseDataDirectory(*FDirectory);
  }
  // A second object holding the same directory would close it twice.
  TCopyTarget(const TCopyTarget&) = delete;
  TCopyTarget& operator=(const TCopyTarget&) = delete;
  TDataDirectory& Directory() const { return *FDirectory; }

 private:
  TDataDirectory* FDirectory = nullptr;
  bool FOpened = false;
};

}  // namespace

// Reads the whole value into memory and frees the source's BLOB before the target's is opened. The
// target's BLOB is left open in TargetRecord: the caller must end it, as AppendRecordsTo does with
// CancelAllBlobs once the record is appended. An empty value opens the target for writing but puts
// no bytes.
void CopyBlobValue(TDataCursor& Source, uint16_t SourceField, uint8_t* SourceRecord,
                   TDataCursor& Target, uint16_t TargetField, uint8_t* TargetRecord) {
  int32_t size = 0;
  std::vector<uint8_t> bytes;
  Source.OpenBlob(SourceField, SourceRecord, TDataCursor::kBlobOpenRead, false, false, size);
  try {
    bytes.resize(static_cast<std::size_t>(size));
    int32_t actual = 0;
    if (size > 0) Source.GetBlob(SourceField, SourceRecord, 0, bytes.data(), size, actual, false);
  } catch (...) {
    Source.FreeBlob(SourceField, SourceRecord, false);
    throw;
  }
  Source.FreeBlob(SourceField, SourceRecord, false);
  int32_t oldSize = 0;
  Target.OpenBlob(TargetField, TargetRecord, TDataCursor::kBlobOpenWrite, false, false, oldSize);
  if (size > 0) Target.PutBlob(TargetField, TargetRecord, 0, bytes.data(), size, false);
}

void TDataCursor::CreateTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
    const std::vector<std::string>* NewTextIndexStopWords, const TCharSet& NewTextIndexSpaceChars,
    const TCharSet& NewTextIndexIncludeChars, bool OverwriteExisting,
    std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
    std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions, bool LeaveOpen) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  // Rounding comes before the validation, so that the sizes checked are the ones the table is
  // created with.
  NewIndexPageSize = RoundUpToMultipleOf8(NewIndexPageSize);
  NewBlobBlockSize = RoundUpToMultipleOf8(NewBlobBlockSize);
  ValidateTableDefinition(NewLocaleID, NewEncrypted, NewPassword, NewIndexPageSize,
                          NewBlobBlockSize, NewLastAutoIncID, FieldDefinitions, NumberOfIndexes,
                          IndexDefinitions, false);
  if (!OverwriteExisting && FDataDirectory.DataTableExists(FTableName, false, FTemporary))
    RaiseCursorError(KOLVEX_TABLEEXISTS);

  std::vector<TFieldDefinition> fields;
  for (const TFieldDefinition* field : FieldDefinitions) fields.push_back(*field);
  std::vector<TIndexDefinition> indexes;
  // The bound is inclusive because slot 0 is the primary index and NumberOfIndexes counts only the
  // secondary ones: with 2, three definitions are taken.
  for (int32_t slot = 0; slot <= NumberOfIndexes; ++slot)
    indexes.push_back(*IndexDefinitions[slot]);
  const TIndexDefinition& text = *IndexDefinitions[kTextIndexPos];
  // A first key field of 0 marks the text slot as unused, and the table is then created without a
  // text index.
  const TIndexDefinition* textIndex = text.KeyFields[0] != 0 ? &text : nullptr;
  TDataTable& table = FDataDirectory.CreateDataTable(
      FTableName, NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
      NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, fields, indexes,
      FTemporary, LeaveOpen, FResultSet, textIndex);
  SetDataTable(&table);
  // A failing open gives the table back itself.
  OpenCursor(true);
  try {
    TLocaleStringList stopWords;
    TCharSet spaceChars;
    TCharSet includeChars;
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    const std::vector<std::string> defaultStopWords = StringsOf(stopWords);
    // A null stop word list or an empty character set asks for the default. A list that is given
    // but has no words is not null, so it is used as it is.
    SetTextIndexParams(
        NewTextIndexStopWords != nullptr ? NewTextIndexStopWords : &defaultStopWords,
        NewTextIndexSpaceChars == TCharSet{} ? spaceChars : NewTextIndexSpaceChars,
        NewTextIndexIncludeChars == TCharSet{} ? includeChars : NewTextIndexIncludeChars);
    // Closing writes the parameters; an open cursor writes them at its close.
    if (!LeaveOpen) CloseCursor(false);
  } catch (...) {
    CloseCursor(false);
    throw;
  }
}

void TDataCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  // The header is read and thrown away: if reading it raises an error, the deletion is never
  // reached. RenameTable does the same before its rename.
  ClosedDataHeader();
  FDataDirectory.DeleteDataTable(FTableName);
}

void TDataCursor::RenameTable(const std::string& NewTableName) {
  CheckTransaction();
  CheckNotOpen();
  ClosedDataHeader();
  FDataDirectory.RenameDataTable(FTableName, FDataDirectory, NewTableName, false);
}

void TDataCursor::EmptyTable() {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  // The parameters live in the index file that is cleared: read before, and
  // written back at close.
  GetTextIndexParams();
  Table().EmptyTable();
  // Marks the parameters read above as needing to be written, although nobody changed them; the
  // emptied index file no longer has them.
  FTextParamsDirty = true;
  // The cursor's own state is renewed against the emptied table in order: the index it had
  // selected, then range and filters, and only then its position.
  ReselectIndex(FIndex.FIndexPos);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::CopyTable(const std::string& NewDataDirectoryName,
                            const std::string& NewTableName, bool CopyIndexes, bool SendProgress,
                            bool CopyData) {
  static_cast<void>(SendProgress);
  CheckTransaction();
  TCopyTarget target(FDataDirectory, NewDataDirectoryName);

  // Hidden fields stand after the visible ones: the visible ones are the
  // copy's fields, computed ones stored.
  std::vector<TFieldDefinition> fields;
  std::vector<uint16_t> sourcePositions;
  for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
    // A copy of the definition, so that turning a computed field into a stored one below leaves
    // the source's definition alone.
    TFieldDefinition field = GetFieldDefinitionByPos(pos);
    if (field.Hidden) continue;
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    fields.push_back(field);
    // Kept in step with fields: entry i is the source position of the copy's field i + 1, which is
    // how AppendRecordsTo pairs them.
    sourcePositions.push_back(static_cast<uint16_t>(pos));
  }
  // Declared after target, so it is destroyed first, while the directory it works in is still
  // open.
  TDataCursor copy(target.Directory());
  CreateTableLike(copy, NewTableName, fields, CopyIndexes);
  // The copy's layout may differ from the source's (hidden or computed
  // fields): each record gets the hash of its own image.
  if (CopyData) FillTableLike(copy, sourcePositions, false);
}

// Creates Target with this table's settings and the given fields, replacing a table that already
// has the name, and leaves it closed. Without CopyIndexes the index definitions stay blank.
void TDataCursor::CreateTableLike(TDataCursor& Target, const std::string& TargetTableName,
                                  std::vector<TFieldDefinition>& Fields, bool CopyIndexes) {
  std::vector<TFieldDefinition*> fieldPointers;
  for (TFieldDefinition& field : Fields) fieldPointers.push_back(&field);
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  uint8_t numberOfIndexes = 0;
  if (CopyIndexes) {
    TDataTable& table = Table();
    // One key field numbered above FFieldCount rules out the whole index, unless it is the record
    // ID or record hash, which have numbers of their own. A 0 ends the key list early.
    const auto namesCopiedField = [&](const TIndexDefinition& Index) {
      for (int32_t i = 0; i < Index.KeyFieldCount && Index.KeyFields[i] != 0; ++i)
        if (Index.KeyFields[i] > FFieldCount && Index.KeyFields[i] != kRecordIDFieldNum &&
            Index.KeyFields[i] != kRecordHashFieldNum)
          return false;
      return true;
    };
    // The automatic primary index is made anew by the validation.
    if (!table.AutoPrimaryIndex()) indexes[kPrimaryIndexPos] = table.GetIndexDefinition(0);
    for (int32_t slot = 1; slot <= table.IndexCount(); ++slot) {
      const TIndexDefinition& index = table.GetIndexDefinition(static_cast<uint8_t>(slot));
      // Accepted indexes are packed without gaps, since CreateTable reads the slots up to the
      // count in a row: if index 2 of 3 is left out, index 3 moves to slot 2.
      if (namesCopiedField(index)) indexes[++numberOfIndexes] = index;
    }
    // The text index has a fixed slot and is not part of numberOfIndexes; CreateTable looks it up
    // there by itself.
    indexes[kTextIndexPos] = table.GetIndexDefinition(kTextIndexPos);
  }
  std::array<TIndexDefinition*, kIndexSlotCount> indexPointers{};
  // Blank slots get a pointer too, because CreateTable dereferences the entries without testing
  // for null.
  for (int32_t slot = 0; slot < kIndexSlotCount; ++slot) indexPointers[slot] = &indexes[slot];

  GetTextIndexParams();
  const std::vector<std::string> stopWords = StringsOf(TextStopWords());
  Target.SetTableName(TargetTableName);
  Target.SetErrorTableName(ProperTableName());
  // CreateTable refuses to run on a cursor that is not exclusive.
  Target.SetExclusive(true);
  Target.CreateTable(FLocaleID, UserMajorVersion(), UserMinorVersion(), Encrypted(), Password(),
                     Description(), IndexPageSize(), BlobBlockSize(), LastAutoIncID(), &stopWords,
                     TextSpaceChars(), TextIncludeChars(), true, fieldPointers, numberOfIndexes,
                     indexPointers, false);
}

// Target must already exist and be closed; it is opened here and closed after a successful fill.
// Returns the number of records appended.
int32_t TDataCursor::FillTableLike(TDataCursor& Target, std::span<const uint16_t> SourcePositions,
                                   bool KeepRecords) {
  // The images carry the source's record IDs, put there by AppendRecordsTo, so Target is not to
  // hand out its own.
  Target.SetSuppressRecordIDs(true);
  Target.SetSuppressTriggers(true);
  Target.OpenCursor();
  Target.SelectIndex(kPhysicalOrderSlot);
  // The source is read in the order of its selected index, which is how OptimizeTable, having set
  // the index name beforehand, gets its records rewritten in that order.
  SetToBegin();
  const int32_t copied = AppendRecordsTo(Target, SourcePositions, KeepRecords);
  // Ids handed out before are never handed out again.
  Target.SetLastAutoIncID(LastAutoIncID());
  Target.SetLastRecordID(LastRecordID());
  Target.CloseCursor();
  return copied;
}

// Builds each target image field by field from one source record and appends it. Target field i +
// 1 takes its value from SourcePositions[i], and both cursors must be open.
int32_t TDataCursor::AppendRecordsTo(TDataCursor& Target, std::span<const uint16_t> SourcePositions,
                                     bool KeepRecords) {
  const int32_t total = RecordCount();
  const uint16_t step = ProgressPercent();
  std::vector<uint8_t> source(FRecordSize);
  std::vector<uint8_t> image(Target.RecordSize());
  std::vector<uint8_t> value;
  int32_t copied = 0;
  // -1 means nothing has been reported yet, which the final check also relies on.
  int32_t reported = -1;
  for (;;) {
    const uint16_t result = GetNextRecord(source.data());
    // The end of the table is the normal way out; other results go to CheckError before the buffer
    // is used.
    if (result == KOLVEX_EOF) break;
    CheckError(result, "");
    if (GetRecordStatus(source.data()) == kRecordDeleted) continue;
    // Computed values must be in the buffer before the fields are read, as the copy may store them
    // as ordinary fields.
    CalculateExpressionFields(source.data());
    Target.InitRecord(image.data());
    try {
      for (std::size_t i = 0; i < SourcePositions.size(); ++i) {
        const uint16_t from = SourcePositions[i];
        const auto to = static_cast<uint16_t>(i + 1);
        const TFieldDefinition& field = Target.GetFieldDefinitionByPos(to);
        bool blank = false;
        // With no destination this call only tells whether the field is blank; the value is
        // fetched below once its kind is known.
        GetField(from, source.data(), nullptr, blank);
        if (blank) {
          Target.PutField(to, image.data(), nullptr, false, false);
        } else if (field.DataType == kDataTypeBlob) {
          CopyBlobValue(*this, from, source.data(), Target, to, image.data());
        } else {
          // Sized and zeroed for each field, so no bytes of the previous value are left behind.
          value.assign(field.DataSize, 0);
          GetField(from, source.data(), value.data(), blank);
          Target.PutField(to, image.data(), value.data(), false, false);
        }
      }
      PutRecordID(image.data(), GetRecordID(source.data()));
      // The kept hash is right only when both tables have the same layout, as in OptimizeTable.
      if (KeepRecords) PutRecordHash(image.data(), GetRecordHash(source.data()));
      Target.AppendRecord(image.data(), false, !KeepRecords, false, KeepRecords, false);
    } catch (...) {
      // Ends the BLOBs that CopyBlobValue left open in this image; the success path does the same
      // after the append, before the image is reused.
      Target.CancelAllBlobs(image.data());
      throw;
    }
    Target.CancelAllBlobs(image.data());
    ++copied;
    const auto percent =
        static_cast<int32_t>(std::lround(static_cast<double>(copied) / total * 100.0));
    // With a step of 10 and 30 records, the third record gives 10 and is reported, and the next
    // report comes at 20 with the sixth.
    if (reported < 0 ? percent >= step : percent >= reported + step) {
      DoProgress(static_cast<uint16_t>(percent));
      reported = percent;
    }
  }
  // Covers passes whose last step fell short of 100, and an empty table, where the loop ends
  // before the division by total.
  if (reported != 100) DoProgress(100);
  return copied;
}

// Writes the records in the chosen index's order into a table with a temporary name, then swaps it
// in under the old name. The cursor must be closed at the start and is closed again at the end.
int32_t TDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                   bool SendProgress) {
  static_cast<void>(SendProgress);
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  OpenCursor();
  std::string rebuiltName;
  int32_t copied = 0;
  try {
    SetIndexName(OptimizeIndexName);
    std::vector<TFieldDefinition> fields;
    std::vector<uint16_t> positions;
    for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
      // Hidden and computed fields are taken along unchanged, unlike in CopyTable, so the layout
      // stays the same and the source's record hashes can be kept.
      fields.push_back(GetFieldDefinitionByPos(pos));
      positions.push_back(static_cast<uint16_t>(pos));
    }
    TDataCursor rebuilt(FDataDirectory);
    // Stays empty until this point, which tells the handler below whether there may be a table to
    // delete.
    rebuiltName = FDataDirectory.GetTempDataTableName();
    CreateTableLike(rebuilt, rebuiltName, fields, true);
    copied = FillTableLike(rebuilt, positions, true);
    // The old table must be closed before its files are replaced; rebuilt was already closed by
    // FillTableLike.
    CloseCursor(false);
  } catch (...) {
    if (IsOpen()) CloseCursor(false);
    // The old table stays as it was; the half-built one goes.
    if (!rebuiltName.empty()) {
      // An engine error from the cleanup is swallowed, so that the caller sees the one that
      // stopped the rebuild.
      try {
        FDataDirectory.DeleteDataTable(rebuiltName);
      } catch (const EKolvexEngineError&) {
      }
    }
    throw;
  }
  // Not undone on failure: a replacement that stops part-way is finished
  // from its journal.
  FDataDirectory.ReplaceDataTable(rebuiltName, FTableName, !SuppressBackups);
  return copied;
}

void TDataCursor::InternalBackupTable() {
  // Both names are the same; the last argument, true here and false in RenameTable, is what makes
  // this a backup.
  FDataDirectory.RenameDataTable(FTableName, FDataDirectory, FTableName, true);
}

void TDataCursor::InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                                       const std::string& ActualTableName) {
  FDataDirectory.RenameDataTable(FTableName, ActualDataDirectory, ActualTableName, false);
}

// Needs the shared table, unlike the two table methods above, which work through the directory and
// the table's name.
void TDataCursor::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  Table().InternalBackupIndex(TempDataDirectory);
}

// AddIndex shows both uses: RemoveOnly is true after a completed build, when the new index file
// stays, and false when the old one has to come back.
void TDataCursor::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                                       bool RemoveBackup) {
  Table().InternalRestoreIndex(TempDataDirectory, RemoveOnly, RemoveBackup);
}

}  // namespace kolvex
