// Fails a cursor's record changes at a chosen step: the cursor calls the
// fault set here after each step of a change that writes (see
// TDataCursor::ProbeRecordChange).
#pragma once

#include <functional>
#include <utility>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TRecordChangeFaultProbe {
 public:
  static void Set(TDataCursor& Cursor, std::function<void(const char* Step)> Fault) {
    Cursor.FRecordChangeFault = std::move(Fault);
  }
};

}  // namespace kolvex
