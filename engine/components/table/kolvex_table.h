// TKolvexTable: the dataset over one physical table of a database.
//
// The table opens its own cursor on the database's directory, selects an
// index by name or by a list of key fields, positions by key, restricts its
// records to a key range, follows a master dataset, and answers questions
// about the table's header and indexes even while closed.
//
// Key buffers (see kolvex_data_set.h for their layout), by TKeyIndex:
// kiLookup feeds SetKey/GotoKey/FindKey; kiRangeStart and kiRangeEnd are
// edited by SetRangeStart/SetRangeEnd; kiCurRangeStart and kiCurRangeEnd
// hold what the cursor's range was last set from, so that applying an
// unchanged range does nothing; kiSave keeps the edited buffer for Cancel.
// A range buffer that was never modified is an open end of the range.
//
// A closed table reads its header through a temporary cursor that is never
// opened (so other users are not locked out) and its index list through a
// temporary cursor opened shared. Each such read holds the database through
// a use flag for its duration only; the temporary cursor is freed on every
// path.
//
// Master-detail: with MasterSource and MasterFields set, every move of the
// master sets the detail's range to the master's field values over the
// leading fields of the current index.
//
// Errors: misuse raises EDatabaseError naming the table; engine failures
// arrive as EKolvexEngineError.
// Lifetime: the destructor closes the table first.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_db_data_set.h"
#include "engine/components/data_set/kolvex_field_defs.h"
#include "engine/components/data_set/kolvex_index_defs.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "platform/dataset/data_links.h"

namespace kolvex {

class TCursorCore;
class TDataSource;
struct TTableDefinitionImages;

class TKolvexTable : public TKolvexDBDataSet {
 public:
  explicit TKolvexTable(TComponent* AOwner);
  ~TKolvexTable() override;

  // ---- Naming the table ----------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // "/" becomes "\"; a name with a directory part (":" or "\") sets
  // DatabaseName to that part (with its trailing "\") and keeps the bare
  // name. A change needs the table closed.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // The table's own definitions. They hide the dataset layer's collections
  // of the same names, which the table keeps filled as well.
  TKolvexFieldDefs& FieldDefs() { return FFieldDefs; }
  TKolvexIndexDefs& IndexDefs() { return FIndexDefs; }

  // ---- Index selection -------------------------------------------------------
  // The index name, empty while the index is chosen by field list.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  // The ";"-separated key fields, empty while the index is chosen by name.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  // Names of every index (after IndexDefs.Update), the primary one first.
  std::vector<std::string> GetIndexNames();
  int IndexFieldCount() const { return FIndexFieldCount; }
  // The dataset field of the Index-th key field of the current index.
  TField* GetIndexField(int Index);
  void SetIndexField(int Index, const Variant& Value);

  // ---- Table information ------------------------------------------------------
  // Active, or the table's data file exists in the database.
  bool Exists();
  std::string FullTableName();
  int32_t PhysicalRecordCount();
  int64_t TableSize();
  // The cursor has a range in effect.
  bool Ranged() const;
  // Header values: the own cursor's while open, else read from the closed
  // table's file without opening it.
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LocaleID();
  std::string Description();
  // Local date-time, days since 1899-12-30.
  double LastUpdated();
  // The table's own: while caching updates not the copy's.
  bool Encrypted();
  std::string Password();
  // The full-text index, read from the table opened shared while closed:
  // its ";"-separated fields, its stop words (one list kept by the table,
  // refilled on each call), and its space and include characters as text
  // (codes 1 to 255 in order).
  std::string TextIndexFields();
  const std::vector<std::string>& TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();

  // ---- Keys and finds ----------------------------------------------------------
  // Enter dsSetKey editing the lookup or a range buffer: Set... clears it
  // first, Edit... keeps its values. Post keeps the edit, Cancel restores
  // the buffer as it was.
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // The key fields a search or range uses from the edited buffer (dsSetKey
  // only).
  int KeyFieldCount();
  void SetKeyFieldCount(int Value);
  // The record whose leading key fields equal the lookup buffer's; false
  // (and the position kept) when none.
  bool GotoKey();
  // The first record at or after the lookup buffer's key.
  void GotoNearest();
  // The same with Values for the leading key fields.
  bool FindKey(const std::vector<Variant>& Values);
  void FindNearest(const std::vector<Variant>& Values);

  // ---- Ranges ------------------------------------------------------------------
  // Sets the cursor's range from the range buffers and moves to the first
  // record, unless the buffers are those the range was last set from.
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);

  // ---- Master-detail -------------------------------------------------------------
  TDataSource* MasterSource() const;
  // "Circular data links are not allowed" when Value is fed by this table.
  void SetMasterSource(TDataSource* Value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& Value);
  TDataSource* GetDataSource() const override;
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;

  // Moves to the record Table stands on; Table must be this table's table
  // in the same database.
  void GotoCurrent(TKolvexTable& Table);

  // ---- Exchange with text files and streams (kolvex_table_exchange.cpp) ----
  // Each runs on the own cursor while open (whose position is re-read
  // afterwards), else on a cursor opened shared for the call. Delimited
  // text: one line per record; without a field list every field is
  // exchanged (ImportTable with ReadHeaders takes the fields from the
  // header line).
  // A FieldsToImport name the table lacks skips that column; a
  // FieldsToExport name it lacks raises the engine's error. Streams hold
  // the cursor's records in the engine's stream format; SaveToStream
  // replaces the whole content of DestStream. Progress events receive the
  // percentage done.
  using TProgressEvent = std::function<void(TKolvexTable* Sender, uint16_t PercentDone)>;
  void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                   const TStringList* FieldsToImport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator);
  void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                   const TStringList* FieldsToExport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator);
  void LoadFromStream(TStream& SourceStream);
  void SaveToStream(TStream& DestStream);
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress,
      OnSaveToStreamProgress;

  // ---- Maintenance (kolvex_table_maintenance.cpp) -----------------------------
  // Each call works through one cursor operation: on a closed table through
  // a temporary cursor (exclusive unless noted), on an open one through the
  // own cursor where the call allows that. The database is held for the
  // call only; definitions, temporary cursors and callbacks are released on
  // every path. Engine failures arrive as EKolvexEngineError.
  using TSteppedProgressEvent =
      std::function<void(TKolvexTable* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKolvexTable* Sender, const std::string& LogMessage)>;
  using TDataLostEvent =
      std::function<void(TKolvexTable* Sender, TDataLossCause Cause, const std::string& ContextInfo,
                         bool& Continue, bool& StopAsking)>;
  // The structure of FieldDefs and IndexDefs (FieldDefs filled from the
  // persistent data fields, else from the dataset's field definitions, when
  // empty). Create numbers the fields 1..n; Alter keeps each FieldNo (the
  // engine carries data by it) and numbers new ones (FieldNo 0) after the
  // highest. Both write the numbers back, move the primary index to the
  // front of IndexDefs and refuse more than one ("Only one primary index
  // allowed per table"). A null stop-word list keeps the engine's default
  // (create) or the table's list (alter); space and include characters are
  // the characters of their texts, an empty text keeping likewise. Closed
  // table only.
  void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                   bool NewEncrypted, const std::string& NewPassword,
                   const std::string& NewDescription, int32_t NewIndexPageSize,
                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                   const std::string& NewTextIndexFields,
                   const std::vector<std::string>* NewTextIndexStopWords,
                   const std::string& NewTextIndexSpaceChars,
                   const std::string& NewTextIndexIncludeChars);
  void AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                  bool NewEncrypted, const std::string& NewPassword,
                  const std::string& NewDescription, int32_t NewIndexPageSize,
                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                  const std::string& NewTextIndexFields,
                  const std::vector<std::string>* NewTextIndexStopWords,
                  const std::string& NewTextIndexSpaceChars,
                  const std::string& NewTextIndexIncludeChars, bool SuppressBackups);
  // Open or closed (an open table must be exclusive). ixDescending without
  // DescFields makes every key field descending; ixPrimary adds the primary
  // index. An open table then shows its records afresh from the first.
  void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields = {}, TIndexCompression Compression = icNone,
                bool NoKeyStatistics = false);
  // Deleting the open table's current index switches it to the primary one.
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();
  // Closed table only.
  void DeleteTable();
  // Open (exclusive) or closed; an open table stays open, empty.
  void EmptyTable();
  // Closed table only; TableName becomes the new name.
  void RenameTable(const std::string& NewTableName);
  // Open (in its order and range) or closed (opened shared). NewDatabaseName
  // is the target database's directory; empty for this one.
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                 bool CopyData = true);
  // Closed table only. Verify and Repair return true when nothing was found.
  void OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild);
  void UpgradeTable();
  // The own cursor's locks; open table only.
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  // Semaphores 1..1024: false when out of range or refused / not held.
  bool LockSemaphore(int32_t Value);
  bool UnlockSemaphore(int32_t Value);

  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  void Post() override;
  void Cancel() override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  void UpdateIndexDefs() override;

 protected:
  TDataCursor* CreateHandle() override;
  void ClearFieldDefs() override;
  void ApplyIndex() override;
  void AddFieldDesc(int fieldNo, const std::string& name, uint8_t compression,
                    TFieldCharCase charCase, const std::string& description,
                    const std::string& minimum, const std::string& maximum,
                    const std::string& defaultValue, bool required, int size,
                    TFieldType dataType) override;
  bool GetCanModify() const override;
  void DoOnNewRecord() override;
  // The dataset's filter state plus the master link, which is detached
  // while saved (kolvex_table_filter_state.cpp).
  void SaveFilterState() override;
  void ClearFilters() override;
  void RestoreFilterState() override;
  // Forgets a saved master source that is destroyed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // ---- Opening and index selection (kolvex_table.cpp) ----
  void SetIndex(const std::string& Value, bool FieldsIndex);
  // The engine index name for an index name or a field list (the index
  // definitions read from Cursor when not up to date); empty for the
  // primary index.
  std::string GetIndexParams(const std::string& IndexName, bool FieldsIndex, TDataCursor& Cursor);
  // The field definitions from Cursor; the index definitions from Cursor,
  // the field definitions read first when not up to date (key fields
  // resolve through them).
  void ReadFieldDefs(TDataCursor& Cursor);
  void ReadIndexDefs(TDataCursor& Cursor);
  // A cursor on the table, exclusive as asked and read-only as the table,
  // opened only when Open is set; the caller frees it.
  std::unique_ptr<TDataCursor> OpenTempCursor(bool Open, bool Exclusive);
  // Runs Read on the own cursor while open, else on a temporary one (opened
  // shared when OpenTemp), with database-use flag Flag held throughout.
  void ReadThroughCursor(int Flag, bool OpenTemp, const std::function<void(TDataCursor&)>& Read);
  // One value of the table's header: while open the own cursor's (with
  // ThroughTableHandle the table's cursor, never a cached-updates copy),
  // else read from the closed table's file.
  template <typename TValue>
  TValue ReadHeaderValue(TValue (TCursorCore::*Read)() const, bool ThroughTableHandle = false);
  // "Missing table name" for an empty TableName.
  void CheckTableName() const;

  // ---- Maintenance (kolvex_table_maintenance.cpp) ----
  // Runs Operation with database-use flag Flag held, cleared on every path.
  void WithDBFlag(int Flag, const std::function<void()>& Operation);
  // Operation on the open dataset's own cursor (Own true), else on a
  // temporary cursor opened with Exclusive.
  void WithOwnOrTempCursor(int Flag, bool Exclusive,
                           const std::function<void(TDataCursor& Cursor, bool Own)>& Operation);
  // Operation on a temporary cursor that is never opened; closed table only.
  void WithClosedTableCursor(bool Exclusive, const std::function<void(TDataCursor&)>& Operation);
  // CreateTable and AlterTable, which differ in the cursor's flags, the
  // field numbering and the cursor operation.
  void RestructureTable(
      bool Alter, const std::string& NewTextIndexFields,
      const std::function<void(TDataCursor& Cursor, TTableDefinitionImages& Images)>& Operation);
  void EnsureTableFieldDefs();
  // Create: the fields numbered 1..n. Alter: each new field (FieldNo 0)
  // numbered after the highest number of the definitions and of the
  // table's stored fields, so that it never takes over the values of a
  // field dropped in the same call.
  void NumberFieldDefs(bool Alter);
  // The highest number among the closed table's stored fields.
  int StoredHighestFieldNo();
  // Refuses a second primary index, wherever it stands, and moves the one
  // primary index to the front.
  void PlacePrimaryIndexFirst();
  // The open table after its indexes changed: the order may be another, with
  // other bookmarks, so the buffers are laid out again and refilled.
  void ShowRecordsAfterIndexChange();

  // ---- Keys and ranges (kolvex_table_keys.cpp) ----
  void SetKeyBuffer(TKeyIndex KeyIndex, bool Clear);
  void PostKeyBuffer(bool Commit);
  // Clears buffer KeyIndex and writes ValueOf(i) to its first Count key
  // fields.
  void FillKeyBuffer(TKeyIndex KeyIndex, int Count, const std::function<Variant(int)>& ValueOf);
  // Fills buffer KeyIndex with Values for the leading key fields.
  void SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values);
  // Positions the cursor on the lookup buffer's key; true when found.
  bool FindLookupKey(bool IsSoftSeek);
  // Sets the cursor's range from the range buffers unless they are those it
  // was last set from; true when anything changed.
  bool SetCursorRange();
  void ResetCursorRange();
  // Buffers of the range being edited and of the range in effect cleared.
  void InitRangeBuffers();
  TKeyBuffer& EditedKeyBuffer();

  // ---- Master-detail (kolvex_table_master.cpp) ----
  // Range start = range end = the master's field values.
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();

  TKolvexFieldDefs FFieldDefs{this};
  TKolvexIndexDefs FIndexDefs{this};
  TMasterDataLink FMasterLink{this};
  // Set while the table fills or clears its own definitions.
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  // FIndexName holds a field list rather than an index name.
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  std::vector<std::string> FTempStopWords;
  // The master link SaveFilterState detached.
  TDataSource* FSaveMasterSource = nullptr;
  std::string FSaveMasterFields;
};

}  // namespace kolvex
