// The frame of a cursor's reading operation: the read lock (or change
// detection) first, given back however the operation ends.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/cursor/read/cursor_core.h"

namespace kolvex {

// The direction of a backward read of the current record
// (RefreshCurrentRecord, VerifyCurrentRecord), beside the caches'
// kReadNoDirection and kReadForward.
inline constexpr uint8_t kReadBackward = 2;

// Runs Operation between ReadLockOrDetectChanges and ReadUnlockTable and
// returns its result. The table's read lock does not nest: an operation
// run this way calls no other public reading operation of the cursor.
template <typename TOperation>
auto UnderReadLock(TCursorCore& Cursor, TOperation Operation) {
  Cursor.ReadLockOrDetectChanges();
  try {
    if constexpr (std::is_void_v<decltype(Operation())>) {
      Operation();
      Cursor.ReadUnlockTable();
    } else {
      auto result = Operation();
      Cursor.ReadUnlockTable();
      return result;
    }
  } catch (...) {
    Cursor.ReadUnlockTable();
    throw;
  }
}

// UnderReadLock for an operation that sets a position of its own, whatever
// the cursor stood on (the ends, a soft seek): a reposition pending after a
// change of order is not done first. Should the operation fail, the next
// one finds the record named still.
template <typename TOperation>
auto UnderReadLockNewPosition(TCursorCore& Cursor, TOperation Operation) {
  const bool pending = Cursor.DropPendingReposition();
  try {
    return UnderReadLock(Cursor, Operation);
  } catch (...) {
    Cursor.RestorePendingReposition(pending);
    throw;
  }
}

}  // namespace kolvex
