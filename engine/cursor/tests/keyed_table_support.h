// A table of keyed records for cursor tests: "Keys" with Num and Name and
// the unnamed primary index unique on Num, records written straight into the
// table's caches with their keys, and a probe that sets what the range and
// filter code will set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {

// Sets what the range and filter code will set: the range's keys and the
// filter bitmap.
class TCursorPositionProbe {
 public:
  static void SetRange(TDataCursor& Cursor, const std::vector<uint8_t>& Begin,
                       const std::vector<uint8_t>& End) {
    Cursor.FRange.FBeginBuffer.fill(0);
    Cursor.FRange.FEndBuffer.fill(0);
    std::memcpy(Cursor.FRange.FBeginBuffer.data(), Begin.data(), Begin.size());
    std::memcpy(Cursor.FRange.FEndBuffer.data(), End.data(), End.size());
    Cursor.FRange.FRangeInEffect = true;
    Cursor.SetRangeSequenceNumbers();
  }
  static void ClearRange(TDataCursor& Cursor) {
    Cursor.FRange.FRangeInEffect = false;
    Cursor.SetRangeSequenceNumbers();
  }
  // Records (by physical number) that pass; none: filters off.
  static void SetFilter(TDataCursor& Cursor, const std::optional<std::set<int32_t>>& Passing) {
    Cursor.FFilterState.FFiltersInEffect = Passing.has_value();
    Cursor.FFilterState.FFilterBitmap.SetBitCount(Cursor.PhysicalRecordsUsed());
    Cursor.FFilterState.FFilterBitmap.ClearBits();
    if (Passing)
      for (int32_t record : *Passing) Cursor.FFilterState.FFilterBitmap.SetBit(record);
    Cursor.FFilterState.FFilterRecordCount = Passing ? static_cast<int32_t>(Passing->size()) : 0;
    Cursor.SetRangeSequenceNumbers();
  }
  // The filter code's sorted list of the passing keys, for slot 0.
  static void SetFilterKeys(TDataCursor& Cursor, std::vector<std::vector<uint8_t>> Keys) {
    Cursor.FFilterState.FFilterKeys = std::move(Keys);
    Cursor.FFilterState.FFilterKeyIndexPos = 0;
  }
  static int32_t PhysicalRecordNumber(const TDataCursor& Cursor) {
    return Cursor.FPosition.FCurRecordNumber;
  }
  static int32_t CurrentRecordNumber(const TDataCursor& Cursor) {
    return Cursor.FCurrentPage->GetRecordNumber(Cursor.FPosition.FCurKeyCounter);
  }
};

namespace testing {

inline constexpr const char* kKeysTableName = "Keys";

// The primary index's key of Num = Value: a flag byte and the sortable image.
inline std::vector<uint8_t> KeyOf(int32_t Value) {
  std::vector<uint8_t> key(5);
  key[0] = 1;
  EncodeIntegerKey(Value, key.data() + 1);
  return key;
}

// The value of a key KeyOf made: big-endian, the sign bit inverted.
inline int32_t ValueOf(const uint8_t* Key) {
  uint32_t image = 0;
  for (int i = 1; i <= 4; ++i) image = image << 8 | Key[i];
  return static_cast<int32_t>(image ^ 0x80000000U);
}

// Where a "Keys" record keeps Num and Name: each after its flag byte.
inline constexpr std::size_t kKeysNumAt = 26;
inline constexpr std::size_t kKeysNameAt = 31;

// Num of a "Keys" record image.
inline int32_t NumOf(const uint8_t* RecordBuffer) {
  int32_t value = 0;
  std::memcpy(&value, RecordBuffer + kKeysNumAt, sizeof value);
  return value;
}

// Num of the cursor's current record.
inline int32_t CurrentRecordValue(const TDataCursor& Cursor) {
  return NumOf(Cursor.CurrentRecord()->Buffer());
}

// "Keys": Num and Name, the unnamed primary index unique on Num, pages of
// 1,024 bytes (about 70 keys a leaf). WithTwin adds its twin without key
// statistics in slot 1, "NumNoStatistics", whose keys are the same.
inline void CreateKeysTable(TDataDirectory& Directory, bool WithTwin = false) {
  TIndexDefinition primary;
  primary.KeySize = 5;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  const std::vector<TFieldDefinition> fields = TestFields(false);
  std::vector<TIndexDefinition> indexes = {primary};
  if (WithTwin) {
    TIndexDefinition twin = primary;
    twin.IndexName = "NumNoStatistics";
    twin.NoKeyStatistics = true;
    indexes.push_back(twin);
  }
  TDataTable& table = Directory.CreateDataTable(kKeysTableName, 0, 1, 0, false, "", "", 1024, 512,
                                                -1, fields, indexes, false, false, false);
  Directory.CloseDataTable(table, true, false, false, false);
}

// Appends a record with Num = Value and inserts its key, in the caches;
// the record's number.
inline int32_t CacheKeyedRecord(TDataTable& Table, TIndexTree& Tree, int32_t Value) {
  const int32_t recordNum = Table.GetNextFreeRecordNumber();
  CacheTestRecord(Table, 0, Value);
  Tree.InsertKey(KeyOf(Value).data(), recordNum);
  return recordNum;
}

// Deletes the record RecordNum with Num = Value and its key, in the caches.
// The slot joins no free chain, so later appends take new slots.
inline void DeleteKeyedRecord(TDataTable& Table, TIndexTree& Tree, int32_t RecordNum,
                              int32_t Value) {
  TRecordHold record;
  Table.GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
  record->SetStatus(kRecordDeleted);
  record->SetIsDirty(true);
  record.Release();
  Table.DecRecordCount();
  Tree.DeleteKey(KeyOf(Value).data());
}

// Two cursors on the "Keys" table: cursor_ under test and other_, which
// writes records with their keys. A fixture that sets withTwin_ before
// SetUp has the twin index too, written through twin_.
class TKeysTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTestEngine();
    session_ = &StartTestSession();
    directory_ = &session_->OpenDataDirectory("Keys", folder_.path() + "/", false, false);
    CreateKeysTable(*directory_, withTwin_);
    cursor_ = OpenCursor();
    other_ = OpenCursor();
    if (withTwin_) {
      twin_ = OpenCursor();
      twin_->SelectIndex(1);
    }
  }
  void TearDown() override {
    twin_.reset();
    other_.reset();
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  std::unique_ptr<TDataCursor> OpenCursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(kKeysTableName);
    cursor->OpenCursor();
    return cursor;
  }
  TDataTable& Table() { return *cursor_->DataTable(); }

  // The other cursor, which stays on the primary index, appends records
  // with these values (and their keys), then deletes the records of
  // Deleted, flushed.
  void Write(const std::vector<int32_t>& Values, const std::vector<int32_t>& Deleted = {}) {
    TIndexTree& tree = *other_->IndexTree();
    TTableWriteLock lock(Table());
    for (int32_t value : Values) {
      const int32_t record = CacheKeyedRecord(Table(), tree, value);
      if (twin_) twin_->IndexTree()->InsertKey(KeyOf(value).data(), record);
      recordOf_[value] = record;
      valueOf_[record] = value;
    }
    for (int32_t value : Deleted) {
      DeleteKeyedRecord(Table(), tree, recordOf_.at(value), value);
      if (twin_) twin_->IndexTree()->DeleteKey(KeyOf(value).data());
      recordOf_.erase(value);
    }
    Table().FlushBuffers();
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> other_;  // the writer
  bool withTwin_ = false;
  std::unique_ptr<TDataCursor> twin_;    // the writer's view of the twin index
  std::map<int32_t, int32_t> recordOf_;  // live value -> record number
  std::map<int32_t, int32_t> valueOf_;   // record number -> value, deleted ones too
};

}  // namespace testing
}  // namespace kolvex
