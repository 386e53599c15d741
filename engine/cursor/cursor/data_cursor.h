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
#include "engine/cursor/tree/index_tree.h"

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
  // bitmap, and fills that bitmap with the live records. Raises KOLVEX_INDEXCORRUPT for a key field
  // the table lacks.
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
  // Before the first record of the current order: the first visible record
  // is current with BOF set; with none, BOF and EOF are both set.
  void SetToBegin();
  // Frees the keys of the filter key list.
  void ClearFilterKeys();

  // ---- Positioning (index_position.cpp) ----
  // Call these between ReadLockOrDetectChanges and ReadUnlockTable, as every
  // reading operation does. In index order a position is a leaf entry; the
  // visible entries are those between the range's begin and end keys (all
  // without a range) whose record passes FFilterBitmap when filters are in
  // effect. Range keys compare over the key fields (KeyFieldsSize), so that
  // a non-unique index's range ignores RecordIDs. A descent that finds the
  // table changed re-synchronises (CheckForChanges) and starts over; an
  // operation that never settles raises the index corruption error.
  // Finding nothing visible leaves the no-records state (BOF and EOF set).
  // Sequence numbers, record counts of ranges and positioning by record
  // number need an index with key statistics.

  // The tree of the current slot; null in physical order and before an index
  // is selected.
  TIndexTree* IndexTree() const { return FIndexTree.get(); }
  int32_t SequenceNumber() const { return FSequenceNumber; }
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
  // The visible records: with filters FFilterRecordCount, else the range's.
  int32_t RecordCount() const;
  // The current record's 1-based number among the visible ones in index
  // order; 0 without records or in physical order.
  int32_t RecordNumber() const;
  // The key of the current entry.
  const uint8_t* CurrentKey() const { return FCurrentPage->GetKey(FCurKeyCounter); }
  // Binary search of the filter key list; Index is the key's position, or
  // the insertion point when false (0-based).
  bool FindFilterKey(const uint8_t* Key, int32_t& Index) const;
  // Sets the bit of each entry's record number from Position on, along the
  // leaf chain, while the key is not above EndKey over the key fields. False
  // with Changed set when the table changed.
  bool AddLeafRangeToBitmap(TLeafPosition& Position, TDataBitmap& Bitmap, bool& Changed,
                            const uint8_t* EndKey);
  // The entries of Page from Position on in Direction (1 forward, else
  // back), at most Count, whose record numbers continue the first one's by
  // one each: how many records one read can fetch ahead.
  static int32_t ContiguousKeyCount(const TPage& Page, int32_t Count, int32_t Position,
                                    int32_t Direction);

  // One step in key order along the leaf chain, the sequence number moved
  // with it. InRange steps fail on the first entry outside the range,
  // Filtered ones pass entries whose record fails FFilterBitmap.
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
  // From the current record (counted as 1) along FFilterBitmap in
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
  // A missing index file was recreated empty: the primary index gets the
  // key of every live record again.
  void RebuildPrimaryIndex();

  // ---- Positioning helpers (index_position.cpp) ----
  friend class TCursorPositionProbe;  // tests set ranges and filter bits
  TIndexTree& Tree() const;
  // Counts a restart after a changed-table report and re-synchronises;
  // raises the index corruption error past a bound.
  void Restart(int32_t& Restarts);
  int32_t RangeKeyLength() const { return FIndex.KeyFieldsSize(); }
  bool NotBelowRangeBegin(const uint8_t* Key) const;
  bool NotAboveRangeEnd(const uint8_t* Key) const;
  bool PassesFilters(const TLeafPosition& Position) const;
  bool Visible(const TLeafPosition& Position) const;
  // A step of one entry in Direction, crossing to the neighbouring leaf.
  bool StepOneEntry(TLeafPosition& Position, int32_t Direction, bool& Changed);
  TStepResult StepEntry(TLeafPosition& Position, int32_t Direction, bool InRange, bool Filtered);
  // The step that matches the cursor's range and filters.
  TStepResult StepVisible(TLeafPosition& Position, int32_t Direction) {
    return StepEntry(Position, Direction, FRangeInEffect, FFiltersInEffect);
  }
  // Makes Position visible: stays on a visible entry, else steps in
  // Direction and, when that fails, back. False: nothing visible, or
  // Changed set.
  bool SettleVisible(TLeafPosition& Position, int32_t Direction, bool& Changed);
  // Accepts an entry inside the range, else one entry across toward it.
  bool ClampToRange(TLeafPosition& Position, bool& Changed);
  // The first / last leaf entry of the index; EmptyIndex when none.
  TTreeRead DescendToEnd(bool Last, TLeafPosition& Position);
  // One attempt of PositionFirst / PositionLast: false when the table changed.
  bool TryPositionEnd(bool Last);
  // The filter code's sorted list of the passing keys stands in for the
  // tree: filters in effect and the list built for the current slot.
  bool FilterKeyListInUse() const {
    return FFiltersInEffect && !FFilterKeys.empty() && FFilterKeyIndexPos == FIndex.FIndexPos;
  }
  // Positions on list key Index (0-based), which becomes FFilterKeyPos with
  // BOF and EOF cleared; false, in the no-records state, when the tree lacks it.
  bool SeekListKey(int32_t Index);
  // The list's forms of SeekKey, SeekRecordNumber and MoveBy.
  bool SeekKeyInList(const uint8_t* Key, bool Nearest);
  void SeekRecordNumberInList(int32_t N);
  void MoveByInList(int32_t N);
  // The position found becomes current (a copy of its leaf).
  void MakeCurrent(const TLeafPosition& Position);
  void PhysicalMoveBy(int32_t N);
  // Takes Definitions as the cursor's own, with their computed fields laid
  // out after the physical record; KOLVEX_RECTOOBIG, changing nothing, when
  // they do not fit in a record.
  void ApplyFieldLayout(std::vector<TFieldDefinition> Definitions);
  // The origin of each field (table, field number, database).
  void FillFieldOrigins();
  // The BLOB field FieldNum (GetBlobSignature).
  const TFieldDefinition& BlobField(int32_t FieldNum, bool UsePhysicalFields) const;

  // ---- Navigation helpers (navigation.cpp) ----
  // Physical order: the first visible record at or after FCurRecordNumber,
  // else the last before it; none gives no records.
  void PhysicalReposition();
  // Index order: SeekKey (nearest, ends restored) on the key of
  // FCurrentRecord.
  void RepositionByKey();
  // Whether the current record (read into FCurrentRecord) is visible: live,
  // inside the range and passing FFilterBitmap. A record found deleted
  // leaves FFilterBitmap and its count.
  bool CurrentRecordVisible();
  // Until the filter code builds it: in physical order FFilterBitmap holds
  // the live records of the file, and FFilterRecordCount their number.
  void BuildLiveRecordBitmap();
  // Record RecordNumber into FCurrentRecord, reading ahead in Direction;
  // empty when the table changed under both of two fetches.
  void ReadIntoCurrentRecord(int32_t RecordNumber, uint8_t Direction);
  // Read-ahead requests answered for records, and the records they asked.
  int32_t FTotalReadAheads = 0;
  int32_t FTotalSizeReadAheads = 0;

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
  // The current slot's tree (none in physical order); it refers to FIndex.
  std::unique_ptr<TIndexTree> FIndexTree;
  int64_t FPositionRestarts = 0;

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
