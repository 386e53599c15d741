// The cursor's position in index order against a sorted model: seeks by key
// and by record number, ranges and their counts, filtered steps, the checks
// of single keys, the rebuild of a missing index file, and a searcher that
// keeps finding only inserted keys while another process inserts.
//
// KOLVEX_POSITION_PEER_KEYS sets the keys the peer inserts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/kept_record_sets.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tree/index_checker.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {

namespace {

using testing::CacheKeyedRecord;
using testing::CreateKeysTable;
using testing::KeyOf;
using testing::kKeysTableName;
using testing::TempDirectory;
using testing::ValueOf;

class IndexPositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Keys", folder_.path() + "/", false, false);
    CreateKeysTable(*directory_);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName(kKeysTableName);
    cursor_->OpenCursor();
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  // Records with these values, in this order, each with its key; the
  // cursor then re-synchronises.
  void Load(const std::vector<int32_t>& Values) {
    TDataTable& table = *cursor_->DataTable();
    {
      testing::TTableWriteLock lock(table);
      for (int32_t value : Values)
        recordOf_[value] = CacheKeyedRecord(table, *cursor_->IndexTree(), value);
      table.FlushBuffers();
    }
    cursor_->ForceRefresh();
    sorted_.clear();
    for (const auto& [value, record] : recordOf_) sorted_.push_back(value);
  }

  // The model's rank (1-based) of the first value not below Value.
  int32_t Rank(int32_t Value) const {
    return static_cast<int32_t>(std::lower_bound(sorted_.begin(), sorted_.end(), Value) -
                                sorted_.begin()) +
           1;
  }
  int32_t CurrentValue() const { return ValueOf(cursor_->CurrentKey()); }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::map<int32_t, int32_t> recordOf_;  // value -> record number
  std::vector<int32_t> sorted_;
};

// Distinct values 0, 3, 6, ... in a shuffled order of insertion.
std::vector<int32_t> ShuffledValues(int32_t Count, uint32_t Seed) {
  std::vector<int32_t> values(Count);
  for (int32_t i = 0; i < Count; ++i) values[i] = i * 3;
  std::shuffle(values.begin(), values.end(), std::mt19937(Seed));
  return values;
}

TEST_F(IndexPositionTest, SeeksLandOnTheModelsRanksAndRecordNumbersOnItsKeys) {
  Load(ShuffledValues(1000, 7));
  const auto n = static_cast<int32_t>(sorted_.size());
  ASSERT_EQ(cursor_->RecordCount(), n);
  std::mt19937 random(11);
  for (int probe = 0; probe < 400; ++probe) {
    const auto value = static_cast<int32_t>(random() % (3 * n + 6)) - 3;
    const bool present = recordOf_.contains(value);
    SCOPED_TRACE(value);
    EXPECT_EQ(cursor_->SeekKey(KeyOf(value).data(), true, false), present);
    const int32_t rank = Rank(value);
    if (rank <= n) {
      EXPECT_EQ(cursor_->SequenceNumber(), rank);
      EXPECT_EQ(CurrentValue(), sorted_[rank - 1]);
      EXPECT_FALSE(cursor_->IsEOF());
    } else {
      // Above every key: the last key, at EOF.
      EXPECT_EQ(cursor_->SequenceNumber(), n);
      EXPECT_TRUE(cursor_->IsEOF());
    }
    EXPECT_EQ(cursor_->SeekKey(KeyOf(value).data(), false, false), present);
    EXPECT_EQ(cursor_->ExactSeek(KeyOf(value).data()), present);
    if (present) {
      EXPECT_EQ(TCursorPositionProbe::CurrentRecordNumber(*cursor_), recordOf_[value]);
    }

    const auto number = static_cast<int32_t>(random() % n) + 1;
    cursor_->SeekRecordNumber(number);
    EXPECT_EQ(CurrentValue(), sorted_[number - 1]);
  }
}

// Every gap between two neighbouring keys, leaf boundaries included: an
// exact seek of a missing key stands on the last key below it with that
// key's rank, and a range bound in the gap counts from the right key.
TEST_F(IndexPositionTest, SeeksAndRangeBoundsBetweenNeighbouringKeysTakeTheirRanks) {
  Load(ShuffledValues(1000, 13));
  const auto n = static_cast<int32_t>(sorted_.size());
  for (int32_t i = 1; i < n; ++i) {
    const int32_t between = sorted_[i] - 1;
    SCOPED_TRACE(between);
    ASSERT_FALSE(cursor_->SeekKey(KeyOf(between).data(), false, false));
    ASSERT_EQ(CurrentValue(), sorted_[i - 1]);
    ASSERT_EQ(cursor_->SequenceNumber(), i);
    ASSERT_EQ(cursor_->RecordNumber(), i);
  }
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t between = sorted_[i] + 1;
    SCOPED_TRACE(between);
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(sorted_[0]), KeyOf(between));
    ASSERT_EQ(cursor_->EndSequenceNumber(), i + 1);
    ASSERT_EQ(cursor_->RecordCount(), i + 1);
    cursor_->PositionLast();
    ASSERT_EQ(CurrentValue(), sorted_[i]);
    ASSERT_EQ(cursor_->RecordNumber(), i + 1);
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(between), KeyOf(sorted_[n - 1]));
    ASSERT_EQ(cursor_->BeginSequenceNumber(), i + 2);
    ASSERT_EQ(cursor_->RecordCount(), n - i - 1);
    cursor_->PositionFirst();
    ASSERT_EQ(CurrentValue(), sorted_[i + 1]);
  }
  TCursorPositionProbe::ClearRange(*cursor_);
}

TEST_F(IndexPositionTest, APositionByRecordNumberReportsThatNumber) {
  Load(ShuffledValues(1000, 7));
  for (int32_t number = 1; number <= 1000; number += 37) {
    cursor_->SeekRecordNumber(number);
    EXPECT_EQ(cursor_->RecordNumber(), number);
    EXPECT_EQ(cursor_->SequenceNumber(), number);
  }
}

TEST_F(IndexPositionTest, MovesStepThroughKeyOrderAndStopAtTheEnds) {
  Load(ShuffledValues(300, 3));
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->IsBOF());
  EXPECT_EQ(CurrentValue(), 0);
  cursor_->MoveBy(1);
  EXPECT_FALSE(cursor_->IsBOF());
  EXPECT_EQ(CurrentValue(), 3);
  cursor_->MoveBy(250);
  EXPECT_EQ(CurrentValue(), 3 * 251);
  cursor_->MoveBy(-100);
  EXPECT_EQ(cursor_->RecordNumber(), 152);
  cursor_->SeekRecordNumber(297);
  cursor_->MoveBy(5);  // three keys follow
  EXPECT_EQ(CurrentValue(), 3 * 299);
  EXPECT_TRUE(cursor_->IsEOF());
  EXPECT_FALSE(cursor_->IsBOF());

  // The current key deleted behind the cursor's back: a move starts from
  // where the key was.
  for (const auto& [gone, move, lands] : {std::tuple{30, 1, 33}, std::tuple{60, -1, 57}}) {
    cursor_->SeekKey(KeyOf(gone).data(), true, false);
    {
      testing::TTableWriteLock lock(*cursor_->DataTable());
      cursor_->IndexTree()->DeleteKey(KeyOf(gone).data());
      cursor_->DataTable()->FlushBuffers();
    }
    cursor_->MoveBy(move);
    EXPECT_EQ(CurrentValue(), lands) << gone;
    testing::TTableWriteLock lock(*cursor_->DataTable());
    cursor_->IndexTree()->InsertKey(KeyOf(gone).data(), recordOf_[gone]);
    cursor_->DataTable()->FlushBuffers();
  }

  // Restoring the ends: a cursor at BOF stays there only when the seek
  // lands on the first record, likewise at EOF on the last.
  const struct {
    const char* Name;
    bool AtEnd;  // from EOF, else from BOF
    int32_t Sought, Lands;
    bool Bof, Eof;
  } restore[] = {{"BOF, the first key", false, 0, 0, true, false},
                 {"BOF, a middle key", false, 301, 303, false, false},
                 {"EOF, the last key", true, 897, 897, false, true},
                 {"EOF, above every key", true, 5000, 897, false, true},
                 {"EOF, a middle key", true, 300, 300, false, false}};
  for (const auto& Case : restore) {
    if (Case.AtEnd) {
      cursor_->PositionLast();
      cursor_->MoveBy(1);
      ASSERT_TRUE(cursor_->IsEOF());
    } else {
      cursor_->SetToBegin();
    }
    cursor_->SeekKey(KeyOf(Case.Sought).data(), true, true);
    EXPECT_EQ(CurrentValue(), Case.Lands) << Case.Name;
    EXPECT_EQ(cursor_->IsBOF(), Case.Bof) << Case.Name;
    EXPECT_EQ(cursor_->IsEOF(), Case.Eof) << Case.Name;
  }

  cursor_->SeekRecordNumber(0);
  EXPECT_TRUE(cursor_->IsBOF());
  cursor_->SeekRecordNumber(301);
  EXPECT_TRUE(cursor_->IsEOF());
}

TEST_F(IndexPositionTest, RangesCountAndClampLikeTheModel) {
  std::vector<int32_t> values(1000);
  for (int32_t i = 0; i < 1000; ++i) values[i] = (i + 1) * 10;
  std::shuffle(values.begin(), values.end(), std::mt19937(5));
  Load(values);

  // Keys at positions 101..200.
  TCursorPositionProbe::SetRange(*cursor_, KeyOf(1010), KeyOf(2000));
  EXPECT_EQ(cursor_->BeginSequenceNumber(), 101);
  EXPECT_EQ(cursor_->EndSequenceNumber(), 200);
  cursor_->SeekRecordNumber(1);
  EXPECT_EQ(CurrentValue(), 1010);
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(5).data(), true, false));
  EXPECT_EQ(CurrentValue(), 1010) << "below the range: its first key";
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(9000).data(), true, false));
  EXPECT_EQ(CurrentValue(), 2000) << "above the range: its last key";
  EXPECT_TRUE(cursor_->IsEOF());

  const struct {
    const char* Name;
    int32_t Begin, End, Count;
  } empty[] = {{"begin above every key", 10001, 20000, 0},
               {"end below every key", -50, 5, 0},
               {"begin above end", 500, 400, 0},
               {"between two keys", 11, 19, 0}};
  for (const auto& Case : empty) {
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(Case.Begin), KeyOf(Case.End));
    EXPECT_EQ(cursor_->RecordCount(), Case.Count) << Case.Name;
    cursor_->PositionFirst();
    EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF()) << Case.Name;
  }

  std::mt19937 random(9);
  for (int probe = 0; probe < 200; ++probe) {
    auto b = static_cast<int32_t>(random() % 10200) - 100;
    auto e = b + static_cast<int32_t>(random() % 3000);
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(b), KeyOf(e));
    const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), b);
    const auto last = std::upper_bound(sorted_.begin(), sorted_.end(), e);
    const auto count = static_cast<int32_t>(std::max<std::ptrdiff_t>(last - first, 0));
    SCOPED_TRACE(std::to_string(b) + ".." + std::to_string(e));
    ASSERT_EQ(cursor_->RecordCount(), count);
    if (count == 0) continue;
    cursor_->PositionFirst();
    EXPECT_EQ(CurrentValue(), *first);
    EXPECT_EQ(cursor_->RecordNumber(), 1);
    cursor_->PositionLast();
    EXPECT_EQ(CurrentValue(), *(last - 1));
    EXPECT_EQ(cursor_->RecordNumber(), count);
    cursor_->SeekRecordNumber(count);
    EXPECT_EQ(CurrentValue(), *(last - 1));
    const auto inside = static_cast<int32_t>(random() % (e - b + 1)) + b;
    cursor_->SeekKey(KeyOf(inside).data(), true, false);
    const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), inside);
    EXPECT_EQ(CurrentValue(), at < last ? *at : *(last - 1));
    EXPECT_EQ(cursor_->IsEOF(), at >= last);
  }
  TCursorPositionProbe::ClearRange(*cursor_);
  EXPECT_EQ(cursor_->RecordCount(), 1000);
}

TEST_F(IndexPositionTest, FilteredStepsPassRecordsThatFailTheFilter) {
  Load(ShuffledValues(400, 21));
  // Values divisible by 9 pass (every third key).
  std::set<int32_t> passing;
  for (const auto& [value, record] : recordOf_)
    if (value % 9 == 0) passing.insert(record);
  TCursorPositionProbe::SetFilter(*cursor_, passing);

  cursor_->PositionFirst();
  EXPECT_EQ(CurrentValue(), 0);
  cursor_->MoveBy(1);
  EXPECT_EQ(CurrentValue(), 9);
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(12).data(), true, false)) << "12's record fails";
  EXPECT_EQ(CurrentValue(), 18);
  EXPECT_TRUE(cursor_->SeekKey(KeyOf(27).data(), true, false));
  cursor_->MoveBy(-2);
  EXPECT_EQ(CurrentValue(), 9);
  // 1,197 (= 3 * 399) is the last key and passes.
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(1198).data(), true, false));
  EXPECT_EQ(CurrentValue(), 1197) << "the last passing key";
  EXPECT_TRUE(cursor_->IsEOF());
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(1195).data(), true, false));
  EXPECT_EQ(CurrentValue(), 1197);
  EXPECT_FALSE(cursor_->IsEOF());
  cursor_->PositionLast();
  EXPECT_EQ(CurrentValue(), 1197);

  // With a range as well: [100, 200] holds 108 .. 198 that pass.
  TCursorPositionProbe::SetRange(*cursor_, KeyOf(100), KeyOf(200));
  cursor_->PositionFirst();
  EXPECT_EQ(CurrentValue(), 108);
  cursor_->PositionLast();
  EXPECT_EQ(CurrentValue(), 198);
  cursor_->MoveBy(3);
  EXPECT_EQ(CurrentValue(), 198);
  EXPECT_TRUE(cursor_->IsEOF());

  // Nothing passes: no records.
  TCursorPositionProbe::SetFilter(*cursor_, std::set<int32_t>{});
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(30).data(), true, false));
  EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
}

TEST_F(IndexPositionTest, TheFilterKeyListStandsInForTheTree) {
  Load(ShuffledValues(100, 4));
  std::set<int32_t> passing;
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t value : sorted_) {
    if (value % 9 != 0) continue;
    passing.insert(recordOf_[value]);
    keys.push_back(KeyOf(value));
  }
  TCursorPositionProbe::SetFilter(*cursor_, passing);
  TCursorPositionProbe::SetFilterKeys(*cursor_, keys);

  EXPECT_FALSE(cursor_->SeekKey(KeyOf(12).data(), true, false));
  EXPECT_EQ(CurrentValue(), 18);
  EXPECT_TRUE(cursor_->SeekKey(KeyOf(27).data(), false, false));
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(13).data(), false, false));
  EXPECT_EQ(CurrentValue(), 27) << "a failed exact seek moves nothing";
  EXPECT_FALSE(cursor_->SeekKey(KeyOf(1000).data(), true, false));
  EXPECT_EQ(CurrentValue(), 297);
  EXPECT_TRUE(cursor_->IsEOF());

  cursor_->PositionFirst();
  EXPECT_EQ(CurrentValue(), 0);
  cursor_->MoveBy(2);
  EXPECT_EQ(CurrentValue(), 18);
  cursor_->MoveBy(-5);
  EXPECT_EQ(CurrentValue(), 0);
  EXPECT_TRUE(cursor_->IsBOF());
  cursor_->PositionLast();
  cursor_->MoveBy(3);
  EXPECT_EQ(CurrentValue(), 297);
  EXPECT_TRUE(cursor_->IsEOF());

  // Record numbers are positions in the whole index: value v is number
  // v / 3 + 1.
  const struct {
    int32_t Number, Lands;
    bool Eof;
  } numbers[] = {{7, 18, false}, {8, 27, false}, {1, 0, false}, {1000, 297, true}};
  for (const auto& Case : numbers) {
    cursor_->SeekRecordNumber(Case.Number);
    EXPECT_EQ(CurrentValue(), Case.Lands) << Case.Number;
    EXPECT_EQ(cursor_->IsEOF(), Case.Eof) << Case.Number;
  }

  // A list key the tree no longer has: no records.
  {
    testing::TTableWriteLock lock(*cursor_->DataTable());
    cursor_->IndexTree()->DeleteKey(KeyOf(27).data());
    cursor_->DataTable()->FlushBuffers();
  }
  cursor_->SeekKey(KeyOf(27).data(), true, false);
  EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
}

TEST_F(IndexPositionTest, PhysicalOrderMovesOverTheFilterBitmap) {
  Load({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  cursor_->SelectIndex(kPhysicalOrderSlot);
  // Records 4 and 5 fail (or are deleted).
  TCursorPositionProbe::SetFilter(*cursor_, std::set<int32_t>{1, 2, 3, 6, 7, 8, 9, 10});
  const auto at = [&] { return TCursorPositionProbe::PhysicalRecordNumber(*cursor_); };
  cursor_->PositionFirst();
  EXPECT_EQ(at(), 1);
  cursor_->MoveBy(1);
  cursor_->MoveBy(3);
  EXPECT_EQ(at(), 7);
  // Short of the records asked, on the last one at EOF.
  cursor_->MoveBy(10);
  EXPECT_EQ(at(), 10);
  EXPECT_TRUE(cursor_->IsEOF());
  cursor_->SeekRecordNumber(4);
  EXPECT_EQ(at(), 6);
  cursor_->PositionLast();
  EXPECT_EQ(at(), 10);
  cursor_->MoveBy(-9);
  EXPECT_EQ(at(), 1);
  EXPECT_TRUE(cursor_->IsBOF());
  EXPECT_EQ(cursor_->RecordNumber(), 0) << "no record numbers in physical order";
}

// A range scan keeps its records for the next build of the same range
// only where walking it again would cost more than copying a bitmap of the
// whole table: a narrow range on a larger table is walked again instead.
TEST_F(IndexPositionTest, ARangeScanKeepsItsRecordsOnlyWhereItsWalkCostsMoreThanTheirCopy) {
  std::vector<int32_t> values(2000);
  for (int32_t i = 0; i < 2000; ++i) values[i] = i;
  Load(values);
  TKeyRangeIndex index = TKeyRangeIndex::SelectedIndexOf(*cursor_);
  const auto keptAfterScan = [&](int32_t Low, int32_t High) {
    TDataBitmap bitmap;
    ScanKeyRange(index, KeyOf(Low).data(), KeyOf(High).data(), bitmap);
    EXPECT_EQ(bitmap.TotalBitsSet(), High - Low + 1);
    const std::vector<uint8_t> name =
        TKeptRecordSets::RangeScanName(index.Slot(), KeyOf(Low), KeyOf(High));
    return cursor_->Table().KeptRecordSets().Find(cursor_->SteadyState().State, name) != nullptr;
  };
  EXPECT_FALSE(keptAfterScan(20, 21));
  EXPECT_TRUE(keptAfterScan(20, 1999));
}

TEST_F(IndexPositionTest, LeafServicesCollectRecordsAndCountRuns) {
  // Values inserted in order take record numbers in order: one run.
  std::vector<int32_t> values(200);
  for (int32_t i = 0; i < 200; ++i) values[i] = i;
  Load(values);
  TDataBitmap bitmap;
  bitmap.SetBitCount(cursor_->PhysicalRecordsUsed());
  TLeafPosition position;
  ASSERT_EQ(
      cursor_->IndexTree()->SeekLeaf(KeyOf(20).data(), 5, TKeySearch::FirstNotBelow, position),
      TTreeRead::Positioned);
  bool changed = true;
  TKeyRangeIndex index = TKeyRangeIndex::SelectedIndexOf(*cursor_);
  int64_t walked = 0;
  EXPECT_TRUE(AddLeafRangeToBitmap(index, position, bitmap, changed, KeyOf(150).data(), walked));
  EXPECT_FALSE(changed);
  EXPECT_EQ(bitmap.TotalBitsSet(), 131);
  EXPECT_EQ(walked, 131);
  EXPECT_TRUE(bitmap.BitSet(recordOf_[20]) && bitmap.BitSet(recordOf_[150]));
  EXPECT_FALSE(bitmap.BitSet(recordOf_[19]) || bitmap.BitSet(recordOf_[151]));

  cursor_->SeekKey(KeyOf(0).data(), true, false);
  const TPage& leaf = *cursor_->CurrentPage();
  EXPECT_EQ(TDataCursor::ContiguousKeyCount(leaf, 8, 1, 1), 8);
  EXPECT_EQ(TDataCursor::ContiguousKeyCount(leaf, 8, 3, 2), 3);
}

TEST_F(IndexPositionTest, KeyChecksAndTheViolationNameThePrimaryIndex) {
  Load({5, 10, 15});
  TIndexTree& tree = *cursor_->IndexTree();
  EXPECT_EQ(tree.VerifyIndexKey(KeyOf(10).data(), recordOf_[10]), TTreeAnswer::Yes);
  EXPECT_EQ(tree.VerifyIndexKey(KeyOf(10).data(), recordOf_[15]), TTreeAnswer::No);
  EXPECT_EQ(tree.KeyExists(KeyOf(11).data()), TTreeAnswer::No);
  try {
    tree.RaiseKeyViolation();
    ADD_FAILURE() << "no violation raised";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName, "Primary");
  }

  int32_t index = -1;
  EXPECT_FALSE(cursor_->FindFilterKey(KeyOf(7).data(), index));
  EXPECT_EQ(index, 0) << "an empty filter key list";
}

TEST_F(IndexPositionTest, AMissingIndexFileIsRebuiltFromTheLiveRecords) {
  Load(ShuffledValues(250, 13));
  // Record 7 is deleted: it gets no key.
  {
    testing::TTableWriteLock lock(*cursor_->DataTable());
    TRecordHold record;
    ASSERT_TRUE(cursor_->GetRecord(7, false, kReadNoDirection, record, false));
    cursor_->PushFreeRecord(*record);
    cursor_->DecRecordCount();
    record.Release();
    cursor_->DataTable()->FlushBuffers();
  }
  const std::string indexFile = folder_.path() + "/" + kKeysTableName + ".idx";
  cursor_.reset();
  ASSERT_TRUE(std::filesystem::remove(indexFile));

  cursor_ = std::make_unique<TDataCursor>(*directory_);
  cursor_->SetTableName(kKeysTableName);
  cursor_->OpenCursor();
  TDataTable& table = *cursor_->DataTable();
  ASSERT_TRUE(table.MissingIndex());
  EXPECT_EQ(cursor_->RecordCount(), 249);
  EXPECT_EQ(CheckIndexTree(table, cursor_->IndexDescription(), nullptr,
                           {.ExpectedKeyCount = 249, .RecordNumberLimit = 250}),
            "");
  // The recreated file has the automatic primary index, on RecordID: the
  // records appended in order have IDs equal to their numbers.
  for (int32_t record = 1; record <= 250; ++record) {
    ASSERT_EQ(cursor_->ExactSeek(KeyOf(record).data()), record != 7) << record;
    if (record == 7) continue;
    EXPECT_EQ(TCursorPositionProbe::CurrentRecordNumber(*cursor_), record);
  }
  // A second cursor of the open table finds the keys there already.
  TDataCursor second(*directory_);
  second.SetTableName(kKeysTableName);
  second.OpenCursor();
  EXPECT_EQ(CheckIndexTree(table, second.IndexDescription(), nullptr, {.ExpectedKeyCount = 249}),
            "");
}

// ---- Another process inserting ----

// The value the peer gives record Record: distinct, in no order.
int32_t PeerValue(int32_t Record) {
  return static_cast<int32_t>((static_cast<uint32_t>(Record) * 2654435761U) & 0x3fffffff);
}

class IndexPositionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                CreateKeysTable(Directory(session));
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
  }
  void TearDown() override { GetDataEngine().FMaxIndexBufferCount = savedIndexBuffers_; }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Keys", folder_.path() + "/", false, false);
  }

  TempDirectory folder_;
  int32_t savedIndexBuffers_ = GetDataEngine().FMaxIndexBufferCount;
};

// Peer checks.
constexpr int kPeerInsertFailed = 10;

TEST_F(IndexPositionPeerTest, ASearcherFindsOnlyInsertedKeysAndRestartsOnTheirChanges) {
  const int32_t total = testing::SizeFromEnvironment("KOLVEX_POSITION_PEER_KEYS", 600);
  // Keys there before the search starts: enough leaves that a small cache
  // keeps missing.
  constexpr int32_t kInitial = 500;
  constexpr int32_t kBatch = 20;
  // The peer inserts the first keys at once, then a batch per kGo, each key
  // under the write lock and flushed, and reports the last record written.
  // Each side holds the table's lock only for a moment at a time, but takes
  // it again and again: the other may wait for many such moments.
  testing::TPeerProcess peer([&](testing::TPeerProcess& Self) {
    testing::InitializeTestEngine();
    const testing::TPatientTableLocks patientLocks;
    TDataSession& session = testing::StartTestSession();
    TDataTable& table = testing::OpenSharedTable(Directory(session), kKeysTableName);
    TIndexKeyDescription primary;
    primary.LoadIndexDescription(table, 0);
    TIndexTree tree(table, primary, nullptr);
    const auto insert = [&](int32_t Record) {
      if (table.GetNextFreeRecordNumber() != Record) return false;
      CacheKeyedRecord(table, tree, PeerValue(Record));
      return true;
    };
    int32_t record = 1;
    {
      testing::TTableWriteLock lock(table);
      for (; record <= kInitial; ++record)
        if (!insert(record)) return kPeerInsertFailed;
      table.FlushBuffers();
    }
    Self.Send(kInitial);
    while (record <= kInitial + total) {
      if (Self.Receive() != testing::kGo) return kPeerInsertFailed + 1;
      for (int32_t i = 0; i < kBatch && record <= kInitial + total; ++i, ++record) {
        testing::TTableWriteLock lock(table);
        if (!insert(record)) return kPeerInsertFailed + 2;
        table.FlushBuffers();
      }
      Self.Send(record - 1);
    }
    return 0;
  });
  const testing::TPatientTableLocks patientLocks;
  int32_t written = peer.Receive();  // records the peer has reported written
  ASSERT_EQ(written, kInitial);

  // A small index cache: the searcher's descents miss often, and a miss
  // is where another process's change shows.
  GetDataEngine().FMaxIndexBufferCount = 3;
  TDataSession& session = testing::StartTestSession();
  auto owned = std::make_unique<TDataCursor>(Directory(session));
  TDataCursor& cursor = *owned;
  cursor.SetTableName(kKeysTableName);
  cursor.OpenCursor();
  std::mt19937 random(17);
  int64_t keysFound = 0;
  // Restarts inside exact seeks, which must search again rather than
  // report a key missing.
  int64_t exactSeekRestarts = 0;
  const auto checkFound = [&](int32_t Known) {
    // Every key reached is one the peer inserted, with its record number.
    const int32_t value = ValueOf(cursor.CurrentKey());
    const int32_t record = TCursorPositionProbe::CurrentRecordNumber(cursor);
    ASSERT_GE(record, 1);
    ASSERT_LE(record, Known);
    ASSERT_EQ(PeerValue(record), value) << "record " << record;
    ++keysFound;
  };
  while (written < kInitial + total) {
    peer.Send(testing::kGo);
    const int32_t known = std::min(written + kBatch, kInitial + total);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Seek until the batch's last key shows; only a restart after a miss
    // can bring it into this process's view.
    for (bool seen = false; !seen;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the batch never showed";
      cursor.ReadLockOrDetectChanges();
      const auto value = static_cast<int32_t>(random() & 0x3fffffff);
      if (cursor.SeekKey(KeyOf(value).data(), true, false) || !cursor.IsBOF()) checkFound(known);
      const int32_t old = static_cast<int32_t>(random() % written) + 1;
      const int64_t restartsBefore = cursor.PositionRestarts();
      EXPECT_TRUE(cursor.ExactSeek(KeyOf(PeerValue(old)).data())) << "record " << old;
      checkFound(known);
      seen = cursor.ExactSeek(KeyOf(PeerValue(known)).data());
      exactSeekRestarts += cursor.PositionRestarts() - restartsBefore;
      if (seen) checkFound(known);
      cursor.ReadUnlockTable();
    }
    written = peer.Receive();
    ASSERT_EQ(written, known);
    // Brings the view up to the batch's end, so that every key written so
    // far is found from here on.
    cursor.Refresh();
  }
  EXPECT_EQ(peer.Join(), 0);

  cursor.Refresh();
  cursor.ReadLockOrDetectChanges();
  EXPECT_EQ(cursor.RecordCount(), kInitial + total);
  for (int32_t record = 1; record <= kInitial + total; ++record) {
    ASSERT_TRUE(cursor.ExactSeek(KeyOf(PeerValue(record)).data())) << record;
    EXPECT_EQ(TCursorPositionProbe::CurrentRecordNumber(cursor), record);
  }
  EXPECT_EQ(
      CheckIndexTree(*cursor.DataTable(), cursor.IndexDescription(), &cursor,
                     {.ExpectedKeyCount = kInitial + total, .RecordNumberLimit = kInitial + total}),
      "");
  cursor.ReadUnlockTable();
  EXPECT_GT(cursor.PositionRestarts(), 0) << "keys found " << keysFound;
  EXPECT_GT(exactSeekRestarts, 0);
  std::printf("searcher: %lld keys found, %lld restarts, %lld in exact seeks\n",
              static_cast<long long>(keysFound), static_cast<long long>(cursor.PositionRestarts()),
              static_cast<long long>(exactSeekRestarts));
  owned.reset();
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace
}  // namespace kolvex
