// Writes records straight into an open cursor's table, with their keys in
// every index, for tests that need indexed records before the cursor's own
// record operations exist.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex::testing {

// Appends Count live records through the table's cache under the write
// lock; Fill(i, buffer) writes record i's fields into its image.
// Every index from the primary to the last secondary one gets each record's
// key. Returns the records' numbers in order and leaves the cursor
// refreshed, on its primary index.
inline std::vector<int32_t> AppendIndexedRecords(
    TDataCursor& Cursor, int32_t Count, const std::function<void(int32_t, uint8_t*)>& Fill) {
  TDataTable& table = *Cursor.DataTable();
  std::vector<int32_t> numbers;
  {
    TTableWriteLock lock(table);
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t number = table.GetNextFreeRecordNumber();
      TRecordHold record;
      table.GetRecord(nullptr, number, false, kReadNoDirection, record);
      record->SetStatus(kRecordLive);
      record->SetID(table.GetNextRecordID());
      table.IncRecordCount();
      Fill(i, record->Buffer());
      record->SetIsDirty(true);
      for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
        Cursor.SelectIndex(static_cast<uint8_t>(slot));
        std::vector<uint8_t> key(kKeyBufferSize);
        Cursor.IndexDescription().GetKeyValues(record->Buffer(), key.data());
        Cursor.IndexTree()->InsertKey(key.data(), number);
      }
      record.Release();
      numbers.push_back(number);
    }
    table.FlushBuffers();
  }
  Cursor.SelectIndex(0);
  Cursor.ForceRefresh();
  return numbers;
}

}  // namespace kolvex::testing
