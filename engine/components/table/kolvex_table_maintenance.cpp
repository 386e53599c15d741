// The table component's whole-table operations: each prepares the engine's
// arguments, picks a cursor, routes the cursor's callbacks to the
// component's events and calls one cursor operation.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/components/table/kolvex_table.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"

namespace kolvex {

// The engine's definition arrays for a table's wanted structure: a field
// definition per item of FieldDefs, and the 32 index slots (0 the primary
// index, all-zero for the automatic one on RecordID; 1..NumberOfIndexes the
// secondary ones; 31 the full-text index).
struct TTableDefinitionImages {
  // Sized once in RestructureTable before anything points into it. FieldList hands out addresses
  // of these elements, so growing the vector afterwards would leave those pointers dangling.
  std::vector<TFieldDefinition> Fields;
  // Allocated at its full slot count from the start, so a slot that no definition fills stays as
  // default-constructed and slot addresses do not move.
  std::vector<TIndexDefinition> Indexes = std::vector<TIndexDefinition>(kIndexSlotCount);
  uint8_t NumberOfIndexes = 0;

  // The pointers refer into Fields and are valid only while this object lives and Fields is not
  // resized. Callers build the list inside the engine call's argument list, so it lasts until that
  // call returns.
  std::vector<TFieldDefinition*> FieldList() {
    std::vector<TFieldDefinition*> list;
    for (TFieldDefinition& field : Fields) list.push_back(&field);
    return list;
  }
  // Unused slots also get a non-null pointer, to their untouched definition. The engine is told
  // how many secondary slots count through NumberOfIndexes, not through null entries.
  std::array<TIndexDefinition*, kIndexSlotCount> IndexSlots() {
    std::array<TIndexDefinition*, kIndexSlotCount> slots{};
    for (int32_t slot = 0; slot < kIndexSlotCount; ++slot)
      slots[static_cast<size_t>(slot)] = &Indexes[static_cast<size_t>(slot)];
    return slots;
  }
};

namespace {

// ClientData must be exactly the TKolvexTable pointer that TInstalledTableCallbacks passes as
// &FTable. Going through void* drops the type, so a pointer to a base or derived object must not
// be registered instead.
TKolvexTable& CallbackTable(void* ClientData) {
  return *static_cast<TKolvexTable*>(ClientData);
}

// The cursor's callbacks, each forwarding to one event of the table given
// as client data when that event is assigned.
template <TKolvexTable::TProgressEvent TKolvexTable::*Event>
bool ForwardTableProgress(void* ClientData, uint16_t PercentDone) {
  // The event is a template argument, so each instantiation is a plain function that fits the
  // cursor's callback pointer while still knowing which member to fire.
  TKolvexTable& table = CallbackTable(ClientData);
  if (table.*Event) (table.*Event)(&table, PercentDone);
  // The event has no result to pass on, so its handler cannot influence this return value.
  return true;
}

template <TKolvexTable::TSteppedProgressEvent TKolvexTable::*Event>
bool ForwardTableSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  TKolvexTable& table = CallbackTable(ClientData);
  if (table.*Event) (table.*Event)(&table, Step, PercentDone);
  return true;
}

template <TKolvexTable::TLogEvent TKolvexTable::*Event>
bool ForwardTableLog(void* ClientData, const std::string& LogMessage) {
  TKolvexTable& table = CallbackTable(ClientData);
  if (table.*Event) (table.*Event)(&table, LogMessage);
  return true;
}

bool DataLostCallback(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                      bool& Continue, bool& StopAsking) {
  TKolvexTable& table = CallbackTable(ClientData);
  // Continue and StopAsking are references to the cursor's variables: a handler answers by
  // changing them, and without a handler they keep the values the cursor set beforehand.
  if (table.OnDataLost)
    table.OnDataLost(&table, static_cast<TDataLossCause>(Cause), ContextInfo, Continue, StopAsking);
  return true;
}

constexpr pProgressCallback* IndexProgressCallback =
    &ForwardTableProgress<&TKolvexTable::OnIndexProgress>;
constexpr pProgressCallback* CopyProgressCallback =
    &ForwardTableProgress<&TKolvexTable::OnCopyProgress>;
constexpr pProgressCallback* OptimizeProgressCallback =
    &ForwardTableProgress<&TKolvexTable::OnOptimizeProgress>;
constexpr pProgressCallback* AlterProgressCallback =
    &ForwardTableProgress<&TKolvexTable::OnAlterProgress>;
constexpr pSteppedProgressCallback* VerifyProgressCallback =
    &ForwardTableSteppedProgress<&TKolvexTable::OnVerifyProgress>;
constexpr pSteppedProgressCallback* RepairProgressCallback =
    &ForwardTableSteppedProgress<&TKolvexTable::OnRepairProgress>;
constexpr pSteppedProgressCallback* UpgradeProgressCallback =
    &ForwardTableSteppedProgress<&TKolvexTable::OnUpgradeProgress>;
constexpr pLogCallback* VerifyLogCallback = &ForwardTableLog<&TKolvexTable::OnVerifyLog>;
constexpr pLogCallback* RepairLogCallback = &ForwardTableLog<&TKolvexTable::OnRepairLog>;
constexpr pLogCallback* UpgradeLogCallback = &ForwardTableLog<&TKolvexTable::OnUpgradeLog>;

// The callbacks of one operation, installed on its cursor for the holder's
// lifetime; the own cursor must not keep them for later calls.
class TInstalledTableCallbacks {
 public:
  // Installs nothing yet. Each operation then chains just the callbacks it needs, for example
  // Progress(...).DataLost() for altering a table.
  TInstalledTableCallbacks(TDataCursor& Cursor, TKolvexTable& Table)
      : FCursor(Cursor), FTable(Table) {}
  TInstalledTableCallbacks(const TInstalledTableCallbacks&) = delete;
  TInstalledTableCallbacks& operator=(const TInstalledTableCallbacks&) = delete;
  // Clears the four kinds whether or not they were installed, and also runs when the operation
  // throws. A callback that was on the cursor before is not put back, so two holders must not
  // overlap on one cursor.
  ~TInstalledTableCallbacks() {
    FCursor.SetProgressCallback(nullptr, nullptr);
    FCursor.SetSteppedProgressCallback(nullptr, nullptr);
    FCursor.SetLogCallback(nullptr, nullptr);
    FCursor.SetDataLostCallback(nullptr, nullptr);
  }

  // Registers the table, not this holder, as client data, because CallbackTable casts the pointer
  // back to a TKolvexTable.
  TInstalledTableCallbacks& Progress(pProgressCallback* Callback) {
    FCursor.SetProgressCallback(&FTable, Callback);
    return *this;
  }
  TInstalledTableCallbacks& SteppedProgress(pSteppedProgressCallback* Callback) {
    FCursor.SetSteppedProgressCallback(&FTable, Callback);
    return *this;
  }
  TInstalledTableCallbacks& Log(pLogCallback* Callback) {
    FCursor.SetLogCallback(&FTable, Callback);
    return *this;
  }
  TInstalledTableCallbacks& DataLost() {
    FCursor.SetDataLostCallback(&FTable, &DataLostCallback);
    return *this;
  }

 private:
  TDataCursor& FCursor;
  TKolvexTable& FTable;
};

// Every character of Text is a member.
TCharSet CharSetOf(const std::string& Text) {
  TCharSet chars;
  // The cast matters where char is signed: the byte 0xE9 would be -23 as a char, but becomes
  // member 233 here. Duplicate characters have no further effect.
  for (char c : Text) chars.Include(static_cast<uint8_t>(c));
  return chars;
}

}  // namespace

// ---- Cursors and database use ----------------------------------------------------

void TKolvexTable::WithDBFlag(int Flag, const std::function<void()>& Operation) {
  // Set before the try block: if setting the flag itself throws, there is nothing to clear and the
  // operation does not run.
  SetDBFlag(Flag, true);
  try {
    Operation();
  } catch (...) {
    // The flag is released on failure as well, otherwise the database would stay marked as in use.
    // The exception then continues unchanged to the caller.
    SetDBFlag(Flag, false);
    throw;
  }
  SetDBFlag(Flag, false);
}

// Exclusive affects only a temporary cursor; an open table's own cursor keeps the mode it was
// opened with. The Own argument tells the operation whether the table has buffers and index
// settings to bring up to date afterwards.
void TKolvexTable::WithOwnOrTempCursor(
    int Flag, bool Exclusive, const std::function<void(TDataCursor& Cursor, bool Own)>& Operation) {
  WithDBFlag(Flag, [&] {
    if (FHandle != nullptr) return Operation(*FHandle, /*Own=*/true);
    CheckTableName();
    // The temporary cursor lives until the end of this full expression, so it is gone before
    // WithDBFlag clears the flag. An operation must not keep a reference to it.
    Operation(*OpenTempCursor(/*Open=*/true, Exclusive), /*Own=*/false);
  });
}

void TKolvexTable::WithClosedTableCursor(bool Exclusive,
                                         const std::function<void(TDataCursor&)>& Operation) {
  // Checked before the flag is taken, so a refused call leaves the database's use flags untouched.
  CheckInactive();
  WithDBFlag(kDBFlagTableOperation, [&] {
    CheckTableName();
    // The cursor is handed over unopened, with Exclusive already chosen, and the called engine
    // operation works from there. WithOwnOrTempCursor differs here by passing an open one.
    Operation(*OpenTempCursor(/*Open=*/false, Exclusive));
  });
}

// ---- Creating and altering ---------------------------------------------------------

void TKolvexTable::EnsureTableFieldDefs() {
  // Definitions come from the first source that has some: the table's own list, then its field
  // objects, then the platform's definitions. The result stays in FFieldDefs, so a later call
  // finds it filled and keeps it.
  if (FFieldDefs.Count() > 0) return;
  // Only data fields describe stored columns. Calculated or lookup fields exist in the dataset
  // alone and must not become columns of the table.
  for (TField* field : Fields())
    if (field->FieldKind() == fkData)
      FFieldDefs.Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                     field->Required());
  // Counted again because the field objects may have been absent or of other kinds only, which
  // leaves the list empty.
  if (FFieldDefs.Count() > 0) return;
  TFieldDefs& platformDefs = TDataSet::FieldDefs();
  for (int i = 0; i < platformDefs.Count(); ++i)
    FFieldDefs.AddFieldDef()->Assign(*platformDefs.Items(i));
}

void TKolvexTable::NumberFieldDefs(bool Alter) {
  // A new table has no numbers to preserve, so position decides and numbers already present are
  // overwritten: three items become 1, 2 and 3.
  if (!Alter) {
    for (int i = 0; i < FFieldDefs.Count(); ++i) FFieldDefs[i]->SetFieldNo(i + 1);
    return;
  }
  // Starts from the stored table as well as the list, so a new field cannot take the number of a
  // stored field that was dropped from the list. With a stored highest of 5 and items numbered 1,
  // 3, 0, 0, the last two become 6 and 7.
  int highest = StoredHighestFieldNo();
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    highest = std::max(highest, FFieldDefs[i]->FieldNo());
  // Zero marks an item without a number. Nonzero numbers are left alone, which keeps existing
  // fields recognisable by their number.
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    if (FFieldDefs[i]->FieldNo() == 0) FFieldDefs[i]->SetFieldNo(++highest);
}

int TKolvexTable::StoredHighestFieldNo() {
  // Opened shared and destroyed on return, so it no longer holds the table when RestructureTable
  // runs the operation on its own exclusive cursor.
  const std::unique_ptr<TDataCursor> stored = OpenTempCursor(/*Open=*/true, /*Exclusive=*/false);
  int highest = 0;
  // Positions count from 1. The maximum is taken over the visible fields because a field's number
  // need not match its position.
  for (int32_t pos = 1; pos <= stored->FieldCount(); ++pos) {
    const TFieldDefinition& field = stored->GetFieldDefinitionByPos(pos);
    if (!field.Hidden) highest = std::max<int>(highest, field.FieldNum);
  }
  return highest;
}

void TKolvexTable::PlacePrimaryIndexFirst() {
  int primaryPos = -1;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    if ((FIndexDefs[i]->Options() & ixPrimary) == 0) continue;
    // A second primary definition would otherwise be stored as a
    // secondary index, whatever positions the two hold.
    if (primaryPos >= 0) DatabaseError("Only one primary index allowed per table", this);
    primaryPos = i;
  }
  // Covers both cases without work: -1 when there is no primary definition and 0 when it already
  // stands first.
  if (primaryPos <= 0) return;
  // The new order is built from copies, because clearing FIndexDefs destroys the originals. With
  // the primary P third, A, B, P, C becomes P, A, B, C; the secondary definitions keep their
  // relative order.
  TKolvexIndexDefs ordered(this);
  ordered.AddIndexDef()->Assign(*FIndexDefs[primaryPos]);
  for (int i = 0; i < FIndexDefs.Count(); ++i)
    if (i != primaryPos) ordered.AddIndexDef()->Assign(*FIndexDefs[i]);
  FIndexDefs.Clear();
  for (int i = 0; i < ordered.Count(); ++i) FIndexDefs.AddIndexDef()->Assign(*ordered[i]);
}

void TKolvexTable::RestructureTable(
    bool Alter, const std::string& NewTextIndexFields,
    const std::function<void(TDataCursor& Cursor, TTableDefinitionImages& Images)>& Operation) {
  // The table must be closed and its field definitions gathered before the database is flagged.
  // Inside the flag, fields are numbered, then the images are filled, and only then does Operation
  // receive them.
  CheckInactive();
  EnsureTableFieldDefs();
  WithDBFlag(kDBFlagTableOperation, [&] {
    CheckTableName();
    TDataCursor cursor(*DBHandle());
    cursor.SetTableName(FTableName);
    if (!Alter) cursor.SetReadOnly(false);
    cursor.SetExclusive(true);

    TTableDefinitionImages images;
    NumberFieldDefs(Alter);
    // Sized in one step, so the loop below fills elements in place and their addresses hold for
    // the later FieldList call.
    images.Fields.resize(static_cast<size_t>(FFieldDefs.Count()));
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
      const TKolvexFieldDef& def = *FFieldDefs[i];
      FieldDefToDefinition(images.Fields[static_cast<size_t>(i)], def.Name(), def.FieldNo(),
                           def.Compression(), def.CharCase(), def.Description(), def.MaxValue(),
                           def.MinValue(), def.DefaultValue(), def.Required(), def.Size(),
                           def.DataType());
    }

    PlacePrimaryIndexFirst();
    // Relies on PlacePrimaryIndexFirst having run: if a primary definition exists, it is item 0,
    // so testing that one item is enough.
    const bool firstIsPrimary =
        FIndexDefs.Count() > 0 && (FIndexDefs[0]->Options() & ixPrimary) != 0;
    // With a primary definition, three items go to slots 0, 1 and 2. Without one they go to slots
    // 1, 2 and 3, and slot 0 stays untouched to ask for the automatic primary index.
    const int firstSlot = firstIsPrimary ? 0 : 1;
    // Kept as an int so that the limit below applies before the narrowing cast. A count of 257
    // cast directly to uint8_t would turn into 1 and slip past the engine's check.
    const int secondaryCount = FIndexDefs.Count() - (firstIsPrimary ? 1 : 0);
    // Only definitions that fit the secondary slots are written; a count past
    // them goes to the engine as one more than it allows, which it refuses.
    images.NumberOfIndexes =
        static_cast<uint8_t>(std::min<int>(secondaryCount, kMaxSecondaryIndexes + 1));
    for (int i = 0; i < FIndexDefs.Count() && firstSlot + i <= kMaxSecondaryIndexes; ++i) {
      const TKolvexIndexDef& def = *FIndexDefs[i];
      IndexDefToDefinition(images.Indexes[static_cast<size_t>(firstSlot + i)], def.Name(),
                           def.Fields(), def.Options(), def.DescFields(), def.Compression(),
                           def.NoKeyStatistics(), FFieldDefs);
    }
    // Filled on each call, even when no text index fields are given. It has its own slot and is
    // not part of NumberOfIndexes.
    IndexDefToDefinition(images.Indexes[kTextIndexPos], std::string(kTextIndexName),
                         NewTextIndexFields, 0, {}, icFull, /*NoKeyStatistics=*/true, FFieldDefs);
    Operation(cursor, images);
  });
}

void TKolvexTable::CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                               uint16_t NewUserMinorVersion, bool NewEncrypted,
                               const std::string& NewPassword, const std::string& NewDescription,
                               int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                               int32_t NewLastAutoIncValue, const std::string& NewTextIndexFields,
                               const std::vector<std::string>* NewTextIndexStopWords,
                               const std::string& NewTextIndexSpaceChars,
                               const std::string& NewTextIndexIncludeChars) {
  RestructureTable(
      /*Alter=*/false, NewTextIndexFields,
      [&](TDataCursor& cursor, TTableDefinitionImages& images) {
        // An existing table is not overwritten, and the new one is not left open on this cursor.
        // No callbacks are installed, since creation reports to none of the table's events.
        cursor.CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                           NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                           NewLastAutoIncValue, NewTextIndexStopWords,
                           CharSetOf(NewTextIndexSpaceChars), CharSetOf(NewTextIndexIncludeChars),
                           /*OverwriteExisting=*/false, images.FieldList(), images.NumberOfIndexes,
                           images.IndexSlots(), /*LeaveOpen=*/false);
      });
}

void TKolvexTable::AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                              uint16_t NewUserMinorVersion, bool NewEncrypted,
                              const std::string& NewPassword, const std::string& NewDescription,
                              int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                              int32_t NewLastAutoIncValue, const std::string& NewTextIndexFields,
                              const std::vector<std::string>* NewTextIndexStopWords,
                              const std::string& NewTextIndexSpaceChars,
                              const std::string& NewTextIndexIncludeChars, bool SuppressBackups) {
  RestructureTable(
      /*Alter=*/true, NewTextIndexFields, [&](TDataCursor& cursor, TTableDefinitionImages& images) {
        // Declared inside the lambda, so the callbacks are removed before RestructureTable
        // destroys the cursor they were set on.
        TInstalledTableCallbacks callbacks(cursor, *this);
        callbacks.Progress(AlterProgressCallback).DataLost();
        // The callbacks are installed either way; the two Send arguments tell the engine whether
        // an event is assigned to receive them.
        cursor.AlterTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                          NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                          NewLastAutoIncValue, NewTextIndexStopWords,
                          CharSetOf(NewTextIndexSpaceChars), CharSetOf(NewTextIndexIncludeChars),
                          SuppressBackups, /*SendProgress=*/bool(OnAlterProgress),
                          /*SendDataLost=*/bool(OnDataLost), images.FieldList(),
                          images.NumberOfIndexes, images.IndexSlots());
      });
}

// ---- Indexes --------------------------------------------------------------------------

void TKolvexTable::ShowRecordsAfterIndexChange() {
  // The cursor stands at the table's start without a range; the buffers
  // still hold bookmarks of the order before, which are not read again.
  ClearBuffers();
  // The position is read from the cursor after the index change, because adding or deleting an
  // index may have moved the current one. The primary index is selected by an empty name, not by
  // its stored name.
  const uint8_t indexPos = FHandle->IndexPos();
  SwitchToIndex(indexPos == kPrimaryIndexPos ? std::string()
                                             : FHandle->GetIndexDefinition(indexPos).IndexName);
  // The cursor lost its range, so the buffers must forget it too. If the kiCurRange copies still
  // matched the wanted range, SetCursorRange would take it as already applied and return false
  // without setting it.
  InitRangeBuffers();
  CheckMasterRange();
  Resync(0);
}

void TKolvexTable::AddIndex(const std::string& Name, const std::string& Fields,
                            TIndexOptions Options, const std::string& DescFields,
                            TIndexCompression Compression, bool NoKeyStatistics) {
  // IndexDefToDefinition needs the field definitions to build the index from field names, so they
  // are refreshed first.
  FFieldDefs.Update();
  // A descending index without a list of descending fields means that its whole key descends:
  // Fields "Name" with an empty DescFields gives "Name" for both. A given list is used as it is.
  const std::string descFields =
      (Options & ixDescending) != 0 && DescFields.empty() ? Fields : DescFields;
  TIndexDefinition definition;
  IndexDefToDefinition(definition, Name, Fields, Options, descFields, Compression, NoKeyStatistics,
                       FFieldDefs);
  if (Active()) CheckBrowseMode();
  WithOwnOrTempCursor(kDBFlagIndexDefs, /*Exclusive=*/true, [&](TDataCursor& cursor, bool own) {
    {
      // The inner scope ends before the records are shown again, so the callbacks are off the
      // cursor by the time the table refreshes.
      TInstalledTableCallbacks callbacks(cursor, *this);
      callbacks.Progress(IndexProgressCallback).DataLost();
      if ((Options & ixPrimary) != 0)
        cursor.AddPrimaryIndex(definition, /*SuppressKeyViolation=*/false);
      else
        cursor.AddSecondaryIndex(definition, /*SuppressKeyViolation=*/false);
    }
    // Marks the index definitions as stale, so they are read again when next updated. Reached only
    // if the engine call succeeded.
    FIndexDefs.SetUpdated(false);
    if (own) ShowRecordsAfterIndexChange();
  });
}

void TKolvexTable::DeleteIndex(const std::string& Name) {
  if (Active()) CheckBrowseMode();
  WithOwnOrTempCursor(kDBFlagIndexDefs, /*Exclusive=*/true, [&](TDataCursor& cursor, bool own) {
    // Taken before the deletion, after which the cursor's position and the index definitions no
    // longer tell which index was current.
    const uint8_t currentPos = cursor.IndexPos();
    // The position is tested first, so a definition is not requested for a position past the index
    // count. Names match regardless of case and surrounding blanks: " ByName " equals "byname".
    const bool deletingCurrent =
        currentPos <= cursor.IndexCount() &&
        SameTextNoCase(TrimStr(cursor.GetIndexDefinition(currentPos).IndexName), TrimStr(Name));
    cursor.DeleteIndex(Name);
    FIndexDefs.SetUpdated(false);
    if (!own) return;
    // The table now shows the primary order, however the index was chosen.
    if (deletingCurrent) {
      FIndexName.clear();
      FFieldsIndex = false;
    }
    // Also needed when another index was deleted, since the buffers hold bookmarks from before and
    // the current index is looked up again by its position.
    ShowRecordsAfterIndexChange();
  });
}

void TKolvexTable::DeleteAllIndexes() {
  if (Active()) CheckBrowseMode();
  WithOwnOrTempCursor(kDBFlagIndexDefs, /*Exclusive=*/true, [&](TDataCursor& cursor, bool own) {
    cursor.DeleteAllIndexes();
    FIndexDefs.SetUpdated(false);
    if (!own) return;
    // Unconditional, unlike in DeleteIndex: no secondary index is left that the table could still
    // be using.
    FIndexName.clear();
    FFieldsIndex = false;
    ShowRecordsAfterIndexChange();
  });
}

// ---- Whole-table operations -------------------------------------------------------------

void TKolvexTable::DeleteTable() {
  WithClosedTableCursor(/*Exclusive=*/true, [](TDataCursor& cursor) { cursor.DeleteTable(); });
}

void TKolvexTable::EmptyTable() {
  if (Active()) CheckBrowseMode();
  WithOwnOrTempCursor(kDBFlagTableOperation, /*Exclusive=*/true,
                      [&](TDataCursor& cursor, bool own) {
                        cursor.EmptyTable();
                        if (!own) return;
                        // The buffers hold records that no longer exist, so they are dropped
                        // before the event makes attached controls read the dataset again. A
                        // temporary cursor has no such buffers.
                        ClearBuffers();
                        DataEvent(deDataSetChange, 0);
                      });
}

void TKolvexTable::RenameTable(const std::string& NewTableName) {
  WithClosedTableCursor(/*Exclusive=*/true, [&](TDataCursor& cursor) {
    // FTableName changes only after the rename succeeded; if it throws, the component still names
    // the existing table.
    cursor.RenameTable(NewTableName);
    // The name as the engine keeps it: without path or data extension.
    cursor.SetTableName(NewTableName);
    FTableName = cursor.TableName();
  });
}

void TKolvexTable::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                             bool CopyData) {
  WithOwnOrTempCursor(kDBFlagTableOperation, /*Exclusive=*/false,
                      [&](TDataCursor& cursor, bool /*own*/) {
                        // Installed on whichever cursor was picked. For an open table that is its
                        // own cursor, which outlives this call, so the holder's cleanup matters
                        // here.
                        TInstalledTableCallbacks callbacks(cursor, *this);
                        callbacks.Progress(CopyProgressCallback);
                        cursor.CopyTable(NewDatabaseName, NewTableName, /*CopyIndexes=*/true,
                                         /*SendProgress=*/bool(OnCopyProgress), CopyData);
                      });
}

void TKolvexTable::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups) {
  WithClosedTableCursor(/*Exclusive=*/true, [&](TDataCursor& cursor) {
    TInstalledTableCallbacks callbacks(cursor, *this);
    callbacks.Progress(OptimizeProgressCallback);
    cursor.OptimizeTable(OptimizeIndexName, SuppressBackups,
                         /*SendProgress=*/bool(OnOptimizeProgress));
  });
}

bool TKolvexTable::VerifyTable() {
  bool intact = false;
  WithClosedTableCursor(/*Exclusive=*/true, [&](TDataCursor& cursor) {
    TInstalledTableCallbacks callbacks(cursor, *this);
    callbacks.SteppedProgress(VerifyProgressCallback).Log(VerifyLogCallback);
    // Verification is the repair routine run with VerifyOnly set. The result leaves the lambda
    // through the captured variable; an exception passes to the caller, so false is returned only
    // when the engine reports it.
    intact = cursor.RepairTable(/*VerifyOnly=*/true, /*FixBlobSignatures=*/false,
                                /*SendProgress=*/bool(OnVerifyProgress),
                                /*SendLog=*/bool(OnVerifyLog), /*ForceIndexRebuild=*/false,
                                /*RecoverDeletedRecords=*/false);
  });
  return intact;
}

bool TKolvexTable::RepairTable(bool ForceIndexRebuild) {
  bool intact = false;
  WithClosedTableCursor(/*Exclusive=*/true, [&](TDataCursor& cursor) {
    TInstalledTableCallbacks callbacks(cursor, *this);
    callbacks.SteppedProgress(RepairProgressCallback).Log(RepairLogCallback);
    // Differs from VerifyTable in letting the engine change the table and in passing on the
    // caller's choice to rebuild indexes. Progress and log go to the repair events instead of the
    // verify ones.
    intact = cursor.RepairTable(/*VerifyOnly=*/false, /*FixBlobSignatures=*/false,
                                /*SendProgress=*/bool(OnRepairProgress),
                                /*SendLog=*/bool(OnRepairLog), ForceIndexRebuild,
                                /*RecoverDeletedRecords=*/false);
  });
  return intact;
}

void TKolvexTable::UpgradeTable() {
  WithClosedTableCursor(/*Exclusive=*/true, [&](TDataCursor& cursor) {
    TInstalledTableCallbacks callbacks(cursor, *this);
    callbacks.SteppedProgress(UpgradeProgressCallback).Log(UpgradeLogCallback);
    cursor.UpgradeTable(/*SendProgress=*/bool(OnUpgradeProgress),
                        /*SendLog=*/bool(OnUpgradeLog));
  });
}

// ---- Locks ------------------------------------------------------------------------------

void TKolvexTable::LockTable() {
  // The lock calls use the table's own cursor and open no temporary one, so the table must be
  // active before FHandle is used.
  CheckActive();
  FHandle->LockTable();
}

void TKolvexTable::UnlockTable() {
  CheckActive();
  FHandle->UnlockTable();
}

bool TKolvexTable::RecordIsLocked() {
  CheckActive();
  // The cursor may stand on another record than the dataset's current one, because the dataset
  // buffers several. Without this step the answer could concern the wrong record.
  UpdateCursorPos();
  return FHandle->RecordIsLocked();
}

bool TKolvexTable::TableIsLocked() {
  CheckActive();
  // Concerns the table as a whole, so the cursor's position does not need to be brought in line
  // first.
  return FHandle->TableIsLocked();
}

bool TKolvexTable::LockSemaphore(int32_t Value) {
  CheckActive();
  // Success or failure to get the semaphore comes back as the engine's result, so callers must
  // test it before relying on the lock.
  return FHandle->LockSemaphore(Value);
}

bool TKolvexTable::UnlockSemaphore(int32_t Value) {
  CheckActive();
  return FHandle->UnlockSemaphore(Value);
}

}  // namespace kolvex
