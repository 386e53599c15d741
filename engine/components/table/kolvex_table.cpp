/*
 * Implements the part of the table dataset that names the table, opens its cursor, selects an
 * index and answers questions about the stored table. Opening creates a cursor, takes over its
 * read-only state and then picks the index, reading the index definitions on demand. Information
 * calls share one path that uses the open cursor or a temporary one while a database-use flag is
 * held. Two sets of field definitions, the dataset layer's and the table's own, are filled and
 * marked stale together, and index definitions depend on them.
 */
#include "engine/components/table/kolvex_table.h"

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/errors.h"

namespace kolvex {

TKolvexTable::TKolvexTable(TComponent* AOwner) : TKolvexDBDataSet(AOwner) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TKolvexTable::~TKolvexTable() {
  // Closing has to happen here, while this class's members and overrides still exist; by the time
  // the base destructor runs they are gone.
  CloseForDestruction();
}

// ---- Naming the table ----------------------------------------------------------

void TKolvexTable::SetTableName(const std::string& Value) {
  // While loading, the name is stored exactly as given: no slash conversion, no directory split,
  // no property event.
  if (IsLoading()) {
    FTableName = Value;
    return;
  }
  const std::string name = ToBackslashPath(Value);
  if (name == FTableName) return;
  CheckInactive();
  // With "C:/data/orders" the converted name is "C:\data\orders" and the last separator is at 7,
  // so the database name becomes "C:\data\" and the table name "orders". A bare "orders" leaves
  // the database name alone.
  const size_t directoryEnd = name.find_last_of(":\\");
  if (directoryEnd != std::string::npos) {
    SetDatabaseName(name.substr(0, directoryEnd + 1));
    FTableName = name.substr(directoryEnd + 1);
  } else {
    FTableName = name;
  }
  // Goes through DataEvent below, which marks the definitions stale because they described the
  // previous table.
  DataEvent(dePropertyChange, 0);
}

void TKolvexTable::SetExclusive(bool Value) {
  // The flag is read only when CreateHandle builds the cursor, so a change on an open table would
  // have no effect on it.
  CheckInactive();
  FExclusive = Value;
}

void TKolvexTable::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

bool TKolvexTable::GetCanModify() const {
  return TKolvexDBDataSet::GetCanModify() && !FReadOnly;
}

void TKolvexTable::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == dePropertyChange) {
    // The qualified call reaches the dataset layer's collection, which this class hides behind its
    // own FieldDefs. Both must go stale together, since ReadFieldDefs refills both.
    TDataSet::FieldDefs().SetUpdated(false);
    FFieldDefs.SetUpdated(false);
    FIndexDefs.SetUpdated(false);
  }
  TKolvexDBDataSet::DataEvent(Event, Info);
}

void TKolvexTable::CheckTableName() const {
  if (FTableName.empty()) DatabaseError("Missing table name", this);
}

// ---- Opening -------------------------------------------------------------------

std::unique_ptr<TDataCursor> TKolvexTable::OpenTempCursor(bool Open, bool Exclusive) {
  auto cursor = std::make_unique<TDataCursor>(*DBHandle());
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(Exclusive);
  cursor->SetReadOnly(FReadOnly);
  if (Open) cursor->OpenCursor();
  return cursor;
}

TDataCursor* TKolvexTable::CreateHandle() {
  CheckTableName();
  // Forces GetIndexParams below to read the index list from the cursor just opened instead of
  // trusting one left from an earlier opening.
  FIndexDefs.SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = OpenTempCursor(/*Open=*/true, FExclusive);
  // The engine opens a read-only table read-only whatever was asked.
  FReadOnly = cursor->ReadOnly();
  const std::string indexName = GetIndexParams(FIndexName, FFieldsIndex, *cursor);
  if (!indexName.empty()) cursor->SetIndexName(indexName);
  // Ownership passes to the caller only here; if reading the definitions or setting the index
  // throws, the cursor is still freed.
  return cursor.release();
}

void TKolvexTable::ApplyIndex() {
  GetIndexParams(FIndexName, FFieldsIndex, *FHandle);
  CheckMasterRange();
}

// ---- Definitions -----------------------------------------------------------------

void TKolvexTable::ClearFieldDefs() {
  TKolvexDBDataSet::ClearFieldDefs();
  FClearingTableDef = true;
  FFieldDefs.Clear();
  FClearingTableDef = false;
}

void TKolvexTable::AddFieldDesc(int fieldNo, const std::string& name, uint8_t compression,
                                TFieldCharCase charCase, const std::string& description,
                                const std::string& minimum, const std::string& maximum,
                                const std::string& defaultValue, bool required, int size,
                                TFieldType dataType) {
  TKolvexDBDataSet::AddFieldDesc(fieldNo, name, compression, charCase, description, minimum,
                                 maximum, defaultValue, required, size, dataType);
  // A field of unknown type is passed to the base class but gets no entry in the table's own
  // definitions.
  if (dataType == ftUnknown) return;
  FAddingTableDef = true;
  FFieldDefs.BeginUpdate();
  try {
    FFieldDefs.Add(fieldNo, name, dataType, size, required, defaultValue, minimum, maximum,
                   description, charCase, compression);
  } catch (...) {
    // The update bracket and the flag are undone before rethrowing, so a refused definition does
    // not leave the collection locked in update mode.
    FFieldDefs.EndUpdate();
    FAddingTableDef = false;
    throw;
  }
  FFieldDefs.EndUpdate();
  FAddingTableDef = false;
}

void TKolvexTable::ReadFieldDefs(TDataCursor& Cursor) {
  ClearFieldDefs();
  AddFieldDescs(Cursor);
  TDataSet::FieldDefs().SetUpdated(true);
  FFieldDefs.SetUpdated(true);
}

void TKolvexTable::ReadIndexDefs(TDataCursor& Cursor) {
  // Tests the dataset layer's collection although FFieldDefs is what the loop uses; the two are
  // filled and marked together, so one flag answers for both.
  if (!TDataSet::FieldDefs().Updated()) ReadFieldDefs(Cursor);
  FIndexDefs.Clear();
  // Slot 0 is the primary index, 1..IndexCount the secondary ones; the
  // full-text index is not listed.
  for (int slot = 0; slot <= Cursor.IndexCount(); ++slot) {
    std::string name, fields, descFields;
    TIndexOptions options = 0;
    TIndexCompression compression = icNone;
    bool noKeyStatistics = false;
    DefinitionToIndexDef(Cursor.GetIndexDefinition(static_cast<uint8_t>(slot)), slot, FFieldDefs,
                         name, fields, descFields, options, compression, noKeyStatistics);
    // The definition is given FIndexDefs as its collection and is reached through it afterwards,
    // so no pointer is kept here.
    new TKolvexIndexDef(&FIndexDefs, name, fields, options, descFields, compression,
                        noKeyStatistics);
  }
  // Set last, so that a failure inside the loop leaves the list marked stale and the next request
  // reads it again.
  FIndexDefs.SetUpdated(true);
}

void TKolvexTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  ReadThroughCursor(kDBFlagIndexDefs, /*OpenTemp=*/true,
                    [this](TDataCursor& cursor) { ReadIndexDefs(cursor); });
}

std::vector<std::string> TKolvexTable::GetIndexNames() {
  FIndexDefs.Update();
  std::vector<std::string> names;
  for (int i = 0; i < FIndexDefs.Count(); ++i) names.push_back(FIndexDefs[i]->Name());
  return names;
}

// ---- Index selection -------------------------------------------------------------

std::string TKolvexTable::GetIndexParams(const std::string& IndexName, bool FieldsIndex,
                                         TDataCursor& Cursor) {
  // An empty name stands for the primary index and needs no definitions, so nothing is read from
  // the cursor.
  if (IndexName.empty()) return {};
  if (!FIndexDefs.Updated()) ReadIndexDefs(Cursor);
  // A plain index name is returned without being looked up; only a field list is translated,
  // through the definitions, into the name of a matching index.
  if (!FieldsIndex) return IndexName;
  return FIndexDefs.FindIndexForFields(IndexName)->Name();
}

void TKolvexTable::SetIndexName(const std::string& Value) {
  SetIndex(Value, false);
}

void TKolvexTable::SetIndexFieldNames(const std::string& Value) {
  // An empty list counts as selection by name, so clearing either property ends in the same state:
  // the primary index with FFieldsIndex false.
  SetIndex(Value, !Value.empty());
}

void TKolvexTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  // Runs before the comparison, so even choosing the same index again first brings an open table
  // back to browse state.
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    SwitchToIndex(GetIndexParams(Value, FieldsIndex, *FHandle));
    // A cursor that changed its index dropped its range: the range
    // buffers, keyed for the old index, go with it. (The same index chosen
    // again, by name or by fields, keeps both.)
    if (!FHandle->RangeInEffect()) InitRangeBuffers();
    CheckMasterRange();
  }
  // Stored only after the cursor has switched: if the lookup or the switch throws, the properties
  // still name the previous index.
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  // The buffered records follow the old order until this refetches them around the current record.
  if (Active()) Resync(0);
}

TField* TKolvexTable::GetIndexField(int Index) {
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError("Field index out of range", this);
  const uint16_t fieldNo = FIndexFieldMap[static_cast<size_t>(Index)];
  for (TField* field : Fields())
    if (field->FieldNo() == fieldNo) return field;
  // The key field has no field object in the dataset, so its name is worked out for the message
  // alone. Field numbers start at 1 and the collection at 0: number 3 is Items(2). A number that
  // fits none of the cases leaves the name empty.
  std::string name;
  if (fieldNo == kRecordIDKeyField)
    name = kRecordIDFieldName;
  else if (fieldNo == kRecordHashKeyField)
    name = kRecordHashFieldName;
  else if (fieldNo >= 1 && fieldNo <= TDataSet::FieldDefs().Count())
    name = TDataSet::FieldDefs().Items(fieldNo - 1)->Name();
  DatabaseErrorFmt("Cannot access index field '%s'", name, this);
}

void TKolvexTable::SetIndexField(int Index, const Variant& Value) {
  GetIndexField(Index)->SetAsVariant(Value);
}

// ---- Table information --------------------------------------------------------------

void TKolvexTable::ReadThroughCursor(int Flag, bool OpenTemp,
                                     const std::function<void(TDataCursor&)>& Read) {
  SetDBFlag(Flag, true);
  try {
    if (FHandle != nullptr) {
      Read(*FHandle);
    } else {
      CheckTableName();
      // The temporary cursor lives until the end of this statement, so it is freed before the flag
      // is cleared, also when Read throws.
      Read(*OpenTempCursor(OpenTemp, /*Exclusive=*/false));
    }
  } catch (...) {
    SetDBFlag(Flag, false);
    throw;
  }
  SetDBFlag(Flag, false);
}

template <typename TValue>
TValue TKolvexTable::ReadHeaderValue(TValue (TCursorCore::*Read)() const, bool ThroughTableHandle) {
  TValue value{};
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/false, [&](TDataCursor& cursor) {
    // While open, the caller may ask for the table's own cursor rather than FHandle, which can be
    // a cached-updates copy. On a closed table the temporary cursor is used either way.
    const TDataCursor& source = ThroughTableHandle && FHandle != nullptr ? *TableHandle() : cursor;
    value = (source.*Read)();
  });
  return value;
}

int32_t TKolvexTable::IndexPageSize() { return ReadHeaderValue(&TReadCursor::IndexPageSize); }
int32_t TKolvexTable::BlobBlockSize() { return ReadHeaderValue(&TReadCursor::BlobBlockSize); }
int32_t TKolvexTable::LastAutoIncValue() { return ReadHeaderValue(&TReadCursor::LastAutoIncID); }
std::string TKolvexTable::VersionNum() { return ReadHeaderValue(&TReadCursor::VersionNum); }
uint16_t TKolvexTable::UserMajorVersion() {
  return ReadHeaderValue(&TReadCursor::UserMajorVersion);
}
uint16_t TKolvexTable::UserMinorVersion() {
  return ReadHeaderValue(&TReadCursor::UserMinorVersion);
}
int32_t TKolvexTable::LocaleID() { return ReadHeaderValue(&TReadCursor::LocaleID); }
std::string TKolvexTable::Description() { return ReadHeaderValue(&TReadCursor::Description); }
double TKolvexTable::LastUpdated() { return ReadHeaderValue(&TReadCursor::LastUpdated); }
bool TKolvexTable::Encrypted() {
  return ReadHeaderValue(&TReadCursor::Encrypted, /*ThroughTableHandle=*/true);
}
std::string TKolvexTable::Password() {
  return ReadHeaderValue(&TReadCursor::Password, /*ThroughTableHandle=*/true);
}

namespace {
// Characters 1 to 255 of Chars, in code order.
std::string CharSetText(const TCharSet& Chars) {
  std::string text;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  // Code 0 is left out of the text.
  for (int code = 1; code <= 255; ++code)
    if (Chars.Contains(static_cast<uint8_t>(code))) text += static_cast<char>(code);
  return text;
}
}  // namespace

std::string TKolvexTable::TextIndexFields() {
  std::string fields;
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& cursor) {
    // The key field numbers resolve through the field definitions.
    if (!TDataSet::FieldDefs().Updated()) ReadFieldDefs(cursor);
    std::string name, descFields;
    TIndexOptions options = 0;
    TIndexCompression compression = icNone;
    bool noKeyStatistics = false;
    // Only the field list is wanted; the other outputs are required by the call and dropped.
    DefinitionToIndexDef(cursor.GetIndexDefinition(kTextIndexPos), kTextIndexPos, FFieldDefs,
                         name, fields, descFields, options, compression, noKeyStatistics);
  });
  return fields;
}

const std::vector<std::string>& TKolvexTable::TextIndexStopWords() {
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& cursor) {
    const TLocaleStringList& stopWords = cursor.TextStopWords();
    // Callers receive a reference to this member, so the next call changes what they hold; copy
    // the list to keep it.
    FTempStopWords.clear();
    for (int32_t i = 0; i < stopWords.Count(); ++i) FTempStopWords.push_back(stopWords[i]);
  });
  return FTempStopWords;
}

std::string TKolvexTable::TextIndexSpaceChars() {
  std::string text;
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true,
                    [&](TDataCursor& cursor) { text = CharSetText(cursor.TextSpaceChars()); });
  return text;
}

std::string TKolvexTable::TextIndexIncludeChars() {
  std::string text;
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true,
                    [&](TDataCursor& cursor) { text = CharSetText(cursor.TextIncludeChars()); });
  return text;
}

bool TKolvexTable::Exists() {
  if (Active()) return true;
  // An unnamed table is simply reported as absent, whereas the reads through ReadThroughCursor
  // raise "Missing table name".
  if (FTableName.empty()) return false;
  bool exists = false;
  SetDBFlag(kDBFlagTableOperation, true);
  try {
    // Without a database handle the answer stays false instead of raising an error.
    if (DBHandle() != nullptr)
      exists = DBHandle()->DataTableExists(FTableName, /*OpenOnly=*/false, /*IsTemporary=*/false);
  } catch (...) {
    SetDBFlag(kDBFlagTableOperation, false);
    throw;
  }
  SetDBFlag(kDBFlagTableOperation, false);
  return exists;
}

std::string TKolvexTable::FullTableName() {
  CheckActive();
  // In a remote session the prefix is the remote database's name, not a local directory.
  std::string folder = Database()->Session()->SessionType() == stRemote
                           ? Database()->RemoteDatabase()
                           : Database()->Directory();
  // "C:\data" and "orders" give "C:\data\orders"; a folder already ending in either slash gets no
  // second one, and an empty folder yields the bare table name.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + FTableName;
}

int32_t TKolvexTable::PhysicalRecordCount() {
  CheckActive();
  return FHandle != nullptr ? FHandle->TotalRecordCount() : 0;
}

int64_t TKolvexTable::TableSize() {
  CheckActive();
  return FHandle->TableSize();
}

bool TKolvexTable::Ranged() const {
  // A closed table answers false here, while the size and count calls above raise an error.
  return FHandle != nullptr && FHandle->RangeInEffect();
}

}  // namespace kolvex
