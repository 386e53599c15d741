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
//
// Concerns. The cursor's operations stand in classes by concern, each with
// its state, one above the other over the core they share (cursor_core.h):
// BLOB values (blob_value_cursor.h), full-text words (text_word_cursor.h),
// filters and bitmaps (filtered_cursor.h), positioning and navigation
// (positioned_cursor.h), ranges and finds (range_find_cursor.h). A concern
// reaches those below it directly; the core reaches the position and the
// filters above it only through the hooks it declares, which they
// implement. This class opens and closes the whole.
#pragma once

#include <functional>

#include "engine/cursor/read/range_find_cursor.h"

namespace kolvex {

class TDataDirectory;

class TReadCursor : public TRangeFindCursor {
 public:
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
  friend class TCursorPositionProbe;  // tests set ranges and filter bits
  friend class TPhysicalOrderProbe;   // tests set the records visible in physical order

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
  // This cursor made the server's cursor behind it.
  bool FCreatedServerCursor = false;
};

inline TReadCursor& TCursorCore::Whole() {
  return static_cast<TReadCursor&>(*this);
}

}  // namespace kolvex
