// TDataCursor: one user's open view of one table.
//
// A cursor keeps private copies of what it works with: the table's field
// definitions (a result set's computed fields laid out after the physical
// record), the description of its current index, its current record and the
// leaf page of its position. The table (TDataTable) is shared by every cursor
// of the process; the cursor reaches the table's files only through the
// table's caches, and holds no cached block between two of its operations:
// every fetch comes in a hold (TRecordHold, TBlockHold) that gives the block
// back however the operation ends.
//
// Change detection. The cursor remembers the update stamps of the table's
// three files as it last synchronised them. Every reading operation begins
// with ReadLockOrDetectChanges and ends with ReadUnlockTable on every path;
// a stamp that moved re-synchronises the cursor: the stamps, the range and
// filter bitmaps, then the position. A fetch from the caches that answers
// false found the table changed by another process: the caller gives back
// what it holds, calls CheckForChanges and starts the operation over. An
// exclusive cursor and a cursor on a table marked read-only take no locks
// and never detect a change, since nobody else can change the table.
//
// Errors: every failure raises an engine error naming the table
// (ProperTableName) and the database. An open that fails part-way leaves
// the cursor closed; a cursor that fails to close is closed all the same.
//
// Lifetime: a cursor is made with new and registers with its directory,
// which frees the cursors still registered when it is itself destroyed.
// Sessions are local only: a cursor is never made on a remote session. A
// cursor is used by one thread at a time, its session's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/handle_objects.h"
#include "engine/core/cache/cache_reader.h"
#include "engine/core/database/registered_objects.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_page.h"
#include "engine/core/text/data_locale.h"
#include "engine/cursor/cursor/closed_table_header.h"
#include "engine/cursor/cursor/cursor_callbacks.h"
#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

class TDataDirectory;
class TDataSession;
class TDataTable;

class TDataCursor : public THandleObject, public TRegisteredCursor, public TCacheReader {
 public:
  // Table names are cut to this many characters.
  static constexpr std::size_t kMaxTableNameLength = 60;

  // A closed cursor of Owner, registered with it. Raises the remote error on
  // a remote session.
  explicit TDataCursor(TDataDirectory& Owner);
  // Unregisters from the directory, then Reset.
  ~TDataCursor() override;

  // ---- Open and close ----
  // Closes the cursor and drops what it holds.
  void Reset() override;
  // Opens the table TableName with the flags set beforehand (Exclusive,
  // ReadOnly, Temporary, ResultSet, SourceTable, SystemOpen, Repairing,
  // AlteringStructure); nothing when open. With InitializeOnly the caller
  // has set the table (SetDataTable) and only the cursor is set up. A
  // source table starts in physical order, any other cursor on the primary
  // index; both before the first record. A cursor opened for repair has no
  // index and no position. The directory's open errors propagate.
  void OpenCursor(bool InitializeOnly = false);
  // Gives the table back to the directory (freeing a temporary one with
  // FreeIfTemporary) and clears the field definitions, the buffers, the
  // position and every callback; nothing when closed.
  void CloseCursor(bool FreeIfTemporary = true);
  // Raises KOLVEX_TABLEOPEN when the cursor is open.
  void CheckNotOpen() const;

  // ---- Names ----
  // TableName can be set only while closed (CheckNotOpen); ErrorTableName,
  // the name errors report, at any time. Both keep the file name of the
  // value without its path ("\" or "/") and without the engine's data
  // extension (only that one, in any letter case), cut to
  // kMaxTableNameLength characters.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value);
  // ErrorTableName when set, else TableName.
  const std::string& ProperTableName() const;

  // ---- State flags (set before OpenCursor) ----
  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // Also forced by OpenCursor for a read-only or marked read-only table.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The table's files are marked read-only.
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool SourceTable() const { return FSourceTable; }
  void SetSourceTable(bool Value) { FSourceTable = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool Value) { FSystemOpen = Value; }
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool Value) { FRepairing = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  // Skips the change detection that stands in for the read lock.
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }

  // ---- Owner and table ----
  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const;
  std::string ProperDataDirectoryName() const;
  bool IsRemote() const;
  // The session's progress step in percent.
  uint16_t ProgressPercent() const;
  // The shared table while open, else null.
  TDataTable* DataTable() const { return FDataTable; }
  // The table an OpenCursor with InitializeOnly sets up (CheckNotOpen).
  void SetDataTable(TDataTable* Value);
  // The following need an open cursor.
  bool InTransaction() const;
  int32_t PhysicalRecordsUsed() const;
  int32_t PhysicalPagesUsed() const;
  int32_t PhysicalBlocksUsed() const;
  uint16_t PhysicalFieldCount() const;
  int32_t PhysicalRecordSize() const;
  uint16_t BlobFieldCount() const;

  // ---- Buffers (while open) ----
  TRecord* CurrentRecord() const { return FCurrentRecord.get(); }
  TRecord* LastRecord() const { return FLastRecord.get(); }
  TPage* CurrentPage() const { return FCurrentPage.get(); }

  // ---- Field definitions ----
  // Logical fields, and the record size with the computed fields; 0 while
  // closed.
  uint16_t FieldCount() const { return FFieldCount; }
  uint16_t RecordSize() const { return FRecordSize; }
  // The character map of the table's locale while open, else null.
  const TLocaleCharMap* CharMap() const { return FCharMap; }
  bool HasValidityChecks() const { return FHasValidityChecks; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasAutoIncFields() const { return FHasAutoIncFields; }
  // The logical field at position FieldNum (1-based) or, while the structure
  // is being altered, the one whose FieldNum is FieldNum; null when none.
  const TFieldDefinition* GetFieldDefinition(int32_t FieldNum) const;
  // The same rule over the table's own definitions (open cursor).
  const TFieldDefinition* GetPhysicalFieldDefinition(int32_t FieldNum) const;
  // The cursor's copies of the table's definitions, with the summary flags
  // and, unless a result set, the origin of each field ("table.field").
  void BuildFieldDefinitions();
  void FreeFieldDefinitions();
  // A result set presents these fields instead of the table's: computed
  // fields are laid out after the physical record, each taking a null flag
  // and its DataSize.
  void SetFieldMapping(std::span<const TFieldDefinition> NewFieldDefinitions);
  // Lays out the computed fields of the cursor's own definitions and fills
  // the origin of each field.
  void SetDefaultFieldMapping();

  // ---- Values from the table's header ----
  // Open: the shared table's. Closed: read from the data file on disk, which
  // must exist; an encrypted table asks the session for its password
  // (KOLVEX_NOTSUFFTABLERIGHTS when none is given).
  int32_t BlobBlockSize() const;
  // Without the block header.
  int32_t BlobBlockBufferSize() const;
  int32_t IndexPageSize() const;
  // Without the page header.
  int32_t IndexPageBufferSize() const;
  int32_t LocaleID() const;
  uint16_t UserMajorVersion() const;
  uint16_t UserMinorVersion() const;
  // The table file version as text ("4.00").
  std::string VersionNum() const;
  std::string Description() const;
  // Local date-time, days since 1899-12-30.
  double LastUpdated() const;
  bool Encrypted() const;
  std::string Password() const;
  int32_t LastAutoIncID() const;
  // Open cursor only.
  void SetLastAutoIncID(int32_t Value);

  // ---- Current index ----
  // Makes IndexPos current without refreshing anything: nothing when it is
  // current already; physical order (kPhysicalOrderSlot) also puts the
  // filters in effect, since physical navigation runs over the filter
  // bitmap. Raises KOLVEX_INDEXCORRUPT for a key field the table lacks.
  void SelectIndex(uint8_t IndexPos);
  const TIndexKeyDescription& IndexDescription() const { return FIndex; }
  uint8_t IndexPos() const { return FIndex.FIndexPos; }
  const std::string& IndexName() const { return FIndex.FIndexName; }
  bool IsPhysicalNavigation() const { return FIndex.FIndexPos == kPhysicalOrderSlot; }

  // ---- Position, range and filters ----
  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }
  bool RangeInEffect() const { return FRangeInEffect; }
  bool FiltersInEffect() const { return FFiltersInEffect; }
  // Sequence numbers of the first and last entry of the range: 1 and the
  // table's record count without a range.
  int32_t BeginSequenceNumber() const { return FBeginSequenceNumber; }
  int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
  // Before the first record of the current order.
  void SetToBegin();
  // Frees the keys of the filter key list.
  void ClearFilterKeys();

  // ---- Change detection and read locks ----
  // The table's update stamps as last synchronised (the BLOB stamp 0 for a
  // table without BLOB fields).
  int32_t LastDataUpdateStamp() const { return FLastDataUpdateStamp; }
  int32_t LastIndexUpdateStamp() const { return FLastIndexUpdateStamp; }
  int32_t LastBlobUpdateStamp() const { return FLastBlobUpdateStamp; }
  void SynchLastUpdateStamps();
  // False for an exclusive cursor or a table marked read-only; otherwise
  // whether any of the table's three stamps differs from the cursor's.
  bool PerformChangeDetection() const;
  // Re-synchronises when change detection reports a change, unless
  // NoCursorChangeDetection.
  void CheckForChanges();
  // What every reading operation does first: the read lock under the
  // session's strict change detection, else CheckForChanges. Pair it with
  // ReadUnlockTable on every path.
  void ReadLockOrDetectChanges();
  // Re-synchronises unconditionally.
  void ForceRefresh();
  // Brings the cursor up to date: the read lock, then its release.
  void Refresh();
  // Takes the table read lock and re-synchronises when the lock showed
  // another process's change or change detection reports one; the lock is
  // given back when the re-synchronisation raises. Nothing for an exclusive
  // cursor or a table marked read-only.
  void ReadLockTable();
  void ReadUnlockTable();
  // For the caches: takes the table read lock without re-synchronising;
  // true when it showed another process's change. False, taking nothing,
  // for an exclusive cursor or a table marked read-only.
  bool ReadLockTableNoRefresh() override;
  // For the caches: the records a data-cache miss reads in Direction.
  int32_t GetReadAheadCount(uint8_t Direction) override;
  int32_t RecordsToRead() const { return FRecordsToRead; }
  void SetRecordsToRead(int32_t Value) { FRecordsToRead = Value; }

  // ---- Records (open cursor) ----
  // Record RecordNum held in Record, sized to RecordSize. ReadAhead with a
  // Direction (kReadForward, or backward) lets a miss read RecordsToRead
  // records at once. With SetOriginalNumber a live record is stamped with
  // RecordNum, except in cached-updates mode. False, and Record empty, when
  // the table changed: CheckForChanges and start over.
  [[nodiscard]] bool GetRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                               TRecordHold& Record, bool SetOriginalNumber);
  // Gives the record back to the cache now; a dirty one waits for the flush.
  void PutRecord(TRecordHold& Record);
  // The slot a new record takes, held in Record and stamped with its number:
  // the head of the free chain, which moves on to the next deleted slot, or
  // a new slot after the last. Under the table's write lock (or exclusive);
  // false when the table changed nevertheless. A chain head that is not a
  // deleted slot, or whose link leaves the file or loops onto itself,
  // raises KOLVEX_FILECORRUPT.
  [[nodiscard]] bool PopFreeRecord(TRecordHold& Record);
  // Marks Record deleted; outside cached-updates mode it also heads the free
  // chain, linked to the former head (0 when that was the slot after the
  // last).
  void PushFreeRecord(TRecord& Record);
  // The slot a new record takes (the chain's head, else the one after the
  // last) / the header's chain head (0: none).
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);

  // The fixed header of a record image (data_file.h): status, slot number,
  // RecordID and record hash.
  static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
  static void PutRecordStatus(uint8_t* RecordBuffer, uint8_t Value);
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static void PutRecordNo(uint8_t* RecordBuffer, int32_t Value);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);
  static void PutRecordID(uint8_t* RecordBuffer, int32_t Value);
  static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
  static void PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value);

  // The signature a BLOB field's value carries in the record image, after
  // its null flag and first-block number; the field by logical or physical
  // number. KOLVEX_OUTOFRANGE for no such field, KOLVEX_NOTABLOB for a field
  // that is not a BLOB.
  int32_t GetBlobSignature(int32_t FieldNum, const uint8_t* RecordBuffer,
                           bool UsePhysicalFields) const;
  void PutBlobSignature(int32_t FieldNum, uint8_t* RecordBuffer, int32_t Signature,
                        bool UsePhysicalFields) const;

  // The table's counters (open cursor; LastAutoIncID above).
  int32_t LastRecordID() const;
  void SetLastRecordID(int32_t Value);
  int32_t NextRecordID();
  int32_t LastBlobSignature() const;
  void SetLastBlobSignature(int32_t Value);
  int32_t NextBlobSignature();
  int32_t TotalRecordCount() const;
  void SetTotalRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();

  // ---- BLOB blocks (open cursor on a table with BLOB fields) ----
  // The block a new block takes / the header's free-chain head (0: none).
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  // Block BlockNum held in Block; with ReadAhead a miss reads up to
  // ReadAheadBlocks blocks forward at once. False, and Block empty, when the
  // table changed: CheckForChanges and start over.
  [[nodiscard]] bool GetBlock(int32_t BlockNum, bool ReadAhead, int32_t ReadAheadBlocks,
                              TBlockHold& Block);
  // The head of the free chain, or a new block, zeroed and dirty (see
  // TBlobFile::AllocateBlobBlock).
  TBlockHold AllocateBlobBlock();
  // Gives the block back to the cache now.
  void PutBlock(TBlockHold& Block);
  // The reader the BLOB cache asks on the cursor's behalf: the cursor's read
  // lock, and the block count GetBlock asked for.
  TCacheReader& BlockReader() { return FBlockReader; }

  // ---- Callbacks ----
  // Each stores the routine (null removes it) with its client object.
  // CloseCursor removes them all: install them after each open.
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback* Callback);
  void SetLogCallback(void* ClientData, pLogCallback* Callback);
  void SetProgressCallback(void* ClientData, pProgressCallback* Callback);
  void SetDataLostCallback(void* ClientData, pDataLostCallback* Callback);
  // Call the installed routine, if any.
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage);
  void DoProgress(uint16_t PercentDone);
  void DoDataLost(TDataLossCause Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking);
  // Points the client object of every installed callback at NewClientData.
  void CheckCallbacks(void* NewClientData) override;

 private:
  // The BLOB cache's reader: the block read-ahead count is GetBlock's.
  class TBlobBlockReader final : public TCacheReader {
   public:
    explicit TBlobBlockReader(TDataCursor& Cursor) : FCursor(Cursor) {}
    int32_t GetReadAheadCount(uint8_t) override { return FCursor.FReadAheadBlocks; }
    bool ReadLockTableNoRefresh() override { return FCursor.ReadLockTableNoRefresh(); }

   private:
    TDataCursor& FCursor;
  };

  // The open table.
  TDataTable& Table() const;
  // Raises ErrorCode naming this cursor's table and database.
  [[noreturn]] void RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName = {}) const;
  // The table-name normalisation of SetTableName and SetErrorTableName.
  static std::string NormalizedTableName(const std::string& Value);
  // OpenCursor's work once the table is held.
  void InitializeCursor();
  // CloseCursor's work on the cursor's own state.
  void ClearCursorState();
  // The header of the closed table TableName, read from disk.
  TClosedDataHeader ClosedDataHeader() const;
  // Exclusive or marked read-only: nobody else changes the table, so the
  // cursor takes no locks and detects no changes.
  bool TakesNoLocks() const { return FExclusive || FMarkedReadOnly; }
  // Whether this process holds the table's read lock.
  bool TableReadLocked() const;
  // The rebuild of the range and filter bitmaps after a change.
  void RefreshRangeAndFilters();
  // Finds the current record again after a change.
  void RepositionCurrentRecord();
  // Takes Definitions as the cursor's own, with their computed fields laid
  // out after the physical record; KOLVEX_RECTOOBIG, changing nothing, when
  // they do not fit in a record.
  void ApplyFieldLayout(std::vector<TFieldDefinition> Definitions);
  // The origin of each field (table, field number, database).
  void FillFieldOrigins();
  // The BLOB field FieldNum (GetBlobSignature).
  const TFieldDefinition& BlobField(int32_t FieldNum, bool UsePhysicalFields) const;

  // Owner and table.
  TDataDirectory& FDataDirectory;
  TDataTable* FDataTable = nullptr;
  std::string FTableName;
  std::string FErrorTableName;

  // Update stamps as last synchronised.
  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;

  // State flags.
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;

  // The current record and three working records, and the copy of the leaf
  // page of the position; free-standing buffers of the table, while open.
  std::unique_ptr<TRecord> FCurrentRecord;
  std::unique_ptr<TRecord> FLastRecord;
  std::unique_ptr<TRecord> FScratchRecord;
  std::unique_ptr<TRecord> FHashRecord;
  std::unique_ptr<TPage> FCurrentPage;

  // Callbacks.
  TCursorCallback<pSteppedProgressCallback> FSteppedProgressCallback;
  TCursorCallback<pLogCallback> FLogCallback;
  TCursorCallback<pProgressCallback> FProgressCallback;
  TCursorCallback<pDataLostCallback> FDataLostCallback;

  // Position: in index order the entry FCurKeyCounter of FCurrentPage, the
  // FSequenceNumber-th of the index; in physical order record
  // FCurRecordNumber.
  int32_t FSequenceNumber = 0;
  int32_t FCurKeyCounter = 0;
  int32_t FCurRecordNumber = 0;
  bool FBOF = false;
  bool FEOF = false;

  // The current index (FIndex.FIndexPos: a slot, kPhysicalOrderSlot, or
  // kNoIndexSlot before one is chosen).
  TIndexKeyDescription FIndex;

  // Range: sequence numbers of its first and last entry, the number of
  // records in it that pass the filters, and its begin and end keys.
  int32_t FBeginSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
  int32_t FFilterRecordCount = 0;
  std::array<uint8_t, kKeyBufferSize> FBeginBuffer{};
  std::array<uint8_t, kKeyBufferSize> FEndBuffer{};
  bool FRangeInEffect = false;

  // Filters: in effect; the records (by physical number) that pass them and
  // those in the range; the sorted keys of the passing records in the order
  // of slot FFilterKeyIndexPos, and the position in that list.
  bool FFiltersInEffect = false;
  TDataBitmap FFilterBitmap;
  TDataBitmap FRangeBitmap;
  std::vector<std::vector<uint8_t>> FFilterKeys;
  int32_t FFilterKeyIndexPos = 0;
  int32_t FFilterKeyPos = 0;

  // Fields: the cursor's own definitions of its logical fields 1..FFieldCount,
  // the table's locale and character map, the record size with computed
  // fields, and the summary flags.
  std::vector<TFieldDefinition> FFieldDefinitions;
  int32_t FLocaleID = 0;
  const TLocaleCharMap* FCharMap = nullptr;
  uint16_t FFieldCount = 0;
  uint16_t FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;

  // Read-ahead: records a data-cache miss reads, blocks a BLOB-cache miss
  // reads (set by GetBlock).
  int32_t FRecordsToRead = 1;
  int32_t FReadAheadBlocks = 1;
  TBlobBlockReader FBlockReader{*this};

  bool FNoCursorChangeDetection = false;
};

}  // namespace kolvex
