// Shared tables for tests: a session on a database directory, a small table
// made through the directory, and records appended the way a cursor will
// append them (under the table's write lock, through the data cache).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/database/data_session_list.h"

namespace kolvex::testing {

inline TFieldDefinition TestField(uint16_t FieldNum, const std::string& Name, uint8_t DataType,
                                  uint16_t Length, uint16_t DataSize, uint16_t Offset) {
  return MakeFieldDefinition(FieldNum, Name, DataType, 0, Length, DataSize, Offset);
}

// "Num" (integer) and "Name" (20 characters), and with WithBlob a memo
// "Notes"; offsets from the record header on, a flag byte before each value.
inline std::vector<TFieldDefinition> TestFields(bool WithBlob) {
  std::vector<TFieldDefinition> fields = {
      TestField(1, "Num", kDataTypeInteger, 0, 4, 25),
      TestField(2, "Name", kDataTypeString, 20, 21, 30),
  };
  if (WithBlob) fields.push_back(TestField(3, "Notes", kDataTypeBlob, 0, 8, 52));
  return fields;
}

// The engine with small lock retries, so that contention fails fast.
inline void InitializeTestEngine() {
  TDataEngine& engine = GetDataEngine();
  engine.Initialize("kolvex.lck");
  engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 200;
  engine.FReadLockWaitTime = engine.FWriteLockWaitTime = engine.FTransLockWaitTime = 1;
}

// A session with quick record and table lock retries.
inline TDataSession& StartTestSession() {
  TDataSession& session = *GetDataSessions().StartDataSession();
  session.SetLockRetries(2);
  session.SetLockWait(1);
  return session;
}

// Creates Name in Directory, described as "Op amps", and closes it again.
// With a Password the table is encrypted under it.
inline void CreateTestTable(TDataDirectory& Directory, const std::string& Name,
                            bool WithBlob = false, const std::string& Password = {}) {
  const std::vector<TFieldDefinition> fields = TestFields(WithBlob);
  TDataTable& table =
      Directory.CreateDataTable(Name, 0, 1, 2, !Password.empty(), Password, "Op amps", 1024, 512,
                                -1, fields, {}, false, false, false);
  Directory.CloseDataTable(table, true, false, false, false);
}

inline TDataTable& OpenSharedTable(TDataDirectory& Directory, const std::string& Name) {
  return Directory.OpenDataTable(Name, "", false, false, false, false, false, true);
}

// Holds the table's write lock for a scope, as a cursor does while it
// posts: released also when the scope is left by an error, so that a failed
// step never leaves the lock to make the next one wait on this process. A
// write lock held already stays its holder's.
class TTableWriteLock {
 public:
  explicit TTableWriteLock(TDataTable& Table)
      : FTable(Table),
        FTaken(Table.DataTableLocks() != nullptr &&
               !Table.DataTableLocks()->LockStates().Contains(lsWriteLocked)) {
    if (FTaken) Table.WriteLockTable();
  }
  ~TTableWriteLock() {
    if (!FTaken) return;
    try {
      FTable.WriteUnlockTable();
    } catch (...) {
    }
  }
  TTableWriteLock(const TTableWriteLock&) = delete;
  TTableWriteLock& operator=(const TTableWriteLock&) = delete;

 private:
  TDataTable& FTable;
  bool FTaken;
};

// Writes Num = Value into record RecordNum, or into a new record in the next
// slot when RecordNum is 0, in the cache only: no lock, no flush.
inline void CacheTestRecord(TDataTable& Table, int32_t RecordNum, int32_t Value) {
  const bool append = RecordNum == 0;
  TRecordHold record;
  Table.GetRecord(nullptr, append ? Table.GetNextFreeRecordNumber() : RecordNum, false,
                  kReadNoDirection, record);
  if (append) {
    record->SetStatus(kRecordLive);
    record->SetID(Table.GetNextRecordID());
    Table.IncRecordCount();
  }
  record->Buffer()[25] = 1;
  std::memcpy(record->Buffer() + 26, &Value, sizeof Value);
  record->SetIsDirty(true);
  record.Release();
}

// Writes Num = Value into record RecordNum, or into a new record in the
// next slot when RecordNum is 0. Outside a transaction it takes the table's
// write lock and flushes, as a cursor's post does; inside one the record
// stays in the cache until the commit.
inline void PutTestRecord(TDataTable& Table, int32_t RecordNum, int32_t Value) {
  std::optional<TTableWriteLock> lock;
  if (!Table.InTransaction() && !Table.Exclusive()) lock.emplace(Table);
  CacheTestRecord(Table, RecordNum, Value);
  Table.FlushBuffers();
}

inline void AppendTestRecord(TDataTable& Table, int32_t Value) {
  PutTestRecord(Table, 0, Value);
}

// Num of record RecordNum, read through the cache.
inline int32_t TestRecordValue(TDataTable& Table, int32_t RecordNum) {
  TRecordHold record;
  Table.GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
  int32_t value = 0;
  std::memcpy(&value, record->Buffer() + 26, sizeof value);
  return value;
}

}  // namespace kolvex::testing
