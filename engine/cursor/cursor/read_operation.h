// The frame of a cursor's reading operation: the read lock (or change
// detection) first, its release however the operation ends.
#pragma once

#include <type_traits>

#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex {

// Runs Operation between ReadLockOrDetectChanges and ReadUnlockTable and
// returns what it returns.
template <typename TOperation>
auto UnderReadLock(TDataCursor& Cursor, TOperation Operation) {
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

}  // namespace kolvex
