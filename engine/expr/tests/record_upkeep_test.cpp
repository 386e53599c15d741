// Records changed through a cursor that carries filters on conditions: after
// every append, modify and delete, the filtered count, the records visited
// and the filter-key list the changes keep equal those a second cursor
// builds from scratch with the same filters. And indexes added and
// deleted in the middle of such a workload leave every index equal to the
// records.
//
// KOLVEX_UPKEEP_OPS sets the number of changes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tree/index_checker.h"
#include "engine/expr/filter/expression_filter.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

constexpr char kStockTable[] = "Stock";
constexpr int32_t kStockNumAt = 25;
constexpr int32_t kStockQtyAt = 30;
constexpr int32_t kStockNameAt = 35;

TIndexDefinition SecondaryIndex(const std::string& Name, uint16_t Field, uint16_t KeySize) {
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeySize = KeySize;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = Field;
  return index;
}

class RecordUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Stock", folder_.path() + "/", false, false);
    const std::vector<TFieldDefinition> fields = {
        MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, kStockNumAt),
        MakeFieldDefinition(2, "Qty", kDataTypeInteger, 0, 0, 4, kStockQtyAt),
        MakeFieldDefinition(3, "Name", kDataTypeString, 0, 8, 9, kStockNameAt)};
    TIndexDefinition primary;
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    const std::vector<TIndexDefinition> indexes = {primary, SecondaryIndex("ByQty", 2, 1 + 4 + 4),
                                                   SecondaryIndex("ByName", 3, 1 + 9 + 4)};
    TDataTable& table = directory_->CreateDataTable(kStockTable, 0, 1, 0, false, "", "", 1024, 512,
                                                    -1, fields, indexes, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    savedThreshold_ = GetDataEngine().FFilterIndexThreshhold;
    // Every filtered set keeps its key list, so that its upkeep is checked.
    GetDataEngine().FFilterIndexThreshhold = 100;
  }
  void TearDown() override {
    GetDataEngine().FFilterIndexThreshhold = savedThreshold_;
    GetDataSessions().CloseDataSession(session_);
  }

  std::unique_ptr<TDataCursor> Open(bool Exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(kStockTable);
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor();
    return cursor;
  }

  void Fill(TDataCursor& Cursor, uint8_t* Record, int32_t Num, int32_t Qty,
            const std::string& Name) {
    Cursor.InitRecord(Record);
    Cursor.PutField(1, Record, &Num, false, false);
    Cursor.PutField(2, Record, &Qty, false, false);
    Cursor.PutField(3, Record, Name.c_str(), false, false);
  }

  static int32_t NumOf(const uint8_t* Record) {
    int32_t num = 0;
    std::memcpy(&num, Record + kStockNumAt + 1, sizeof num);
    return num;
  }

  // The Nums of the records the cursor shows, first to last.
  static std::vector<int32_t> Visible(TDataCursor& Cursor, int32_t RecordSize) {
    std::vector<int32_t> nums;
    std::vector<uint8_t> record(RecordSize);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) nums.push_back(NumOf(record.data()));
    return nums;
  }

  // Stands the cursor on its N-th visible record (0-based) and returns it.
  static std::vector<uint8_t> StandOn(TDataCursor& Cursor, int32_t N) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    for (int32_t i = 0; i <= N; ++i) EXPECT_EQ(Cursor.GetNextRecord(record.data()), 0);
    return record;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  uint8_t savedThreshold_ = 0;
};

const char* const kFilters[] = {"Qty > 0", "Name <> 'bo*'"};

TEST_F(RecordUpkeepTest, ChangesThroughAFilteredCursorKeepWhatARebuildGives) {
  const int32_t ops = testing::SizeFromEnvironment("KOLVEX_UPKEEP_OPS", 300);
  std::unique_ptr<TDataCursor> changer = Open();
  std::mt19937 random(20261212);
  const auto pick = [&](int32_t N) { return static_cast<int32_t>(random() % N); };
  static const char* names[] = {"apple", "banana", "berry", "cherry", "bolt", "axle"};
  std::vector<uint8_t> record(changer->RecordSize());
  int32_t nextNum = 1;
  // Records before the filters, so that their activation builds a key list.
  for (; nextNum <= 40; ++nextNum) {
    Fill(*changer, record.data(), nextNum, pick(8), names[pick(6)]);
    changer->AppendRecord(record.data(), true, true, false, false, false);
  }
  changer->SetIndexName("ByQty");
  int32_t handle = 0;
  for (const char* filter : kFilters)
    AddFilter(*changer, nullptr, filter, nullptr, true, nullptr, false, true, false, false, handle);
  changer->ActivateFilter(0);

  int32_t keptLists = 0;
  for (int32_t op = 0; op < ops; ++op) {
    const int32_t visible = changer->RecordCount();
    // Half appends, three in ten modifies, two in ten deletes: about as many
    // records come into the filters as leave them.
    const int32_t roll = pick(10);
    const int32_t kind = visible == 0 || roll < 5 ? 0 : (roll < 8 ? 1 : 2);
    if (kind == 0) {
      Fill(*changer, record.data(), nextNum++, pick(8), names[pick(6)]);
      changer->AppendRecord(record.data(), true, true, false, false, false);
    } else if (kind == 1) {
      record = StandOn(*changer, pick(visible));
      ASSERT_EQ(changer->GetCurrentRecord(record.data(), true), 0);
      const int32_t qty = pick(8);
      changer->PutField(2, record.data(), &qty, false, false);
      changer->PutField(3, record.data(), names[pick(6)], false, false);
      changer->ModifyRecord(record.data(), true, true, false);
    } else {
      record = StandOn(*changer, pick(visible));
      changer->DeleteRecord(record.data(), true);
    }

    std::unique_ptr<TDataCursor> rebuilt = Open();
    rebuilt->SetIndexName("ByQty");
    for (const char* filter : kFilters)
      AddFilter(*rebuilt, nullptr, filter, nullptr, true, nullptr, false, true, false, false,
                handle);
    rebuilt->ActivateFilter(0);
    ASSERT_EQ(changer->RecordCount(), rebuilt->RecordCount()) << "after change " << op;
    // The key list is made by a rebuild and kept by the changes; a list the
    // changes keep equals the rebuilt one.
    if (!changer->FilterKeys().empty()) {
      ++keptLists;
      ASSERT_EQ(changer->FilterKeys(), rebuilt->FilterKeys()) << "after change " << op;
    }
    ASSERT_EQ(Visible(*changer, changer->RecordSize()), Visible(*rebuilt, rebuilt->RecordSize()))
        << "after change " << op;
  }
  EXPECT_GT(keptLists, ops / 2);
}

// An exclusive cursor appends, modifies and deletes records while indexes
// come and go; after each step every index's tree checks out and holds one
// key per live record.
TEST_F(RecordUpkeepTest, IndexesAddedAndDeletedAmidChangesHoldEveryRecord) {
  const int32_t ops = testing::SizeFromEnvironment("KOLVEX_UPKEEP_OPS", 300);
  std::unique_ptr<TDataCursor> cursor = Open(true);
  std::mt19937 random(7);
  const auto pick = [&](int32_t N) { return static_cast<int32_t>(random() % N); };
  std::vector<uint8_t> record(cursor->RecordSize());
  int32_t nextNum = 1;
  int32_t live = 0;
  bool extraIndex = false;
  for (int32_t op = 0; op < ops; ++op) {
    const int32_t kind = pick(20);
    if (kind == 0) {
      if (extraIndex) {
        cursor->DeleteIndex("ByQtyName");
      } else {
        TIndexDefinition index = SecondaryIndex("ByQtyName", 2, 1 + 4 + 1 + 9 + 4);
        index.KeyFieldCount = 2;
        index.KeyFields[1] = 3;
        cursor->AddSecondaryIndex(index, false);
      }
      extraIndex = !extraIndex;
    } else if (kind < 10 || live == 0) {
      Fill(*cursor, record.data(), nextNum++, pick(50),
           std::string(1, static_cast<char>('a' + pick(26))));
      cursor->AppendRecord(record.data(), true, true, false, false, false);
      ++live;
    } else if (kind < 15) {
      record = StandOn(*cursor, pick(live));
      ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
      const int32_t qty = pick(50);
      cursor->PutField(2, record.data(), &qty, false, false);
      cursor->ModifyRecord(record.data(), true, true, false);
    } else {
      record = StandOn(*cursor, pick(live));
      cursor->DeleteRecord(record.data(), true);
      --live;
    }
    if (op % 25 != 24 && op != ops - 1) continue;
    ASSERT_EQ(cursor->RecordCount(), live);
    TDataTable& table = *cursor->DataTable();
    for (uint8_t slot = 0; slot <= cursor->IndexCount(); ++slot) {
      cursor->SelectIndex(slot);
      TIndexTreeCheck check;
      check.ExpectedKeyCount = live;
      EXPECT_EQ(CheckIndexTree(table, cursor->IndexDescription(), cursor.get(), check), "")
          << "slot " << int{slot} << " after change " << op;
    }
    EXPECT_EQ(CheckIndexFile(table, cursor.get()), "") << "after change " << op;
    cursor->SelectIndex(0);
  }
}

// A filter its indexes answer lets navigation take a record's bit while
// the table is as the bitmap was built. A cursor that does not look for
// other cursors' changes keeps its bitmaps through them, and still shows no
// record that another cursor changed to fail its filters: a record read
// from a table changed since the bitmaps is judged again.
TEST_F(RecordUpkeepTest, ARecordChangedByAnotherCursorIsJudgedAgainOnTheWay) {
  // No key list, and the walk in Num order, which the filter's key bound on
  // Qty does not narrow: the walk reaches every record whose bit is set.
  GetDataEngine().FFilterIndexThreshhold = 0;
  std::unique_ptr<TDataCursor> changer = Open();
  std::vector<uint8_t> record(changer->RecordSize());
  for (int32_t num = 1; num <= 6; ++num) {
    Fill(*changer, record.data(), num, num, "axle");
    changer->AppendRecord(record.data(), true, true, false, false, false);
  }
  std::unique_ptr<TDataCursor> viewer = Open();
  viewer->SetNoCursorChangeDetection(true);
  int32_t handle = 0;
  AddFilter(*viewer, nullptr, "Qty >= 3", nullptr, true, nullptr, false, true, false, false,
            handle);
  viewer->ActivateFilter(handle);
  ASSERT_EQ(viewer->FindFilter(handle).OptimizeLevel(), olFull);
  EXPECT_EQ(Visible(*viewer, viewer->RecordSize()), (std::vector<int32_t>{3, 4, 5, 6}));

  // Num 4 fails the filter now, Num 5 passes it still.
  for (const auto& [num, qty] : {std::pair{4, 0}, std::pair{5, 9}}) {
    changer->SetToBegin();
    while (changer->GetNextRecord(record.data()) == 0 && NumOf(record.data()) != num) {
    }
    ASSERT_EQ(NumOf(record.data()), num);
    ASSERT_EQ(changer->GetCurrentRecord(record.data(), true), 0);
    changer->PutField(2, record.data(), &qty, false, false);
    changer->ModifyRecord(record.data(), true, true, false);
  }
  EXPECT_EQ(Visible(*viewer, viewer->RecordSize()), (std::vector<int32_t>{3, 5, 6}));
}


// The bits of a filter its indexes answer are a judgement only of the table
// as it was when they were built. A refresh cut short (here by a callback
// filter that raises before the index-built filter after it is rebuilt)
// has already brought the cursor's update stamps up to the table's: the
// filter's bits, built before another cursor's change, must still not
// answer for the changed record.
TEST_F(RecordUpkeepTest, BitsBuiltBeforeAChangeDoNotAnswerAfterARefreshCutShort) {
  GetDataEngine().FFilterIndexThreshhold = 0;
  std::unique_ptr<TDataCursor> changer = Open();
  std::vector<uint8_t> record(changer->RecordSize());
  for (int32_t num = 1; num <= 6; ++num) {
    Fill(*changer, record.data(), num, num, "axle");
    changer->AppendRecord(record.data(), true, true, false, false, false);
  }
  std::unique_ptr<TDataCursor> viewer = Open();
  // Passes every record; raises while Raising is set.
  struct TRaisingJudge {
    bool Raising = false;
    static bool Judge(void* ClientData, int32_t, const uint8_t*, int32_t) {
      if (static_cast<TRaisingJudge*>(ClientData)->Raising)
        throw std::runtime_error("the judge failed");
      return true;
    }
  } judge;
  int32_t handle = 0;
  viewer->AddCallbackFilter(&judge, &TRaisingJudge::Judge, false, handle);
  AddFilter(*viewer, nullptr, "Qty >= 3", nullptr, true, nullptr, false, true, false, false,
            handle);
  viewer->ActivateFilter(0);
  ASSERT_EQ(viewer->FindFilter(handle).OptimizeLevel(), olFull);
  EXPECT_EQ(Visible(*viewer, viewer->RecordSize()), (std::vector<int32_t>{3, 4, 5, 6}));

  // Num 4 fails the filter now.
  changer->SetToBegin();
  while (changer->GetNextRecord(record.data()) == 0 && NumOf(record.data()) != 4) {
  }
  ASSERT_EQ(changer->GetCurrentRecord(record.data(), true), 0);
  const int32_t none = 0;
  changer->PutField(2, record.data(), &none, false, false);
  changer->ModifyRecord(record.data(), true, true, false);

  judge.Raising = true;
  EXPECT_THROW(viewer->SetToBegin(), std::runtime_error);
  judge.Raising = false;
  EXPECT_EQ(Visible(*viewer, viewer->RecordSize()), (std::vector<int32_t>{3, 5, 6}));
}

}  // namespace
}  // namespace kolvex
