// Callback filters on a keyed table: a model of random filters added,
// activated, deactivated and dropped, checked against the records that
// navigation visits in index and physical order; the list's order rule and
// limits; the filter key list; the upkeep of one record; the record stood
// on as a filter goes; records that vanish while judged; and the periods in
// which a pass holds the read lock.
//
// KOLVEX_FILTER_MODEL_STEPS sets the steps of the model test.
#include "engine/cursor/read/filter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/lock/table_locks.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CacheKeyedRecord;
using testing::CreateKeysTable;
using testing::CurrentRecordValue;
using testing::DeleteKeyedRecord;
using testing::KeyOf;
using testing::kKeysNumAt;
using testing::kKeysTableName;
using testing::NumOf;
using testing::TempDirectory;
using testing::ValueOf;

// The client data of a callback filter: a predicate on Num, and the records
// it was asked about.
struct TJudge {
  explicit TJudge(std::function<bool(int32_t Value)> Predicate = {})
      : Passes(std::move(Predicate)) {}
  std::function<bool(int32_t Value)> Passes;
  // Runs before the answer, for tests that raise or look at locks.
  std::function<void(int32_t Value, int32_t RecordNumber)> OnJudge;
  std::vector<int32_t> Judged;  // record numbers
};

bool JudgeByNum(void* ClientData, int32_t RecordSize, const uint8_t* RecordBuffer,
                int32_t RecordNumber) {
  auto& judge = *static_cast<TJudge*>(ClientData);
  EXPECT_GT(RecordSize, kKeysNumAt);
  judge.Judged.push_back(RecordNumber);
  const int32_t value = NumOf(RecordBuffer);
  if (judge.OnJudge) judge.OnJudge(value, RecordNumber);
  return judge.Passes(value);
}

class FilterTest : public testing::TKeysTableTest {
 protected:
  void TearDown() override {
    GetDataEngine().FFilterIndexThreshhold = savedThreshold_;
    GetDataEngine().FMaxReadLockCount = savedReadLockCount_;
    TKeysTableTest::TearDown();
  }

  // As the base's, then the cursor under test catches up, so that its
  // filter operations find no change to catch up with.
  void Write(const std::vector<int32_t>& Values, const std::vector<int32_t>& Deleted = {}) {
    TKeysTableTest::Write(Values, Deleted);
    cursor_->Refresh();
  }
  void WriteRange(int32_t First, int32_t Last) {
    std::vector<int32_t> values;
    for (int32_t value = First; value <= Last; ++value) values.push_back(value);
    Write(values);
  }

  int32_t AddFilter(TJudge& Judge, bool UseExisting = false) {
    int32_t handle = 0;
    cursor_->AddCallbackFilter(&Judge, &JudgeByNum, UseExisting, handle);
    return handle;
  }

  // The values navigation visits from the first to the last record, or
  // back: in index order by key, in physical order by record number.
  std::vector<int32_t> Visited(bool Forward) {
    std::vector<int32_t> values;
    cursor_->ReadLockOrDetectChanges();
    Forward ? cursor_->PositionFirst() : cursor_->PositionLast();
    while (!(cursor_->IsBOF() && cursor_->IsEOF()) && values.size() <= valueOf_.size()) {
      values.push_back(cursor_->IsPhysicalNavigation()
                           ? valueOf_.at(cursor_->PhysicalRecordNumber())
                           : ValueOf(cursor_->CurrentKey()));
      cursor_->MoveBy(Forward ? 1 : -1);
      if (Forward ? cursor_->IsEOF() : cursor_->IsBOF()) break;
    }
    cursor_->ReadUnlockTable();
    return values;
  }

  // Checks that every order shows exactly the live records that Passes
  // accepts.
  void ExpectVisible(const std::function<bool(int32_t)>& Passes) {
    std::vector<int32_t> byKey;
    std::vector<int32_t> byRecord;
    for (const auto& [value, record] : recordOf_)
      if (Passes(value)) byKey.push_back(value);
    for (const auto& [record, value] : valueOf_)
      if (recordOf_.contains(value) && Passes(value)) byRecord.push_back(value);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(byKey.size()));
    if (cursor_->FiltersInEffect()) {
      EXPECT_EQ(cursor_->FilterRecordCount(), static_cast<int32_t>(byKey.size()));
    }
    EXPECT_EQ(Visited(true), byKey);
    std::vector<int32_t> backward(byKey.rbegin(), byKey.rend());
    EXPECT_EQ(Visited(false), backward);
    const uint8_t indexPos = cursor_->IndexPos();
    cursor_->SelectIndex(kPhysicalOrderSlot);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(byRecord.size()));
    EXPECT_EQ(Visited(true), byRecord);
    cursor_->SelectIndex(indexPos);
  }

  // A copy of record RecordNum's image with Num = Value.
  std::vector<uint8_t> RecordImage(int32_t RecordNum, int32_t Value) {
    TRecordHold record;
    Table().GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
    std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor_->RecordSize());
    std::memcpy(image.data() + kKeysNumAt, &Value, sizeof Value);
    return image;
  }
  void MarkDeleted(int32_t RecordNum) {
    TRecordHold record;
    Table().GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
    record->SetStatus(kRecordDeleted);
  }

  uint8_t savedThreshold_ = GetDataEngine().FFilterIndexThreshhold;
  uint16_t savedReadLockCount_ = GetDataEngine().FMaxReadLockCount;
};

// Random filters come and go; after each step every order shows the live
// records that pass every active filter, and a filter that starts from the
// existing bitmaps judges only records that passed the active filters
// before it in the list.
TEST_F(FilterTest, RandomFiltersShowTheRecordsThatPassEveryActiveFilter) {
  const int32_t steps = testing::SizeFromEnvironment("KOLVEX_FILTER_MODEL_STEPS", 300);
  std::mt19937 random(20240611);
  std::vector<int32_t> values(300);
  for (int32_t i = 0; i < 300; ++i) values[i] = i * 7 % 1000 + 1;
  std::shuffle(values.begin(), values.end(), random);
  std::vector<int32_t> deleted(values.begin(), values.begin() + 40);
  Write(values, deleted);
  // A larger share than the default keeps the key list in play.
  GetDataEngine().FFilterIndexThreshhold = 10;

  struct TModelFilter {
    std::unique_ptr<TJudge> Judge;
    bool Active = false;
    bool UseExisting = false;
  };
  std::map<int32_t, TModelFilter> filters;
  std::vector<int32_t> order;  // handles in list order
  const auto passesAll = [&](int32_t Value, int32_t UpTo) {
    for (int32_t handle : order) {
      if (handle == UpTo) break;
      const TModelFilter& filter = filters.at(handle);
      if (filter.Active && !filter.Judge->Passes(Value)) return false;
    }
    return true;
  };
  const auto pick = [&]() {
    auto at = filters.begin();
    std::advance(at, std::uniform_int_distribution<int>(0, int(filters.size()) - 1)(random));
    return at->first;
  };

  int32_t keyListSteps = 0;
  for (int32_t step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    const int operation = std::uniform_int_distribution<int>(0, 9)(random);
    if (filters.empty() || (operation < 3 && filters.size() < 6)) {
      auto judge = std::make_unique<TJudge>();
      const int32_t a = std::uniform_int_distribution<int32_t>(2, 5)(random);
      const int32_t b = std::uniform_int_distribution<int32_t>(0, a - 1)(random);
      const int32_t limit = std::uniform_int_distribution<int32_t>(1, 1000)(random);
      switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
          judge->Passes = [a, b](int32_t V) { return V % a == b; };
          break;
        case 1:
          judge->Passes = [limit](int32_t V) { return V < limit; };
          break;
        default:
          judge->Passes = [limit](int32_t V) { return V >= limit / 50; };
          break;
      }
      const bool useExisting = std::uniform_int_distribution<int>(0, 2)(random) == 0;
      const int32_t handle = AddFilter(*judge, useExisting);
      ASSERT_FALSE(filters.contains(handle));
      filters[handle] = {std::move(judge), false, useExisting};
      auto at = order.end();
      if (!useExisting)
        at = std::find_if(order.begin(), order.end(),
                          [&](int32_t Each) { return filters.at(Each).UseExisting; });
      order.insert(at, handle);
    } else if (operation < 6) {
      const bool all = operation == 5;
      const int32_t handle = all ? 0 : pick();
      for (auto& [each, filter] : filters) {
        filter.Judge->Judged.clear();
        if (all || each == handle) filter.Active = true;
      }
      cursor_->ActivateFilter(handle);
      if (!all && filters.at(handle).UseExisting) {
        for (int32_t record : filters.at(handle).Judge->Judged)
          ASSERT_TRUE(valueOf_.contains(record) && passesAll(valueOf_.at(record), handle))
              << record;
      }
    } else if (operation < 8) {
      const int32_t handle = operation == 7 && step % 4 == 0 ? 0 : pick();
      for (auto& [each, filter] : filters)
        if (handle == 0 || each == handle) filter.Active = false;
      cursor_->DeactivateFilter(handle);
    } else {
      const int32_t handle = operation == 9 && step % 5 == 0 ? 0 : pick();
      cursor_->DropFilter(handle);
      if (handle == 0) {
        filters.clear();
        order.clear();
      } else {
        filters.erase(handle);
        std::erase(order, handle);
      }
    }
    const bool anyActive = std::any_of(filters.begin(), filters.end(),
                                       [](const auto& Each) { return Each.second.Active; });
    ASSERT_EQ(cursor_->FiltersInEffect(), anyActive);
    // Every other step navigates over a key list built at once; the others
    // walk the tree until their walks pay for the list.
    if (step % 2 == 0 && !cursor_->FilterKeys().empty()) ++keyListSteps;
    ExpectVisible([&](int32_t Value) { return passesAll(Value, 0); });
    if (HasFatalFailure()) return;
  }
  // Navigation ran over the key list as well as over the tree.
  if (steps >= 300) {
    EXPECT_GT(keyListSteps, 0);
  }
}

// The filter that starts from the existing bitmaps is judged last, on the
// records that passed the others, wherever it was added; the list as a
// whole is rated from its filters.
TEST_F(FilterTest, AFilterOnTheExistingBitmapsIsJudgedLastOnWhatPassedTheOthers) {
  WriteRange(1, 60);
  TJudge even{[](int32_t V) { return V % 2 == 0; }};
  TJudge third{[](int32_t V) { return V % 3 == 0; }};
  TJudge onExisting{[](int32_t V) { return V > 20; }};
  EXPECT_EQ(cursor_->GetFilterOptimizeLevel(), olNone);
  const int32_t evenHandle = AddFilter(even);
  const int32_t existingHandle = AddFilter(onExisting, true);
  const int32_t thirdHandle = AddFilter(third);
  cursor_->ActivateFilter(0);

  std::set<int32_t> judged;
  for (int32_t record : onExisting.Judged) judged.insert(valueOf_.at(record));
  std::set<int32_t> sixths;
  for (int32_t value = 6; value <= 60; value += 6) sixths.insert(value);
  EXPECT_EQ(judged, sixths);
  // Each pass judges every record slot in physical order; landing on the
  // first visible record judges that one once more.
  std::vector<int32_t> slots;
  for (int32_t record = 1; record <= 60; ++record) slots.push_back(record);
  for (const TJudge* judge : {&even, &third}) {
    ASSERT_GE(judge->Judged.size(), 60u);
    EXPECT_EQ(std::vector<int32_t>(judge->Judged.begin(), judge->Judged.begin() + 60), slots);
  }
  ExpectVisible([](int32_t V) { return V % 6 == 0 && V > 20; });
  // Once a filter before it goes, the one on the existing bitmaps no longer
  // holds only what passed that filter.
  cursor_->DeactivateFilter(evenHandle);
  ExpectVisible([](int32_t V) { return V % 3 == 0 && V > 20; });
  cursor_->DropFilter(thirdHandle);
  ExpectVisible([](int32_t V) { return V > 20; });
  cursor_->ActivateFilter(evenHandle);
  ExpectVisible([](int32_t V) { return V % 2 == 0 && V > 20; });
  EXPECT_EQ(cursor_->FindFilter(existingHandle).OptimizeLevel(), olNone);
  EXPECT_EQ(cursor_->GetFilterOptimizeLevel(), olNone);
  EXPECT_GE(cursor_->FilterExecutionTime(), 0.0);
}

// A filter that an index answers in full, and ratings combined in list
// order whether the filters are active or not.
class TRatedFilter final : public TFilter {
 public:
  TRatedFilter(TDataCursor& Owner, TOptimizeLevel Level) : TFilter(Owner, false) {
    FOptimizeLevel = Level;
  }
  bool JudgeRecord(const uint8_t*, int32_t) override { return true; }
};

TEST_F(FilterTest, TheListIsRatedAsTheAndOfItsFilters) {
  struct TCase {
    std::vector<TOptimizeLevel> Levels;
    TOptimizeLevel Expected;
  };
  const std::vector<TCase> cases = {
      {{}, olNone},
      {{olFull}, olFull},
      {{olFull, olNone}, olPartial},
      {{olFull, olFull}, olFull},
      {{olNone, olNone}, olNone},
      {{olPartial, olFull, olFull}, olPartial},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Levels.size());
    cursor_->DropFilter(0);
    for (TOptimizeLevel level : c.Levels)
      cursor_->InsertFilter(std::make_unique<TRatedFilter>(*cursor_, level));
    EXPECT_EQ(cursor_->GetFilterOptimizeLevel(), c.Expected);
  }
}

// Handles, the limit of 64 filters, unknown handles and missing callbacks;
// dropping the last active filter in index order ends filtering, and
// closing the cursor frees its filters.
TEST_F(FilterTest, HandlesLimitsAndErrors) {
  WriteRange(1, 10);
  std::vector<TJudge> judges(TDataCursor::kMaxFilters + 1, TJudge{[](int32_t) { return true; }});
  for (int32_t i = 0; i < TDataCursor::kMaxFilters; ++i) EXPECT_EQ(AddFilter(judges[i]), i + 1);
  const auto expectError = [&](uint16_t Code, const std::function<void()>& Operation,
                               const std::string& Text) {
    try {
      Operation();
      ADD_FAILURE() << "no error " << Code;
    } catch (const EKolvexEngineError& Error) {
      EXPECT_EQ(Error.ErrorCode, Code);
      EXPECT_NE(std::string(Error.what()).find(Text), std::string::npos) << Error.what();
    }
  };
  expectError(
      KOLVEX_INTERNALLIMIT, [&] { AddFilter(judges.back()); }, kKeysTableName);
  cursor_->DropFilter(5);
  expectError(
      KOLVEX_NOSUCHFILTER, [&] { cursor_->FindFilter(5); }, kKeysTableName);
  EXPECT_EQ(AddFilter(judges.back()), 5);
  expectError(
      KOLVEX_NOSUCHFILTER, [&] { cursor_->ActivateFilter(65); }, kKeysTableName);
  expectError(
      KOLVEX_NOSUCHFILTER, [&] { cursor_->DropFilter(-1); }, kKeysTableName);
  cursor_->DropFilter(0);
  int32_t handle = 0;
  expectError(
      KOLVEX_INVALIDFILTER, [&] { cursor_->AddCallbackFilter(nullptr, nullptr, false, handle); },
      "invalid filter specified");

  TJudge odd{[](int32_t V) { return V % 2 == 1; }};
  handle = AddFilter(odd);
  EXPECT_FALSE(cursor_->FiltersInEffect());
  cursor_->ActivateFilter(handle);
  EXPECT_TRUE(cursor_->FiltersInEffect());
  EXPECT_EQ(cursor_->RecordCount(), 5);
  cursor_->DropFilter(handle);
  EXPECT_FALSE(cursor_->FiltersInEffect());
  EXPECT_EQ(cursor_->RecordCount(), 10);

  handle = AddFilter(odd);
  cursor_->ActivateFilter(handle);
  cursor_->CloseCursor();
  cursor_->OpenCursor();
  expectError(
      KOLVEX_NOSUCHFILTER, [&] { cursor_->FindFilter(handle); }, kKeysTableName);
  EXPECT_FALSE(cursor_->FiltersInEffect());
  EXPECT_EQ(cursor_->RecordCount(), 10);
}

// The key list holds the passing records' keys in key order when they are
// at most the threshold's share of the table, and not with a range.
TEST_F(FilterTest, TheKeyListIsBuiltForFewPassingRecordsOnly) {
  std::vector<int32_t> values(1000);
  for (int32_t i = 0; i < 1000; ++i) values[i] = 1000 - i;  // keys against record order
  Write(values);
  GetDataEngine().FFilterIndexThreshhold = 30;
  struct TCase {
    const char* Name;
    std::function<bool(int32_t)> Passes;
    bool WithRange;
    std::vector<int32_t> Keys;
  };
  const std::vector<TCase> cases = {
      {"three", [](int32_t V) { return V == 700 || V == 5 || V == 321; }, false, {5, 321, 700}},
      {"four hundred", [](int32_t V) { return V <= 400; }, false, {}},
      {"three in a range", [](int32_t V) { return V == 700 || V == 5 || V == 321; }, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.WithRange) TCursorPositionProbe::SetRange(*cursor_, KeyOf(1), KeyOf(800));
    TJudge judge{c.Passes};
    const int32_t handle = AddFilter(judge);
    cursor_->ActivateFilter(handle);
    std::vector<int32_t> keys;
    for (const std::vector<uint8_t>& key : cursor_->FilterKeys())
      keys.push_back(ValueOf(key.data()));
    EXPECT_EQ(keys, c.Keys);
    ExpectVisible([&](int32_t V) { return c.Passes(V) && (!c.WithRange || V <= 800); });
    cursor_->DropFilter(handle);
    if (c.WithRange) TCursorPositionProbe::ClearRange(*cursor_);
  }
}

// A filter that reads no record, as one answered by an index: its bitmap is
// the records of Records by number, whatever they hold now.
class TRecordSetFilter : public TFilter {
 public:
  TRecordSetFilter(TReadCursor& Owner, std::set<int32_t> Records)
      : TFilter(Owner, /*UseExisting=*/false), FRecords(std::move(Records)) {
    FOptimizeLevel = olFull;
  }
  void Update(bool UnderAnd) override {
    TDataBitmap passing;
    passing.SetBitCount(FFilterBitmap.BitCount());
    for (int32_t record : FRecords)
      if (record <= passing.BitCount()) passing.SetBit(record);
    if (UnderAnd)
      FFilterBitmap.AndBits(passing);
    else
      FFilterBitmap.Assign(passing);
  }

 private:
  std::set<int32_t> FRecords;
};

// A count and the first and last records of few passing records read no
// record for keys: the ends come from the index walked from each end, and
// reading is the same whether a key list may stand in or not.
TEST_F(FilterTest, ACountAndTheEndsOfFewRecordsReadNoRecordForKeys) {
  std::vector<int32_t> values(1000);
  for (int32_t i = 0; i < 1000; ++i) values[i] = 1000 - i;  // keys against record order
  Write(values);
  const TBufferedFile& data = Table().DataFile();
  const auto dataFetches = [&] { return int64_t{data.CacheHits()} + data.CacheMisses(); };
  const auto fetchesOfCountAndEnds = [&](uint8_t Threshold) {
    GetDataEngine().FFilterIndexThreshhold = Threshold;
    cursor_->PositionFirst();
    const int64_t before = dataFetches();
    const int32_t handle = cursor_->InsertFilter(std::make_unique<TRecordSetFilter>(
        *cursor_, std::set<int32_t>{recordOf_.at(5), recordOf_.at(321), recordOf_.at(700)}));
    cursor_->ActivateFilter(handle);
    EXPECT_EQ(cursor_->RecordCount(), 3);
    cursor_->PositionFirst();
    EXPECT_EQ(ValueOf(cursor_->CurrentKey()), 5);
    cursor_->PositionLast();
    EXPECT_EQ(ValueOf(cursor_->CurrentKey()), 700);
    const int64_t fetches = dataFetches() - before;
    // The list is there all the same for whoever needs it.
    EXPECT_EQ(cursor_->FilterKeys().size(), Threshold == 0 ? 0u : 3u);
    cursor_->DropFilter(handle);
    return fetches;
  };
  EXPECT_EQ(fetchesOfCountAndEnds(30), fetchesOfCountAndEnds(0));
}

// First and last, and the steps next to them, over filters whose passing
// records lie anywhere in the index: the ends' own entries failing, deleted
// records still set in the bitmap, a range beside the filter, and a key
// list built once the walks pay for it.
TEST_F(FilterTest, TheEndsOfAFilteredOrderAreItsFirstAndLastPassingRecords) {
  std::vector<int32_t> values(500);
  for (int32_t i = 0; i < 500; ++i) values[i] = (i * 37) % 500 + 1;  // scattered over the slots
  Write(values, {1, 2, 499, 500});
  GetDataEngine().FFilterIndexThreshhold = 30;
  struct TCase {
    const char* Name;
    std::function<bool(int32_t)> Passes;  // on values, deleted ones too
    std::optional<std::pair<int32_t, int32_t>> Range;
    std::vector<int32_t> Expected;  // first, second, .., second last, last; empty: none
  };
  const std::vector<TCase> cases = {
      {"all pass", [](int32_t) { return true; }, {}, {3, 4, 497, 498}},
      {"none pass", [](int32_t) { return false; }, {}, {}},
      {"only the middle passes",
       [](int32_t V) { return V >= 240 && V <= 260; },
       {},
       {240, 241, 259, 260}},
      {"deleted records at the ends pass",
       [](int32_t V) { return V <= 2 || V >= 499 || V == 100 || V == 300 || V == 301; },
       {},
       {100, 300, 300, 301}},
      {"one record", [](int32_t V) { return V == 250; }, {}, {250, 250}},
      {"a range and a filter",
       [](int32_t V) { return V % 50 == 0; },
       std::pair{120, 420},
       {150, 200, 350, 400}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::set<int32_t> records;
    for (const auto& [record, value] : valueOf_)
      if (c.Passes(value)) records.insert(record);
    if (c.Range)
      TCursorPositionProbe::SetRange(*cursor_, KeyOf(c.Range->first), KeyOf(c.Range->second));
    const int32_t handle =
        cursor_->InsertFilter(std::make_unique<TRecordSetFilter>(*cursor_, records));
    cursor_->ActivateFilter(handle);
    const auto currentValue = [&]() -> std::optional<int32_t> {
      if (cursor_->IsBOF() && cursor_->IsEOF()) return std::nullopt;
      return ValueOf(cursor_->CurrentKey());
    };
    std::vector<int32_t> ends;
    cursor_->PositionFirst();
    if (const auto first = currentValue()) {
      ends.push_back(*first);
      cursor_->MoveBy(1);
      if (!cursor_->IsEOF()) ends.push_back(*currentValue());
      cursor_->PositionLast();
      cursor_->MoveBy(-1);
      if (!cursor_->IsBOF()) ends.push_back(*currentValue());
      cursor_->PositionLast();
      ends.push_back(*currentValue());
    }
    EXPECT_EQ(ends, c.Expected);
    // Walked back and forth, the same records in the tree and in the key
    // list the walks build.
    std::vector<int32_t> visible;
    for (const auto& [value, record] : recordOf_)
      if (c.Passes(value) && (!c.Range || (value >= c.Range->first && value <= c.Range->second)))
        visible.push_back(value);
    for (int32_t round = 0; round < 3; ++round) {
      EXPECT_EQ(Visited(true), visible) << round;
      std::vector<int32_t> backward(visible.rbegin(), visible.rend());
      EXPECT_EQ(Visited(false), backward) << round;
    }
    cursor_->DropFilter(handle);
    if (c.Range) TCursorPositionProbe::ClearRange(*cursor_);
  }
}

// A record found deleted leaves the bitmaps and lowers the count once; one
// that never passed leaves the count as it is; the changes of a record
// move its key in the key list.
TEST_F(FilterTest, TheUpkeepOfOneRecordKeepsBitmapsCountAndKeysInStep) {
  WriteRange(1, 100);
  GetDataEngine().FFilterIndexThreshhold = 30;
  TJudge tens{[](int32_t V) { return V % 10 == 0; }};
  const int32_t handle = AddFilter(tens);
  cursor_->ActivateFilter(handle);
  ASSERT_EQ(cursor_->FilterRecordCount(), 10);
  ASSERT_EQ(cursor_->FilterKeys().size(), 10u);
  const auto keyValues = [&] {
    std::vector<int32_t> keys;
    for (const std::vector<uint8_t>& key : cursor_->FilterKeys())
      keys.push_back(ValueOf(key.data()));
    return keys;
  };
  const std::vector<int32_t> allTens = keyValues();

  // Record 50 changes to 55, which fails: its bits and its key go.
  const int32_t record50 = recordOf_.at(50);
  const std::vector<uint8_t> as50 = RecordImage(record50, 50);
  const std::vector<uint8_t> as55 = RecordImage(record50, 55);
  cursor_->UpdateRangeAndFilterRecord(record50, as55.data());
  EXPECT_FALSE(cursor_->FindFilter(handle).FilterBitmap().BitSet(record50));
  cursor_->CombineFilterBitmaps();
  cursor_->UpdateFilterKey(record50, as55.data(), as50.data());
  EXPECT_EQ(cursor_->FilterRecordCount(), 9);
  std::vector<int32_t> without50 = allTens;
  std::erase(without50, 50);
  EXPECT_EQ(keyValues(), without50);
  // And back: the key returns to its place.
  cursor_->UpdateRangeAndFilterRecord(record50, as50.data());
  cursor_->CombineFilterBitmaps();
  cursor_->UpdateFilterKey(record50, as50.data(), as55.data());
  EXPECT_EQ(cursor_->FilterRecordCount(), 10);
  EXPECT_EQ(keyValues(), allTens);

  // Deleting a record that never passed changes no count.
  cursor_->DeleteRangeAndFilterRecord(recordOf_.at(33));
  EXPECT_EQ(cursor_->FilterRecordCount(), 10);
  // A passing record deleted by another cursor (in the cache: nothing tells
  // this cursor) leaves when navigation lands on it, once.
  MarkDeleted(recordOf_.at(30));
  MarkDeleted(recordOf_.at(20));
  EXPECT_FALSE(cursor_->VerifyRangeAndFilterRecord(recordOf_.at(30),
                                                   RecordImage(recordOf_.at(30), 30).data()));
  EXPECT_FALSE(cursor_->FindFilter(handle).FilterBitmap().BitSet(recordOf_.at(30)));
  EXPECT_EQ(cursor_->FilterRecordCount(), 9);
  cursor_->DeleteFilterKey(RecordImage(recordOf_.at(30), 30).data());
  recordOf_.erase(30);
  recordOf_.erase(20);
  cursor_->SetToBegin();
  EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), 10);
  cursor_->MoveBy(1);
  cursor_->RefreshCurrentRecord(1);
  cursor_->VerifyCurrentRecord(1);
  EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), 40);
  EXPECT_EQ(cursor_->FilterRecordCount(), 8);
  EXPECT_EQ(keyValues(), (std::vector<int32_t>{10, 40, 50, 60, 70, 80, 90, 100}));
  // A key leaving before the position keeps the cursor's place in the list.
  cursor_->DeleteFilterKey(RecordImage(recordOf_.at(10), 10).data());
  cursor_->MoveBy(1);
  EXPECT_EQ(ValueOf(cursor_->CurrentKey()), 50);
  cursor_->MoveBy(-1);
  EXPECT_EQ(ValueOf(cursor_->CurrentKey()), 40);

  // In physical order, too, a deleted record is not visible.
  cursor_->SelectIndex(kPhysicalOrderSlot);
  MarkDeleted(recordOf_.at(40));
  EXPECT_FALSE(cursor_->VerifyRangeAndFilterRecord(recordOf_.at(40),
                                                   RecordImage(recordOf_.at(40), 40).data()));
  EXPECT_EQ(cursor_->FilterRecordCount(), 7);
}

// Records another cursor appends or deletes show at the next operation:
// the bitmaps grow with the table and the count follows.
TEST_F(FilterTest, AnotherCursorsAppendsAndDeletesShowThroughTheFilters) {
  WriteRange(1, 20);
  TJudge even([](int32_t V) { return V % 2 == 0; });
  cursor_->ActivateFilter(AddFilter(even));
  ASSERT_EQ(cursor_->FilterRecordCount(), 10);
  Write({}, {4, 5});
  ExpectVisible([](int32_t V) { return V % 2 == 0; });
  Write({22, 23, 24});
  ExpectVisible([](int32_t V) { return V % 2 == 0; });
  EXPECT_EQ(cursor_->FilterRecordCount(), 11);
}

// Resetting a filter's outer values rebuilds it; a slow judge shows in the
// execution time of the activation.
TEST_F(FilterTest, ResetAndExecutionTime) {
  WriteRange(1, 20);
  int32_t limit = 5;
  TJudge below([&](int32_t V) { return V < limit; });
  below.OnJudge = [](int32_t, int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  const int32_t handle = AddFilter(below);
  cursor_->ActivateFilter(handle);
  EXPECT_GE(cursor_->FilterExecutionTime(), 0.035);
  ExpectVisible([](int32_t V) { return V < 5; });
  cursor_->ResetFilter(handle, [&](TFilter& Filter) {
    EXPECT_EQ(&Filter, &cursor_->FindFilter(handle));
    limit = 15;
  });
  ExpectVisible([](int32_t V) { return V < 15; });
}

// A filter deactivated or dropped widens the view: the cursor stays on the
// record it stood on, and an end it stood at (past the last record the
// filter let through, or before the first) holds only where no record
// follows there now. Each record of a table of several leaves is stood on
// in turn, so the neighbour lies on its own leaf as well as on the next;
// where the other cursor put a key in right beside the record first, that
// key is the neighbour.
TEST_F(FilterTest, AWiderViewKeepsTheRecordStoodOnAndEndsOnlyWhereNothingFollows) {
  std::vector<int32_t> values;
  for (int32_t value = 2; value <= 300; value += 2) values.push_back(value);
  Write(values);
  enum class TStand { PastTheLast, BeforeTheFirst, OnIt };
  for (const TStand stand : {TStand::PastTheLast, TStand::BeforeTheFirst, TStand::OnIt}) {
    for (const bool drop : {false, true}) {
      for (const bool keyBeside : {false, true}) {
        for (int32_t value = 2; value <= 300; value += keyBeside ? 28 : 2) {
          SCOPED_TRACE(::testing::Message()
                       << "stand " << static_cast<int>(stand) << " drop " << drop << " key beside "
                       << keyBeside << " on " << value);
          TJudge judge{[&](int32_t V) {
            return stand == TStand::PastTheLast      ? V <= value
                   : stand == TStand::BeforeTheFirst ? V >= value
                                                     : V % 4 == value % 4;
          }};
          const int32_t handle = AddFilter(judge);
          cursor_->ActivateFilter(handle);
          if (stand == TStand::PastTheLast) {
            cursor_->SetToEnd();
            ASSERT_EQ(cursor_->GetPriorRecord(nullptr), KOLVEX_NONE);
            ASSERT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_EOF);
          } else if (stand == TStand::BeforeTheFirst) {
            cursor_->SetToBegin();
            ASSERT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_NONE);
            ASSERT_EQ(cursor_->GetPriorRecord(nullptr), KOLVEX_BOF);
          } else {
            ASSERT_TRUE(cursor_->Find(true, KeyOf(value).data(), 1, false, 0, nullptr));
          }
          ASSERT_EQ(CurrentRecordValue(*cursor_), value);
          // The cursor looks next to the side of the end it stood at (after
          // the record when it stood on it); beside it there, an odd key.
          const bool forward = stand != TStand::BeforeTheFirst;
          const int32_t beside = forward ? value + 1 : value - 1;
          if (keyBeside) TKeysTableTest::Write({beside});
          drop ? cursor_->DropFilter(handle) : cursor_->DeactivateFilter(handle);
          EXPECT_EQ(CurrentRecordValue(*cursor_), value);
          const bool followed = keyBeside || (forward ? value < 300 : value > 2);
          EXPECT_EQ(cursor_->IsEOF(), stand == TStand::PastTheLast && !followed);
          EXPECT_EQ(cursor_->IsBOF(), stand == TStand::BeforeTheFirst && !followed);
          const int32_t moved =
              forward ? cursor_->GetNextRecord(nullptr) : cursor_->GetPriorRecord(nullptr);
          const int32_t expected = keyBeside  ? beside
                                   : followed ? (forward ? value + 2 : value - 2)
                                              : -(forward ? KOLVEX_EOF : KOLVEX_BOF);
          EXPECT_EQ(moved == KOLVEX_NONE ? CurrentRecordValue(*cursor_) : -moved, expected);
          if (!drop) cursor_->DropFilter(handle);
          if (keyBeside) Write({}, {beside});
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A record that vanishes while it is judged drops out and the pass goes on;
// any other error reaches the caller.
TEST_F(FilterTest, ARecordThatVanishesWhileJudgedDropsOut) {
  WriteRange(1, 20);
  struct TCase {
    uint16_t Raised;
    int32_t Count;  // passing records; -1: the error propagates
  };
  for (const TCase& c : {TCase{KOLVEX_KEYORRECDELETED, 19}, TCase{KOLVEX_FILECORRUPT, -1}}) {
    SCOPED_TRACE(c.Raised);
    TJudge judge{[](int32_t) { return true; }};
    judge.OnJudge = [&](int32_t Value, int32_t) {
      if (Value == 7) RaiseEngineError(c.Raised, {.TableName = kKeysTableName});
    };
    const int32_t handle = AddFilter(judge);
    if (c.Count < 0) {
      try {
        cursor_->ActivateFilter(handle);
        ADD_FAILURE() << "no error";
      } catch (const EKolvexEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, c.Raised);
      }
    } else {
      cursor_->ActivateFilter(handle);
      ASSERT_GE(judge.Judged.size(), 20u);
      EXPECT_EQ(judge.Judged[19], 20);
      ExpectVisible([](int32_t V) { return V != 7; });
    }
    cursor_->DropFilter(handle);
  }
}

// A pass over 1,000 records with FMaxReadLockCount 10 gives the read lock
// back after every 100: the judge, which takes the lock whenever it finds
// it free, finds it so at record 1 (the build begins without it, the
// change count showing the table unchanged) and at 101, 201, ... 901.
TEST_F(FilterTest, APassGivesTheReadLockBackInPeriods) {
  WriteRange(1, 1000);
  GetDataEngine().FMaxReadLockCount = 10;
  const TDataTableLocks* locks = Table().DataTableLocks();
  ASSERT_NE(locks, nullptr);
  std::vector<int32_t> unlockedAt;
  TJudge judge{[](int32_t) { return true; }};
  // Only the pass counts, not the check of the record landed on after it.
  judge.OnJudge = [&](int32_t, int32_t RecordNumber) {
    if (judge.Judged.size() <= 1000 && !locks->LockStates().Contains(lsReadLocked)) {
      unlockedAt.push_back(RecordNumber);
      cursor_->ReadLockTableNoRefresh();
    }
  };
  cursor_->ActivateFilter(AddFilter(judge));
  std::vector<int32_t> expected;
  for (int32_t record = 1; record <= 901; record += 100) expected.push_back(record);
  EXPECT_EQ(unlockedAt, expected);
  EXPECT_EQ(cursor_->FilterRecordCount(), 1000);
}

}  // namespace
}  // namespace kolvex
