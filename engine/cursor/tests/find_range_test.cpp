// Finds, ranges and locates against a brute-force model on seeded tables
// with several indexes (unique, non-unique, descending, a string index with
// and without case, a two-field index), under locale 0 and a locale's
// collation: the record each find lands on, the records a range holds and
// the first record in the cursor's own order that a locate returns, with
// and without filters and ranges; then the worked edge cases.
//
// KOLVEX_FIND_CASES sets the number of records (default 160); the probes
// per index and setting grow with it.
#include <algorithm>
#include <array>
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
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/cursor/tests/indexed_records.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TempDirectory;

constexpr int32_t kNumAt = 25;
constexpr int32_t kNameAt = 30;
constexpr int32_t kScoreAt = 52;
constexpr int32_t kGroupAt = 57;
constexpr int32_t kNameSize = 21;
constexpr uint16_t kNum = 1;
constexpr uint16_t kName = 2;
constexpr uint16_t kScore = 3;
constexpr uint16_t kGroup = 4;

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
const std::vector<TIndexSpec>& IndexSpecs() {
  static const std::vector<TIndexSpec> specs = {
      {{kNum}, true, false, false},            // 0 primary
      {{kScore}, false, false, false},         // 1
      {{kScore}, false, true, false},          // 2 descending
      {{kName}, false, false, false},          // 3
      {{kName}, false, false, true},           // 4 without case
      {{kGroup, kName}, false, false, false},  // 5
      {{kGroup, kNum}, true, false, false},    // 6 unique, two fields
  };
  return specs;
}

int32_t EnvCount(const char* Name, int32_t Default) {
  const char* value = std::getenv(Name);
  return value != nullptr ? std::max(1, std::atoi(value)) : Default;
}

int32_t FieldKeySize(uint16_t Field) {
  return Field == kName ? kNameSize : 4;
}

class FindRangeTest : public ::testing::Test {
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
        testing::TestField(kNum, "Num", kDataTypeInteger, 0, 4, kNumAt),
        testing::TestField(kName, "Name", kDataTypeString, 20, kNameSize, kNameAt),
        testing::TestField(kScore, "Score", kDataTypeInteger, 0, 4, kScoreAt),
        testing::TestField(kGroup, "Group", kDataTypeInteger, 0, 4, kGroupAt)};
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
    if (Field == kName) {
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
    if (Field == kScore) {
      if (!A.Score || !B.Score) return A.Score.has_value() - B.Score.has_value();
      return (*A.Score > *B.Score) - (*A.Score < *B.Score);
    }
    const int32_t a = Field == kNum ? A.Num : A.Group;
    const int32_t b = Field == kNum ? B.Num : B.Group;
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
    } while (!cursor_->IsEOF() && records.size() <= rows_.size());
    cursor_->ReadUnlockTable();
    return records;
  }

  void CheckFindsAgainstModel(int32_t LocaleID);
  void CheckRangesAgainstModel(int32_t LocaleID);
  void CheckLocatesAgainstModel(int32_t LocaleID);

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  int32_t locale_ = 0;
  std::vector<TRow> rows_;
};

// ---- Find ----

void FindRangeTest::CheckFindsAgainstModel(int32_t LocaleID) {
  CreateTable(LocaleID);
  std::mt19937 random(7 + LocaleID);
  const int32_t records = EnvCount("KOLVEX_FIND_CASES", 160);
  Load(RandomRows(records, random));
  const int32_t probes = std::max(4, records / 20);
  std::vector<uint8_t> found(512);
  for (std::size_t slot = 0; slot < IndexSpecs().size(); ++slot) {
    const TIndexSpec& spec = IndexSpecs()[slot];
    const auto keyFields = static_cast<int32_t>(spec.Fields.size());
    cursor_->SelectIndex(static_cast<uint8_t>(slot));
    for (int32_t probe = 0; probe < probes; ++probe) {
      const TRow sought = probe % 2 == 0 ? rows_[random() % rows_.size()] : RandomProbe(random);
      const std::vector<uint8_t> image = Image(sought);
      for (int32_t fields = 0; fields <= keyFields; ++fields) {
        for (int32_t partial : {0, 1, 2}) {
          // Leading characters only of a string field.
          if (partial != 0 && (fields >= keyFields || spec.Fields[fields] != kName)) continue;
          for (bool soft : {false, true}) {
            const bool whole = (fields == 0 && partial == 0) || fields >= keyFields;
            const int32_t compared = whole ? keyFields : fields;
            const int32_t expected = FirstInOrder(static_cast<int32_t>(slot), [&](const TRow& Row) {
              return Matches(spec, Row, sought, compared, whole ? 0 : partial);
            });
            const std::string context = "locale " + std::to_string(LocaleID) + " slot " +
                                        std::to_string(slot) + " fields " + std::to_string(fields) +
                                        " partial " + std::to_string(partial) + " soft " +
                                        std::to_string(soft);
            std::vector<uint8_t> key(kKeyBufferSize);
            cursor_->IndexDescription().GetKeyValues(image.data(), key.data());
            const bool provided = probe % 3 == 0;
            std::fill(found.begin(), found.end(), 0);
            const bool result =
                cursor_->Find(provided, provided ? key.data() : image.data(), fields, soft,
                              static_cast<uint16_t>(partial), found.data());
            ASSERT_EQ(result, expected != 0)
                << context << " sought " << sought.Group << "/" << sought.Name.value_or("NULL")
                << " expected " << expected << " " << RowOf(expected).Group << "/"
                << RowOf(expected).Name.value_or("NULL") << " at "
                << cursor_->PhysicalRecordNumber() << " "
                << RowOf(cursor_->PhysicalRecordNumber()).Group << "/"
                << RowOf(cursor_->PhysicalRecordNumber()).Name.value_or("NULL");
            // A find never leaves the cursor past the last record.
            ASSERT_FALSE(cursor_->IsEOF()) << context;
            if (expected != 0) {
              ASSERT_EQ(cursor_->PhysicalRecordNumber(), expected) << context;
              int32_t num = 0;
              std::memcpy(&num, found.data() + kNumAt + 1, 4);
              ASSERT_EQ(num, RowOf(expected).Num) << context;
            }
          }
        }
      }
    }
  }
}

TEST_F(FindRangeTest, FindsMatchTheModelWithoutLocale) {
  CheckFindsAgainstModel(0);
}

TEST_F(FindRangeTest, FindsMatchTheModelUnderALocale) {
  CheckFindsAgainstModel(1033);
}

// ---- Ranges ----

// The callback filter of the models: records whose Num is no multiple of 3.
bool NumNotMultipleOfThree(void*, int32_t, const uint8_t* RecordBuffer, int32_t) {
  int32_t num = 0;
  std::memcpy(&num, RecordBuffer + kNumAt + 1, 4);
  return num % 3 != 0;
}

bool PassesFilter(const TRow& Row) {
  return Row.Num % 3 != 0;
}

void FindRangeTest::CheckRangesAgainstModel(int32_t LocaleID) {
  CreateTable(LocaleID);
  std::mt19937 random(11 + LocaleID);
  const int32_t records = EnvCount("KOLVEX_FIND_CASES", 160);
  Load(RandomRows(records, random));
  int32_t handle = 0;
  cursor_->AddCallbackFilter(nullptr, &NumNotMultipleOfThree, false, handle);
  const int32_t probes = std::max(4, records / 10);
  for (bool filtered : {false, true}) {
    if (filtered) cursor_->ActivateFilter(handle);
    for (std::size_t slot = 0; slot < IndexSpecs().size(); ++slot) {
      const TIndexSpec& spec = IndexSpecs()[slot];
      const auto keyFields = static_cast<int32_t>(spec.Fields.size());
      cursor_->SelectIndex(static_cast<uint8_t>(slot));
      // The order of the fields' values under the index, over the first
      // Fields of them (0 or past the last: all).
      const auto compare = [&](const TRow& A, const TRow& B, int32_t Fields) {
        const int32_t compared = Fields >= 1 && Fields < keyFields ? Fields : keyFields;
        for (int32_t i = 0; i < compared; ++i) {
          const int order = CompareField(spec.Fields[i], A, B, spec.CaseInsensitive);
          if (order != 0) return spec.Descending ? -order : order;
        }
        return 0;
      };
      for (int32_t probe = 0; probe < probes; ++probe) {
        TRow begin = probe % 2 == 0 ? rows_[random() % rows_.size()] : RandomProbe(random);
        TRow end = probe % 3 == 0 ? begin : rows_[random() % rows_.size()];
        if (compare(begin, end, keyFields) > 0) std::swap(begin, end);
        const auto beginFields = static_cast<int32_t>(random() % (keyFields + 1));
        const auto endFields = static_cast<int32_t>(random() % (keyFields + 1));
        const bool provided = probe % 4 == 1;
        std::vector<uint8_t> beginKey(kKeyBufferSize);
        std::vector<uint8_t> endKey(kKeyBufferSize);
        cursor_->IndexDescription().GetKeyValues(Image(begin).data(), beginKey.data());
        cursor_->IndexDescription().GetKeyValues(Image(end).data(), endKey.data());
        cursor_->SetRange(provided, provided ? beginKey.data() : Image(begin).data(), beginFields,
                          provided ? endKey.data() : Image(end).data(), endFields);
        std::vector<const TRow*> expected;
        for (const TRow& row : rows_)
          if (compare(row, begin, beginFields) >= 0 && compare(row, end, endFields) <= 0 &&
              (!filtered || PassesFilter(row)))
            expected.push_back(&row);
        std::sort(expected.begin(), expected.end(), [&](const TRow* A, const TRow* B) {
          return Before(static_cast<int32_t>(slot), *A, *B);
        });
        std::vector<int32_t> expectedRecords;
        for (const TRow* row : expected) expectedRecords.push_back(row->Record);
        const std::string context = "locale " + std::to_string(LocaleID) + " slot " +
                                    std::to_string(slot) + " fields " +
                                    std::to_string(beginFields) + "/" + std::to_string(endFields) +
                                    " filtered " + std::to_string(filtered);
        ASSERT_TRUE(cursor_->RangeInEffect()) << context;
        ASSERT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size())) << context;
        ASSERT_EQ(Visited(), expectedRecords) << context;
        cursor_->ResetRange();
        ASSERT_FALSE(cursor_->RangeInEffect()) << context;
        const auto all =
            static_cast<int32_t>(std::count_if(rows_.begin(), rows_.end(), [&](const TRow& Row) {
              return !filtered || PassesFilter(Row);
            }));
        ASSERT_EQ(cursor_->RecordCount(), all) << context;
      }
    }
  }
}

TEST_F(FindRangeTest, RangesMatchTheModelWithoutLocale) {
  CheckRangesAgainstModel(0);
}

TEST_F(FindRangeTest, RangesMatchTheModelUnderALocale) {
  CheckRangesAgainstModel(1033);
}

// ---- Locate through an index ----

// Fields to locate by, and the slot that IndexAvailableForFields finds for
// them.
struct TLocateCase {
  std::vector<uint16_t> Fields;
  bool CaseInsensitive;
  uint16_t LastPartialLength;
  uint8_t Slot;
};

void FindRangeTest::CheckLocatesAgainstModel(int32_t LocaleID) {
  CreateTable(LocaleID);
  std::mt19937 random(13 + LocaleID);
  const int32_t records = EnvCount("KOLVEX_FIND_CASES", 160);
  Load(RandomRows(records, random));
  int32_t handle = 0;
  cursor_->AddCallbackFilter(nullptr, &NumNotMultipleOfThree, false, handle);
  const std::vector<TLocateCase> cases = {
      {{kScore}, false, 0, 1}, {{kName}, false, 0, 3},         {{kName}, true, 0, 4},
      {{kName}, false, 1, 3},  {{kGroup, kName}, false, 0, 5}, {{kGroup, kName}, false, 2, 5},
      {{kNum}, false, 0, 0},   {{kGroup, kNum}, false, 0, 6},
  };
  const int32_t probes = std::max(4, records / 10);
  std::vector<uint8_t> found(512);
  for (bool filtered : {false, true}) {
    if (filtered) cursor_->ActivateFilter(handle);
    for (uint8_t order : {kPhysicalOrderSlot, uint8_t{0}, uint8_t{2}, uint8_t{5}}) {
      cursor_->SelectIndex(order);
      // A range on the primary index: Num from the first to the last third.
      const bool ranged = order == 0 && filtered;
      TRow low;
      TRow high;
      low.Num = -records / 3;
      high.Num = records;
      if (ranged) cursor_->SetRange(false, Image(low).data(), 0, Image(high).data(), 0);
      const auto visible = [&](const TRow& Row) {
        return (!filtered || PassesFilter(Row)) &&
               (!ranged || (Row.Num >= low.Num && Row.Num <= high.Num));
      };
      for (const TLocateCase& c : cases) {
        TDataCursor::TKeyFields fields{};
        std::copy(c.Fields.begin(), c.Fields.end(), fields.begin());
        const auto count = static_cast<uint16_t>(c.Fields.size());
        uint8_t slot = 0;
        ASSERT_TRUE(
            cursor_->IndexAvailableForFields(count, fields, c.CaseInsensitive, false, slot));
        ASSERT_EQ(slot, c.Slot);
        TIndexSpec asked;
        asked.Fields = c.Fields;
        asked.CaseInsensitive = c.CaseInsensitive;
        for (int32_t probe = 0; probe < probes; ++probe) {
          const TRow sought = probe % 2 == 0 ? rows_[random() % rows_.size()] : RandomProbe(random);
          const int32_t partial = c.LastPartialLength;
          const int32_t compared = partial != 0 ? count - 1 : count;
          const int32_t expected = FirstInOrder(order, [&](const TRow& Row) {
            return visible(Row) && Matches(asked, Row, sought, compared, partial);
          });
          cursor_->SetToRecordNumber(static_cast<int32_t>(random() % rows_.size()) + 1);
          const int32_t before = cursor_->PhysicalRecordNumber();
          const bool wasBOF = cursor_->IsBOF();
          const bool wasEOF = cursor_->IsEOF();
          const std::string context = "locale " + std::to_string(LocaleID) + " order " +
                                      std::to_string(order) + " slot " + std::to_string(slot) +
                                      " partial " + std::to_string(partial) + " filtered " +
                                      std::to_string(filtered);
          const bool result =
              cursor_->LocateByIndex(slot, Image(sought).data(), found.data(),
                                     static_cast<uint16_t>(partial), partial != 0, compared);
          ASSERT_EQ(result, expected != 0) << context;
          if (expected != 0) {
            ASSERT_EQ(cursor_->PhysicalRecordNumber(), expected) << context;
            int32_t num = 0;
            std::memcpy(&num, found.data() + kNumAt + 1, 4);
            ASSERT_EQ(num, RowOf(expected).Num) << context;
          } else if (slot != order) {
            // Through another index nothing found moves nothing.
            ASSERT_EQ(cursor_->PhysicalRecordNumber(), before) << context;
            ASSERT_EQ(cursor_->IsBOF(), wasBOF) << context;
            ASSERT_EQ(cursor_->IsEOF(), wasEOF) << context;
          }
        }
      }
      if (ranged) cursor_->ResetRange();
    }
  }
}

TEST_F(FindRangeTest, LocatesReturnTheFirstMatchInTheCursorsOwnOrder) {
  CheckLocatesAgainstModel(0);
}

TEST_F(FindRangeTest, LocatesReturnTheFirstMatchInTheCursorsOwnOrderUnderALocale) {
  CheckLocatesAgainstModel(1033);
}

}  // namespace
}  // namespace kolvex
