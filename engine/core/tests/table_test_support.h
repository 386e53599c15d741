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

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/blob_buffer.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"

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

// For a scope of a process whose test is not about refusals: table read,
// write and transaction lock retries of about 30 s at InitializeTestEngine's
// 1 ms pause, so that only a lock never given back runs them out, not a
// loaded machine keeping the holder off the processor for a while. A peer
// that releases the lock between short steps and at once takes it again
// leaves the waiter only the moments between, so the wait may last as long
// as all those steps. The retries before are restored at its end.
class TPatientTableLocks {
 public:
  TPatientTableLocks()
      : FRead(GetDataEngine().FReadLockRetries),
        FWrite(GetDataEngine().FWriteLockRetries),
        FTrans(GetDataEngine().FTransLockRetries) {
    TDataEngine& engine = GetDataEngine();
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 30000;
  }
  ~TPatientTableLocks() {
    TDataEngine& engine = GetDataEngine();
    engine.FReadLockRetries = FRead;
    engine.FWriteLockRetries = FWrite;
    engine.FTransLockRetries = FTrans;
  }
  TPatientTableLocks(const TPatientTableLocks&) = delete;
  TPatientTableLocks& operator=(const TPatientTableLocks&) = delete;

 private:
  uint16_t FRead;
  uint16_t FWrite;
  uint16_t FTrans;
};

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

// Where the Notes field of a table made WithBlob keeps its value: a flag
// byte, then the chain's first block and the value's signature.
inline constexpr std::size_t kNotesAt = 52;

// Writes Bytes as the Notes value of record RecordNum through the BLOB cache,
// reusing the chain the record has, under a new signature; the record takes
// the chain and the signature. In the caches only: no lock, no flush.
inline void CacheTestBlob(TDataTable& Table, int32_t RecordNum, const std::vector<uint8_t>& Bytes) {
  TRecordHold record;
  Table.GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
  uint8_t* field = record->Buffer() + kNotesAt;
  TBlobBuffer value(nullptr);
  value.FFieldDefinition = Table.GetFieldDefinitionByName("Notes");
  if (field[0] == 1) std::memcpy(&value.FBlockNumber, field + 1, sizeof value.FBlockNumber);
  value.FSignature = Table.GetNextBlobSignature();
  value.ChangeSize(static_cast<int32_t>(Bytes.size()));
  if (!Bytes.empty()) std::memcpy(value.Buffer(), Bytes.data(), Bytes.size());
  Table.BlobFile().WriteBlobChain(value);
  field[0] = 1;
  std::memcpy(field + 1, &value.FBlockNumber, sizeof value.FBlockNumber);
  std::memcpy(field + 5, &value.FSignature, sizeof value.FSignature);
  record->SetIsDirty(true);
}

// The Notes value of record RecordNum, read through the caches; raises
// KOLVEX_MEMOCORRUPT when the chain does not carry the record's signature.
inline std::vector<uint8_t> TestBlobValue(TDataTable& Table, int32_t RecordNum) {
  TBlobBuffer value(nullptr);
  value.FFieldDefinition = Table.GetFieldDefinitionByName("Notes");
  bool present = false;
  {
    TRecordHold record;
    Table.GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
    const uint8_t* field = record->Buffer() + kNotesAt;
    present = field[0] == 1;
    std::memcpy(&value.FBlockNumber, field + 1, sizeof value.FBlockNumber);
    std::memcpy(&value.FSignature, field + 5, sizeof value.FSignature);
  }
  if (present && !Table.BlobFile().ReadBlobChain(value))
    GetDataEngine().RaiseError(KOLVEX_MEMOCORRUPT, {.TableName = Table.TableName()});
  return {value.Buffer(), value.Buffer() + value.Size()};
}

}  // namespace kolvex::testing
