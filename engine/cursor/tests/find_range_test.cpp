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
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/find_model_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using namespace testing;

class FindRangeTest : public TFindModelTest {
 protected:
  void CheckFindsAgainstModel(int32_t LocaleID);
  void CheckRangesAgainstModel(int32_t LocaleID);
  void CheckLocatesAgainstModel(int32_t LocaleID);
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
          if (partial != 0 && (fields >= keyFields || spec.Fields[fields] != kRowName)) continue;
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
      {{kRowScore}, false, 0, 1},
      {{kRowName}, false, 0, 3},
      {{kRowName}, true, 0, 4},
      {{kRowName}, false, 1, 3},
      {{kRowGroup, kRowName}, false, 0, 5},
      {{kRowGroup, kRowName}, false, 2, 5},
      {{kRowNum}, false, 0, 0},
      {{kRowGroup, kRowNum}, false, 0, 6},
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

// ---- The worked cases ----

class FindRangeCasesTest : public FindRangeTest {
 protected:
  // Records 1..7: Num, Name, Score, Group.
  void SetUp() override {
    FindRangeTest::SetUp();
    CreateTable(0);
    Load({Row(10, "bz", 5, 0), Row(20, "ba", 9, 0), Row(30, "apple", std::nullopt, 1),
          Row(40, "apricot", 5, 1), Row(50, std::nullopt, 1, 2), Row(60, "cherry", 5, 2),
          Row(70, "banana", 3, 3)});
  }
  static TRow Row(int32_t Num, std::optional<std::string> Name, std::optional<int32_t> Score,
                  int32_t Group) {
    TRow row;
    row.Num = Num;
    row.Name = std::move(Name);
    row.Score = Score;
    row.Group = Group;
    return row;
  }
  bool FindName(const std::string& Name, uint16_t Partial, bool Soft) {
    cursor_->SelectIndex(3);
    return cursor_->Find(false, Image(Row(0, Name, 0, 0)).data(), 0, Soft, Partial, nullptr);
  }
  int32_t Num() const { return RowOf(cursor_->PhysicalRecordNumber()).Num; }
};

TEST_F(FindRangeCasesTest, FindByTheFirstCharactersOfAString) {
  struct TCase {
    std::string Name;
    uint16_t Partial;
    bool Soft;
    bool Found;
    int32_t LandsOn;  // Num of the record reached
  };
  const TCase cases[] = {
      {"apz", 2, false, true, 30},  // "apple" is the first name that starts with "ap"
      {"apz", 2, true, true, 30},   //
      {"az", 2, false, false, 20},  // none: the next name, "ba"
      {"az", 2, true, false, 20},   //
      {"bz", 0, false, true, 10},   // the whole name on a non-unique index
      {"c", 1, false, true, 60},    //
      {"zz", 1, true, false, 60},   // past every name: the last record, not EOF
  };
  for (const TCase& c : cases) {
    const std::string context = c.Name + " partial " + std::to_string(c.Partial);
    EXPECT_EQ(FindName(c.Name, c.Partial, c.Soft), c.Found) << context;
    EXPECT_EQ(Num(), c.LandsOn) << context;
    EXPECT_FALSE(cursor_->IsEOF()) << context;
  }
}

TEST_F(FindRangeCasesTest, FindAboveEveryKeyStandsOnTheLastVisibleRecord) {
  for (bool soft : {false, true}) {
    cursor_->SelectIndex(0);
    std::vector<uint8_t> found(512);
    EXPECT_FALSE(cursor_->Find(false, Image(Row(1000, "", 0, 0)).data(), 0, soft, 0, found.data()));
    EXPECT_EQ(Num(), 70);
    EXPECT_FALSE(cursor_->IsEOF());
    int32_t num = 0;
    std::memcpy(&num, found.data() + kNumAt + 1, 4);
    EXPECT_EQ(num, 70);
  }
  // No buffer and no index: nothing to find.
  EXPECT_FALSE(cursor_->Find(false, nullptr, 0, false, 0, nullptr));
  cursor_->SelectIndex(kPhysicalOrderSlot);
  EXPECT_FALSE(cursor_->Find(false, Image(Row(10, "", 0, 0)).data(), 0, false, 0, nullptr));
}

TEST_F(FindRangeCasesTest, ExactFindIgnoresTheRecordIDTheRangeAndTheFilters) {
  cursor_->SelectIndex(1);
  // A range of Score 9 alone; Score 1 lies outside it.
  cursor_->SetRange(false, Image(Row(0, "", 9, 0)).data(), 0, Image(Row(0, "", 9, 0)).data(), 0);
  ASSERT_EQ(cursor_->RecordCount(), 1);
  std::vector<uint8_t> found(512);
  cursor_->ReadLockOrDetectChanges();
  EXPECT_TRUE(cursor_->ExactFind(Image(Row(0, "", 1, 0)).data(), found.data()));
  EXPECT_EQ(Num(), 50);
  EXPECT_FALSE(cursor_->ExactFind(Image(Row(0, "", 2, 0)).data(), nullptr));
  cursor_->ReadUnlockTable();
  int32_t num = 0;
  std::memcpy(&num, found.data() + kNumAt + 1, 4);
  EXPECT_EQ(num, 50);
}

TEST_F(FindRangeCasesTest, CompareFindStandsOnTheNearestKey) {
  struct TCase {
    uint8_t Slot;
    TRow Sought;
    int32_t Fields;
    bool Result;
    int32_t LandsOn;
  };
  const TCase cases[] = {
      // Group 1, any name: the first record of group 1.
      {5, Row(0, "zzz", 0, 1), 1, true, 30},
      // Group 1 and "b": the nearest, "cherry" of group 2, is above it.
      {5, Row(0, "b", 0, 1), 0, false, 50},
      // A non-unique index's key fields whatever the RecordID of the record:
      // Score 5 is there three times.
      {1, Row(0, "", 5, 0), 0, true, 10},
      {1, Row(0, "", 4, 0), 0, false, 10},
      // Past every key: the last record.
      {0, Row(99, "", 0, 0), 0, false, 70},
  };
  for (const TCase& c : cases) {
    cursor_->SelectIndex(c.Slot);
    const std::string context =
        "slot " + std::to_string(c.Slot) + " num " + std::to_string(c.Sought.Num);
    EXPECT_EQ(cursor_->CompareFind(Image(c.Sought).data(), c.Fields), c.Result) << context;
    EXPECT_EQ(Num(), c.LandsOn) << context;
    EXPECT_FALSE(cursor_->IsEOF()) << context;
  }
  EXPECT_FALSE(cursor_->CompareFind(nullptr, 0));
}

TEST_F(FindRangeCasesTest, RangeOfOneValueNilBuffersAndReset) {
  cursor_->SelectIndex(1);
  const std::vector<uint8_t> five = Image(Row(0, "", 5, 0));
  // One value on a non-unique index: every duplicate.
  cursor_->SetRange(false, five.data(), 0, five.data(), 0);
  EXPECT_EQ(Visited(), (std::vector<int32_t>{1, 4, 6}));
  // No end buffer: the end key is all zero bytes, below every integer key
  // (even NULL's, whose image is that of the stored zero).
  cursor_->SetRange(false, nullptr, 0, nullptr, 0);
  EXPECT_EQ(cursor_->RecordCount(), 0);
  cursor_->ResetRange();
  EXPECT_EQ(cursor_->RecordCount(), 7);
  // A NULL name's key is all zero bytes: the nil range holds it alone.
  cursor_->SelectIndex(3);
  cursor_->SetRange(false, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Visited(), (std::vector<int32_t>{5}));
  cursor_->SetRange(false, Image(Row(0, "a", 0, 0)).data(), 0, nullptr, 0);
  EXPECT_EQ(cursor_->RecordCount(), 0);
  // The reset keeps the cursor on its record.
  cursor_->SetRange(false, Image(Row(0, "b", 0, 0)).data(), 0, Image(Row(0, "bz", 0, 0)).data(), 0);
  EXPECT_EQ(Visited(), (std::vector<int32_t>{2, 7, 1}));
  cursor_->ResetRange();
  EXPECT_FALSE(cursor_->RangeInEffect());
  EXPECT_EQ(cursor_->RecordCount(), cursor_->TotalRecordCount());
  EXPECT_EQ(Num(), 10);
}

// A walk settles the range once per leaf where the leaf's end keys allow:
// a range replaced while the one leaf lay wholly inside the old range bounds
// the next walks at its own ends, forward and back.
TEST_F(FindRangeCasesTest, ARangeReplacedOnTheSameLeafBoundsTheWalks) {
  cursor_->SelectIndex(0);
  const auto num = [](int32_t Num) { return Image(Row(Num, "", 0, 0)); };
  const auto walkBack = [&] {
    std::vector<int32_t> nums;
    cursor_->SetToEnd();
    while (cursor_->GetPriorRecord(nullptr) != KOLVEX_BOF) nums.push_back(Num());
    return nums;
  };
  cursor_->SetRange(false, num(10).data(), 0, num(70).data(), 0);
  EXPECT_EQ(Visited(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(walkBack(), (std::vector<int32_t>{70, 60, 50, 40, 30, 20, 10}));
  cursor_->SetRange(false, num(20).data(), 0, num(40).data(), 0);
  EXPECT_EQ(Visited(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(walkBack(), (std::vector<int32_t>{40, 30, 20}));
}

// The first match in the cursor's own order, not in the order of the index
// that found it: from physical order by record number (where a key of the
// cursor's means nothing), from another index by that index's keys.
TEST_F(FindRangeCasesTest, LocateThroughAnotherIndexKeepsTheCursorsOrder) {
  const auto locate = [&](uint8_t Order, const TRow& Sought, uint16_t Partial) {
    cursor_->SelectIndex(Order);
    cursor_->SetToBegin();
    return cursor_->LocateByIndex(3, Image(Sought).data(), nullptr, Partial, Partial != 0,
                                  Partial != 0 ? 0 : 1);
  };
  // Names starting with "b": "ba" first by name, "bz" (record 1) first by
  // record number, "ba" (Score 9) first by descending score.
  ASSERT_TRUE(locate(kPhysicalOrderSlot, Row(0, "b", 0, 0), 1));
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 1);
  ASSERT_TRUE(locate(2, Row(0, "b", 0, 0), 1));
  EXPECT_EQ(Num(), 20);
  ASSERT_TRUE(locate(0, Row(0, "b", 0, 0), 1));
  EXPECT_EQ(Num(), 10);
  // A NULL value finds the record whose field is NULL.
  ASSERT_TRUE(locate(0, Row(0, std::nullopt, 0, 0), 0));
  EXPECT_EQ(Num(), 50);
  // Nothing matches: the cursor stays where it stood.
  cursor_->SelectIndex(0);
  cursor_->SetToRecordNumber(4);
  EXPECT_FALSE(cursor_->LocateByIndex(3, Image(Row(0, "q", 0, 0)).data(), nullptr, 0, false, 1));
  EXPECT_EQ(Num(), 40);
}

TEST_F(FindRangeCasesTest, IndexesAvailableForFields) {
  struct TCase {
    std::vector<uint16_t> Fields;
    bool CaseInsensitive;
    bool MatchDescending;
    std::optional<uint8_t> Slot;
  };
  const TCase cases[] = {
      {{kRowNum}, false, false, 0},
      {{kRowNum}, true, false, 0},  // no string field: the case does not matter
      {{kRowScore}, false, false, 1},
      {{kRowScore}, false, true, 1},
      {{kRowName}, false, false, 3},
      {{kRowName}, true, false, 4},
      {{kRowGroup}, false, false, 5},  // leading fields suffice
      {{kRowGroup, kRowName}, false, false, 5},
      {{kRowGroup, kRowName}, true, false, std::nullopt},
      {{kRowGroup, kRowNum}, false, false, 6},
      {{kRowName, kRowGroup}, false, false, std::nullopt},
      {{kRowScore, kRowName}, false, false, std::nullopt},
  };
  for (const TCase& c : cases) {
    TDataCursor::TKeyFields fields{};
    std::copy(c.Fields.begin(), c.Fields.end(), fields.begin());
    uint8_t slot = 99;
    const bool available = cursor_->IndexAvailableForFields(
        static_cast<uint16_t>(c.Fields.size()), fields, c.CaseInsensitive, c.MatchDescending, slot);
    EXPECT_EQ(available, c.Slot.has_value()) << c.Fields.size() << " " << c.Fields[0];
    if (available) {
      EXPECT_EQ(slot, *c.Slot) << c.Fields[0];
    }
  }
  // The descending index matches only when the order does not matter.
  TIndexDefinition descending = cursor_->GetIndexDefinition(2);
  TIndexDefinition ascending = cursor_->GetIndexDefinition(1);
  EXPECT_TRUE(cursor_->CompareIndexDefinitions(ascending, descending, false, false));
  EXPECT_FALSE(cursor_->CompareIndexDefinitions(ascending, descending, false, true));
  // Without partial matches the field counts must agree.
  TIndexDefinition group;
  group.KeyFieldCount = 1;
  group.KeyFields[0] = kRowGroup;
  EXPECT_TRUE(cursor_->CompareIndexDefinitions(group, cursor_->GetIndexDefinition(5), true, false));
  EXPECT_FALSE(
      cursor_->CompareIndexDefinitions(group, cursor_->GetIndexDefinition(5), false, false));
}

}  // namespace
}  // namespace kolvex
