// TCursorCore: what every concern of a cursor (TReadCursor) stands on.
//
// The core holds the cursor's table and its private copies of what it works
// with: the names and flags set before an open, the field definitions and
// the access to field images, the values of the table's header, the current
// index's description and tree, the record and BLOB-block fetches through
// the table's caches, the callbacks, and the remote cursor's exchanges with
// its server. It keeps the state every concern reads: the update stamps, the
// position and the range (cursor_state.h states their invariants).
//
// Change detection and the read lock are the core's: every reading
// operation begins with ReadLockOrDetectChanges and ends with
// ReadUnlockTable on every path; a stamp that moved re-synchronises the
// cursor through the hooks the concerns above implement (the range and
// filter bitmaps, then the position). A fetch that answers false found the
// table changed by another process: the caller gives back what it holds,
// calls CheckForChanges and starts over.
//
// The concerns stand on the core one above the other, each a class with its
// own state: full-text words (TTextWordCursor), BLOB values
// (TBlobValueCursor), filters and their bitmaps (TFilteredCursor), positioning
// and navigation (TPositionedCursor), ranges and finds (TRangeFindCursor);
// TReadCursor on top opens and closes the whole. None is made on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/handle_objects.h"
#include "engine/core/cache/cache_reader.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/kept_record_sets.h"
#include "engine/core/database/registered_objects.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_page.h"
#include "engine/core/text/data_locale.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/closed_table_header.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "engine/cursor/read/cursor_state.h"
#include "engine/cursor/read/expression_fields.h"
#include "engine/cursor/read/remote_cursor_state.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

class TCallbackObject;
class TDataDirectory;
class TDataSession;
class TDataTable;
class TReadCursor;
struct TLocalDateTime;

class TCursorCore : public THandleObject, public TRegisteredCursor, public TCacheReader {
 public:
  // Table names are cut to this many characters.
  static constexpr std::size_t kMaxTableNameLength = 60;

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
  // Raises ErrorCode naming this cursor's table and database.
  [[noreturn]] void RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName = {}) const;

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
  // An object of the cursor's owner for the engine's record callbacks (the
  // record they hand to handlers), freed with the cursor.
  TCallbackObject* CallbackRecordObject() const { return FCallbackRecordObject.get(); }
  void SetCallbackRecordObject(std::unique_ptr<TCallbackObject> Value);
  std::string ProperDataDirectoryName() const;
  // Inline: every reading step asks it several times.
  bool IsRemote() const { return FDataDirectory.DataSession().IsRemote(); }
  // The server's id of the cursor of a remote session, made with the cursor.
  int32_t RemoteID() const { return FRemoteID; }
  // One request of a remote cursor: its id, then the blocks PackArguments
  // appends. The server's progress, stepped-progress and log callbacks
  // reach this cursor's callbacks, and its data-lost question is answered
  // by DoDataLost.
  void RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                      const TRemoteUnpackBlocks& UnpackBlocks = {});
  // The bookmark, BOF and EOF of the client's position: where the server
  // starts a request from.
  void PackRemotePosition(TRemotePacker& Request) const;
  // A request that answers the cursor state, after what UnpackResult reads
  // first (none: nothing). Records kept from a block are dropped first.
  void RemoteStateExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                           const TRemoteUnpackBlocks& UnpackResult = {});
  // Raises KOLVEX_REMOTEINVREQUEST on a remote cursor: the gate of every
  // operation that works on the table's files (the read and write locks,
  // change detection, selecting an index, whole-table and index work), whose remote request is not
  // built, so that such a cursor fails plainly instead of reading files it
  // does not have.
  void CheckLocalOperation() const;
  // The server's cursor state from Reply: the sequence number, the current
  // record number, the record count, the table's changing header values,
  // the bookmark (BookmarkSize bytes once an index is selected), BOF and
  // EOF.
  void UnpackCursorInfo(TRemoteUnpacker& Reply);
  // Whether the server's cursor stands where this one does: false while
  // records of a block wait to be taken.
  bool ServerSynched() const { return FRemote.FKeptRecords.empty(); }
  // The session's progress step in percent.
  uint16_t ProgressPercent() const;
  // The shared table while open, else null.
  TDataTable* DataTable() const { return FDataTable; }
  // The open table.
  TDataTable& Table() const;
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
  TRecord* CurrentRecord() const {
    SettlePosition();
    return FCurrentRecord.get();
  }
  TRecord* LastRecord() const { return FLastRecord.get(); }
  TPage* CurrentPage() const {
    SettlePosition();
    return FCurrentPage.get();
  }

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

  // ---- Computed fields (expression_fields.cpp) ----
  // The calculator of the computed fields' values; not owned, null for none.
  void SetExpressionFieldCalculator(TExpressionFieldCalculator* Calculator) {
    FExpressionFieldCalculator = Calculator;
  }
  // Stores the value of every computed field with an expression into
  // RecordBuffer, in field order (NULL when the value is). Nothing without
  // computed fields or a calculator, or while a calculation is running.
  void CalculateExpressionFields(uint8_t* RecordBuffer);
  // Set while a field of a record is read for a calculation, so that the
  // read starts no calculation of its own.
  bool ExpressionCalculationRunning() const { return FExpressionCalculationRunning; }
  void SetExpressionCalculationRunning(bool Value) { FExpressionCalculationRunning = Value; }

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
  // The header of the closed table TableName, read from disk, or on a
  // remote session the server's (REQUEST_GETDATAHEADER).
  TClosedDataHeader ClosedDataHeader() const;

  // ---- Current index ----
  // The index definitions changed: the selected slot's description and
  // the held ones of every slot are loaded again on their next use.
  void DropIndexDescriptions();
  const TIndexKeyDescription& IndexDescription() const { return FIndex; }
  // The descriptions of slots 0..IndexCount (FIndexDescriptions), loaded
  // when none are held or the index count moved.
  const std::vector<TIndexKeyDescription>& IndexDescriptions();
  // A tree of slot Slot (0..IndexCount) over its held description.
  TIndexTree IndexTreeOf(uint8_t Slot);
  uint8_t IndexPos() const { return FIndex.FIndexPos; }
  const std::string& IndexName() const { return FIndex.FIndexName; }
  bool IsPhysicalNavigation() const { return FIndex.FIndexPos == kPhysicalOrderSlot; }

  // ---- Position and range (the state every concern reads) ----
  bool IsBOF() const {
    SettlePosition();
    return FPosition.FBOF;
  }
  bool IsEOF() const {
    SettlePosition();
    return FPosition.FEOF;
  }
  bool RangeInEffect() const { return FRange.FRangeInEffect; }
  // Sequence numbers of the first and last entry of the range: 1 and the
  // table's record count without a range.
  int32_t BeginSequenceNumber() const { return FRange.FBeginSequenceNumber; }
  int32_t EndSequenceNumber() const { return FRange.FEndSequenceNumber; }

  // The tree of the current slot; null in physical order and before an index
  // is selected.
  TIndexTree* IndexTree() const { return FIndexTree.get(); }

  // ---- Change detection and read locks ----
  // The table's update stamps as last synchronised (the BLOB stamp 0 for a
  // table without BLOB fields).
  int32_t LastDataUpdateStamp() const { return FStamps.FLastDataUpdateStamp; }
  int32_t LastIndexUpdateStamp() const { return FStamps.FLastIndexUpdateStamp; }
  int32_t LastBlobUpdateStamp() const { return FStamps.FLastBlobUpdateStamp; }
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
  // ReadLockTable, unless the session's change detection is not strict and
  // the table's change count shows no other process changed it since the
  // caches were in step (TDataTable::UnchangedWhileUnlocked): then the
  // lock would find nothing, and the cursor's own change detection stands
  // in for it as for every reading operation. Pair it with ReadUnlockTable,
  // which also gives back a lock a cache miss took.
  void ReadLockUnlessUnchanged();
  // For the caches: takes the table read lock without re-synchronising
  // (none where the table's change count lets the miss read without it,
  // TDataTable::ReadLockForMiss); true when it showed another process's
  // change. False, taking nothing, for an exclusive cursor or a table
  // marked read-only.
  bool ReadLockTableNoRefresh() override;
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
  // Record RecordNum copied into Target (sized to RecordSize), reading ahead
  // in Direction without holding a cached block, and stamped as GetRecord
  // with SetOriginalNumber does; false when the table changed, as GetRecord.
  [[nodiscard]] bool CopyRecord(int32_t RecordNum, uint8_t Direction, TRecord& Target);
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
  // The installed routine and its client object, for an operation that
  // installs them on another cursor or again after a close.
  TCursorCallback<pSteppedProgressCallback> SteppedProgressCallback() const {
    return FSteppedProgressCallback;
  }
  TCursorCallback<pLogCallback> LogCallback() const { return FLogCallback; }
  // Call the installed routine, if any.
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage);
  void DoProgress(uint16_t PercentDone);
  void DoDataLost(TDataLossCause Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking);
  // The cached-updates copy's callback: what CacheError asks, and its answers.
  static constexpr uint8_t kCacheInsert = 0;
  static constexpr uint8_t kCacheUpdate = 1;
  static constexpr uint8_t kCacheDelete = 2;
  static constexpr uint8_t kCacheResponseFail = 0;
  static constexpr uint8_t kCacheResponseAbort = 1;
  static constexpr uint8_t kCacheResponseRetry = 2;
  // Null Callback clears it.
  void SetCacheErrorCallback(void* ClientData, pCacheErrorCallback* Callback);
  // Points the client object of every installed callback at NewClientData.
  void CheckCallbacks(void* NewClientData) override;

  // ---- Field access (field_access.cpp) ----
  // FieldNum counts logical fields (GetField, PutField) or the table's own
  // (the physical forms, -1 "RecordID" and -2 "RecordHash" included), by
  // position, or by FieldNum while the structure is being altered. An
  // unknown field raises KOLVEX_OUTOFRANGE naming the number. The buffers
  // are the caller's: a record image of RecordSize (PhysicalRecordSize) bytes
  // and a value of the field's DataSize (4 bytes for a BLOB).

  // IsBlank: the null flag is not 1 (never for the hidden fields). With a
  // FieldBuffer the value bytes are copied too, NULL or not.
  void GetField(int32_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                bool& IsBlank) const;
  void GetPhysicalField(int32_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                        bool& IsBlank) const;
  static void GetFieldByDefinition(const TFieldDefinition& Field, const uint8_t* RecordBuffer,
                                   void* FieldBuffer, bool& IsBlank);
  // The bytes GetFieldByDefinition copies, where they stand in
  // RecordBuffer, and their count; IsBlank as it sets it.
  static std::span<const uint8_t> StoredFieldBytes(const TFieldDefinition& Field,
                                                   const uint8_t* RecordBuffer, bool& IsBlank);
  // Stores a value: a string is cut to Length characters, loses its
  // trailing blanks (not a fixed-length one), takes the field's CharCase
  // under the table's locale, and is NULL when empty; a boolean stores 0 or
  // 1; a BLOB takes the first four bytes (a block number, or the negated
  // handle of a value open in the cursor, which is NULL when BlobEmpty). A
  // null FieldBuffer makes the field NULL; a BLOB keeps its block number, so
  // that its chain stays the record's. Computed fields are written only
  // WriteToExpressions (never by PutPhysicalField), the hidden fields never.
  void PutField(int32_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                bool WriteToExpressions, bool BlobEmpty);
  void PutPhysicalField(int32_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                        bool BlobEmpty);
  void PutFieldByDefinition(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                            const void* FieldBuffer, bool WriteToExpressions, bool BlobEmpty) const;
  // The value of field From in FromRecord stored into field To of
  // ToRecord as getting it and putting it would store it, without the
  // round trip: both fields of the same type and size, not a BLOB, neither
  // hidden nor To computed, and a string only into a field that keeps its
  // character case. A NULL leaves To as it is. False, with nothing done,
  // for any other pair of fields.
  static bool CopyStoredValue(const TFieldDefinition& From, const uint8_t* FromRecord,
                              const TFieldDefinition& To, uint8_t* ToRecord);
  // Definitions; each raises KOLVEX_OUTOFRANGE with the position, number or
  // name it did not find. Logical ones by position 1..FieldCount, FieldNum
  // or name (ignoring case); physical ones from the table, where -1 and -2
  // and the names "RecordID" and "RecordHash" give the hidden fields.
  const TFieldDefinition& GetFieldDefinitionByPos(int32_t FieldIndex) const;
  const TFieldDefinition& GetFieldDefinitionByNumber(int32_t FieldNum) const;
  const TFieldDefinition& GetFieldDefinitionByName(std::string_view NameOfField) const;
  bool FieldExists(std::string_view NameOfField) const;
  const TFieldDefinition& GetPhysicalFieldDefinitionByPos(int32_t FieldIndex) const;
  const TFieldDefinition& GetPhysicalFieldDefinitionByNumber(int32_t FieldNum) const;
  const TFieldDefinition& GetPhysicalFieldDefinitionByName(std::string_view NameOfField) const;
  // -1, -2, or the field's position; 0 when the table has no such field.
  int32_t GetPhysicalFieldNumber(std::string_view NameOfField) const;
  // The table field behind the logical field NameOfField; null for a field
  // that comes from no table field.
  const TFieldDefinition* GetPhysicalFieldDefinitionForFieldName(
      std::string_view NameOfField) const;
  // Replaces the logical definition at FieldIndex / forwards to the table,
  // which takes over only what may change in place.
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
  void UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
  // Slot 0..31 of the table's index definitions.
  const TIndexDefinition& GetIndexDefinition(uint8_t CurIndexPos) const;

  // ---- Bookmarks (bookmarks.cpp) ----
  // A bookmark is the current key of the current index (unique: a
  // non-unique index's key ends with the RecordID) or, in physical order,
  // the record number as a little-endian int32.
  int32_t BookmarkSize() const;

  // ---- A pending reposition, errors, BLOB read-ahead ----
  // A change of order finds the current record in the new order when the
  // position is next needed (TCursorPosition::FRepositionPending), so that
  // a seek or a move to an end right after it costs no descent of its own.
  // SettlePosition finds it now, if pending: under the read lock the caller
  // holds (or with none needed), else under one taken for it. Every reader
  // of the position calls it; it is const as they are, since it changes
  // only how the position is held, not which it is.
  void SettlePosition() const {
    if (FPosition.FRepositionPending) FindPendingPosition();
  }
  // For an operation that sets a position of its own whatever the cursor
  // stood on (UnderReadLockNewPosition): whether a reposition was pending,
  // which is dropped; and its return, should the operation fail.
  bool DropPendingReposition();
  void RestorePendingReposition(bool Pending);
  // Raises ErrorCode with ErrorMsg naming this cursor's table and database;
  // nothing for 0.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;
  // BLOB blocks to read at once: the smaller of the blocks BLOB access asked
  // for and Count.
  int32_t GetBlobReadAheadCount(int32_t Count) const;
  // Block buffers (BlobBlockBufferSize bytes each) that hold the Size -
  // Offset bytes of a value from Offset on; 1 when there are none.
  int32_t BlobBlocksNeeded(int32_t Size, int32_t Offset) const;

  // ---- Kept record sets ----
  // The table's kept record sets (kept_record_sets.h) answer a walk or pass
  // only where the table's state as this process knows it (TableState) is
  // its files' state: under this process's read lock, whose taking brought
  // it up to date, on a table no other process changes, or while the
  // shared change count is the one the caches are in step with
  // (TDataTable::CountInStep), so that no process wrote since; reading
  // without the lock costs nothing then. Otherwise this takes the read lock
  // (ReadUnlockTable gives it back), as a cache miss would.
  enum class TTableStateProof : uint8_t {
    tpCurrent,      // proven without taking the lock
    tpLockTaken,    // this call took the lock, which found no change
    tpChangeFound,  // it took the lock, which found another process's
                    // change: the table's state moved, the cursor's not yet
  };
  TTableStateProof ProveTableState();
  // The table's state proven current by ProveTableState, any lock the proof
  // took given back; none when the proof found another process's change.
  std::optional<TTableState> ProvenTableState();
  // The table's state as this process knows it (table_state.h): what a
  // filter's bitmap and a kept set are built from.
  TTableState TableState() const;
  // The state with the change count in step with it: a walk or pass that
  // finds the same before and after it read that one state of the files
  // throughout, and may keep what it found as that state's.
  struct TSteadyState {
    TTableState State;
    std::optional<uint64_t> Count;
    bool operator==(const TSteadyState&) const = default;
  };
  TSteadyState SteadyState() const;

  // ---- New records (record_init.cpp) ----
  // Fills RecordSize bytes of RecordBuffer with zeros.
  void ClearRecord(uint8_t* RecordBuffer) const;
  // Clears RecordBuffer, then stores the Default of every physical field
  // that has one, BLOBs excepted, parsed from the locale-independent texts:
  // a string takes its text ("CURRENT_GUID", in any letter case, a new GUID
  // in braced form from the engine's random source); a date, time or
  // timestamp takes CURRENT_DATE, CURRENT_TIME or CURRENT_TIMESTAMP from the
  // engine's clock, read once per call (on a timestamp CURRENT_DATE is
  // midnight of today, CURRENT_TIME the time of day on 1899-12-30); booleans
  // and numbers their texts. A text that does not convert to the field's
  // type raises KOLVEX_INVALIDVCHKSTRUCT naming the field, leaving
  // RecordBuffer cleared. Data types without a text form get no default.
  void InitRecord(uint8_t* RecordBuffer);

  // ---- Header access (table_header.cpp) ----
  // The table's data header, open, closed or of an older version (closed
  // cursor: ReadClosedDataHeader's errors), and the password of an
  // encrypted one (empty when the session has none that opens it).
  void GetDataHeader(TDataHeader& Header, std::string& Password) const;
  // The open table's headers; a closed cursor leaves Header as it is.
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;

 protected:
  // A closed cursor of Owner; TReadCursor registers it.
  explicit TCursorCore(TDataDirectory& Owner) : FDataDirectory(Owner) {}
  ~TCursorCore() override = default;
  // Every part of a cursor is the TReadCursor it belongs to (the classes
  // below it are never made on their own): for the routines that take the
  // whole cursor.
  TReadCursor& Whole();

  // ---- What the concerns above answer ----
  // The re-synchronisation after a change of the table, the range or the
  // filters reaches the position and the filters, which sit above the core;
  // so do the server's questions about a record (for a callback filter, or
  // after a cached-update error, whose BLOB handles are given back).
  // The rebuild of the range and filter bitmaps after a change.
  virtual void RefreshRangeAndFilters() = 0;
  // Finds the current record again (RepositionCurrentRecord).
  virtual void RepositionCurrentRecord() = 0;
  // SettlePosition's work, which reaches the table.
  virtual void FindPendingPosition() const = 0;
  // Server callback type 1: the record the server sends, judged by the
  // first callback filter (false when there is none).
  virtual bool JudgeServerRecord(TRemoteUnpacker& Callback) = 0;
  // Server callback type 8: a cached-update error the server met (the new
  // and the old record, the operation, from servers of 4.19 on whether the
  // record is retried, and the error), which goes to CacheError; the result
  // is the response to answer.
  virtual uint8_t ServeRemoteCacheError(TRemoteUnpacker& Callback) = 0;

  // ---- Locks and names ----
  // The BLOB cache's reader: the block read-ahead count is GetBlock's.
  class TBlobBlockReader final : public TCacheReader {
   public:
    explicit TBlobBlockReader(TCursorCore& Cursor) : FCursor(Cursor) {}
    int32_t GetReadAheadCount(uint8_t) override { return FCursor.FReadAheadBlocks; }
    bool ReadLockTableNoRefresh() override { return FCursor.ReadLockTableNoRefresh(); }

   private:
    TCursorCore& FCursor;
  };
  // The table-name normalisation of SetTableName and SetErrorTableName.
  static std::string NormalizedTableName(const std::string& Value);
  // Exclusive or marked read-only: nobody else changes the table, so the
  // cursor takes no locks and detects no changes.
  bool TakesNoLocks() const { return FExclusive || FMarkedReadOnly; }
  // Whether this process holds the table's read lock.
  bool TableReadLocked() const;

  // ---- The current tree and the field layout ----
  TIndexTree& Tree() const;
  // Takes Definitions as the cursor's own, with their computed fields laid
  // out after the physical record; KOLVEX_RECTOOBIG, changing nothing, when
  // they do not fit in a record.
  void ApplyFieldLayout(std::vector<TFieldDefinition> Definitions);
  // The origin of each field (table, field number, database).
  void FillFieldOrigins();
  // The BLOB field FieldNum (GetBlobSignature).
  const TFieldDefinition& BlobField(int32_t FieldNum, bool UsePhysicalFields) const;

  // ---- Field access, the record of the position, locks ----
  // The definitions GetField and PutField (and their physical forms) use.
  const TFieldDefinition& FieldToAccess(int32_t FieldNum) const;
  const TFieldDefinition& PhysicalFieldToAccess(int32_t FieldNum) const;
  // Raises KOLVEX_OUTOFRANGE with Context as the field.
  [[noreturn]] void RaiseFieldNotFound(const std::string& Context) const;
  // The record of the position: FPosition.FCurRecordNumber in physical order,
  // the current entry's record in index order; 0 without one.
  int32_t CurrentPositionRecordNumber() const;
  // After a lock was asked for (LockTaken: a lock was newly taken):
  // re-synchronises when it showed a change or change detection reports
  // one; when that raises, Release gives back a lock taken here, so that a
  // raising lock call leaves nothing held.
  void ResynchronizeUnderLock(bool Changed, bool LockTaken, const std::function<void()>& Release);
  // What every operation does once it holds the read lock (or needs none):
  // a pending reposition is done; should it fail, it stays pending.
  void RepositionIfPending();
  // Whether this process holds the table's write lock.
  bool TableWriteLocked() const;

  // ---- Field defaults ----
  // Physical field Field's Default stored into RecordBuffer at FieldPos, as
  // PutPhysicalField addresses it, the clock read as Now.
  void StoreFieldDefault(int32_t FieldPos, const TFieldDefinition& Field, uint8_t* RecordBuffer,
                         const TLocalDateTime& Now);
  // The number GetPhysicalField and PutPhysicalField take for Field, the
  // table's field at Position: its FieldNum while the structure is being
  // altered.
  int32_t PhysicalFieldAddress(int32_t Position, const TFieldDefinition& Field) const {
    return FAlteringStructure ? Field.FieldNum : Position;
  }

  // ---- State ----
  // Owner and table.
  TDataDirectory& FDataDirectory;
  TDataTable* FDataTable = nullptr;
  std::string FTableName;
  std::string FErrorTableName;
  // State flags.
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  int32_t FRemoteID = 0;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;
  std::unique_ptr<TCallbackObject> FCallbackRecordObject;
  // The current record and three working records, and the copy of the leaf
  // page of the position; free-standing buffers of the table, while open.
  std::unique_ptr<TRecord> FCurrentRecord;
  std::unique_ptr<TRecord> FLastRecord;
  std::unique_ptr<TRecord> FScratchRecord;
  std::unique_ptr<TRecord> FHashRecord;
  std::unique_ptr<TPage> FCurrentPage;
  // The current slot's tree (none in physical order); it refers to FIndex.
  std::unique_ptr<TIndexTree> FIndexTree;
  // Callbacks.
  TCursorCallback<pSteppedProgressCallback> FSteppedProgressCallback;
  TCursorCallback<pLogCallback> FLogCallback;
  TCursorCallback<pProgressCallback> FProgressCallback;
  TCursorCallback<pDataLostCallback> FDataLostCallback;
  TCursorCallback<pCacheErrorCallback> FCacheErrorCallback;
  // The current index (FIndex.FIndexPos: a slot, kPhysicalOrderSlot, or
  // kNoIndexSlot before one is chosen).
  TIndexKeyDescription FIndex;
  // The descriptions of slots 0..IndexCount that every record change keys,
  // kept between changes instead of being loaded for each: emptied when an
  // index is (re)selected after a change of the definitions, when change
  // detection re-synchronises and when the cursor closes, then loaded again
  // on first use.
  std::vector<TIndexKeyDescription> FIndexDescriptions;
  // The state every concern reads (cursor_state.h): the update stamps as
  // last synchronised, the position and the range.
  TUpdateStamps FStamps;
  TCursorPosition FPosition;
  TCursorRange FRange;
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
  TExpressionFieldCalculator* FExpressionFieldCalculator = nullptr;
  bool FExpressionCalculationRunning = false;
  bool FHasAutoIncFields = false;
  // Read-ahead: records a data-cache miss reads, blocks a BLOB-cache miss
  // reads (set by GetBlock).
  int32_t FRecordsToRead = 1;
  int32_t FReadAheadBlocks = 1;
  TBlobBlockReader FBlockReader{*this};
  bool FNoCursorChangeDetection = false;
  // What an open takes of its table: the read-only flags, the locale and
  // its character map, the field count, record size and field definitions,
  // and the four record buffers.
  void TakeTableLayout();

  // ---- The remote branch (remote_cursor.cpp) ----
  // KOLVEX_UNCOMPRESS unless the bookmark of the last state is
  // BookmarkSize bytes: for the open, whose state comes before the index.
  void CheckRemoteBookmark() const;
  // A cursor state of Reply into Step, checked whole before anything of it
  // is taken (the table's values go to the table as they come); then taken
  // into the position and FRemote.
  void UnpackRemoteStep(TRemoteUnpacker& Reply, TRemoteCursorStep& Step);
  void TakeRemoteStep(const TRemoteCursorStep& Step);
  // REQUEST_REFRESH: the server brings its cursor up to date.
  void RemoteRefresh();
  // A request answered by its result (read by UnpackResult), the cursor
  // state and the record reached, which becomes the current record and is
  // copied to RecordBuffer when that is not null. Records kept from a block
  // are dropped first.
  void RemoteRecordExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                            const TRemoteUnpackBlocks& UnpackResult, uint8_t* RecordBuffer);
  // The server's answer for a closed table's header
  // (remote_table_requests.cpp).
  TClosedDataHeader RemoteDataHeader() const;
  void DropKeptRecords() {
    FRemote.FKeptRequest = 0;
    FRemote.FKeptRecords.clear();
  }
  // The record image of a reply (RecordSize bytes) into Record.
  void UnpackRemoteRecord(TRemoteUnpacker& Reply, std::vector<uint8_t>& Record) const;
  // Step's state and record taken, the record copied to RecordBuffer when
  // that is not null.
  void TakeRemoteRecordStep(const TRemoteCursorStep& Step, uint8_t* RecordBuffer);
  TRemoteCursorState FRemote;
};

}  // namespace kolvex
