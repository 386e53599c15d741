// TPositionedCursor: the current order of a cursor (TReadCursor) and its
// position in it: selecting an index, seeks, steps, record numbers,
// navigation, bookmarks and the reading of records and record blocks.
//
// The position (TCursorPosition, kept by the core) is a leaf entry of the
// current index, or a record number in physical order; it stands only on a
// visible record: live, inside the range and, with filters in effect, in
// their combined bitmap, or the cursor has no records (BOF and EOF both
// set). A change of order leaves the record stood on to be found when the
// position is next read (SettlePosition). A descent that finds the table
// changed re-synchronises and starts over; one that never settles raises
// the index corruption error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/read/filtered_cursor.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

class TPositionedCursor : public TFilteredCursor {
 public:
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
  // The selected slot again after the table was emptied: its definition is
  // the same, so its description and the current page's memory stay; the
  // tree's remembered leaves and the page held the old entries and start
  // anew. A cursor with no slot selected selects its own.
  void RestartSelectedIndex();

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

  // Before the first record of the current order: the first visible record
  // is current with BOF set; with none, BOF and EOF are both set.
  void SetToBegin();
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
  void SetRangeSequenceNumbers() final;
  // No records: BOF and EOF set, counts and position cleared.
  void SetNoRecords();
  // The first / last visible record becomes current, BOF and EOF cleared.
  void PositionFirst();
  void PositionLast();
  // N visible records forward (N > 0) or back; short of them the cursor
  // stays on the last one reached with EOF (forward) or BOF (back) set.
  void MoveBy(int32_t N);
  // The visible records: with filters FFilterState.FFilterRecordCount, else
  // the range's. Inline: every step asks it.
  int32_t RecordCount() const {
    if (IsRemote()) return FRemote.FRecordCount;
    if (FFilterState.FFiltersInEffect) return FFilterState.FFilterRecordCount;
    if (FRange.FBeginSequenceNumber <= 0 || FRange.FEndSequenceNumber <= 0) return 0;
    return std::max(FRange.FEndSequenceNumber - FRange.FBeginSequenceNumber + 1, 0);
  }
  // The current record's 1-based number among the visible ones in index
  // order; 0 without records or in physical order.
  int32_t RecordNumber() const;
  // The key of the current entry.
  const uint8_t* CurrentKey() const {
    SettlePosition();
    return FCurrentPage->GetKey(FPosition.FCurKeyCounter);
  }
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

  // For the caches: the records a data-cache miss reads in Direction.
  int32_t GetReadAheadCount(uint8_t Direction) override;

  // ---- Bookmarks (bookmarks.cpp) ----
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
  void RepositionCurrentRecord() final;
  // RepositionCurrentRecord when the position is next needed, with
  // RecordNumber the record stood on (taken before the order or the range
  // changed): a seek or a move to an end that comes first spares the
  // search and the read of that record. At an end, or without a record,
  // what the cursor stands on next depends on the order and the range as
  // they are now, so it is found now: a change by another user before the
  // position is needed would end elsewhere.
  void RepositionWhenNeeded(int32_t RecordNumber);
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
  // The current record's number in the file: 0 without records. Inline: a
  // step asks it for the read and again for the check of the record.
  int32_t PhysicalRecordNumber() const {
    if (IsRemote()) return FPosition.FCurRecordNumber;
    SettlePosition();
    if (RecordCount() == 0) return 0;
    if (IsPhysicalNavigation()) return FPosition.FCurRecordNumber;
    if (FPosition.FCurKeyCounter < 1 || FPosition.FCurKeyCounter > FCurrentPage->NumberOfKeys())
      return 0;
    return FCurrentPage->GetRecordNumber(FPosition.FCurKeyCounter);
  }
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
  // Read-ahead requests answered for records, and the records they asked.
  int32_t TotalReadAheads() const { return FTotalReadAheads; }
  int32_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }

  // ---- Reading records (record_reading.cpp, record_blocks.cpp) ----
  // A record buffer is RecordSize bytes laid out as a record slot
  // (data_file.h): status, record number, RecordID, record hash, then the
  // field images. The reading operations run between ReadLockOrDetectChanges
  // and ReadUnlockTable, re-read and verify the record they land on, and
  // answer 0 or KOLVEX_BOF, KOLVEX_EOF, KOLVEX_NOCURRREC as their result.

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

 protected:
  using TFilteredCursor::TFilteredCursor;

  // What selecting FIndex sets up beyond its description and page: a new
  // tree, no entry in range, the filters in effect.
  void StartSelectedIndex();

  // ---- Positioning helpers (index_position.cpp) ----
  // Counts a restart after a changed-table report and re-synchronises;
  // raises the index corruption error past a bound.
  void Restart(int32_t& Restarts);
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
  // PositionFirst / PositionLast without a fetch, where the current entry is
  // the range's first / last as ranked, on a leaf copy of the leaf ranked,
  // in the state ranked, with no filter in effect (a scan set to an end
  // and stepped from there asks for that end twice): true, the position
  // made what TryPositionEnd makes of it. False, nothing changed,
  // otherwise.
  bool StayOnRangeEnd(bool Last);
  // For a move (MoveBy, SeekRecordNumber): whether the key list stands in
  // for the tree, building a pending one first once the filtered walks
  // since the last rebuild (to the ends, to a key and back to the current
  // record included) have passed more entries than reading its records
  // costs. A list built now places the current entry in it (FFilterKeyPos)
  // so that moves go on from there. The ends and seeks by key use a list
  // built already but build none: each is a walk from where the index is
  // entered to the nearest passing entry.
  bool UseFilterKeyList();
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
  // cache unchanged since (TCursorPosition::FLeafCopy). An entry that lies
  // past the range's end from a current entry inside it fails the step as
  // a walk does: the cursor stays with EOF (forward) or BOF (back) set, and
  // the answer is true. False, nothing changed, otherwise.
  bool StepInCurrentLeaf(int32_t Direction);
  void PhysicalMoveBy(int32_t N);

  // ---- Navigation helpers (navigation.cpp) ----
  // SettlePosition's work, which reaches the table.
  void FindPendingPosition() const final;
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

  // ---- Reading records helpers ----
  // Re-reads the record of the position and moves off it when it is no
  // longer visible (RefreshCurrentRecord, VerifyCurrentRecord).
  void ReadAndVerifyCurrentRecord(uint8_t Direction);
  // FCurrentRecord into RecordBuffer (RecordSize bytes; nothing for a null
  // buffer), which is cleared when no record is read.
  void CopyCurrentRecord(uint8_t* RecordBuffer) const;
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

  // Restarts after changed-table reports, since the cursor was made.
  int64_t FPositionRestarts = 0;

  // ---- The remote branch (remote_navigation.cpp) ----
  // Takes over the server's slot IndexPos: its description, no tree.
  void SelectRemoteIndex(uint8_t IndexPos);
  // The next record of a block read with Code (250 next, 260 prior): from
  // the records kept, or a new block of 1..RecordsToRead records, each
  // with the result, state and record one read would have answered.
  uint16_t RemoteStepRecord(uint16_t Code, uint8_t* RecordBuffer);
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
};

}  // namespace kolvex
