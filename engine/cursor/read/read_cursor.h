// TReadCursor: one user's open view of one table.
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
// A cursor is used by one thread at a time, its session's.
//
// Remote cursors. On a remote session the server keeps the table and the
// cursor; this one mirrors them (remote_cursor.cpp): its table is a mirror
// of the server's header and definitions, filled as it opens, and each
// reply of navigation, record reads, finds and ranges carries the server's
// cursor state, which the cursor takes over. The local machinery (pages,
// trees, bitmaps, locks) stays unused: an operation whose request is not
// built raises KOLVEX_REMOTEINVREQUEST (CheckLocalOperation). A reply that
// does not fit (a short block, a count or an image past the reply) raises
// KOLVEX_UNCOMPRESS and leaves the state of the last sound reply.
#pragma once

#include <array>
#include <bitset>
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
#include "engine/core/database/kept_record_sets.h"
#include "engine/core/database/registered_objects.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_page.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/data_locale.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/closed_table_header.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "engine/cursor/read/cursor_state.h"
#include "engine/cursor/read/expression_fields.h"
#include "engine/cursor/read/filter.h"
#include "engine/cursor/read/optimize_level.h"
#include "engine/cursor/read/remote_cursor_state.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

class TCallbackObject;
class TDataDirectory;
class TDataSession;
class TDataTable;
struct TLocalDateTime;

class TReadCursor : public THandleObject, public TRegisteredCursor, public TCacheReader {
 public:
  // Table names are cut to this many characters.
  static constexpr std::size_t kMaxTableNameLength = 60;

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
  bool IsRemote() const;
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
  // A remote result set's mirror, as its statement's replies describe it:
  // the server's cursor (its id, table name and flags Exclusive,
  // Temporary, ResultSet, SourceTable; the cursor must be closed); the open
  // without a request, the table's static information read from Reply when
  // sent; the field mapping (the fields' sizes and places checked against
  // the record: KOLVEX_UNCOMPRESS); and after each execution the cursor
  // state and the index slot, with BLOB values and filters dropped and
  // neither filters nor a range in effect.
  void UnpackResultSetInfo(TRemoteUnpacker& Reply);
  void OpenRemoteResultSet(TRemoteUnpacker& Reply);
  void SetRemoteFieldMapping(std::span<const TFieldDefinition> NewFieldDefinitions);
  void UnpackResultSetCursorInfo(TRemoteUnpacker& Reply);
  void RefreshRemoteResultSet(TRemoteUnpacker& Reply);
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
  // Makes IndexPos current without refreshing the position: nothing when it
  // is current already. Filters are in effect in physical order
  // (kPhysicalOrderSlot), since physical navigation runs over the combined
  // bitmap, which is then combined anew; in index order only with active
  // filters. Raises KOLVEX_INDEXCORRUPT for a key field the table lacks.
  void SelectIndex(uint8_t IndexPos);
  // Loads slot IndexPos again even when it is the selected one, whose
  // definition changed.
  void ReselectIndex(uint8_t IndexPos);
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

  // ---- Position, range and filters ----
  bool IsBOF() const {
    SettlePosition();
    return FPosition.FBOF;
  }
  bool IsEOF() const {
    SettlePosition();
    return FPosition.FEOF;
  }
  bool RangeInEffect() const { return FRange.FRangeInEffect; }
  bool FiltersInEffect() const { return FFilterState.FFiltersInEffect; }
  // Whether the cursor carries a filter, active or not.
  bool HasFilters() const { return !FFilterState.FFilters.empty(); }
  // Sequence numbers of the first and last entry of the range: 1 and the
  // table's record count without a range.
  int32_t BeginSequenceNumber() const { return FRange.FBeginSequenceNumber; }
  int32_t EndSequenceNumber() const { return FRange.FEndSequenceNumber; }
  // Before the first record of the current order: the first visible record
  // is current with BOF set; with none, BOF and EOF are both set.
  void SetToBegin();
  // Frees the keys of the filter key list.
  void ClearFilterKeys();
  // The rebuild of the range and filter bitmaps after a change.
  void RefreshRangeAndFilters();

  // ---- Positioning (index_position.cpp) ----
  // Call these between ReadLockOrDetectChanges and ReadUnlockTable, as every
  // reading operation does. In index order a position is a leaf entry; the
  // visible entries are those between the range's begin and end keys (all
  // without a range) whose record passes FFilterState.FFilterBitmap when
  // filters are in effect. Range keys compare over the key fields
  // (KeyFieldsSize), so that a non-unique index's range ignores RecordIDs. A
  // descent that finds the table changed re-synchronises (CheckForChanges)
  // and starts over; an operation that never settles raises the index
  // corruption error. Finding nothing visible leaves the no-records state
  // (BOF and EOF set). Sequence numbers are the ranks of keys in the index:
  // an index with key statistics reads them off the lower-key counts of a
  // descent; one without counts keys along the leaf chain, from the first
  // leaf, when a range is set (its record count) or a record number is asked
  // for, and steps keep a rank once counted.

  // The tree of the current slot; null in physical order and before an index
  // is selected.
  TIndexTree* IndexTree() const { return FIndexTree.get(); }
  int32_t SequenceNumber() const {
    SettlePosition();
    return FPosition.FSequenceNumber;
  }
  // Restarts of positioning operations after changed-table reports, since
  // the cursor was made.
  int64_t PositionRestarts() const { return FPositionRestarts; }

  // Nearest: the first visible entry not below Key, else the last visible
  // one with EOF set; otherwise the equal entry or the last one below Key.
  // True when the entry reached equals Key over FKeySize and is visible.
  // RestoreEnds keeps a cursor that was at BOF or EOF there.
  bool SeekKey(const uint8_t* Key, bool Nearest, bool RestoreEnds);
  // Whether an entry equal to Key over the key fields (a non-unique index's
  // RecordID ignored) exists; it becomes current with BOF and EOF cleared.
  // Neither range nor filters apply.
  bool ExactSeek(const uint8_t* Key);
  // One attempt of an exact seek over FKeySize: false with Changed set when
  // the table changed (the caller re-synchronises and repeats).
  bool SeekFilterKey(const uint8_t* Key, bool& Changed);
  // Record N (1-based) of the visible records: before the first sets BOF,
  // past the last sets EOF.
  void SeekRecordNumber(int32_t N);
  // The range's first and last sequence numbers (1 and the table's record
  // count without a range, with filters or in physical order; 0 and 0 for
  // an empty range).
  void SetRangeSequenceNumbers();
  // No records: BOF and EOF set, counts and position cleared.
  void SetNoRecords();
  // The first / last visible record becomes current, BOF and EOF cleared.
  void PositionFirst();
  void PositionLast();
  // N visible records forward (N > 0) or back; short of them the cursor
  // stays on the last one reached with EOF (forward) or BOF (back) set.
  void MoveBy(int32_t N);
  // The visible records: with filters FFilterState.FFilterRecordCount, else
  // the range's.
  int32_t RecordCount() const;
  // The current record's 1-based number among the visible ones in index
  // order; 0 without records or in physical order.
  int32_t RecordNumber() const;
  // The key of the current entry.
  const uint8_t* CurrentKey() const {
    SettlePosition();
    return FCurrentPage->GetKey(FPosition.FCurKeyCounter);
  }
  // Binary search of the filter key list; Index is the key's position, or
  // the insertion point when false (0-based).
  bool FindFilterKey(const uint8_t* Key, int32_t& Index) const;
  // The entries of Page from Position on in Direction (1 forward, else
  // back), at most Count, whose record numbers continue the first one's by
  // one each: how many records one read can fetch ahead.
  static int32_t ContiguousKeyCount(const TPage& Page, int32_t Count, int32_t Position,
                                    int32_t Direction);

  // One step in key order along the leaf chain, the sequence number moved
  // with it. InRange steps fail on the first entry outside the range,
  // Filtered ones pass entries whose record fails FFilterState.FFilterBitmap.
  struct TStepResult {
    bool Succeeded = false;  // an acceptable entry was reached
    bool Moved = false;      // the position moved
    bool Changed = false;    // the table changed: start over
  };
  TStepResult StepNext(TLeafPosition& P) { return StepEntry(P, 1, false, false); }
  TStepResult StepPrior(TLeafPosition& P) { return StepEntry(P, -1, false, false); }
  TStepResult StepNextInRange(TLeafPosition& P) { return StepEntry(P, 1, true, false); }
  TStepResult StepPriorInRange(TLeafPosition& P) { return StepEntry(P, -1, true, false); }
  TStepResult StepNextFiltered(TLeafPosition& P) { return StepEntry(P, 1, false, true); }
  TStepResult StepPriorFiltered(TLeafPosition& P) { return StepEntry(P, -1, false, true); }
  TStepResult StepNextFilteredInRange(TLeafPosition& P) { return StepEntry(P, 1, true, true); }
  TStepResult StepPriorFilteredInRange(TLeafPosition& P) { return StepEntry(P, -1, true, true); }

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
  // Response 0 without a callback; BLOB handles the callback left open in
  // OldRecordBuffer are given back.
  void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                  const std::exception& E, uint8_t OperationType, bool Retrying, uint8_t& Response);
  // Points the client object of every installed callback at NewClientData.
  void CheckCallbacks(void* NewClientData) override;

  // ---- BLOB values ----
  // A BLOB field's value is opened into memory whole and addressed by a
  // handle of the cursor (1..kMaxOpenBlobs). While it is open the first four
  // bytes of the field's image after its flag byte hold the negated handle,
  // and the flag byte follows the value's size (1 above 0, else 0, NULL);
  // otherwise they hold the first block of the value's chain. FieldNum counts
  // logical fields, or physical ones with UsePhysicalFields.
  static constexpr int32_t kMaxOpenBlobs = 256;
  // The number in the field's image: a first block (>= 0) or a negated
  // handle; and its writing, with the flag byte following Size unless Size
  // is negative.
  static int32_t BlobImageNumber(const TFieldDefinition& Field, const uint8_t* RecordBuffer);
  static void PutBlobImageNumber(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                 int32_t Number, int32_t Size);
  // How a value is open: for reading, for writing (the only mode that may be
  // changed) or as a private copy that is never written back.
  static constexpr uint8_t kBlobOpenRead = 1;
  static constexpr uint8_t kBlobOpenWrite = 2;
  static constexpr uint8_t kBlobOpenCopy = 3;
  // Opens the value (or counts one more use of the open one) and gives its
  // size. A value read for a record whose chain was rewritten by another
  // user is read again from the record's slot: KOLVEX_KEYORRECDELETED when
  // the slot now holds another record or none, KOLVEX_MEMOCORRUPT when the
  // chain still disagrees. KOLVEX_INVALIDBLOBOFFSET for a handle in the image
  // that is not open, KOLVEX_OPENBLOBLIMIT when every handle is in use. A
  // SystemBlob is the engine's own, freed after each record change.
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                bool SystemBlob, int32_t& NewSize);
  // Gives back one use; the last puts the first block number back into the
  // image. KOLVEX_INVALIDBLOBHANDLE when the image holds no open handle (so
  // for the calls below).
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Copies up to ReadBytes bytes from Offset; ActualBytes is the count.
  void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, void* Buffer,
               int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields);
  // Writes WriteBytes bytes at Offset, growing the value (zeros between) /
  // sets its size; only a value open for writing changes.
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer,
               int32_t WriteBytes, bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                    bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                   bool UsePhysicalFields);
  // The image holds the handle of an open value.
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  TBlobBuffer& FindBlobBuffer(int32_t Handle);
  int32_t OpenBlobCount() const;

  // On all BLOB fields of a record. The values written by a record change
  // are those open in the cursor; the record is the slot they are written
  // for (its number at byte 1).
  // Every physical BLOB field opened for writing by the engine, emptied.
  void DeleteAllBlobs(uint8_t* RecordBuffer);
  // The first block numbers and signatures of Source go to Dest.
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields);
  // With ReuseBlockNumbers a value without a chain, or one read from another
  // record, takes the chain found in the record's image (the slot's own);
  // otherwise every value's first block goes into the record's image.
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers);
  // Every changed value gets the table's next signature, in the value and
  // the record's image; a value read from another record than the one
  // written starts a chain of its own, so that it never writes into the
  // chain of the record it was read from.
  void UpdateBlobSignatures(uint8_t* RecordBuffer);
  // Frees the record's values that are unchanged or the engine's.
  void CancelAllBlobs(uint8_t* RecordBuffer);
  // Every BLOB field opened as a private copy.
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // One use of every open value of the record given back, as FreeBlob.
  void ReleaseBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // On all open values: writes the changed ones into their chains (true when
  // any was); changed values of different records raise KOLVEX_MEMOCORRUPT,
  // writing nothing. Journal, unless null, keeps what the writes change.
  bool WriteDirtyBlobs(TBlobWriteJournal* Journal = nullptr);
  // Frees the engine's values, or all with ForceFree; images are not touched.
  // A remote cursor asks the server to do the same (REQUEST_FREEALLBLOBS)
  // unless NoRemoteCall: the server has freed them already.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);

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
  // The current position's bookmark; BookmarkSize zero bytes without a
  // current key.
  void GetBookmark(uint8_t* BookmarkBuffer) const;
  void ClearBookmark(uint8_t* BookmarkBuffer) const;
  // Positions on the bookmark: in index order the key, or with NearSet the
  // first key not below it; in physical order the record number clamped to
  // the used slots (0 leaves the position), then the nearest visible
  // record. True with NearSet, else whether the record reached is the one
  // bookmarked. Unless SuppressChangeDetection (the caller holds the read
  // lock) it runs as a reading operation.
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // -1, 0 or 1 in the order of the current index (physical: record numbers).
  int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;

  // ---- Navigation (navigation.cpp) ----
  // The public operations take ReadLockOrDetectChanges first and release
  // with ReadUnlockTable however they end. After each, FCurrentRecord holds
  // the current record (empty without one) and that record is visible, or
  // the cursor has no records (BOF and EOF both set).

  // After the last record of the current order: the last visible record is
  // current with EOF set; with none, BOF and EOF are both set.
  void SetToEnd();
  // Record Value (1-based) of the visible records becomes current; before
  // the first the cursor stands at BOF on the first, past the last at EOF
  // on the last. True when the cursor stands on record Value: in index
  // order when RecordNumber equals Value, in physical order (which has no
  // record numbers) when neither BOF nor EOF is set.
  bool SetToRecordNumber(int32_t Value);
  // Finds the current record again after the table, the range or the
  // filters changed: the same record, else the next one (by key in index
  // order, by record number in physical order), keeping BOF or EOF.
  void RepositionCurrentRecord();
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
  // Reads the current record into FCurrentRecord (sized to RecordSize),
  // reading ahead in Direction (0 none, 1 forward, 2 backward); without a
  // current record FCurrentRecord is emptied.
  void RefreshCurrentRecord(uint8_t Direction);
  // Record RecNumber becomes current (BOF and EOF cleared) and is read; a
  // number outside 1..PhysicalRecordsUsed only empties FCurrentRecord.
  // Gives back the read lock a cache miss of the fetch may have taken.
  void SetCurrentRecord(int32_t RecNumber);
  // Moves off a current record that is no longer visible (deleted, out of
  // the range, failing the filters): forward first for Direction 0 and 1
  // (then back, ending at EOF), backward first for 2 (then forward, ending
  // at BOF); with nothing visible BOF and EOF are both set.
  void VerifyCurrentRecord(uint8_t Direction);
  // In physical order and for N not 0: record N (clamped to the records in
  // the file), or the next visible one after it, else the last before it.
  void SetPhysicalRecordPosition(int32_t N);
  // The current record's number in the file: 0 without records.
  int32_t PhysicalRecordNumber() const;
  // Raises ErrorCode with ErrorMsg naming this cursor's table and database;
  // nothing for 0.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;
  // Records one read of the current record can fetch in Direction (1
  // forward, else backward), at most Count: in physical order
  // PhysicalReadAheadCount, in index order the entries of the current leaf
  // whose record numbers run on from the current one. Counted in
  // TotalReadAheads and TotalSizeReadAheads.
  int32_t GetRecordReadAheadCount(int32_t Count, uint8_t Direction);
  // From the current record (counted as 1) along FFilterState.FFilterBitmap in
  // Direction: each set bit adds 1; a gap of clear bits at most Count / 4 +
  // 2 long is passed when a set bit follows. Ends at Count, at the end of
  // the bitmap or at a longer gap.
  int32_t PhysicalReadAheadCount(int32_t Count, uint8_t Direction) const;
  // BLOB blocks to read at once: the smaller of the blocks BLOB access asked
  // for and Count.
  int32_t GetBlobReadAheadCount(int32_t Count) const;
  // Block buffers (BlobBlockBufferSize bytes each) that hold the Size -
  // Offset bytes of a value from Offset on; 1 when there are none.
  int32_t BlobBlocksNeeded(int32_t Size, int32_t Offset) const;
  // Read-ahead requests answered for records, and the records they asked.
  int32_t TotalReadAheads() const { return FTotalReadAheads; }
  int32_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }

  // ---- Full-text index ----
  // The table's word index lives in slot 31 ("Sys Text"): one key per
  // distinct word of each text-indexed field value of each record (a string
  // field, or a memo BLOB). The word parameters (stop words, space and
  // include characters) are read once per cursor from the slot's parameter
  // chain, or are the engine's defaults without one, and are written back
  // when the cursor closes after SetTextIndexParams changed them. The key
  // upkeep runs inside the record operations, under the table's write lock.

  // Loads the parameters unless loaded already.
  void GetTextIndexParams();
  // Reads the parameter chain, or takes the engine's defaults when the slot
  // has none; a broken chain raises KOLVEX_INDEXCORRUPT. A remote cursor
  // asks the server (REQUEST_TEXTINDEXPARAMS).
  void ReadTextIndexParams();
  // Replaces the parameters (StopWords null: none) and marks them to be
  // written when the cursor closes.
  void SetTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                          const TCharSet& IncludeChars);
  const TLocaleStringList& TextStopWords();
  const TCharSet& TextSpaceChars();
  const TCharSet& TextIncludeChars();
  // Whether physical field FieldNum is one of slot 31's key fields.
  bool IsTextIndexField(uint16_t FieldNum) const;
  // The text-indexed string and memo fields, in key order.
  std::vector<const TFieldDefinition*> TextIndexFields() const;
  // Splits Buffer (Size bytes) into WordList with the cursor's space and
  // include characters; PartialWords keeps a trailing "*", Occurrences
  // counts each word in its number.
  void BuildTextWordList(const std::string& TableName, const std::string& FieldName,
                         bool PartialWords, bool Occurrences, TLocaleStringList& WordList,
                         int32_t Size, const char* Buffer);
  // TEXTSEARCH and TEXTOCCURS on one value with the cursor's parameters:
  // every search word (a trailing "*" matching any value word it starts;
  // stop words ignored) must be among the value's words / the value words'
  // occurrences matched by the search words, summed. FieldNum is unused.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                  int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                  int32_t ValueWordBufferSize);
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                     int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                     int32_t ValueWordBufferSize);

  // ---- Filters (filter_list.cpp, filter_bitmaps.cpp, filter_upkeep.cpp) ----
  // A cursor carries at most kMaxFilters filters under handles 1..kMaxFilters,
  // in a list in evaluation order: a filter that starts from the existing
  // bitmaps follows every filter that does not. The combined bitmap holds
  // the records in the range that pass every active filter (in physical
  // order without any, the live records); FilterRecordCount counts them.
  // Every operation below that changes the list ends with the combined
  // bitmap, its count and the filter key list rebuilt and the current
  // record found again, under the table's read lock.
  static constexpr int32_t kMaxFilters = 64;
  // Judges the record in RecordBuffer, number RecordNumber: true passes.
  using TRecordJudge = std::function<bool(const uint8_t* RecordBuffer, int32_t RecordNumber)>;
  // KOLVEX_INTERNALLIMIT when the cursor has kMaxFilters filters.
  void CheckFilterLimit() const;
  // Takes Filter (inactive) into the list under the lowest free handle and
  // returns the handle; KOLVEX_INTERNALLIMIT, dropping Filter, when full.
  int32_t InsertFilter(std::unique_ptr<TFilter> Filter);
  // Adds an inactive filter that Callback judges (with ClientData);
  // KOLVEX_INVALIDFILTER "invalid filter specified" without a callback.
  void AddCallbackFilter(void* ClientData, pFilterFunction* Callback, bool UseExisting,
                         int32_t& FilterHandle);
  // KOLVEX_NOSUCHFILTER for an unknown handle.
  TFilter& FindFilter(int32_t FilterHandle) const;
  // Handle 0: every filter. NoRemoteCall: the server has dropped it already
  // (a remote cursor sends nothing).
  void DropFilter(int32_t FilterHandle, bool NoRemoteCall = false);
  // Handle 0: every filter. Activation rebuilds the filter's bitmap (all
  // active ones for 0) and times it (FilterExecutionTime); deactivation
  // rebuilds no filter's own bitmap.
  void ActivateFilter(int32_t FilterHandle);
  void DeactivateFilter(int32_t FilterHandle);
  // Lets ResetValues change the filter's outer values, then rebuilds it.
  void ResetFilter(int32_t FilterHandle, const std::function<void(TFilter&)>& ResetValues);
  // Frees every filter, first to last (closing the cursor does).
  void FreeAllFilters();
  // A remote cursor's filter, not yet in the list, made on the server:
  // REQUEST_ADDEXPRFILTER with the packed condition PackedTree (the server
  // frees it with the filter when FreeTokens) or, for a callback filter
  // (PackedTree null), REQUEST_ADDCALLBACKFILTER. The reply's number and
  // rating go to Filter. A remote cursor's filters are judged by the server
  // and keep no bitmap here; the server asks the client's judgement of a
  // record for a callback filter (JudgeServerRecord).
  void AddServerFilter(TFilter& Filter, const std::vector<uint8_t>* PackedTree, bool FreeTokens);
  // Filters are in effect with any active filter, and always in physical
  // order.
  void UpdateFiltersInEffect();
  // The ratings of every filter, active or not, combined as under AND in
  // list order; olNone without filters.
  TOptimizeLevel GetFilterOptimizeLevel() const;
  // Seconds the last activation spent rebuilding; 0 when the millisecond
  // tick did not advance.
  double FilterExecutionTime() const { return FFilterState.FFilterExecutionTime; }
  int32_t FilterRecordCount() const { return FFilterState.FFilterRecordCount; }
  // The sorted keys of the passing records, built for few of them.
  const std::vector<std::vector<uint8_t>>& FilterKeys() const { return FFilterState.FFilterKeys; }

  // Rebuilds one active filter's bitmap / every active filter's in list
  // order, each from the range (or every record), a filter that starts from
  // the existing bitmaps from those of the active filters before it.
  void RebuildFilter(TFilter& Filter);
  void UpdateAllFilters();
  // After a change of order (range cleared) on an unchanged table with the
  // same indexes: the filters built within the old range are rebuilt, as
  // RefreshRangeAndFilters does; bitmaps that judged every record are kept,
  // only combined anew with the key list of the new order.
  void RefreshFiltersForNewOrder();
  // With a range: the range bitmap scanned from the begin to the end key.
  void UpdateRangeBitmap();
  // The combined bitmap, sized to the table's record slots, and its count.
  void CombineFilterBitmaps();
  // The sorted key list of the combined bitmap's records in the current
  // index, when they are at most FFilterIndexThreshhold percent of the
  // record slots and no range is in effect; else empty. Gives back the read
  // lock after building. Also takes the active filters' key bounds in the
  // current index as the bound of the filtered walks.
  void BuildFilterKeys();
  // Upkeep of one record. Verify: whether the record is live, in the range
  // and passes every active filter, its range and filter bits set to match.
  // Update: after the record changed, its bits set to match (recombine,
  // then UpdateFilterKey). Delete: its bits cleared and the count lowered
  // when it was counted.
  bool VerifyRangeAndFilterRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  // Whether Filter's bit of the record is its judgement of the table in
  // state Table.
  bool FilterBitAnswers(const TFilter& Filter, const TTableState& Table,
                        int32_t RecordNumber) const;
  // The cursor changed a record and its upkeep the bits: no kept set
  // serves, and no filter's bitmap is a rebuild's alone.
  void ForgetBuildStates();
  void UpdateRangeAndFilterRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                       const uint8_t* OldRecordBuffer);
  void DeleteRangeAndFilterRecord(int32_t RecordNumber);
  void DeleteFilterKey(const uint8_t* RecordBuffer);
  // Judges records in physical order into Bitmap: UnderAnd only its set
  // bits, else every record slot. Deleted records and records that fail
  // leave it; a record that vanishes while judged (KOLVEX_KEYORRECDELETED)
  // leaves it and the pass goes on. The read lock is given back after every
  // max(1, candidates / FMaxReadLockCount) records, so that writers get in.
  void EvaluateFilterRecords(TDataBitmap& Bitmap, TFilter& Filter, bool UnderAnd);
  void EvaluateFilterRecords(TDataBitmap& Bitmap, const TRecordJudge& Judge, bool UnderAnd);
  // As EvaluateFilterRecords with Judge, for a condition whose judgement of
  // a record depends on that record alone, named by ConditionImage (bytes
  // that fix the judgement, such as the condition's packed tree): its
  // records are taken from the table's kept sets when the table is in the
  // state they were judged at; otherwise every record is judged once and
  // the result kept, unless the candidates under AND are few enough that
  // judging them alone costs less. Takes the table's read lock for it, so
  // that the state it names is current.
  void EvaluateKeptFilterRecords(TDataBitmap& Bitmap, std::span<const uint8_t> ConditionImage,
                                 const TRecordJudge& Judge, bool UnderAnd);
  // Judges one record; a failing one has its bit in Bitmap cleared.
  bool EvaluateFilterRecord(const uint8_t* RecordBuffer, int32_t RecordNumber, TFilter& Filter,
                            TDataBitmap& Bitmap);
  // The kept record sets (kept_record_sets.h) while the table's state is
  // known to be current: under this process's read lock, whose taking read
  // the stamps, or on a table no other process changes. Null otherwise, as
  // a walk without the lock may be the one that sees another process's
  // change.
  TKeptRecordSets* CurrentKeptRecordSets();
  // The table's state as this process knows it (table_state.h): what a
  // filter's bitmap and a kept set are built from.
  TTableState TableState() const;
  // Clears the bits of deleted records, then gives back the read lock; does
  // nothing, the lock as it was, when no slot of the table is deleted.
  void ClearDeletedRecordBits(TDataBitmap& Bitmap);

  // ---- Reading records (record_init.cpp, record_reading.cpp, record_blocks.cpp) ----
  // A record buffer is RecordSize bytes laid out as a record slot
  // (data_file.h): status, record number, RecordID, record hash, then the
  // field images. The reading operations run between ReadLockOrDetectChanges
  // and ReadUnlockTable, re-read and verify the record they land on, and
  // answer 0 or KOLVEX_BOF, KOLVEX_EOF, KOLVEX_NOCURRREC as their result.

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
  // Copies the current record (re-read and verified) into RecordBuffer as a
  // new record: every BLOB value with a value is copied into a new value
  // opened for writing on RecordBuffer (the caller frees or appends it),
  // auto-increment fields stay blank, every other field with a value is
  // copied, computed fields included. KOLVEX_NOCURRREC when the cursor
  // stands on no record (BOF or EOF set); a null RecordBuffer only checks.
  // A failure leaves RecordBuffer cleared with nothing opened on it.
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  // The next (prior) visible record, from BOF the first (from EOF the last),
  // becomes current and is copied into RecordBuffer; past the last (before
  // the first) the result is KOLVEX_EOF (KOLVEX_BOF) and RecordBuffer is
  // cleared. RecordBuffer may be null.
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);

  // Record blocks: entry i of RecordsBuffer (RecordSize bytes each) belongs
  // to entry i of BookmarksBuffer (BookmarkSize bytes each). NumRecords
  // asks for that many entries; a block never writes past either span: the
  // entries filled are at most what both hold (a negative count asks for
  // none). On return NumRecords is the number filled, from the front of the
  // arrays in forward order; the result is 0, or KOLVEX_EOF (KOLVEX_BOF)
  // when the end (the beginning) was reached, with the entry after (before)
  // the filled ones cleared when there is room for it.
  // From the first record / the one after the current / the records before
  // the current / the last records.
  uint16_t ReadFirstRecordBlock(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                                std::span<uint8_t> BookmarksBuffer);
  uint16_t ReadNextRecordBlock(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                               std::span<uint8_t> BookmarksBuffer);
  uint16_t ReadPriorRecordBlock(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                                std::span<uint8_t> BookmarksBuffer);
  uint16_t ReadLastRecordBlock(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                               std::span<uint8_t> BookmarksBuffer);
  // From record ReadOffset (1-based) on, numbered as SetToRecordNumber
  // numbers records (in physical order the visible ones).
  uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords,
                                   std::span<uint8_t> RecordsBuffer,
                                   std::span<uint8_t> BookmarksBuffer);
  // From the record ReadOffset after the one BookmarkBuffer (BookmarkSize
  // bytes) marks: 0 starts on it, 1 after it. A bookmark whose record is
  // gone fills nothing, with KOLVEX_EOF. With ResetPosition the cursor is
  // put back on the bookmark afterwards.
  uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                   bool ResetPosition, int32_t& NumRecords,
                                   std::span<uint8_t> RecordsBuffer,
                                   std::span<uint8_t> BookmarksBuffer);
  // Reads again the record of each entry's bookmark, without a lock, the
  // cursor brought up to date first. Each record's status byte and the
  // int32 at byte 1 tell its outcome: status 0 with the record and its
  // bookmark rewritten; status 1 and KOLVEX_KEYORRECDELETED, the record
  // cleared, when the bookmarked record is gone or no longer visible;
  // status 2 and the engine error code of a failure. The cursor ends on the
  // last entry's record.
  void RefreshRecordBlock(int32_t NumRecords, std::span<uint8_t> RecordsBuffer,
                          std::span<uint8_t> BookmarksBuffer);

  // ---- Find, locate and ranges (find.cpp, locate.cpp, ranges.cpp) ----
  // Searches of the current index; none raises for a missing key, and in
  // physical order (no index) the finds answer false. Key lengths: the
  // leading SearchFieldCount key fields, each its flag byte and image, and
  // with a PartialLength the flag byte and that many characters of the next
  // field.

  // Field numbers of the key fields, in key order; 0 ends the list.
  using TKeyFields = std::array<uint16_t, kMaxKeyFields>;
  // Buffer holds a record, or with KeyProvided a ready key. A search over
  // part of the key (1 <= SearchFieldCount < key fields, a PartialLength, or
  // any search of a non-unique index, where SearchFieldCount 0 means every
  // key field without the RecordID) lands on the first visible key that
  // matches; a whole-key search on the equal key, or with IsSoftSeek on
  // the nearest. A cursor past every key stands on the last visible record.
  // True when the record reached carries the key (with IsSoftSeek, when
  // the seek found it). NewRecordBuffer, when not null, gets the record
  // reached. A null Buffer gives false.
  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  // Whether a record with the key fields of the record in Buffer exists in
  // the current index, range and filters aside (a non-unique index's
  // RecordID ignored); it becomes current and is copied to NewRecordBuffer.
  // Takes no lock of its own: for callers inside a reading operation.
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  // The nearest visible key to that of the record in Buffer, over its first
  // SearchFieldCount key fields when that is 1..key fields - 1 (a
  // non-unique index: over every key field otherwise), else the whole key;
  // past every key the cursor stands on the last record. True when the key
  // reached is not above the sought one over those fields (whole key:
  // equals it).
  bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
  // The slot (0 first, then the secondary indexes in order) whose leading
  // key fields are Fields[0..NumberOfFields-1] with the case sensitivity
  // asked (for string fields) and, with MatchDescending, ascending order.
  bool IndexAvailableForFields(uint16_t NumberOfFields, const TKeyFields& Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               uint8_t& AvailableIndexPos) const;
  // Whether First's key fields are Second's (with PartialFieldsMatch its
  // leading ones), with the same case sensitivity when First has a string
  // key field and, with DescendingFieldsMatch, the same descending flags.
  bool CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) const;
  // The first record in the cursor's own order (index or physical) whose
  // key in slot Slot equals that of RecordBuffer over SearchFieldCount
  // fields and PartialLength characters of the next: through Slot's
  // range of matching keys. When Slot is the current index it is Find's
  // search (IsSoftSeek as there); through another index or in physical
  // order a cursor that finds nothing stays where it was. True when found:
  // the record is current and copied to NewRecordBuffer.
  bool LocateByIndex(uint8_t Slot, const uint8_t* RecordBuffer, uint8_t* NewRecordBuffer,
                     uint16_t PartialLength, bool IsSoftSeek, int32_t SearchFieldCount);
  // A range on the current index from the begin key to the end key,
  // inclusive. Each buffer holds a record, or with KeysProvided a ready key;
  // a null one gives a key of zero bytes. Over 1..key fields - 1 fields, or
  // on a non-unique index (0: every key field), the begin key is padded
  // with the lowest and the end key with the highest values after those
  // fields. The range bitmap, filters and position follow.
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                const uint8_t* EndBuffer, int32_t EndFieldCount);
  // The range removed: every record of the index again.
  void ResetRange();
  // Locate on a remote cursor: the server searches (see Locate in the
  // expression layer, which calls this for a remote cursor).
  bool RemoteLocate(uint16_t NumberOfFields, const TKeyFields& Fields,
                    const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                    uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  // The range's keys: FKeySize bytes of Key into the zeroed buffer.
  void SetBeginKey(const uint8_t* Key);
  void SetEndKey(const uint8_t* Key);
  void SetRangeInEffect(bool Value) { FRange.FRangeInEffect = Value; }
  // Both keys zeroed, the sequence numbers those of the whole table, no
  // range in effect.
  void ClearRange();

  // ---- Expression filters (engine/expr/filter) ----
  // The slot-31 key of Word in field FieldNum of the record RecordID: the
  // word searches of expression filters scan the ranges of such keys.
  void BuildTextKey(uint16_t FieldNum, const std::string& Word, int32_t RecordID,
                    uint8_t* Key) const;

  // ---- Another cursor's record (set_to_cursor.cpp) ----
  // Puts this cursor on the record SourceDataCursor, a cursor of the same
  // table, stands on: in index order by its whole key in the current index,
  // in physical order by its record number. KOLVEX_RECNOTFOUND when the
  // source stands on no record or this cursor does not see that record.
  void SetToDataCursor(const TReadCursor& SourceDataCursor);

  // ---- Header access (table_header.cpp) ----
  // The table's data header, open, closed or of an older version (closed
  // cursor: ReadClosedDataHeader's errors), and the password of an
  // encrypted one (empty when the session has none that opens it).
  void GetDataHeader(TDataHeader& Header, std::string& Password) const;
  // The open table's headers; a closed cursor leaves Header as it is.
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;

 protected:
  // Only a TDataCursor is made: the reading side alone cannot open every
  // table nor close one.
  // A closed cursor of Owner, registered with it; on a remote session the
  // server makes its cursor first, and its refusal raises. With
  // NoRemoteCall a remote cursor mirrors one the server made elsewhere (a
  // result set's: UnpackResultSetInfo names it).
  explicit TReadCursor(TDataDirectory& Owner, bool NoRemoteCall = false);
  // Unregisters from the directory, then Reset.
  ~TReadCursor() override;
  // The server's cursor behind a remote one: made by the constructor,
  // freed by Reset (failures ignored; a result set's is its statement's).
  void CreateRemoteCursor();
  void FreeRemoteCursor() noexcept;
  // Whether closing and freeing this cursor close and free the server's:
  // only for one this cursor made, and never for a result set.
  bool OwnsServerCursor() const;
  // The BLOB cache's reader: the block read-ahead count is GetBlock's.
  class TBlobBlockReader final : public TCacheReader {
   public:
    explicit TBlobBlockReader(TReadCursor& Cursor) : FCursor(Cursor) {}
    int32_t GetReadAheadCount(uint8_t) override { return FCursor.FReadAheadBlocks; }
    bool ReadLockTableNoRefresh() override { return FCursor.ReadLockTableNoRefresh(); }

   private:
    TReadCursor& FCursor;
  };

  // The table-name normalisation of SetTableName and SetErrorTableName.
  static std::string NormalizedTableName(const std::string& Value);
  // A table whose index file was recreated empty gets the automatic primary
  // and full-text indexes as it opens, which only the writing side can write.
  virtual void InitializeAutoIndexes() = 0;
  // What the writing side keeps for the length of an open (changed word
  // parameters, the cached-updates copy): let go as the cursor closes,
  // before the table is given back; nothing once the writing side is
  // destroyed.
  virtual void CloseWritingSide() {}
  // OpenCursor's work once the table is held.
  void InitializeCursor();
  // CloseCursor's work on the cursor's own state.
  void ClearCursorState();
  // Exclusive or marked read-only: nobody else changes the table, so the
  // cursor takes no locks and detects no changes.
  bool TakesNoLocks() const { return FExclusive || FMarkedReadOnly; }
  // Whether this process holds the table's read lock.
  bool TableReadLocked() const;

  // ---- Positioning helpers (index_position.cpp) ----
  friend class TCursorPositionProbe;  // tests set ranges and filter bits
  TIndexTree& Tree() const;
  // Counts a restart after a changed-table report and re-synchronises;
  // raises the index corruption error past a bound.
  void Restart(int32_t& Restarts);
  int32_t RangeKeyLength() const { return FIndex.KeyFieldsSize(); }
  bool NotBelowRangeBegin(const uint8_t* Key) const;
  bool NotAboveRangeEnd(const uint8_t* Key) const;
  // Entry KeyCounter of Leaf, or Position's entry, is in the filter bitmap
  // (every entry without filters) / inside the range and in the bitmap.
  bool PassesFilters(const TPage& Leaf, int32_t KeyCounter) const;
  bool PassesFilters(const TLeafPosition& Position) const;
  bool Visible(const TPage& Leaf, int32_t KeyCounter) const;
  bool Visible(const TLeafPosition& Position) const;
  // A step of one entry in Direction, crossing to the neighbouring leaf.
  bool StepOneEntry(TLeafPosition& Position, int32_t Direction, bool& Changed);
  TStepResult StepEntry(TLeafPosition& Position, int32_t Direction, bool InRange, bool Filtered);
  // The key of Leaf's entry KeyCounter is not below the range's begin key
  // (BeginSide) or not above its end key; settled once per leaf
  // (FRange.FLeafSides).
  bool InsideRangeSide(const TPage& Leaf, int32_t KeyCounter, bool BeginSide);
  // Of Count entries of Leaf from KeyCounter on in Direction (1 forward,
  // -1 back), all inside the leaf and the first inside the range, how many
  // lie before the range's far end; Count without a range.
  int32_t EntriesInsideRange(const TPage& Leaf, int32_t KeyCounter, int32_t Count,
                             int32_t Direction);
  // The direction in which a read of the current entry's record reads ahead
  // as the cursor finds its place again: into the range from an entry at
  // either of its ends (a scan of the range usually follows a SetRange,
  // whose first reads would otherwise fetch those records once more), none
  // elsewhere and without a range.
  uint8_t IntoRangeDirection();
  // The step that matches the cursor's range and filters.
  TStepResult StepVisible(TLeafPosition& Position, int32_t Direction) {
    return StepEntry(Position, Direction, FRange.FRangeInEffect, FFilterState.FFiltersInEffect);
  }
  // Makes Position visible: stays on a visible entry, else steps in
  // Direction and, when that fails, back. False: nothing visible, or
  // Changed set.
  bool SettleVisible(TLeafPosition& Position, int32_t Direction, bool& Changed);
  // SeekKey's descent: to Key (Nearest: the first entry not below it, else
  // the last not above), or where SettleVisible from there ends up alike.
  TTreeRead SeekLeafForSettle(const uint8_t* Key, bool Nearest, TLeafPosition& Position);
  // Accepts an entry inside the range, else one entry across toward it.
  bool ClampToRange(TLeafPosition& Position, bool& Changed);
  // From the index's first key along the leaves: Position on the last of
  // the keys not above HighKey over Length bytes (all keys when null), at
  // most Limit of them, their number its SequenceNumber (0: none).
  TTreeRead CountFromFirstKey(const uint8_t* HighKey, int32_t Length, int32_t Limit,
                              TLeafPosition& Position) const;
  // The entry of rank SequenceNumber, clamped into the index: through the
  // lower-key counts, or counted along the leaves without key statistics.
  TTreeRead SeekSequenceNumber(int32_t SequenceNumber, TLeafPosition& Position) const;
  // The sequence numbers of the range's first and last entries; 0 and 0
  // for an empty range. Entries: where those entries stand, when ranked.
  TTreeRead SeekRangeSequenceNumbers(int32_t& Begin, int32_t& End,
                                     TCursorRange::TEndEntries& Entries) const;
  // From Position, an entry inside the range, along the leaf chain to the
  // range's last entry, when that lies on Position's leaf or the next:
  // Position ends on it, ranked, and Found is set. Without Found Position
  // is on some entry inside the range.
  TTreeRead SeekRangeLastNear(TLeafPosition& Position, bool& Found) const;
  // PositionFirst's / PositionLast's descent to the range's first / last
  // entry, or the leaf where the ranking found it while that still holds.
  TTreeRead SeekRangeEnd(bool Last, TLeafPosition& Position);
  // The current entry's rank counted along the leaves; 0 without one.
  int32_t CountSequenceNumber() const;
  // One attempt of PositionFirst / PositionLast: false when the table changed.
  bool TryPositionEnd(bool Last);
  // The filter code's sorted list of the passing keys stands in for the
  // tree: filters in effect and the list built for the current slot.
  bool FilterKeyListInUse() const {
    return FFilterState.FFiltersInEffect && !FFilterState.FFilterKeys.empty() &&
           FFilterState.FFilterKeyIndexPos == FIndex.FIndexPos;
  }
  // The active filters' key bounds, intersected, for the current slot.
  void SetFilterKeyBound();
  bool FilterKeyBoundInUse() const {
    return FFilterState.FFiltersInEffect && FFilterState.FFilterKeyBounded &&
           FFilterState.FFilterKeyBoundIndexPos == FIndex.FIndexPos;
  }
  // Whether Key lies beyond the filter key bound in Direction: no entry
  // further that way passes the filters.
  bool PastFilterKeyBound(const uint8_t* Key, int32_t Direction) const;
  // Positions on list key Index (0-based), which becomes
  // FFilterState.FFilterKeyPos with BOF and EOF cleared; false, in the
  // no-records state, when the tree lacks it.
  bool SeekListKey(int32_t Index);
  // The list's forms of SeekKey, SeekRecordNumber and MoveBy.
  bool SeekKeyInList(const uint8_t* Key, bool Nearest);
  void SeekRecordNumberInList(int32_t N);
  void MoveByInList(int32_t N);
  // The position found becomes current (a copy of its leaf).
  // InRange: the walk that reached it checked it against the range.
  void MakeCurrent(const TLeafPosition& Position, bool InRange = false);
  // The current entry is still the one of the leaf copy MakeCurrent took:
  // the index cache unchanged since (TCursorPosition::FLeafCopy) and the
  // entry on the leaf.
  bool CurrentEntryInLeafCopy() const;
  // Entry KeyCounter of the leaf copy exists and is visible (range and
  // filter bitmap).
  bool VisibleInLeafCopy(int32_t KeyCounter) const;
  // Where SeekKey (nearest, ends restored) of Key would settle on the entry
  // stood on, and the leaf copy shows it without a walk, the cursor stays
  // there (an end it stood at cleared by a visible neighbour beyond it):
  // true. False, nothing changed, otherwise and with a filter key list in
  // use.
  bool StayOnVisibleEntry(const uint8_t* Key);
  // MoveBy's one step (Direction 1 or -1) to the neighbouring entry of the
  // current leaf without fetching the leaf from the cache: taken when no
  // filter is in effect, the leaf has that entry, it lies inside the range
  // and the current page is still the copy MakeCurrent took with the index
  // cache unchanged since (TCursorPosition::FLeafCopy). False, nothing
  // changed, otherwise.
  bool StepInCurrentLeaf(int32_t Direction);
  void PhysicalMoveBy(int32_t N);
  // Takes Definitions as the cursor's own, with their computed fields laid
  // out after the physical record; KOLVEX_RECTOOBIG, changing nothing, when
  // they do not fit in a record.
  void ApplyFieldLayout(std::vector<TFieldDefinition> Definitions);
  // The origin of each field (table, field number, database).
  void FillFieldOrigins();
  // The BLOB field FieldNum (GetBlobSignature).
  const TFieldDefinition& BlobField(int32_t FieldNum, bool UsePhysicalFields) const;

  // ---- BLOB values (blob_access.cpp) ----
  // The handle in an image value; KOLVEX_INVALIDBLOBHANDLE when none.
  int32_t DecodeBlobHandle(int32_t ImageValue) const;
  // The open value of the field's image; KOLVEX_INVALIDBLOBHANDLE when none.
  TBlobBuffer& OpenBlobOf(const TFieldDefinition& Field, const uint8_t* RecordBuffer);
  // Opens the field's value of RecordBuffer (or counts one more use of the
  // open one): ReadValue fills a new value, the chain's read by default.
  int32_t OpenBlobValue(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint8_t Mode,
                        bool SystemBlob, const std::function<void(TBlobBuffer&)>& ReadValue = {});
  // The remote BLOB values (remote_blobs.cpp). A value is opened on the
  // server (REQUEST_OPENBLOB), which answers the record with its own
  // handle in the field's image, then the value's size and bytes; the
  // client keeps the bytes under a handle of its own and the server's in
  // FRemoteID. The last free of a value frees the server's
  // (REQUEST_FREEBLOB, the record sent with the server's handle). A value
  // or an image that does not fit raises KOLVEX_UNCOMPRESS.
  void RemoteReadBlobValue(uint16_t FieldNum, bool UsePhysicalFields, TBlobBuffer& Value,
                           uint8_t* RecordBuffer);
  void RemoteFreeBlobValue(uint16_t FieldNum, bool UsePhysicalFields, const TBlobBuffer& Value,
                           const uint8_t* RecordBuffer);
  // The server's handle in the field's image of a record it sent with the
  // value open; KOLVEX_UNCOMPRESS when the image holds none.
  int32_t ServerBlobHandle(const TFieldDefinition& Field, const uint8_t* RecordBuffer) const;
  // A value's size and bytes as a reply carries them; KOLVEX_UNCOMPRESS
  // when they disagree.
  std::vector<uint8_t> UnpackRemoteBlobBytes(TRemoteUnpacker& Reply,
                                             const TFieldDefinition& Field) const;
  // A record the server sent with values open on its side: their handles
  // are the server's, which the client must never take for its own, so
  // each such image is made to name no chain (its flag stays).
  void DropServerBlobHandles(std::span<uint8_t> Record) const;
  // The values of a record the server cloned: for each non-blank BLOB
  // field, in field order, its size and bytes follow the record, whose
  // image holds the server's handle; that handle is taken out of Record,
  // which then names no value, as a cleared record does.
  std::vector<TRemoteBlobValue> UnpackClonedBlobValues(TRemoteUnpacker& Reply,
                                                       std::vector<uint8_t>& Record) const;
  // Opens each value on RecordBuffer for writing without a request, its
  // bytes written in as a local clone writes them: changed, so that the
  // record's append carries them. A failure gives back what was opened.
  void OpenClonedBlobValues(uint8_t* RecordBuffer, const std::vector<TRemoteBlobValue>& Values);
  // RecordBuffer as the server knows it: each open value's image holding
  // the server's negated handle instead of the client's.
  std::vector<uint8_t> ServerRecordImage(const uint8_t* RecordBuffer) const;
  // The changed values, as an append or a modify carries them: a count,
  // then per value its server handle, whether the engine opened it, its
  // size and bytes. TakeWrittenBlobValues, after the change: they are
  // clean, and the engine's own are freed without a request.
  void PackChangedBlobValues(TRemotePacker& Request) const;
  void TakeWrittenBlobValues();
  // Reads Value's chain, refreshing the chain's number and signature from
  // the record's slot once when the chain disagrees.
  void ReadBlobValue(TBlobBuffer& Value, uint8_t* RecordBuffer);
  void RefreshBlobFromSlot(TBlobBuffer& Value, uint8_t* RecordBuffer);
  // One use of Value given back; the last frees it and puts its first block
  // into the image.
  void ReleaseBlobUse(TBlobBuffer& Value, uint8_t* RecordBuffer);
  void DestroyBlobBuffer(TBlobBuffer& Value);
  // The numbers of the BLOB fields, logical or physical.
  std::vector<uint16_t> BlobFields(bool UsePhysicalFields) const;
  // The open values in handle order.
  std::vector<TBlobBuffer*> OpenBlobs() const;

  // ---- Field access, bookmarks and locks ----
  friend class TPhysicalOrderProbe;  // tests set the records visible in physical order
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
  // SettlePosition's work, which reaches the table.
  void FindPendingPosition() const;
  // Whether this process holds the table's write lock.
  bool TableWriteLocked() const;

  // ---- Navigation helpers (navigation.cpp) ----
  // Physical order: the first visible record at or after
  // FPosition.FCurRecordNumber, else the last before it; none gives no
  // records.
  void PhysicalReposition();
  // Index order: SeekKey (nearest, ends restored) on the key of
  // FCurrentRecord.
  void RepositionByKey();
  // Whether the current record (read into FCurrentRecord) is visible: live,
  // inside the range, passing every active filter (VerifyRangeAndFilterRecord)
  // and in FFilterState.FFilterBitmap. A record that is not leaves
  // FFilterState.FFilterBitmap, its count and the filter key list.
  bool CurrentRecordVisible();
  // Record RecordNumber into FCurrentRecord, reading ahead in Direction;
  // empty when the table changed under both of two fetches.
  void ReadIntoCurrentRecord(int32_t RecordNumber, uint8_t Direction);
  // Read-ahead requests answered for records, and the records they asked.
  int32_t FTotalReadAheads = 0;
  int32_t FTotalSizeReadAheads = 0;

  // ---- Full-text index (text_index_*.cpp) ----
  // ReadTextIndexParams inside the caller's lock.
  void ReadTextIndexChain();
  // The parameters as read, not changed since.
  void TakeTextIndexParams(TLocaleStringList StopWords, const TCharSet& SpaceChars,
                           const TCharSet& IncludeChars);
  // The words of one value: filtered by the engine's hook, then split.
  void BuildValueWordList(const std::string& FieldName, int32_t Bytes, const char* Buffer,
                          bool Occurrences, TLocaleStringList& WordList);
  bool IsTextStopWord(const std::string& Word) const;
  // The text of a string field of a record image (up to its first zero);
  // nullopt when blank.
  std::optional<std::string> StringFieldText(const TFieldDefinition& Field,
                                             const uint8_t* RecordBuffer) const;

  // ---- Filters ----
  friend class TFilter;  // gives its handle back
  // The range takes part in bitmaps only in index order.
  bool RangeApplies() const { return FRange.FRangeInEffect && !IsPhysicalNavigation(); }
  // Whether the key of RecordBuffer lies from the range's begin to its end
  // key.
  bool RecordInRange(const uint8_t* RecordBuffer) const;
  // RebuildFilter's work once the combined and range bitmaps are current.
  void StartAndUpdateFilter(TFilter& Filter);
  // Filters not answered by indexes alone that use the existing bitmaps
  // start from those of the active filters before them.
  static bool StartsFromExistingBitmaps(const TFilter& Filter) {
    return Filter.OptimizeLevel() != olFull && Filter.UseExistingBitmaps();
  }
  // Rebuilds the active filters that start from the existing bitmaps: once
  // a filter before them is deactivated, dropped or reset, their bitmaps
  // still hold only what passed it then, and would hide records that pass
  // now.
  void RebuildFiltersOnExisting();
  // Under the read lock: the range's sequence numbers, Rebuild, the
  // combined bitmap, the key list and the position. A refresh that builds
  // no filter anew (a filter deactivated or dropped) takes the lock only
  // where it could find a change (ReadLockUnlessUnchanged); a filter build
  // holds it, as the kept record sets ask.
  void RefreshFilterState(bool BuildsFilters, const std::function<void()>& Rebuild);
  // The refresh once a filter is deactivated or dropped: the filters that
  // start from the existing bitmaps are built anew, the others stand.
  void RefreshWithoutFilter();
  // Record RecordNumber held in Record, sized to RecordSize, fetched again
  // while the table reports a change.
  void FetchFilterRecord(TCacheReader& Reader, int32_t RecordNumber, TRecordHold& Record);

  // ---- Reading records helpers ----
  // Re-reads the record of the position and moves off it when it is no
  // longer visible (RefreshCurrentRecord, VerifyCurrentRecord).
  void ReadAndVerifyCurrentRecord(uint8_t Direction);
  // FCurrentRecord into RecordBuffer (RecordSize bytes; nothing for a null
  // buffer), which is cleared when no record is read.
  void CopyCurrentRecord(uint8_t* RecordBuffer) const;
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
  // Logical BLOB field FieldPos of the current record copied into a new
  // value opened for writing on RecordBuffer.
  void CloneBlobValue(uint16_t FieldPos, uint8_t* RecordBuffer);
  // The entries a block may fill: NumRecords, at most what both spans hold.
  int32_t RecordBlockCapacity(int32_t NumRecords, std::span<uint8_t> RecordsBuffer,
                              std::span<uint8_t> BookmarksBuffer) const;
  // Fill the block forward from the position / backward toward the front.
  uint16_t FillRecordBlockForward(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                                  std::span<uint8_t> BookmarksBuffer);
  uint16_t FillRecordBlockBackward(int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                                   std::span<uint8_t> BookmarksBuffer);

  // ---- Find, locate and ranges helpers (find.cpp, locate.cpp, ranges.cpp) ----
  // Bytes of the first FieldCount key fields of Index (flag and image each).
  static int32_t LeadingKeyFieldsLength(const TIndexKeyDescription& Index, int32_t FieldCount);
  // The compare length of a search of Index over part of the key, 0 for a
  // search of the whole key.
  static int32_t PartialSearchLength(const TIndexKeyDescription& Index, int32_t SearchFieldCount,
                                     uint16_t PartialLength);
  // Seeks Key (padded low after CompareLength when that is not 0) and
  // settles on a visible record, past every key on the last one; whether
  // the seek found the key.
  bool SearchKey(uint8_t* Key, int32_t CompareLength, bool IsSoftSeek);
  // From the current entry on, the first visible entry that equals Key over
  // CompareLength bytes, before the keys pass HighKey; false when none.
  // Moved tells whether it left the entry it started on.
  bool SeekMatchInWindow(const uint8_t* Key, const uint8_t* HighKey, int32_t CompareLength,
                         bool& Moved);
  // The current entry's key against Key over Length bytes; nullopt without
  // a current entry.
  std::optional<int> CompareCurrentKey(const uint8_t* Key, int32_t Length) const;
  // Whether the key of the current record equals Key over CompareLength
  // bytes.
  bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, int32_t CompareLength) const;
  // LocateByIndex through a slot that is not the current one.
  bool LocateThroughOtherIndex(uint8_t Slot, const uint8_t* RecordBuffer, uint16_t PartialLength,
                               int32_t SearchFieldCount);
  // Whether the live record RecordNumber (in RecordBuffer) is visible in
  // the cursor's order: in the range and passing the filters.
  bool RecordVisibleInOrder(int32_t RecordNumber, const uint8_t* RecordBuffer) const;
  // A range key from Buffer (null: zero bytes), padded after FieldCount
  // fields as SetRange does.
  void BuildRangeKey(bool KeyProvided, const uint8_t* Buffer, int32_t FieldCount, bool High,
                     uint8_t* Key);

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
  int64_t FPositionRestarts = 0;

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

  // The cursor's state by concern (cursor_state.h): the update stamps as
  // last synchronised, the position, the range, the filters, the open BLOB
  // values and the full-text word parameters.
  TUpdateStamps FStamps;
  TCursorPosition FPosition;
  TCursorRange FRange;
  TCursorFilters FFilterState{kMaxFilters};
  TCursorBlobHandles FBlobHandles{kMaxOpenBlobs};
  TTextIndexParams FTextParams;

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
  // OpenCursor's frame: the table opened (unless InitializeOnly), the
  // cursor marked open, SetUp run, and the cursor closed again when that
  // fails.
  void OpenWith(bool InitializeOnly, const std::function<void()>& SetUp);

  // ---- The remote branch (remote_cursor.cpp) ----
  // Opens the server's cursor on the table and mirrors it: the table's
  // static information (unless another client of the table read it), the
  // cursor state and the index the server selected.
  void OpenRemoteCursor();
  // The table's static information, when the reply carries it: with the
  // open of the table's only client, and of a result set or a live result's
  // source table.
  void UnpackSentTableInfo(TRemoteUnpacker& Reply);
  // The cursor set up over the mirrored table: flags, locale, field
  // definitions and record buffers, without filters or a range.
  void SetUpRemoteCursor();
  // Closes the server's cursor (not a result set's), failures ignored.
  void CloseRemoteCursor() noexcept;
  // Takes over the server's slot IndexPos: its description, no tree.
  void SelectRemoteIndex(uint8_t IndexPos);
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
  // The filter requests of a remote cursor (remote_filters.cpp): Code
  // (drop, activate, deactivate) for Filter, or every filter when null,
  // answered by the cursor state; activation's answer adds the server's
  // rebuild time.
  void RemoteFilterExchange(uint16_t Code, const TFilter* Filter);
  // Server callback type 1: the record the server sends, judged by the
  // first callback filter (false when there is none).
  bool JudgeServerRecord(TRemoteUnpacker& Callback);
  // A cached-update error the server met (callback type 8): the new and
  // the old record, the operation, from servers of 4.19 on whether the
  // record is retried, and the error, which goes to CacheError; the
  // result is the response to answer.
  uint8_t ServeRemoteCacheError(TRemoteUnpacker& Callback);
  // The server's answers for a closed table's header and for the text-index
  // parameters (remote_table_requests.cpp).
  TClosedDataHeader RemoteDataHeader() const;
  void ReadRemoteTextIndexParams();
  void DropKeptRecords() {
    FRemote.FKeptRequest = 0;
    FRemote.FKeptRecords.clear();
  }
  // The record image of a reply (RecordSize bytes) into Record.
  void UnpackRemoteRecord(TRemoteUnpacker& Reply, std::vector<uint8_t>& Record) const;
  // The next record of a block read with Code (250 next, 260 prior): from
  // the records kept, or a new block of 1..RecordsToRead records, each
  // with the result, state and record one read would have answered.
  uint16_t RemoteStepRecord(uint16_t Code, uint8_t* RecordBuffer);
  // Step's state and record taken, the record copied to RecordBuffer when
  // that is not null.
  void TakeRemoteRecordStep(const TRemoteCursorStep& Step, uint8_t* RecordBuffer);
  // The server clones its current record (REQUEST_CLONECURRECORD): the
  // result, the state and the clone with its BLOB values, all read before
  // any is taken, so that a reply that does not fit changes nothing.
  uint16_t RemoteCloneCurrentRecord(uint8_t* RecordBuffer);
  // The remote branches of the public operations of the same names.
  void RemoteSetToBegin();
  void RemoteSetToEnd();
  bool RemoteSetToRecordNumber(int32_t Value);
  bool RemoteSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet,
                           bool SuppressChangeDetection);
  void RemoteGetBookmark(uint8_t* BookmarkBuffer) const;
  bool RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                  bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer);
  void RemoteSetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                      const uint8_t* EndBuffer, int32_t EndFieldCount);
  void RemoteResetRange();
  void RemoteSetToDataCursor(const TReadCursor& SourceDataCursor);
  // A record block read by the server (Code 1270-1320): the client's
  // position, PackArguments' blocks and the entries the spans hold; the
  // answer's result, count (at most those entries) and each entry's record
  // and bookmark, then the cursor state. RemoteRefreshRecordBlock sends the
  // entries and takes them back with their outcomes.
  uint16_t RemoteReadRecordBlock(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                 int32_t& NumRecords, std::span<uint8_t> RecordsBuffer,
                                 std::span<uint8_t> BookmarksBuffer);
  void RemoteRefreshRecordBlock(int32_t NumRecords, std::span<uint8_t> RecordsBuffer,
                                std::span<uint8_t> BookmarksBuffer);
  // The count of a block reply: KOLVEX_UNCOMPRESS outside 0..Maximum.
  int32_t UnpackRemoteBlockCount(TRemoteUnpacker& Reply, int32_t Maximum) const;
  // Count entries of a block request, each a record and its bookmark, from
  // the two arrays.
  void PackRemoteRecordEntries(TRemotePacker& Request, int32_t Count, const uint8_t* Records,
                               const uint8_t* Bookmarks) const;
  // Count entries of a block reply, each a record and its bookmark, into
  // the two arrays (sized to them).
  void UnpackRemoteRecordEntries(TRemoteUnpacker& Reply, int32_t Count,
                                 std::vector<uint8_t>& Records,
                                 std::vector<uint8_t>& Bookmarks) const;
  // A request that makes the server's cursor select IndexPos (the client's
  // position and PackArguments' blocks sent), then takes the state, whose
  // bookmark is a key of the new index, makes the change the request made
  // to the definitions in the mirror (ApplyChange), and selects the index.
  void RemoteSelectIndex(uint16_t Code, const TRemotePackBlocks& PackArguments, uint8_t IndexPos,
                         const std::function<void()>& ApplyChange = {});
  TRemoteCursorState FRemote;
  bool FCreatedServerCursor = false;
};

}  // namespace kolvex
