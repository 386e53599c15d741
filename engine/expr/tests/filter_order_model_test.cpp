// A parametric search against a plain model: a cursor keeps one filter per
// criterion on three indexed columns with NULLs, a user changes one
// criterion at a time, counts the records that pass all of them (sometimes
// within a range of the primary index), then moves the focus to another
// criterion: its filter goes inactive, its column's index is selected and
// the first and last visible records in that order give the lowest and the
// highest value among the records that pass the other criteria. Records are
// appended, modified and deleted between the steps, through the searching
// cursor and through a second one. Every count and every end equals what
// the model computes.
//
// A change of order keeps the filters' bitmaps when they judged every
// record; the range steps make bitmaps that judged only the range's
// records (one criterion is judged record by record, not by an index
// scan), which the order change must not keep.
//
// KOLVEX_SEARCH_STEPS sets the number of steps.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

constexpr char kPartsTable[] = "Parts";
constexpr int32_t kCriterionColumns = 3;
constexpr std::array<const char*, kCriterionColumns> kNames = {"A", "B", "C"};
// A criterion on column c keeps values at least (or, for B, at most) its
// threshold; values run from 0 to kSpread - 1.
constexpr std::array<bool, kCriterionColumns> kAtMost = {false, true, false};
constexpr int32_t kSpread = 20;
constexpr int32_t kPartNumAt = 25;

using TCriterionRow = std::array<std::optional<int32_t>, kCriterionColumns>;

TIndexDefinition ColumnIndex(int32_t Column) {
  TIndexDefinition index;
  index.IndexName = std::string("By") + kNames[Column];
  index.KeySize = 1 + 4 + 4;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = static_cast<uint16_t>(2 + Column);
  return index;
}

bool Passes(const std::optional<int32_t>& Value, int32_t Column, int32_t Threshold) {
  return Value && (kAtMost[Column] ? *Value <= Threshold : *Value >= Threshold);
}

class FilterOrderModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
    std::vector<TFieldDefinition> fields = {
        MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, kPartNumAt)};
    std::vector<TIndexDefinition> indexes(1);
    indexes[0].KeySize = 5;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    for (int32_t c = 0; c < kCriterionColumns; ++c) {
      fields.push_back(MakeFieldDefinition(static_cast<uint16_t>(2 + c), kNames[c],
                                           kDataTypeInteger, 0, 0, 4, kPartNumAt + 5 * (c + 1)));
      indexes.push_back(ColumnIndex(c));
    }
    TDataTable& table = directory_->CreateDataTable(kPartsTable, 0, 1, 0, false, "", "", 1024, 512,
                                                    -1, fields, indexes, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
  }
  void TearDown() override { GetDataSessions().CloseDataSession(session_); }

  std::unique_ptr<TDataCursor> Open() {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(kPartsTable);
    cursor->OpenCursor();
    return cursor;
  }

  static void Fill(TDataCursor& Cursor, uint8_t* Record, int32_t Num, const TCriterionRow& Row) {
    Cursor.InitRecord(Record);
    Cursor.PutField(1, Record, &Num, false, false);
    for (int32_t c = 0; c < kCriterionColumns; ++c)
      Cursor.PutField(2 + c, Record, Row[c] ? &*Row[c] : nullptr, false, false);
  }
  static int32_t NumOf(TDataCursor& Cursor, const uint8_t* Record) {
    int32_t num = 0;
    bool blank = false;
    Cursor.GetField(1, Record, &num, blank);
    return num;
  }
  static std::optional<int32_t> ValueOf(TDataCursor& Cursor, const uint8_t* Record,
                                        int32_t Column) {
    int32_t value = 0;
    bool blank = false;
    Cursor.GetField(2 + Column, Record, &value, blank);
    return blank ? std::nullopt : std::optional<int32_t>(value);
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// The model: the rows by Num, the thresholds, and the answers.
struct TSearchModel {
  std::map<int32_t, TCriterionRow> Rows;
  std::array<int32_t, kCriterionColumns> Thresholds{};

  bool PassesAllBut(const TCriterionRow& Row, int32_t Skipped) const {
    for (int32_t c = 0; c < kCriterionColumns; ++c)
      if (c != Skipped && !Passes(Row[c], c, Thresholds[c])) return false;
    return true;
  }
  int32_t Count(int32_t LowNum, int32_t HighNum) const {
    int32_t count = 0;
    for (const auto& [num, row] : Rows)
      if (num >= LowNum && num <= HighNum && PassesAllBut(row, -1)) ++count;
    return count;
  }
  // The first and last value of Column in its index order (NULL first)
  // among the rows passing the other criteria; no rows: nothing.
  std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> Ends(
      int32_t Column) const {
    std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> ends;
    for (const auto& [num, row] : Rows) {
      if (!PassesAllBut(row, Column)) continue;
      const std::optional<int32_t>& value = row[Column];
      if (!ends) {
        ends.emplace(value, value);
        continue;
      }
      if (!value || (ends->first && *value < *ends->first)) ends->first = value;
      if (value && (!ends->second || *value > *ends->second)) ends->second = value;
    }
    return ends;
  }
};

TEST_F(FilterOrderModelTest, CountsAndValueRangesEqualTheModelAmidChanges) {
  const int32_t steps = testing::SizeFromEnvironment("KOLVEX_SEARCH_STEPS", 150);
  std::mt19937 random(20261213);
  const auto pick = [&](int32_t N) { return static_cast<int32_t>(random() % N); };
  const auto drawRow = [&] {
    TCriterionRow row;
    for (std::optional<int32_t>& value : row)
      if (pick(10) != 0) value = pick(kSpread);
    return row;
  };
  TSearchModel model;
  std::unique_ptr<TDataCursor> search = Open();
  std::unique_ptr<TDataCursor> other = Open();
  std::vector<uint8_t> record(search->RecordSize());
  int32_t nextNum = 1;
  for (; nextNum <= 300; ++nextNum) {
    model.Rows[nextNum] = drawRow();
    Fill(*other, record.data(), nextNum, model.Rows[nextNum]);
    other->AppendRecord(record.data(), true, true, false, false, false);
  }

  // A change of the table through either cursor; the searching cursor's
  // filters stay as they are.
  const auto change = [&] {
    TDataCursor& by = pick(2) == 0 ? *search : *other;
    const int32_t kind = model.Rows.empty() ? 0 : pick(3);
    if (kind == 0) {
      model.Rows[nextNum] = drawRow();
      Fill(by, record.data(), nextNum, model.Rows[nextNum]);
      by.AppendRecord(record.data(), true, true, false, false, false);
      ++nextNum;
      return;
    }
    auto it = model.Rows.begin();
    std::advance(it, pick(static_cast<int32_t>(model.Rows.size())));
    // Found in the primary order of a cursor without filters.
    other->SetIndexName("");
    Fill(*other, record.data(), it->first, it->second);
    ASSERT_TRUE(other->Find(false, record.data(), 1, false, 0, record.data()));
    if (kind == 1) {
      ASSERT_EQ(other->GetCurrentRecord(record.data(), true), 0);
      it->second = drawRow();
      Fill(*other, record.data(), it->first, it->second);
      other->ModifyRecord(record.data(), true, true, false);
    } else {
      other->DeleteRecord(record.data(), true);
      model.Rows.erase(it);
    }
  };

  std::array<int32_t, kCriterionColumns> handles{};
  const auto addCriterion = [&](int32_t Column) {
    // C's criterion is judged record by record, not by its index.
    const std::string text = std::string(kNames[Column]) + (Column == 2 ? " + 0" : "") +
                             (kAtMost[Column] ? " <= " : " >= ") +
                             std::to_string(model.Thresholds[Column]);
    AddFilter(*search, nullptr, text.c_str(), nullptr, true, nullptr, false, true, false, false,
              handles[Column]);
  };
  for (int32_t c = 0; c < kCriterionColumns; ++c) {
    model.Thresholds[c] = pick(kSpread);
    addCriterion(c);
  }
  search->ActivateFilter(0);

  int32_t focus = 0;
  int32_t rangedCounts = 0;
  for (int32_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (pick(2) == 0) change();
    // The count after a change of the criterion in focus, which becomes
    // active again; sometimes within a range of Nums in the primary order.
    search->DropFilter(handles[focus]);
    model.Thresholds[focus] = pick(kSpread);
    addCriterion(focus);
    int32_t lowNum = 0;
    int32_t highNum = nextNum;
    if (pick(3) == 0) {
      search->SetIndexName("");
      lowNum = pick(nextNum);
      highNum = lowNum + pick(nextNum);
      std::vector<uint8_t> high(record.size());
      Fill(*search, record.data(), lowNum, {});
      Fill(*search, high.data(), highNum, {});
      search->SetRange(false, record.data(), 1, high.data(), 1);
      ++rangedCounts;
    }
    search->ActivateFilter(handles[focus]);
    ASSERT_EQ(search->RecordCount(), model.Count(lowNum, highNum));
    if (pick(2) == 0) change();

    // The value range of the next criterion over those passing the others.
    focus = (focus + 1 + pick(kCriterionColumns - 1)) % kCriterionColumns;
    search->DeactivateFilter(handles[focus]);
    search->SetIndexName(ColumnIndex(focus).IndexName);
    const auto ends = model.Ends(focus);
    search->SetToBegin();
    ASSERT_EQ(search->GetNextRecord(record.data()) == 0, ends.has_value());
    if (!ends) continue;
    const int32_t firstNum = NumOf(*search, record.data());
    EXPECT_EQ(ValueOf(*search, record.data(), focus), ends->first) << "first Num " << firstNum;
    search->SetToEnd();
    ASSERT_EQ(search->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(ValueOf(*search, record.data(), focus), ends->second);
  }
  EXPECT_GT(rangedCounts, steps / 5);
}

// Negations and constants set the bits of every live record: deleted
// slots among the records stay out of the count and the walk, in index and
// in physical order.
TEST_F(FilterOrderModelTest, NegationsAndConstantsPassOnlyLiveRecords) {
  struct TCase {
    const char* Filter;
    bool (*Passes)(int32_t A);
  };
  const TCase cases[] = {
      {"NOT (A >= 5)", [](int32_t A) { return A < 5; }},
      {"NOT (A + 0 >= 5)", [](int32_t A) { return A < 5; }},
      {"A NOT BETWEEN 2 AND 6", [](int32_t A) { return A < 2 || A > 6; }},
      {"A >= 8 OR 1 = 1", [](int32_t) { return true; }},
  };
  std::unique_ptr<TDataCursor> cursor = Open();
  std::vector<uint8_t> record(cursor->RecordSize());
  std::map<int32_t, int32_t> live;
  for (int32_t num = 1; num <= 60; ++num) {
    live[num] = num % 10;
    Fill(*cursor, record.data(), num, {num % 10, 0, 0});
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  for (int32_t num = 3; num <= 60; num += 7) {
    Fill(*cursor, record.data(), num, {});
    ASSERT_TRUE(cursor->Find(false, record.data(), 1, false, 0, record.data()));
    cursor->DeleteRecord(record.data(), true);
    live.erase(num);
  }
  for (const uint8_t order : {uint8_t{0}, kPhysicalOrderSlot}) {
    cursor->SetIndexPos(order);
    for (const TCase& each : cases) {
      SCOPED_TRACE(std::string(each.Filter) + " in order " + std::to_string(order));
      int32_t handle = 0;
      AddFilter(*cursor, nullptr, each.Filter, nullptr, true, nullptr, false, true, false, false,
                handle);
      cursor->ActivateFilter(handle);
      std::vector<int32_t> expected;
      for (const auto& [num, a] : live)
        if (each.Passes(a)) expected.push_back(num);
      std::vector<int32_t> visited;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0)
        visited.push_back(NumOf(*cursor, record.data()));
      EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(visited, expected);
      cursor->DropFilter(handle);
    }
    EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(live.size()));
  }
}

}  // namespace
}  // namespace kolvex
