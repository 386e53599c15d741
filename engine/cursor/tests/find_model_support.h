// A seeded table for the tests of finds, ranges and locates, with a
// brute-force model of its rows: "Finds" with Num, Name, Score and Group
// and seven indexes (unique, non-unique, descending, a string index with and
// without case, two two-field ones), the rows' record images, the model's
// comparison of values as the indexes order them, and the first row in an
// order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/indexed_records.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

inline constexpr int32_t kNumAt = 25;
inline constexpr int32_t kNameAt = 30;
inline constexpr int32_t kScoreAt = 52;
inline constexpr int32_t kGroupAt = 57;
inline constexpr int32_t kNameSize = 21;
inline constexpr uint16_t kRowNum = 1;
inline constexpr uint16_t kRowName = 2;
inline constexpr uint16_t kRowScore = 3;
inline constexpr uint16_t kRowGroup = 4;

struct TRow {
  int32_t Record = 0;
  int32_t Num = 0;
  std::optional<std::string> Name;
  std::optional<int32_t> Score;
  int32_t Group = 0;
};

struct TIndexSpec {
  std::vector<uint16_t> Fields;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// The slots of the table, in order.
inline const std::vector<TIndexSpec>& IndexSpecs() {
  static const std::vector<TIndexSpec> specs = {
      {{kRowNum}, true, false, false},               // 0 primary
      {{kRowScore}, false, false, false},            // 1
      {{kRowScore}, false, true, false},             // 2 descending
      {{kRowName}, false, false, false},             // 3
      {{kRowName}, false, false, true},              // 4 without case
      {{kRowGroup, kRowName}, false, false, false},  // 5
      {{kRowGroup, kRowNum}, true, false, false},    // 6 unique, two fields
  };
  return specs;
}

inline int32_t EnvCount(const char* Name, int32_t Default) {
  const char* value = std::getenv(Name);
  return value != nullptr ? std::max(1, std::atoi(value)) : Default;
}

inline int32_t FieldKeySize(uint16_t Field) {
  return Field == kRowName ? kNameSize : 4;
}

// The callback filter of the models: records whose Num is no multiple of 3.
inline bool NumNotMultipleOfThree(void*, int32_t, const uint8_t* RecordBuffer, int32_t) {
  int32_t num = 0;
  std::memcpy(&num, RecordBuffer + kNumAt + 1, 4);
  return num % 3 != 0;
}

inline bool PassesFilter(const TRow& Row) {
  return Row.Num % 3 != 0;
}

class TFindModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Finds", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  void CreateTable(int32_t LocaleID) {
    locale_ = LocaleID;
    const std::vector<TFieldDefinition> fields = {
        testing::TestField(kRowNum, "Num", kDataTypeInteger, 0, 4, kNumAt),
        testing::TestField(kRowName, "Name", kDataTypeString, 20, kNameSize, kNameAt),
        testing::TestField(kRowScore, "Score", kDataTypeInteger, 0, 4, kScoreAt),
        testing::TestField(kRowGroup, "Group", kDataTypeInteger, 0, 4, kGroupAt)};
    std::vector<TIndexDefinition> indexes;
    for (std::size_t slot = 0; slot < IndexSpecs().size(); ++slot) {
      const TIndexSpec& spec = IndexSpecs()[slot];
      TIndexDefinition index;
      if (slot != 0) index.IndexName = "Index" + std::to_string(slot);
      index.KeyUnique = spec.Unique;
      index.KeyCaseInsensitive = spec.CaseInsensitive;
      index.KeyFieldCount = static_cast<uint8_t>(spec.Fields.size());
      int32_t size = spec.Unique ? 0 : kRecordIDKeySize;
      for (std::size_t i = 0; i < spec.Fields.size(); ++i) {
        index.KeyFields[i] = spec.Fields[i];
        index.KeyDescendingFields[i] = spec.Descending;
        size += FieldKeySize(spec.Fields[i]) + 1;
      }
      index.KeySize = static_cast<uint16_t>(size);
      indexes.push_back(index);
    }
    TDataTable& table = directory_->CreateDataTable("Finds", LocaleID, 1, 0, false, "", "", 1024,
                                                    512, -1, fields, indexes, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Finds");
    cursor_->OpenCursor();
  }

  static std::vector<uint8_t> Image(const TRow& Row) {
    std::vector<uint8_t> buffer(512);
    buffer[kNumAt] = 1;
    std::memcpy(buffer.data() + kNumAt + 1, &Row.Num, 4);
    buffer[kNameAt] = Row.Name ? 1 : 0;
    if (Row.Name) std::memcpy(buffer.data() + kNameAt + 1, Row.Name->data(), Row.Name->size());
    buffer[kScoreAt] = Row.Score ? 1 : 0;
    if (Row.Score) std::memcpy(buffer.data() + kScoreAt + 1, &*Row.Score, 4);
    buffer[kGroupAt] = 1;
    std::memcpy(buffer.data() + kGroupAt + 1, &Row.Group, 4);
    return buffer;
  }

  void Load(std::vector<TRow> Rows) {
    const std::vector<int32_t> numbers = testing::AppendIndexedRecords(
        *cursor_, static_cast<int32_t>(Rows.size()), [&](int32_t Index, uint8_t* Buffer) {
          const std::vector<uint8_t> image = Image(Rows[Index]);
          std::memcpy(Buffer + kNumAt, image.data() + kNumAt, 64 - kNumAt);
        });
    for (std::size_t i = 0; i < Rows.size(); ++i) Rows[i].Record = numbers[i];
    rows_ = std::move(Rows);
  }

  // Names of one to four letters of "aAbBc", some NULL; scores in a small
  // range so that they repeat, some NULL; groups 0..3.
  std::vector<TRow> RandomRows(int32_t Count, std::mt19937& Random) const {
    std::vector<TRow> rows(Count);
    for (int32_t i = 0; i < Count; ++i) {
      rows[i] = RandomProbe(Random);
      rows[i].Num = i * 3 - Count;
    }
    return rows;
  }
  TRow RandomProbe(std::mt19937& Random) const {
    static const std::string letters = "aAbBc";
    TRow row;
    row.Num = static_cast<int32_t>(Random() % 1000) - 500;
    if (Random() % 8 != 0) {
      std::string name;
      for (uint32_t n = 1 + Random() % 4; n > 0; --n) name += letters[Random() % letters.size()];
      row.Name = name;
    }
    if (Random() % 8 != 0) row.Score = static_cast<int32_t>(Random() % 12) - 4;
    row.Group = static_cast<int32_t>(Random() % 4);
    return row;
  }

  // The model's comparison of one field, NULL lowest; a string over its
  // first Partial characters when Partial is not 0, upper-cased first in
  // an index without case, as its keys are.
  int CompareField(uint16_t Field, const TRow& A, const TRow& B, bool CaseInsensitive,
                   int32_t Partial = 0) const {
    if (Field == kRowName) {
      if (!A.Name || !B.Name) return A.Name.has_value() - B.Name.has_value();
      std::string a = *A.Name;
      std::string b = *B.Name;
      if (CaseInsensitive) {
        LocaleUpperCase(locale_, a);
        LocaleUpperCase(locale_, b);
      }
      const int order = CompareLocaleStr(locale_, a.c_str(), b.c_str(), false, Partial);
      return (order > 0) - (order < 0);
    }
    if (Field == kRowScore) {
      if (!A.Score || !B.Score) return A.Score.has_value() - B.Score.has_value();
      return (*A.Score > *B.Score) - (*A.Score < *B.Score);
    }
    const int32_t a = Field == kRowNum ? A.Num : A.Group;
    const int32_t b = Field == kRowNum ? B.Num : B.Group;
    return (a > b) - (a < b);
  }

  // Whether Row equals Probe over the first Fields fields of Spec and the
  // first Partial characters of the next.
  bool Matches(const TIndexSpec& Spec, const TRow& Row, const TRow& Probe, int32_t Fields,
               int32_t Partial) const {
    for (int32_t i = 0; i < Fields; ++i)
      if (CompareField(Spec.Fields[i], Row, Probe, Spec.CaseInsensitive) != 0) return false;
    return Partial == 0 || Fields >= static_cast<int32_t>(Spec.Fields.size()) ||
           CompareField(Spec.Fields[Fields], Row, Probe, Spec.CaseInsensitive, Partial) == 0;
  }

  // Row A before row B in slot Slot's order (physical: record numbers).
  bool Before(int32_t Slot, const TRow& A, const TRow& B) const {
    if (Slot == kPhysicalOrderSlot) return A.Record < B.Record;
    const TIndexSpec& spec = IndexSpecs()[Slot];
    for (uint16_t field : spec.Fields) {
      int order = CompareField(field, A, B, spec.CaseInsensitive);
      if (spec.Descending) order = -order;
      if (order != 0) return order < 0;
    }
    // RecordIDs ascend with the record numbers of the appended records.
    return A.Record < B.Record;
  }

  // The first of Rows passing Keep in slot Slot's order; 0 for none.
  template <typename TKeep>
  int32_t FirstInOrder(int32_t Slot, TKeep Keep) const {
    const TRow* first = nullptr;
    for (const TRow& row : rows_)
      if (Keep(row) && (first == nullptr || Before(Slot, row, *first))) first = &row;
    return first == nullptr ? 0 : first->Record;
  }

  const TRow& RowOf(int32_t Record) const {
    return *std::find_if(rows_.begin(), rows_.end(),
                         [&](const TRow& Row) { return Row.Record == Record; });
  }

  // The records navigation visits from the first to the last.
  std::vector<int32_t> Visited() {
    std::vector<int32_t> records;
    cursor_->SetToBegin();
    if (cursor_->IsBOF() && cursor_->IsEOF()) return records;
    cursor_->ReadLockOrDetectChanges();
    do {
      records.push_back(cursor_->PhysicalRecordNumber());
      cursor_->MoveBy(1);
      cursor_->RefreshCurrentRecord(kReadForward);
    } while (!cursor_->IsEOF() && records.size() <= rows_.size());
    cursor_->ReadUnlockTable();
    return records;
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  int32_t locale_ = 0;
  std::vector<TRow> rows_;
};

}  // namespace kolvex::testing
