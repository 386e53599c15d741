// TDataCursor: a table cursor with its writing side.
//
// The reading side (open and close, positioning, navigation, field access,
// bookmarks, BLOB values, filters, change detection) is TReadCursor's
// (engine/cursor/read/read_cursor.h), whose contracts hold here too. This
// class adds what changes a table through a cursor: the cursor's locks and
// the flush of the table's buffers, record changes with their undo, the
// full-text keys kept in step with records, index management and cached
// updates. Whole-table work (creating, copying, altering, verifying and
// repairing tables, streams, text import and export) is done by the classes
// of engine/cursor/maintenance; the cursor forwards to them where callers
// name the operation as a cursor member.
#pragma once

#include <bitset>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/cursor_callbacks.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

class TDataDirectory;
class TDataSession;
class TRecordChangeUndo;

class TDataCursor : public TReadCursor {
 public:
  // A closed cursor of Owner, registered with it (TReadCursor).
  explicit TDataCursor(TDataDirectory& Owner, bool NoRemoteCall = false)
      : TReadCursor(Owner, NoRemoteCall) {}
  // Closes the cursor with its writing side, then TReadCursor's
  // destruction.
  ~TDataCursor() override;

  // ---- Full-text keys and parameters (text_index_keys.cpp,
  // text_index_param_writer.cpp) ----
  // Writes the parameter chain when the parameters changed; nothing else.
  void WriteTextIndexParams();
  // The keys of one value of field FieldNum: each word of the filtered,
  // split value that is no stop word (Delete takes every word) keyed with
  // the field and the RecordID. Add inserts them for RecordNumber; Delete
  // removes those that exist; Verify tells whether all exist pointing at
  // RecordNumber; Update removes the keys of the old words and inserts
  // those of the new ones, words in both staying as they are when the
  // RecordIDs agree, true when any key changed (an old key that is missing
  // raises KOLVEX_INDEXCORRUPT). Slot 31 must be selected.
  void AddTextWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                    int32_t RecordID, int32_t InBytes, const char* InBuffer);
  bool UpdateTextWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                       int32_t OldRecordID, int32_t NewRecordID, int32_t OldBytes,
                       const char* OldBuffer, int32_t NewBytes, const char* NewBuffer);
  void DeleteTextWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordID,
                       int32_t InBytes, const char* InBuffer);
  bool VerifyTextWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                       int32_t RecordID, int32_t InBytes, const char* InBuffer);
  // The keys of one record image (physical layout), over the text-indexed
  // fields in key order; each selects slot 31 and leaves it selected. A
  // memo field's text is that of the cursor's changed open values of the
  // field: Add and Update take their current bytes (Update against the
  // bytes they held when opened), Delete their bytes as opened. Rebuild and
  // Verify open the stored value themselves.
  void AddTextIndexKeys(const uint8_t* RecordBuffer);
  bool UpdateTextIndexKeys(const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
  void DeleteTextIndexKeys(const uint8_t* RecordBuffer);
  void RebuildTextIndexKeys(uint8_t* RecordBuffer);
  bool VerifyTextIndexKeys(uint8_t* RecordBuffer);
  // ---- Locks and buffers (cursor_locks.cpp) ----
  // An exclusive cursor or one on a table marked read-only takes no lock:
  // the calls below marked so do nothing. A lock that shows another user's
  // change, or change detection, re-synchronises the cursor.
  // Table write lock (none taken so).
  void WriteLockTable();
  void WriteUnlockTable();
  // Record RecordToLock, 0 the current one (none taken so). Raises
  // KOLVEX_RECLOCKFAILED for a record this process holds or another keeps
  // locked through the session's retries. Without strict change detection
  // the table's read lock comes with it: call it inside a reading
  // operation, whose ReadUnlockTable gives that back.
  void LockRecord(int32_t RecordToLock);
  // KOLVEX_UNLOCKFAILED for a record not held (none taken so).
  void UnlockRecord(int32_t RecordToUnlock);
  // UnlockRecord's check alone, for a change that ends with the unlock and
  // must not write first: KOLVEX_UNLOCKFAILED unless this process holds
  // the record's lock or the table lock (inside a transaction also one
  // given back there, which stays held until the transaction ends).
  void CheckRecordLockHeld(int32_t RecordNum) const;
  // The user's lock of the whole table (none taken so): KOLVEX_LOCKED when
  // held already, while records are locked, or refused through the retries.
  void LockTable();
  void UnlockTable();
  // Semaphores 1..1024: false when out of range or refused through the
  // retries / not held.
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  // Whether this process holds the current record's lock / the table lock.
  bool RecordIsLocked() const;
  bool TableIsLocked() const;
  // Writes the table's dirty buffers and the headers asked for; an
  // exclusive cursor without ForceFlush only moves the header stamps and
  // leaves the writing to a later flush. The cursor then takes the stamps
  // as its own, so that its change is not taken for another user's. A
  // remote cursor asks the server to flush (REQUEST_FLUSHBUFFERS,
  // REQUEST_FLUSHOSBUFFERS).
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                    bool ForceIndexHeader, bool ForceBlobHeader);
  void FlushOSBuffers();
  // Drops the table's cached buffers.
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  // Bytes of the files; TableSize is 0 while closed, the others need an
  // open cursor (a table without BLOB fields has a BLOB size of 0). A
  // remote cursor's TableSize is the server's (REQUEST_TABLESIZE); the
  // sizes of single files have no request.
  int64_t TableSize() const;
  int64_t DataFileSize() const;
  int64_t IndexFileSize() const;
  int64_t BlobFileSize() const;

  // ---- Index management (index_management.cpp, index_build.cpp, index_dump.cpp) ----
  // Slots: 0 the primary index (the automatic one on RecordID, or the
  // user's), 1..IndexCount the secondary ones kept contiguous, 31 the
  // full-text index. Adding and deleting indexes needs the cursor open
  // exclusively and writable; each leaves the cursor at the beginning of the
  // table, without a range, in the order it had (after a deletion the
  // primary order), with its filters rebuilt.

  // The structure guards: KOLVEX_NEEDEXCLACCESS when the cursor is not
  // exclusive, KOLVEX_OSEACCES when it is read-only. CheckTransaction
  // commits the database's open transaction, unless the cursor is a result
  // set that is no source table.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckTransaction();
  // The table's count of secondary indexes, and whether slot 0 holds the
  // automatic primary index.
  uint8_t IndexCount() const;
  void SetIndexCount(uint8_t Value);
  bool AutoPrimaryIndex() const;
  // Adds the index and builds the key of every live record in one pass in
  // slot order, calling DoProgress every ProgressPercent percent and at 100.
  // The key size is computed from the key fields (the leading non-zero
  // entries): KOLVEX_INVALIDIDXDESC for an entry that names no field,
  // KOLVEX_INVALIDKEY outside 1..kMaxKeySize or above a third of a page's
  // entry room ("Primary" names the primary index); a non-unique index then
  // adds the RecordID. The index file's own refusals (an existing primary
  // index, too many indexes, a bad or duplicate name, a BLOB key field)
  // propagate. The index file is backed up first and put back when the
  // build does not complete, so that a failed or stopped addition changes
  // nothing. A record whose key a unique index already holds is a key
  // violation: with SuppressKeyViolation it is dropped; otherwise the
  // data-lost callback is asked (dlKeyViolation with the index name) and
  // Continue drops it, a stop puts the index file back; without a callback
  // the build raises KOLVEX_KEYVIOL. Any other failure of one record is
  // asked as dlUnknown, Continue dropping that record too. StopAsking drops
  // the later ones without asking. Records are dropped (DropRecord) only
  // once every key is built.
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation);
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation);
  // Removes record RecordNumber that could not be indexed: its keys leave
  // exactly the slots of KeySlots (those among 0..IndexCount that hold
  // them; a slot being built does not yet), its BLOB values and full-text
  // keys go, the record count drops by one and the slot joins the free
  // chain. The selected index stays selected.
  void DropRecord(int32_t RecordNumber, const std::bitset<kIndexSlotCount>& KeySlots);
  // The index file as backed up before an addition, with every buffer
  // dropped and the definitions read again. TemporaryBackup names a backup
  // made by TDataTable::BackupIndexToTemporaryFile; empty for the table's
  // index-backup file.
  void RestoreIndexBackup(const std::string& TemporaryBackup = {});
  // The index among slots 0..IndexCount whose name equals DeleteIndexName,
  // both trimmed, ignoring case (the automatic primary index answers to the
  // empty name); KOLVEX_INVALIDINDEXNAME when none.
  void DeleteIndex(const std::string& DeleteIndexName);
  // Releases the slot's pages (a secondary or user-defined primary index)
  // and removes its definition: with AdjustIndexDefinitions a secondary
  // slot is closed up; slot 0 becomes the automatic primary index, whose
  // keys are rebuilt when AddPrimaryIfNeeded. The selection is kept.
  void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Every secondary index and a user-defined primary index; the full-text
  // index stays.
  void DeleteAllIndexes();
  // Releases the tree below and including page PageNumber of the selected
  // index into the free-page chain, children before their parent.
  void FreeIndexPages(int32_t PageNumber);
  // The record count is counted again over the live slots, each given its
  // key in slot 0 (whose tree must be empty).
  void RebuildPrimaryIndexKeys();
  // Selects the order: nothing when it is current; otherwise without a
  // range, with the filters rebuilt for it and the current record found
  // again; a slot that holds no index (past IndexCount, not 31 and not
  // kPhysicalOrderSlot) raises KOLVEX_OUTOFRANGE, as for the dump and the
  // statistics. SetIndexName finds the slot among 0..IndexCount by its name
  // ignoring case (untrimmed; the automatic primary index answers to ""),
  // KOLVEX_INVALIDINDEXNAME when none; the full-text index has no name here.
  void SetIndexPos(uint8_t Value);
  void SetIndexName(const std::string& Value);
  // The tree of slot IndexPosToDump as text, the root first and each
  // page's children after it in key order: "" for an empty index. A page
  // that cannot be read ends the text there.
  std::string DumpIndex(int32_t IndexPosToDump);
  // Page counts and bytes of slot IndexPosToCheck's tree: non-leaf pages
  // (Internal) and leaves (External), the bytes free on them, or used and
  // the keys held. A non-leaf entry counts KeySize + 8 bytes, a leaf entry
  // KeySize + 4, or a compressed leaf its CompressedSize (free: when it holds
  // more keys than an uncompressed leaf could).
  void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                              int32_t& InternalSpace, int32_t& ExternalCount,
                              int32_t& ExternalSpace);
  void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                          int32_t& ExternalCount, int32_t& ExternalSpace, int32_t& KeyCount);

  // ---- Record changes (record_changes.cpp, record_checks.cpp,
  // record_block_changes.cpp) ----
  // A change runs under the table's write lock (or the transaction's locks)
  // and a record lock, keeps every index, the full-text keys, the BLOB
  // chains and the range and filter bitmaps in step with the record, and
  // fires the engine's triggers unless SuppressTriggers. A change that fails
  // after its first write is undone step by step before the error leaves
  // it, BLOB chains rewritten in place and a memo's words included. Where a
  // step of the undo fails, a shared table drops its unwritten buffers, so
  // that nothing half-done reaches the disk; an exclusive cursor's or a
  // transaction's buffers hold earlier changes too and stay, the change
  // half-done in them, and the table's header is marked for repair, which
  // verification reports. The engine's error
  // hook may answer fail (the error propagates), abort (EKolvexAbort) or
  // retry (the operation runs again from its before-trigger).

  // Limit kinds of CheckFieldLimit.
  static constexpr uint8_t kLimitMinimum = 1;
  static constexpr uint8_t kLimitMaximum = 2;
  // KOLVEX_REQDERR, KOLVEX_MINVALERR or KOLVEX_MAXVALERR naming the first
  // physical field that is Required and blank, or below its Minimum or above
  // its Maximum. A blank string is checked as the empty string; any other
  // blank field passes its limits.
  void CheckRecordValidity(const uint8_t* RecordBuffer) const;
  // Whether Value (the field's image) keeps to Limit, a text of the
  // field's type: not below it (kLimitMinimum) / not above it. Strings
  // compare under the table's locale, booleans False before True; types
  // without an order always pass.
  bool CheckFieldLimit(const std::string& Limit, uint8_t Kind, const TFieldDefinition& Field,
                       const uint8_t* Value) const;
  // Increment false: each blank auto-increment field takes the table's
  // counter + 1 (wrapping to 1 after the largest int32), the counter left
  // as it is. Increment true: the counter takes the fields' values into
  // account (the session's SessionLastAutoInc receives it).
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  // Increment false: unless SuppressRecordIDs, the record takes the table's
  // next RecordID; KOLVEX_TABLEFULL once the RecordIDs are used up, since a
  // wrapped RecordID would repeat a non-unique index's key. Increment true:
  // the table's counter becomes at least the record's RecordID.
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);
  // The MD5 digest of the record's field images (bytes 25 to RecordSize);
  // for a table with BLOB fields, or a result set, of a copy holding only
  // the images of the fields that are neither BLOBs nor hidden.
  TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);
  // The record's keys in each unique index that differ from those of
  // OldRecordBuffer (null: every key) must be new: KOLVEX_KEYVIOL.
  void CheckUniqueKeys(const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
  // Visit with each index slot's description and tree, slot 0 first.
  void ForEachIndexTree(const std::function<void(const TIndexKeyDescription&, TIndexTree&)>& Visit);
  // Copies the current record: 0, or KOLVEX_BOF, KOLVEX_EOF or
  // KOLVEX_NOCURRREC (the buffer cleared). LockIt begins a
  // change: the current record becomes LastRecord and RecordBuffer's hash
  // must match it (KOLVEX_KEYORRECDELETED, nothing held); a pessimistic
  // session keeps the record locked until ModifyRecord or CancelRecord.
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  // Ends a change begun by GetCurrentRecord with LockIt without writing.
  void CancelRecord();
  // Adds RecordBuffer as a new record; the cursor then stands on it and the
  // int32 at byte 1 of RecordBuffer holds its record number. KOLVEX_KEYVIOL
  // (the index named, "Primary" when unnamed) and the validity errors
  // change nothing; a read-only cursor raises KOLVEX_OSEACCES.
  void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                    bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo);
  // A row appended to a private result table (result_appends.cpp):
  // AppendRecord with RefreshFilter, SetRecordHash and SkipKeyChecks, and
  // the cursor then stands on the row as after it, the row found in the
  // cursor's order when the position is next read (a pending reposition).
  // The way is lighter where no other process, no transaction and nothing
  // kept of the table can see it: a table this cursor holds exclusively,
  // temporary, a result set with its triggers suppressed, outside a
  // transaction, with no BLOB, full-text, auto-increment or checked field.
  // There a change that fails part-way is not undone: the table may be
  // left half-changed, and the caller empties it before anything reads it
  // again. Every other table takes AppendRecord's way.
  void AppendResultRecord(uint8_t* RecordBuffer, bool SkipAutoInc);
  // Whether AppendResultRecord takes its light way for this table.
  bool AppendsPrivateResultRows() const;
  // While one lives, the light way keeps each index's rightmost path held
  // between rows (TRightmostPath), so that rows arriving in an index's order
  // go in without a descent, and the table's update stamps move once, at
  // its end, not at every row. The caller vouches that nothing but
  // AppendResultRecord changes or reads the table while it lives; its end
  // releases the pages, before the table is emptied, changed otherwise,
  // read or closed.
  class TResultAppendScope {
   public:
    explicit TResultAppendScope(TDataCursor& Cursor);
    ~TResultAppendScope();
    TResultAppendScope(const TResultAppendScope&) = delete;
    TResultAppendScope& operator=(const TResultAppendScope&) = delete;

   private:
    friend class TDataCursor;
    // One per index description: its tree, made once for every row, and
    // its path.
    struct TIndexAppends {
      TIndexAppends(TDataTable& Table, const TIndexKeyDescription& Description,
                    TCacheReader* Reader)
          : Tree(Table, Description, Reader) {}
      TIndexTree Tree;
      TRightmostPath Path;
    };
    TDataCursor& FCursor;
    std::vector<std::unique_ptr<TIndexAppends>> FIndexes;
    // HashedFieldsEnd(): the fields stay as they are while the rows go in.
    std::size_t FHashedFieldsEnd = 0;
    bool FAppended = false;  // a row went in: the update stamps move at the end
  };
  // Writes RecordBuffer over the current record (KOLVEX_NOCURRREC without
  // one); an optimistic session raises KOLVEX_KEYORRECDELETED when the
  // record changed since GetCurrentRecord. A pessimistic session asked to
  // UnlockIt without holding the record's lock raises KOLVEX_UNLOCKFAILED
  // before anything is written. After a failure LastRecord still holds the
  // record as the change began.
  void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
  // Deletes the current record (KOLVEX_NOCURRREC without one, RecordBuffer
  // cleared); RecordBuffer is the caller's last copy, whose hash must match
  // the stored record (KOLVEX_KEYORRECDELETED) unless the cursor is
  // exclusive.
  void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  // Batch changes (record_block_changes.cpp) that never raise for their
  // record: its header carries the outcome, status 0 on success (the
  // bookmark in BookmarkBuffer), 1 with KOLVEX_KEYORRECDELETED in the int32
  // at byte 1 for a bookmark whose record is gone, 2 with the error's code.
  // The parameter buffer holds the new values in logical field order: per
  // field a flag byte (1: a value follows and is stored, 0: the field stays
  // as it is), then for a BLOB field the byte count (int32) and a pointer to
  // the bytes (kBlockParamPointerSize), for any other its DataSize bytes.
  static constexpr std::size_t kBlockParamPointerSize = sizeof(const void*);
  // The parameters stored into RecordBuffer, then AppendRecord.
  void AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  // The record of BookmarkBuffer, as RecordBuffer last read it, takes the
  // parameters (GetCurrentRecord with LockIt, then ModifyRecord).
  void UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                         uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  // Deletes the records of NumRecords bookmarks, each with its record in
  // RecordsBuffer as the caller last read it.
  void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                         const uint8_t* BookmarksBuffer);
  // The range's sequence numbers and, with filters in effect, the bits, the
  // count and the filter key of one record after it changed / was deleted.
  void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                   const uint8_t* OldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);

  // ---- Table structure validation ----
  // TTableDefinitionValidator: see maintenance/table_definition_validator.h.
  static int32_t GetMaxPageSize(
      std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
      std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);

  // ---- Table streams ----
  static constexpr uint8_t kStreamRecords = 0;      // values only
  static constexpr uint8_t kStreamWithHeaders = 1;  // with each record's identity
  static constexpr uint8_t kStreamChanges = 2;      // the slots whose status is not 0
  // TTableStream: see maintenance/table_stream.h. SendProgress and
  // SendErrors ask a server for its progress callbacks and its error
  // reports; locally progress goes to the progress callback always.
  void SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode, bool SendProgress = false);
  void LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode,
                      bool SendProgress = false, bool SendErrors = false);

  // ---- Table maintenance ----
  // TTableCreate: see maintenance/table_create.h.
  void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                   bool NewEncrypted, const std::string& NewPassword,
                   const std::string& NewDescription, int32_t NewIndexPageSize,
                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                   const std::vector<std::string>* NewTextIndexStopWords,
                   const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars,
                   bool OverwriteExisting, std::span<TFieldDefinition* const> FieldDefinitions,
                   uint8_t NumberOfIndexes,
                   std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions,
                   bool LeaveOpen);
  // TTableFileOperations: see maintenance/table_file_operations.h.
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  void EmptyTable();
  // TTableCopy: see maintenance/table_copy.h.
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress, bool CopyData);
  // TTableOptimize: see maintenance/table_optimize.h.
  int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                        bool SendProgress);

  // ---- Cached updates (cached_updates.cpp) ----
  // A private copy of the cursor's visible records in a temporary table of
  // an in-memory database, changed through the ordinary record operations
  // and replayed onto a table later. Its records keep their source record
  // number at byte 1: status 0 unchanged, 3 added (number 0) or modified, 1
  // deleted. A conflict (the source record changed or deleted since the copy
  // was filled) surfaces as KOLVEX_KEYORRECDELETED.
  // The copy's cursor, made on first use (with its session and database)
  // and filled anew from this cursor each call; a failed creation leaves no
  // copy.
  TDataCursor& GetCachedUpdatesCursor();
  // Fills the existing copy anew: the visible records of this cursor in its
  // order, range and filters; changes made to the copy are dropped.
  // Nothing without a copy.
  void PopulateCachedUpdates();
  // On the copy's cursor: replays its changes onto DestCursor (deletes,
  // modifies, appends; records added and deleted again not at all). A failed
  // record asks DestCursor's cache-error callback. SendErrors is not used.
  void ApplyCachedUpdatesToCursor(TDataCursor& DestCursor, bool SendErrors);
  // Frees the copy's cursor, closes its database and ends its session.
  void CloseCacheCursor();

  // ---- Text import and export ----
  // TTableTextImport: see maintenance/table_text.h.
  int32_t ImportTable(const std::string& FileToImport, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool ReadHeaders, bool SendProgress);
  // TTableTextExport: see maintenance/table_text.h.
  int32_t ExportTable(const std::string& ExportToFile, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool WriteHeaders, bool SendProgress);

  // ---- Verify and repair ----
  // TTableRepairRun: see maintenance/table_repair.h.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords);

  // ---- Altering a table's structure ----
  // TTableAlter: see maintenance/table_alter.h.
  void AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                  bool NewEncrypted, const std::string& NewPassword,
                  const std::string& NewDescription, int32_t NewIndexPageSize,
                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                  const std::vector<std::string>* NewTextIndexStopWords,
                  const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars,
                  bool SuppressBackups, bool SendProgress, bool SendDataLost,
                  std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
                  std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);

  // ---- Upgrade of older tables ----
  // TTableUpgrade: see maintenance/table_upgrade.h.
  void UpgradeTable(bool SendProgress, bool SendLog);

 private:
  // The remote branches of the record blocks (record_block_changes.cpp):
  // the server changes the records; the add and update
  // requests (Code) carry the client's position, the parameters with the
  // BLOB bytes inline, the record (and for an update its bookmark) and
  // answer the count changed, the record with its outcome and its
  // bookmark; the delete request carries every entry and answers the count
  // deleted and each record with its outcome. The cursor state follows.
  int32_t RemoteRecordBlockChange(uint16_t Code, const uint8_t* ParamRecordBuffer,
                                  uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  int32_t RemoteDeleteRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer,
                                  const uint8_t* BookmarksBuffer);
  // The remote branches of the record changes (remote_record_changes.cpp):
  // each request carries the client's position, the record (RecordSize
  // bytes) and its flags, with the changed BLOB values after them for an
  // append or a modify (a count, then each), and answers the cursor state.
  // An appended record's image takes its number at byte 1.
  void RemoteAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  void RemoteModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter);
  void RemoteDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  void RemoteCancelRecord();
  // SetIndexName of a remote cursor (REQUEST_SETINDEXNAME): the position
  // and the name sent, slot IndexPos taken with the server's state.
  void RemoteSetIndexName(const std::string& Value, uint8_t IndexPos);
  // The index requests of a remote cursor (600-630), each with the
  // position: the new definition (its key size computed here) with the
  // progress and, from servers of 4.25 on, the data-lost flags; the name of
  // the index to delete (in slot IndexPos); nothing more to delete them all.
  // The mirror's definitions then change as the server's did; the current
  // index stays selected after an add, the primary one after a delete.
  void RemoteAddIndex(const TIndexDefinition& Definition, bool Primary);
  void RemoteDeleteIndex(const std::string& Name, uint8_t IndexPos);
  void RemoteDeleteAllIndexes();
  // GetCurrentRecord of a remote cursor: the server's current record and
  // its result; LockIt asks the server to lock it, which a pessimistic
  // session then notes on its table.
  uint16_t RemoteGetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  // Forgets the record lock a pessimistic session noted (the server gave
  // it back with the change), without a request.
  void ReleaseRemoteRecordLock(int32_t RecordNum);
  // A semaphore request (420 lock, 430 unlock) and the server's answer.
  bool RemoteSemaphoreRequest(uint16_t Code, int32_t Semaphore);

 private:
  // ---- The reading side's hooks ----
  // Changed word parameters written, the copy closed; the first failure is
  // raised after both.
  void CloseWritingSide() override;
  // For an index file that was recreated empty: under the table's write
  // lock slot 0 becomes the automatic primary index with every live
  // record's key and slot 31 the empty full-text index, written at once.
  // Nothing when slot 0 has keys or is the user's.
  void InitializeAutoIndexes() override;

  // ---- Index management helpers ----
  // Raises ErrorCode naming this cursor's table and database and IndexName.
  [[noreturn]] void RaiseIndexError(uint16_t ErrorCode, const std::string& IndexName) const;
  // KOLVEX_OUTOFRANGE, naming the number, unless IndexPos is a slot in use
  // (0..IndexCount or 31).
  void CheckIndexSlotInUse(int32_t IndexPos) const;
  // The range cleared, IndexPos (re)selected and the filter state updated;
  // the bitmaps are the caller's.
  void SelectOrder(uint8_t IndexPos);
  // What follows a change of the indexes: SelectOrder, the range and
  // filter bitmaps rebuilt.
  void ApplyIndexSelection(uint8_t IndexPos);
  // AddPrimaryIndex and AddSecondaryIndex.
  void AddIndex(TIndexDefinition Definition, bool Primary, bool SuppressKeyViolation);
  // Definition's KeyFieldCount and KeySize from its key fields, checked.
  void ComputeNewKeySize(TIndexDefinition& Definition, const std::string& IndexName) const;
  // The key of every live record into slot IndexPos; the records to drop
  // gather in Dropped. False when the data-lost callback stopped the build.
  bool BuildIndexKeys(uint8_t IndexPos, bool SuppressKeyViolation, std::vector<int32_t>& Dropped);
  // The slot among 0..IndexCount named Name ignoring case (trimmed when
  // Trimmed); KOLVEX_INVALIDINDEXNAME when none.
  uint8_t FindIndexSlot(const std::string& Name, bool Trimmed) const;
  void FreeIndexSubtree(int32_t PageNumber, int32_t Level);
  // Visits the selected slot's tree from page PageNumber at Level (1 the
  // root) down, each page before its children, the children in key order.
  void WalkIndexPages(int32_t PageNumber, int32_t Level,
                      const std::function<void(const TPage&)>& Visit);

  // ---- Record changes (record_changes.cpp, record_checks.cpp) ----
  friend class TRecordChangeFaultProbe;  // tests fail a change at a chosen step
  // Runs Attempt until it succeeds or the engine's error hook answers other
  // than retry (ErrorType 0 insert, 1 update, 3 delete). Defined and used in
  // record_changes.cpp alone, as the template the change's lambdas call for.
  template <typename TAttempt>
  void RunRecordChange(uint8_t ErrorType, uint8_t* RecordBuffer, const TAttempt& Attempt);
  void FireRecordTrigger(uint8_t TriggerType, int32_t RecordNumber, void* RecordBuffer,
                         const void* OldRecordBuffer);
  // The table write lock, or inside a transaction change detection only.
  void BeginRecordChange();
  // Undoes a failed change; when a step of the undo fails, a shared table
  // drops its unwritten buffers, and an exclusive cursor or a transaction
  // marks the table for repair.
  void RollBackRecordChange(TRecordChangeUndo& Undo);
  // Before the full-text keys change from those of OldRecord to those of
  // NewRecord (images; empty for none): their undo. A memo's words come from
  // its changed values (the bytes as opened and as changed), so for a delete
  // this follows DeleteAllBlobs.
  void AddTextKeysUndo(TRecordChangeUndo& Undo, std::vector<uint8_t> OldRecord,
                       std::vector<uint8_t> NewRecord);
  // Before a change sets the open values' chains and signatures and writes
  // them: its undo, which puts back the values' state, frees the engine's own
  // values and puts back the blocks kept in the journal returned, which the
  // change hands to WriteDirtyBlobs.
  TBlobWriteJournal& AddBlobUndo(TRecordChangeUndo& Undo);
  // After a change: IndexPos selected again, the bitmaps kept (Refresh),
  // the position found again; every step is tried whatever failed before.
  // Inserted, unless null, is where the change put the current record's key
  // in slot IndexPos. Defined and used in record_changes.cpp alone.
  template <typename TRefresh, typename TUnlock>
  void EndRecordChange(uint8_t IndexPos, const TRefresh& Refresh, const TUnlock& Unlock,
                       const TLeafPlace* Inserted);
  // Stands on FCurrentRecord again (or the next record when it is gone),
  // whatever slot the change selected meanwhile; from Inserted, unless null,
  // without a search when the entry there still holds the record's key.
  void RepositionOnCurrentRecord(const TLeafPlace* Inserted);
  // Stands on the entry at Inserted when it holds Key and the seek for Key
  // would stop there (visible, no filter key list, not at an end); false,
  // changing nothing, otherwise.
  bool StandOnInsertedKey(const TLeafPlace& Inserted, const uint8_t* Key);
  // Test-only: called after each step of a change that writes (the step's
  // name, "undo" after the undo of a failed change); what it raises fails
  // the change there, or counts as a failed undo.
  void ProbeRecordChange(const char* Step) {
    if (FRecordChangeFault) FRecordChangeFault(Step);
  }
  bool OptimisticLocking() const;
  // Undo of a write over record RecordNum's slot: Image goes back.
  void AddSlotUndo(TRecordChangeUndo& Undo, int32_t RecordNum, std::vector<uint8_t> Image);
  // Stores the block parameters into RecordBuffer (a BLOB opened for
  // writing and rewritten).
  void PutBlockParams(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer);
  // A changed slot: its own number at byte 1, which its full-text keys
  // carry, or the cached-updates status.
  void StampSlot(TRecord& Slot, int32_t RecordNum);
  // The changed record's slot as the change leaves it (with the computed
  // fields worked out when asked), kept in FScratchRecord until the
  // change's flush is through: only then does StandOnChangedRecord make it
  // the current record. A flush that fails leaves the table as it was, and
  // with it the cursor, on the record as stored, its locks as they were.
  void KeepChangedRecord(const TRecord& Slot, bool WithComputedFields);
  void StandOnChangedRecord();
  // CalcRecordHash's shortcut (record_checks.cpp): the end of the fields
  // when they lie one after the other from the header on, none a BLOB or
  // hidden; else 0.
  std::size_t HashedFieldsEnd() const;
  // CalcRecordHash of a table with BLOB fields or of a result set, where
  // FieldsEnd is HashedFieldsEnd(), found by the caller.
  TMD5Digest HashOfUserFields(const uint8_t* RecordBuffer, std::size_t FieldsEnd);
  // The BLOB handles trigger handlers opened in LastRecord, given back.
  void ReleaseLastRecordBlobs();
  std::function<void(const char* Step)> FRecordChangeFault;

  // ---- Full-text keys ----
  bool TextKeyExists(const uint8_t* Key);
  // The changed open values of physical field FieldNum.
  std::vector<TBlobBuffer*> DirtyBlobsOf(uint16_t FieldNum) const;
  // Rebuild and Verify: Visit with each field's stored text (a memo opened
  // as the engine's own value); false from Visit stops the walk.
  bool ForEachStoredText(
      uint8_t* RecordBuffer,
      const std::function<bool(const TFieldDefinition&, const std::string&)>& Visit);

  // ---- Cached updates ----
  // The copy's table (a new temporary table of the in-memory database),
  // created and opened on FCacheDataCursor with this cursor's fields and
  // the indexes over them.
  void CreateCacheTable();
  TDataSession* FCacheDataSession = nullptr;
  TDataDirectory* FCacheDataDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCacheDataCursor;

  // The live TResultAppendScope; null without one.
  TResultAppendScope* FResultAppends = nullptr;

};

}  // namespace kolvex
